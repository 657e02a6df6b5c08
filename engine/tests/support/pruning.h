/*
 * Builds the input of partition pruning by hand, for tables with INT4 keys. `range_pruning` puts
 * the rest together: bounds from `bound_at`, one comparison from `key_step`, and a table from
 * `table_of` that maps partitions to children of the same number.
 */
#pragma once

#include <numeric>

#include "engine/src/plan/prune/prune.h"
#include "engine/tests/support/scan_keys.h"

/// Pruning descriptions over INT4 keys.
namespace engine::test {

inline plan::prune::PartitionPruneStepOp key_step(plan::prune::BTStrategy strategy, const Exprs& values,
                                                  std::vector<size_t> nullkeys = {}) {
  using namespace plan::prune;
  // There is one comparator and one hasher per value, all of them sharing a single object.
  return {.strategy = strategy,
          .nullkeys = std::move(nullkeys),
          .exprs = values,
          .comparators = {values.size(), std::make_shared<const IntegerPartitionKeyComparator>()},
          .hashers = {values.size(), std::make_shared<const IntegerPartitionKeyHasher>()}};
}

inline plan::prune::PartitionBoundInfo bound_at(int32_t value) {
  return {{Constant(Value::int4(value), ColumnType::INT4)}, {plan::prune::PartitionRangeDatumKind::VALUE}};
}

/// A table whose partition p is child p.
inline plan::prune::LocalPartitionPrune table_of(plan::prune::PartitionedSchema schema, size_t partitions,
                                                 std::vector<plan::prune::PartitionPruneStep> steps) {
  plan::prune::LocalPartitionPrune table{.schema = std::move(schema), .exec_pruning_steps = std::move(steps)};
  for (size_t partition = 0; partition < partitions; ++partition) table.subplan_map.emplace_back(partition);
  table.subpart_map.resize(partitions);
  return table;
}

/// Child i holds the keys from `bounds[i]` up to the next bound, and is wanted if `key strategy value` can
/// hold.
inline plan::prune::GlobalPartitionPruneState range_pruning(const std::vector<int32_t>& bounds,
                                                            plan::prune::BTStrategy strategy,
                                                            const Expr& value) {
  // Bounds must ascend, and there must be at least one, as the partition count is their number
  // less one.
  plan::prune::PartitionedSchema schema{.partattrs = 1, .strategy = plan::prune::PartitionStrategy::Range};
  for (const int32_t bound : bounds) schema.bound_info.push_back(bound_at(bound));
  schema.indexes.resize(bounds.size());
  // An entry names the partition below its bound, and -1 means none. Bounds 0, 10, 20 give -1, 0,
  // 1 and then a last -1 for keys from 20 up: child 0 holds 0 to 9 and child 1 holds 10 to 19.
  std::iota(schema.indexes.begin(), schema.indexes.end(), -1);
  schema.indexes.push_back(-1);
  return {.multi_prune_state = {
              {{table_of(std::move(schema), bounds.size() - 1, {key_step(strategy, {value})})}}}};
}

}  // namespace engine::test
