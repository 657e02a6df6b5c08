#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/src/plan/aggregate/function.h"

namespace engine::plan::aggregate {

/// What one aggregation computes. A node and all its workers share it, read-only.
///
/// `targetlist` and `having` see no input columns, only the aggregates' results, by their position in `aggs`.
/// The value of a group column gets there through an any-value aggregate.
struct AggState {
  /// Without any, all rows are one group.
  std::optional<Exprs> group_columns;
  /// One for each group column.
  std::optional<std::vector<std::optional<std::string>>> collations;
  std::optional<AggFns> aggs;
  std::optional<Exprs> targetlist;
  std::optional<Expr> having;
  /// The phase, whichever node runs it.
  AggSplitKind aggkind = AggSplitKind::Simple;
  /// The planner's estimate.
  uint64_t num_groups = 0;

  static constexpr auto record =
      wire::record("AggState", field("group_columns", &AggState::group_columns),
                   field("collations", &AggState::collations), field("aggs", &AggState::aggs),
                   field("targetlist", &AggState::targetlist), field("having", &AggState::having),
                   field("aggkind", &AggState::aggkind), field("numGroups", &AggState::num_groups));

  /// Refuses a state that cannot run. Whatever takes an `AggState` relies on it.
  Result<void> check() const;

  /// The group columns, or none.
  const Exprs& keys() const;
  bool has_distinct() const;
  bool all_distinct() const;
};

}  // namespace engine::plan::aggregate
