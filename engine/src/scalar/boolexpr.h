#pragma once

#include "engine/src/scalar/scalar_node.h"

namespace engine::scalar {

enum class BoolType : uint8_t { AND, OR, NOT };
constexpr auto describe(wire::Of<BoolType>) { return wire::enumeration("AND", "OR", "NOT"); }

/// AND, OR and NOT in three-valued logic. Each operand is asked only for the rows that those before it have
/// left open, and not at all once there are none.
struct ScalarBool final : wire::Implements<ScalarBool, OperatorNode> {
  BoolType ty = BoolType::AND;

  static constexpr auto record =
      wire::record("ScalarBool", field("input", &ScalarBool::input), field("ty", &ScalarBool::ty));

  ScalarBool() = default;
  ScalarBool(BoolType ty, Exprs operands) : ty(ty) { input = std::move(operands); }

  ColumnType typ() const override { return ColumnType::BOOL; }
  Result<RowValue> eval(const ScalarExecState& state) const override;
  Result<Column> vectorized_eval(const ScalarExecState& state, const RowMask& selection) const override;

  bool equal(const ScalarNode& other) const override {
    const auto* that = like<ScalarBool>(other);
    return that != nullptr && that->ty == ty;
  }
};

/// IS NULL and IS NOT NULL, which are never NULL themselves.
struct ScalarNullTest final : wire::Implements<ScalarNullTest, OperatorNode> {
  bool test_isnull = true;

  static constexpr auto record =
      wire::record("ScalarNullTest", field("test_isnull", &ScalarNullTest::test_isnull),
                   field("input", &ScalarNullTest::input));

  ColumnType typ() const override { return ColumnType::BOOL; }
  Result<RowValue> eval(const ScalarExecState& state) const override;
  Result<Column> vectorized_eval(const ScalarExecState& state, const RowMask& selection) const override;

  /// Only the first operand is ever tested.
  bool equal(const ScalarNode& other) const override {
    const auto* that = like_on_first<ScalarNullTest>(other);
    return that != nullptr && that->test_isnull == test_isnull;
  }
};

}  // namespace engine::scalar
