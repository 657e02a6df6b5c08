#pragma once

#include "engine/src/scalar/scalar_node.h"

namespace engine::scalar {

class Catalog;

/// The operands are a text and the set of characters to remove from its ends. A NULL operand gives NULL.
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

  /// Both sides count: ltrim and rtrim of one text are not the same.
  bool equal(const ScalarNode& other) const override {
    const auto* that = like<StringTrim>(other);
    return that != nullptr && that->doltrim == doltrim && that->dortrim == dortrim;
  }

 private:
  std::string_view dotrim(std::string_view text, std::string_view set) const;
};

}  // namespace engine::scalar
