#pragma once

#include <optional>
#include <vector>

#include "engine/src/plan/prune/prune.h"
#include "engine/src/plan_node.h"

namespace engine::plan::append {

/// Runs its children all at once, and passes on their blocks as they come, through `tlist`. A block with an
/// extra word bypasses that list. A child's failure is passed on too, and the other children carry on.
struct Append final : PlanNodeOf<Append> {
  std::optional<Exprs> tlist;
  /// Without it, every child runs.
  std::optional<prune::GlobalPartitionPruneState> prune_state;

  static constexpr auto record =
      wire::record("Append", field("tlist", &Append::tlist), field("prune_state", &Append::prune_state));

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override;
  /// What any child sends, through `tlist`.
  SentLayout sent_layout(const Task& task) const override;

  /// In a batch each child finishes the join by itself, on its own columns. That adds up to the whole only
  /// for an inner join, and only if `tlist` changes nothing.
  bool can_execute_batch(const Task& task, JoinType jointype) const override;

  /// Hands each child the outer rows that it may match. The children send straight to the consumer, and are
  /// still running when this returns.
  Async<Result<void>> execute_batch(NLJoinBatch batch, PlanExecuteContext& ctx) const override;

 private:
  /// By child, whether the execution's parameters leave it to run.
  Result<std::vector<bool>> choose_children(const PlanExecuteContext& ctx) const;
  /// By child, the outer rows that it may match, in order.
  Result<std::vector<std::vector<RowId>>> route_rows(const NLJoinBatch& batch,
                                                     const PlanExecuteContext& ctx) const;
};

}  // namespace engine::plan::append
