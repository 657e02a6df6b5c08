#pragma once

#include <optional>

#include "engine/src/plan/aggregate/agg_state.h"
#include "engine/src/plan/aggregate/group_table.h"
#include "engine/src/plan/aggregate/stat_allocator.h"

namespace engine::plan::aggregate {

class AccumulatorIterator;

/// The groups of one worker, with the state of every aggregate in each. DISTINCT aggregates have their slots
/// in the same groups as the others, so the two kinds of result line up by themselves.
///
/// It is read out as a column for each aggregate, with a row for each group. The initial phase gives partial
/// states, and NULLs in the place of a DISTINCT aggregate. The others, if there are no group columns, give
/// one row even over no input.
class Accumulator {
 public:
  /// `state` is a result of `make_distinct_final_aggstate`. It borrows `params`.
  Accumulator(AggState state, const TaskParams& params, uint64_t num_groups);

  /// Folds a block of rows, or of partial states in the final phase, into all but the DISTINCT aggregates.
  Result<void> put(const DataBlock& block);
  /// Folds deduplicated tuples, each the argument and then the group's values, into one DISTINCT aggregate.
  Result<void> put_distinct(size_t aggno, const DataBlock& tuples);

  /// All groups at once. No columns if there is no row to give.
  Result<Columns> get();
  AccumulatorIterator iter() [[clang::lifetimebound]];

 private:
  friend class AccumulatorIterator;

  /// Only a row makes a group.
  size_t groups() const { return states_.size(); }
  StateAddrs add_groupkeys(std::span<const Column> keys);
  Result<Columns> read_out(size_t first_group, size_t count);
  Result<Columns> read_out_of_nothing() const;

  const AggState state_;
  const AggFns& aggs_;
  const TaskParams& params_;
  GroupTable table_;
  StatAllocator states_;
};

/// Reads an accumulator out in batches. The last is never full, even if that leaves it without rows.
class AccumulatorIterator {
 public:
  static constexpr size_t GROUPS_PER_BATCH = 4096;

  explicit AccumulatorIterator(Accumulator& accumulator) : accumulator_(accumulator) {}

  Result<std::optional<Columns>> next();

 private:
  Accumulator& accumulator_;
  size_t next_group_ = 0;
};

}  // namespace engine::plan::aggregate
