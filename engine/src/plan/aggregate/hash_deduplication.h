#pragma once

#include <vector>

#include "engine/src/plan/aggregate/group_table.h"

namespace engine::plan::aggregate {

/// The set behind DISTINCT: the different tuples of some expressions' values, each as it first appeared. It
/// belongs to one worker.
class Deduplication {
 public:
  /// `ndistinct` is the planner's estimate.
  Deduplication(Exprs exprs, const CollationNames& collations, uint64_t ndistinct);

  /// Evaluates the expressions over the block, and keeps the tuples that are new.
  Result<void> put(const DataBlock& block, const TaskParams& params);

  /// Fails unless `tuples` has a column for each expression, of its type, as the blocks that `values` gives
  /// do. Such blocks may come from another process.
  Result<void> check_tuples(const DataBlock& tuples) const;

  /// Every tuple once, with a column for each expression. No block is empty.
  std::vector<DataBlock> values() &&;

 private:
  Exprs exprs_;
  std::optional<GroupTable> table_;
  std::vector<DataBlock> values_;
};

}  // namespace engine::plan::aggregate
