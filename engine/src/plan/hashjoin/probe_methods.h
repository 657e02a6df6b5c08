#pragma once

#include <optional>
#include <vector>

#include "engine/src/plan/hashjoin/state.h"
#include "engine/src/plan_node.h"

namespace engine::plan::hashjoin {

/// The two ends of one probe worker: outer blocks become records, and joined rows become its output.
class HJProbeMethods {
 public:
  HJProbeMethods(const JoinPlan& plan, PlanExecuteContext& ctx)
      : plan_(plan), ctx_(ctx), keys_(plan.outer, plan.collations, ctx.params) {}

  const JoinPlan& plan() const { return plan_; }
  PlanExecuteContext& context() const { return ctx_; }

  Result<BucketRecord> key(const DataBlock& block) { return keys_.form(block); }

  /// Applies `other_clauses` and the target list to joined rows, and keeps the block for `sink` unless it is
  /// empty. A SEMI or ANTI join passes no `inner`.
  Result<void> collect(SparseDataBlock outer, std::optional<SparseDataBlock> inner);

  /// Sends what has been collected, the last block first.
  Async<Result<void>> sink();

 private:
  const JoinPlan& plan_;
  PlanExecuteContext& ctx_;
  KeyFormer keys_;
  std::vector<DataBlock> pending_;
};

}  // namespace engine::plan::hashjoin
