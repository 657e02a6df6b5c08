#pragma once

#include <string>

#include "engine/src/scalar/scalar_node.h"

namespace engine::scalar {

/// The phase of an aggregation: the first or the second of two, or the only one.
enum class AggSplitKind : uint8_t { Initial, Final, Simple };
constexpr auto describe(wire::Of<AggSplitKind>) { return wire::enumeration("Initial", "Final", "Simple"); }

/// One aggregate call. As a record it tells an aggregation what to compute; as an expression it stands for
/// the result, which it takes from the state.
struct ScalarAggref final : wire::Implements<ScalarAggref, ScalarNode> {
  /// "sum(numeric)"
  std::string signature;
  /// The position among the aggregation's results.
  size_t aggno = 0;
  AggSplitKind split = AggSplitKind::Simple;
  ColumnType type = ColumnType::BOOL;
  /// The planner's own; only carried along.
  int32_t location = 0;
  bool distinct = false;
  /// The planner's estimate.
  size_t distinct_rows = 0;
  /// For each argument, the collation under which DISTINCT compares it.
  std::vector<std::optional<std::string>> input_collation;
  /// The aggregation evaluates them over its own input, so they are not this node's `children()`.
  Exprs arguments;

  static constexpr auto record = wire::record(
      "ScalarAggref", field("signature", &ScalarAggref::signature), field("aggno", &ScalarAggref::aggno),
      field("split", &ScalarAggref::split), field("typ", &ScalarAggref::type),
      field("location", &ScalarAggref::location), field("distinct", &ScalarAggref::distinct),
      field("distinct_rows", &ScalarAggref::distinct_rows),
      field("input_collation", &ScalarAggref::input_collation), field("children", &ScalarAggref::arguments));

  ColumnType typ() const override { return type; }
  Result<RowValue> eval(const ScalarExecState& state) const override;
  Result<Column> vectorized_eval(const ScalarExecState& state, const RowMask& selection) const override;

  /// Everything but `location` and `distinct_rows`, which change no result.
  bool equal(const ScalarNode& other) const override;
};

}  // namespace engine::scalar

namespace engine {
using scalar::AggSplitKind;
using scalar::ScalarAggref;
}  // namespace engine
