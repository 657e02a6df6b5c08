#pragma once

#include "engine/src/scalar/scalar_node.h"

namespace engine::scalar {

/// A literal. It also stands alone, as the value of a parameter and as a partition bound.
///
/// Plan text may pair any value with any type: a misfit panics only when it is spread over a batch.
struct Constant final : wire::Implements<Constant, ScalarNode> {
  RowValue val;
  ColumnType type = ColumnType::BOOL;

  static constexpr auto record =
      wire::record("Constant", field("val", &Constant::val), field("typ", &Constant::type));

  Constant() = default;
  /// Copies the value, which is NULL, of this type or BINARY. Any other is a panic.
  Constant(const std::optional<Value>& value, ColumnType type);

  /// Borrows this constant's bytes.
  std::optional<Value> value() const { return val ? std::optional(val->as_value()) : std::nullopt; }

  ColumnType typ() const override { return type; }
  Result<RowValue> eval(const ScalarExecState& /*state*/) const override { return val; }
  Result<Column> vectorized_eval(const ScalarExecState& state, const RowMask& selection) const override;
  bool is_constant(const ScalarExecState& /*state*/) const override { return true; }
};

}  // namespace engine::scalar

namespace engine {
using scalar::Constant;
}  // namespace engine
