/*
 * Extracts one field from times and timestamps as a floating-point number. The unit is resolved to
 * a token when the node is built, so evaluation deals with the value alone. The row path switches
 * on the value's type; the column path checks the column's type once and then computes the live
 * rows. Times cannot fail here, whereas a timestamp can, and its error is passed on.
 */
#include "engine/src/scalar/temporal.h"

#include "engine/src/scalar/function_register.h"
#include "engine/src/scalar/rows.h"

namespace engine::scalar {

Expr DatePart::try_new(const Exprs& arguments, ColumnType type, std::string_view /*collation*/) {
  check_result_type(type, ColumnType::FLOAT8);
  const std::optional<std::string_view> unit = literal_text(arguments, 0);
  const std::optional<DateToken> token = unit ? typ::date_token_from_str(*unit) : std::nullopt;
  // No node is made if the unit is not a literal, is not recognised, or has no value after it.
  if (!token || arguments.size() < 2) return nullptr;
  auto node = std::make_shared<DatePart>();
  // The unit is dropped from the operands, so the value is `operand(0)` during evaluation.
  node->input = {arguments[1]};
  node->dtk = *token;
  return node;
}

void DatePart::add_functions(Catalog& catalog) {
  for (const char* signature :
       {"date_part(text,timestamptz)", "date_part(text,timestamp)", "date_part(text,time)"}) {
    catalog.add_function(signature, try_new);
  }
}

Result<RowValue> DatePart::eval(const ScalarExecState& state) const {
  using enum ColumnType;
  const RowValue owned = TRY(operand(0).eval(state));
  if (!owned) return RowValue();
  const Value value = owned->as_value();
  switch (value.type()) {
    case TIME: return row_value(Value::float8(typ::time_part(value.to_native<TIME>(), dtk)));
    case TIMESTAMP:
      return row_value(Value::float8(TRY(typ::timestamp_part(value.to_native<TIMESTAMP>(), dtk))));
    case TIMESTAMPTZ:
      return row_value(Value::float8(TRY(typ::timestamp_part(value.to_native<TIMESTAMPTZ>(), dtk))));
    default: return fail("Get date part of {} unimplemented", value);
  }
}

Result<Column> DatePart::vectorized_eval(const ScalarExecState& state, const RowMask& selection) const {
  using enum ColumnType;
  const Column column = TRY(operand(0).vectorized_eval(state, selection));
  const ColumnType type = column.atttype();
  // This has to precede the cast below, which reads all three accepted types as 64-bit integers.
  if (type != TIME && type != TIMESTAMP && type != TIMESTAMPTZ) {
    return fail("Get date part of column type {} unimplemented", type);
  }
  const auto& micros = column.as_array<PrimitiveArray<int64_t>>();
  // Rows that are NULL or not selected are left out, so whatever is stored in them cannot cause a
  // failure.
  const RowMask live = live_rows(micros.size(), selection, micros.validity());
  if (type == TIME) {
    auto parts = compute_rows<double>(micros.size(), live,
                                      [&](size_t row) { return typ::time_part(micros[row], dtk); });
    return Column(FLOAT8, PrimitiveArray<double>(std::move(parts), micros.validity()));
  }
  // One timestamp without fields fails the whole column, and the rows after it are not worth an error each.
  std::optional<Error> failure;
  // The callback has to return a double, so an error is kept aside and 0.0 fills the row. Once
  // `failure` is set, later rows return at once, which also preserves the first error. The filler
  // is not seen, because the column is then discarded.
  auto parts = compute_rows<double>(micros.size(), live, [&](size_t row) {
    if (failure) return 0.0;
    Result<double> part = typ::timestamp_part(micros[row], dtk);
    if (!part) failure = std::move(part.error());
    return part.value_or(0.0);
  });
  if (failure) return Failure(*std::move(failure));
  return Column(FLOAT8, PrimitiveArray<double>(std::move(parts), micros.validity()));
}

}  // namespace engine::scalar
