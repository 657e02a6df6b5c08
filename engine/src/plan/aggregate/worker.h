#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "engine/src/async/event.h"
#include "engine/src/plan/aggregate/agg_state.h"
#include "engine/src/plan_node.h"

namespace engine::plan::aggregate {

/// Where the workers of one execution wait until all have read their input, so that none sends a group of an
/// aggregation which is about to fail.
class InputsRead {
 public:
  explicit InputsRead(size_t workers) : reading_(workers) {}

  /// Each worker calls it once.
  void arrive(bool succeeded);
  /// False as soon as one has not succeeded.
  Async<bool> wait();

 private:
  std::atomic<size_t> reading_;
  std::atomic<bool> failed_ = false;
  async::Event decided_;
};

/// Aggregates the input of its start command. Every aggregation node runs this, once or in each worker.
///
/// The initial phase sends its partial states and its DISTINCT tuples (see distinct.h). The others send the
/// groups that pass HAVING, and one row over an empty input if there are no group columns.
struct HashAggWorker final : PlanNodeOf<HashAggWorker> {
  std::shared_ptr<const AggState> state;
  /// For a worker that has a share of the groups: the estimate in place of the state's.
  std::optional<uint64_t> num_groups;
  /// Null unless it is one of several.
  std::shared_ptr<InputsRead> peers;

  static constexpr auto record = wire::record("HashAggWorker", field("state", &HashAggWorker::state));

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override;

  /// Aggregates `ctx.input`. `peers` may be null.
  static Async<Result<void>> execute_body(const AggState& state, PlanExecuteContext& ctx, uint64_t num_groups,
                                          InputsRead* peers);
};

}  // namespace engine::plan::aggregate
