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

  /// Values compare as `MatValue`s do: a float NaN equals nothing, and -0.0 equals 0.0.
  bool equal(const ScalarNode& other) const override {
    const auto* that = other.as<Constant>();
    return that != nullptr && that->val == val && that->type == type;
  }
};

}  // namespace engine::scalar

namespace engine {
using scalar::Constant;
}  // namespace engine
