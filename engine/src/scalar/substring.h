#pragma once

#include "engine/src/scalar/scalar_node.h"

namespace engine::scalar {

class Catalog;

/// The operands are a text, a start that counts characters from 1, and optionally a length. Positions before
/// the first use up length, and a negative length gives the empty text. A NULL operand gives NULL.
struct SubString final : wire::Implements<SubString, OperatorNode> {
  static constexpr auto record = wire::record("SubString", field("input", &SubString::input));

  static Expr try_new(Exprs arguments, ColumnType type, std::string_view collation);
  static void add_functions(Catalog& catalog);

  ColumnType typ() const override { return ColumnType::BINARY; }
  Result<RowValue> eval(const ScalarExecState& state) const override;
  Result<Column> vectorized_eval(const ScalarExecState& state, const RowMask& selection) const override;
};

}  // namespace engine::scalar
