#pragma once

#include "engine/src/scalar/scalar_node.h"

/// The nodes that choose an operand for each row. An operand is asked only for the rows that reach it, so
/// `CASE WHEN b <> 0 THEN a / b END` never divides by zero.
namespace engine::scalar {

/// The operands are a condition and a result for each WHEN, and then, if their number is odd, the ELSE.
/// Equal by their operands alone, whatever `ty` says: the values are the operands'.
struct CaseWhenExpr final : wire::Implements<CaseWhenExpr, OperatorNode> {
  ColumnType ty = ColumnType::BOOL;

  static constexpr auto record =
      wire::record("CaseWhenExpr", field("input", &CaseWhenExpr::input), field("ty", &CaseWhenExpr::ty));

  ColumnType typ() const override { return ty; }
  Result<RowValue> eval(const ScalarExecState& state) const override;
  Result<Column> vectorized_eval(const ScalarExecState& state, const RowMask& selection) const override;
};

/// The first operand that is not NULL.
struct ScalarCoalesce final : wire::Implements<ScalarCoalesce, OperatorNode> {
  static constexpr auto record = wire::record("ScalarCoalesce", field("input", &ScalarCoalesce::input));

  ColumnType typ() const override { return operand(0).typ(); }
  Result<RowValue> eval(const ScalarExecState& state) const override;
  Result<Column> vectorized_eval(const ScalarExecState& state, const RowMask& selection) const override;
};

}  // namespace engine::scalar
