#pragma once

#include <vector>

#include "engine/src/plan/utils/shuffle.h"
#include "engine/src/plan_node.h"

namespace engine::plan::hashshuffle {

/// Routes each row of its start command's input to one of `outputs`, by a hash of its keys that is the same
/// in every task, so rows with equal keys meet. Any number of tasks may share the node. The outputs stay open
/// until it is destroyed.
class HashShuffle final : public InternalPlanNode {
 public:
  HashShuffle(Exprs keys, CollationNames collations, std::vector<ColumnType> input_layout,
              std::vector<Sender<TaskOutput>> outputs)
      : InternalPlanNode("HashShuffle"),
        keys_(std::move(keys)),
        collations_(std::move(collations)),
        input_layout_(std::move(input_layout)),
        outputs_(std::move(outputs)) {}

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override;

 private:
  Exprs keys_;
  CollationNames collations_;
  std::vector<ColumnType> input_layout_;
  std::vector<Sender<TaskOutput>> outputs_;
};

}  // namespace engine::plan::hashshuffle
