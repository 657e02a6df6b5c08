#pragma once

#include "engine/src/plan/aggregate/agg_state.h"
#include "engine/src/plan/aggregate/group_table.h"
#include "engine/src/plan/aggregate/stat_allocator.h"

namespace engine::plan::aggregate {

/// The groups of one worker, with the state of every aggregate in each. DISTINCT aggregates have their slots
/// in the same groups as the others, so the two kinds of result line up without a merge.
class Accumulator {
 public:
  /// Borrows `state` and `params`. `aggs` are those of the state, but with each DISTINCT one that is to be
  /// computed here replaced by a function of its deduplicated tuples.
  Accumulator(const AggState& state, AggFns aggs, const TaskParams& params, uint64_t num_groups);

  /// Folds a block of rows, or of partial states in the final phase, into all but the DISTINCT aggregates.
  Result<void> put(const DataBlock& block);
  /// Folds deduplicated tuples, each the argument and then the group's values, into one DISTINCT aggregate.
  Result<void> put_distinct(size_t aggno, const DataBlock& tuples);

  /// How many groups there are. Only a row makes one.
  size_t size() const { return states_.size(); }

  /// A column for each aggregate, with a row for each of these groups. The initial phase gives partial
  /// states, and NULLs in the place of a DISTINCT aggregate.
  Result<Columns> get(size_t first_group, size_t count);
  /// One row: the aggregates over no rows at all.
  Result<Columns> get_defaults() const;

 private:
  StateAddrs add_groupkeys(std::span<const Column> keys);
  bool is_distinct(size_t aggno) const { return (*state_.aggs)[aggno]->aggref().distinct; }

  const AggState& state_;
  AggFns aggs_;
  const TaskParams& params_;
  GroupTable groups_;
  StatAllocator states_;
};

}  // namespace engine::plan::aggregate
