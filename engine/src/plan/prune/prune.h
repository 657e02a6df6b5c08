#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "engine/src/plan/indexscan/strategy.h"
#include "engine/src/plan/prune/comparator.h"
#include "engine/src/plan/prune/hasher.h"
#include "engine/src/scalar/constant.h"

/// Run-time partition pruning, after PostgreSQL's: the planner describes the partitions and the conditions on
/// their keys, and the parameters of an execution then decide which children of an `Append` can hold a
/// matching row. The description is immutable. It is checked as it is evaluated, and a defect is a panic.
namespace engine::plan::prune {

using indexscan::BTStrategy;

enum class PartitionStrategy : uint8_t { Hash, List, Range };
constexpr auto describe(wire::Of<PartitionStrategy>) { return wire::enumeration("Hash", "List", "Range"); }

enum class PartitionRangeDatumKind : uint8_t { MINVALUE, MAXVALUE, VALUE };
constexpr auto describe(wire::Of<PartitionRangeDatumKind>) {
  return wire::enumeration("MINVALUE", "MAXVALUE", "VALUE");
}

/// A bound between two ranges, with a value and a kind for each key column; or one value of a list.
struct PartitionBoundInfo {
  std::vector<Constant> bound_datum;
  std::vector<PartitionRangeDatumKind> bound_kind;

  static constexpr auto record =
      wire::record("PartitionBoundInfo", field("bound_datum", &PartitionBoundInfo::bound_datum),
                   field("bound_kind", &PartitionBoundInfo::bound_kind));
};

/// How one table is partitioned. A negative partition number is none.
struct PartitionedSchema {
  /// The number of key columns.
  size_t partattrs = 0;
  PartitionStrategy strategy = PartitionStrategy::Hash;
  /// Ascending. A hash has none that matter.
  std::vector<PartitionBoundInfo> bound_info;
  /// The partition at each offset. Offset k is the range that ends at bound k (and one more follows the last
  /// bound), or the list value k, or the remainder k.
  std::vector<int32_t> indexes;
  int32_t default_index = -1;
  /// The list partition that takes NULL.
  int32_t null_index = -1;

  static constexpr auto record = wire::record(
      "PartitionedSchema", field("partattrs", &PartitionedSchema::partattrs),
      field("strategy", &PartitionedSchema::strategy), field("bound_info", &PartitionedSchema::bound_info),
      field("indexes", &PartitionedSchema::indexes),
      field("default_index", &PartitionedSchema::default_index),
      field("null_index", &PartitionedSchema::null_index));
};

/// Compares the key, or its first columns, with values known at run time.
struct PartitionPruneStepOp {
  /// The planner's own; only carried along.
  size_t step_id = 0;
  BTStrategy strategy = BTStrategy::BTEqual;
  /// The key columns, from 0, that are tested with IS NULL.
  std::vector<size_t> nullkeys;
  /// The values for the other columns, in order. They read no input. Comparators and hashers go with them by
  /// position.
  Exprs exprs;
  std::vector<std::shared_ptr<const PartitionKeyComparator>> comparators;
  std::vector<std::shared_ptr<const PartitionKeyHasher>> hashers;

  static constexpr auto record = wire::record(
      "PartitionPruneStepOp", field("step_id", &PartitionPruneStepOp::step_id),
      field("strategy", &PartitionPruneStepOp::strategy), field("nullkeys", &PartitionPruneStepOp::nullkeys),
      field("exprs", &PartitionPruneStepOp::exprs), field("comparators", &PartitionPruneStepOp::comparators),
      field("hashers", &PartitionPruneStepOp::hashers));
};

/// The union or the intersection of earlier steps. Without any, it selects everything.
struct PartitionPruneStepCombine {
  size_t step_id = 0;
  bool is_union = false;
  /// Positions in the list of steps, whatever their `step_id`s.
  std::vector<size_t> source_stepids;

  static constexpr auto record =
      wire::record("PartitionPruneStepCombine", field("step_id", &PartitionPruneStepCombine::step_id),
                   field("union", &PartitionPruneStepCombine::is_union),
                   field("source_stepids", &PartitionPruneStepCombine::source_stepids));
};

using PartitionPruneStep = std::variant<PartitionPruneStepOp, PartitionPruneStepCombine>;
constexpr auto describe(wire::Of<PartitionPruneStep>) { return wire::variants("STEP", "COMBINE"); }

/// One partitioned table.
struct LocalPartitionPrune {
  /// Needed if there are steps.
  std::optional<PartitionedSchema> schema;
  /// Only carried along.
  size_t nparts = 0;
  /// By partition, the child of the `Append` that scans it; or else the table of the same hierarchy that
  /// partitions it further. With neither, the planner has already excluded it.
  std::vector<std::optional<size_t>> subplan_map;
  std::vector<std::optional<size_t>> subpart_map;
  /// The partitions to take if there are no steps.
  std::vector<size_t> present_parts;
  /// The last one decides.
  std::vector<PartitionPruneStep> exec_pruning_steps;

  static constexpr auto record = wire::record(
      "LocalPartitionPrune", field("schema", &LocalPartitionPrune::schema),
      field("nparts", &LocalPartitionPrune::nparts), field("subplan_map", &LocalPartitionPrune::subplan_map),
      field("subpart_map", &LocalPartitionPrune::subpart_map),
      field("present_parts", &LocalPartitionPrune::present_parts),
      field("exec_pruning_steps", &LocalPartitionPrune::exec_pruning_steps));

  /// The partitions that can hold a matching row. One may come more than once.
  Result<std::vector<size_t>> get_matching_partitions(const ScalarExecState& state) const;
};

/// A partitioned table, and after it those of its partitions that are partitioned themselves.
struct PartitionPruneState {
  std::vector<LocalPartitionPrune> tables;

  static constexpr auto record = wire::newtype("PartitionPruneState", &PartitionPruneState::tables);
};

struct GlobalPartitionPruneState {
  /// The children that always run.
  std::vector<size_t> other_subplans;
  std::vector<PartitionPruneState> multi_prune_state;

  static constexpr auto record = wire::record(
      "GlobalPartitionPruneState", field("other_subplans", &GlobalPartitionPruneState::other_subplans),
      field("multi_prune_state", &GlobalPartitionPruneState::multi_prune_state));

  /// The positions of the children to run with the parameters of `state`. One may come more than once, or lie
  /// past the last child.
  Result<std::vector<size_t>> find_matching_subplans(const ScalarExecState& state) const;
};

/// Fills the registries of comparators and hashers. Call it once, before the first plan is read.
void register_partition_keys();

}  // namespace engine::plan::prune
