#pragma once

#include "engine/src/scalar/scalar_node.h"
#include "engine/src/typ/temporal/date_token.h"

namespace engine::scalar {

class Catalog;

/// One field of a time or a timestamp, as a FLOAT8. A TIMESTAMPTZ is read in UTC.
struct DatePart final : wire::Implements<DatePart, OperatorNode> {
  DateToken dtk = DateToken::DtkNumber;

  static constexpr auto record =
      wire::record("DatePart", field("input", &DatePart::input), field("dtk", &DatePart::dtk));

  /// The arguments are the unit's name, as a literal, and the value.
  static Expr try_new(const Exprs& arguments, ColumnType type, std::string_view collation);
  static void add_functions(Catalog& catalog);

  ColumnType typ() const override { return ColumnType::FLOAT8; }
  Result<RowValue> eval(const ScalarExecState& state) const override;
  Result<Column> vectorized_eval(const ScalarExecState& state, const RowMask& selection) const override;

  /// Only the first operand is ever read.
  bool equal(const ScalarNode& other) const override {
    const auto* that = like_on_first<DatePart>(other);
    return that != nullptr && that->dtk == dtk;
  }
};

}  // namespace engine::scalar
