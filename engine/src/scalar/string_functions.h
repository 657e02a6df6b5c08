#pragma once

#include "engine/src/scalar/scalar_node.h"

/// The functions that cut a piece out of a text. They read it as UTF-8 whatever its collation, and find its
/// characters by their first bytes without validating them. A NULL operand gives NULL.
namespace engine::scalar {

class Catalog;

/// The operands are a text, a start that counts characters from 1, and optionally a length. Positions before
/// the first use up length, and a negative length gives the empty text.
struct SubString final : wire::Implements<SubString, OperatorNode> {
  static constexpr auto record = wire::record("SubString", field("input", &SubString::input));

  static Expr try_new(Exprs arguments, ColumnType type, std::string_view collation);
  static void add_functions(Catalog& catalog);

  ColumnType typ() const override { return ColumnType::BINARY; }
  Result<RowValue> eval(const ScalarExecState& state) const override;
  Result<Column> vectorized_eval(const ScalarExecState& state, const RowMask& selection) const override;
};

/// The operands are a text and the set of characters to remove from its ends.
struct StringTrim final : wire::Implements<StringTrim, OperatorNode> {
  bool doltrim = false;
  bool dortrim = false;

  static constexpr auto record =
      wire::record("StringTrim", field("input", &StringTrim::input), field("doltrim", &StringTrim::doltrim),
                   field("dortrim", &StringTrim::dortrim));

  /// Without a set among the arguments, it is the blank.
  static Expr try_new(Exprs arguments, ColumnType type, bool doltrim, bool dortrim);
  static void add_functions(Catalog& catalog);

  ColumnType typ() const override { return ColumnType::BINARY; }
  Result<RowValue> eval(const ScalarExecState& state) const override;
  Result<Column> vectorized_eval(const ScalarExecState& state, const RowMask& selection) const override;

 private:
  std::string_view dotrim(std::string_view text, std::string_view set) const;
};

}  // namespace engine::scalar
