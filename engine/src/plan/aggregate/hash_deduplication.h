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

  /// Every tuple once, with a column for each expression. No block is empty.
  std::vector<DataBlock> values() &&;

 private:
  Exprs exprs_;
  std::optional<GroupTable> table_;
  std::vector<DataBlock> values_;
};

}  // namespace engine::plan::aggregate
