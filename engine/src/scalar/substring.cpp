/*
 * Cuts a run of characters out of a text, by a start and an optional length. `try_new` keeps the
 * arguments in order, so the number of operands tells whether there is a length. Evaluation by row
 * and by column both end in `cut_substring`; the column path reads start and length once if they
 * are constant, and otherwise takes them from arrays row by row.
 */
#include "engine/src/scalar/substring.h"

#include "engine/src/scalar/function_register.h"
#include "engine/src/scalar/string_utils.h"

namespace engine::scalar {
namespace {

// Drops the characters before the start, then whatever lies beyond the length. For "hello", start
// 2 and length 3, "ello" remains, its tail after three characters is "o", and the result is "ell".
// The 64-bit start keeps `start - 1` from overflowing at the lowest INT4.
std::string_view cut_substring(std::string_view text, int64_t start, std::optional<int32_t> length) {
  text = skip_characters(text, start - 1);
  // A start below 1 shortens the length: start 0 and length 3 give 3 - 1 = 2 characters. If the
  // sum is zero or negative, nothing is skipped, so the tail is the whole text and the result is
  // empty.
  if (length) text.remove_suffix(skip_characters(text, *length + std::min<int64_t>(start - 1, 0)).size());
  return text;
}

int32_t substring_length(Value length) {
  if (length.type() != ColumnType::INT4) panic("{}substring length is not integer: {}", UNREACHABLE, length);
  return length.to_native<ColumnType::INT4>();
}

}  // namespace

Expr SubString::try_new(Exprs arguments, ColumnType type, std::string_view /*collation*/) {
  check_result_type(type, ColumnType::BINARY);
  auto node = std::make_shared<SubString>();
  node->input = std::move(arguments);
  return node;
}

void SubString::add_functions(Catalog& catalog) {
  for (const char* signature :
       {"substr(text,int4)", "substr(text,int4,int4)", "substring(text,int4)", "substring(text,int4,int4)"}) {
    catalog.add_function(signature, try_new);
  }
}

Result<RowValue> SubString::eval(const ScalarExecState& state) const {
  const RowValue text = TRY(operand(0).eval(state));
  const RowValue start = TRY(operand(1).eval(state));
  if (!text || !start) return RowValue();
  if (text->type() != ColumnType::BINARY || start->type() != ColumnType::INT4) {
    panic("{}substring() invalid arguments: {}, {}", UNREACHABLE, text->as_value(), start->as_value());
  }
  // Left unset, it means up to the end of the text. That differs from a length operand that is
  // NULL, which makes the result NULL.
  std::optional<int32_t> length;
  if (input.size() > 2) {
    const RowValue value = TRY(operand(2).eval(state));
    if (!value) return RowValue();
    length = substring_length(value->as_value());
  }
  const int32_t first = start->as_value().to_native<ColumnType::INT4>();
  return row_value(Value::binary(cut_substring(text->as_value().unwrap_binary(), first, length)));
}

Result<Column> SubString::vectorized_eval(const ScalarExecState& state, const RowMask& selection) const {
  const Column column = TRY(operand(0).vectorized_eval(state, selection));
  const auto& texts = column.as_array<BinaryArray>();
  const bool has_length = input.size() > 2;

  // The shortcut needs every operand after the text to be constant. `has_length` is tested first,
  // because there is no `operand(2)` without it.
  if (operand(1).is_constant(state) && (!has_length || operand(2).is_constant(state))) {
    const RowValue start = TRY(operand(1).eval(state));
    if (!start) return Column::all_null(ColumnType::BINARY, texts.size());
    if (start->type() != ColumnType::INT4)
      panic("{}substring() invalid offset: {}", UNREACHABLE, start->as_value());
    std::optional<int32_t> length;
    if (has_length) {
      const RowValue value = TRY(operand(2).eval(state));
      if (!value) return Column::all_null(ColumnType::BINARY, texts.size());
      length = substring_length(value->as_value());
    }
    const int32_t first = start->as_value().to_native<ColumnType::INT4>();
    return cut_texts(texts, texts.validity(),
                     [&](size_t row) { return cut_substring(texts[row], first, length); });
  }

  using Integers = PrimitiveArray<int32_t>;
  Validity validity = texts.validity();
  const Integers starts =
      TRY(further_operand<Integers>(operand(1), texts.size(), validity, state, selection));
  // Stays empty when there is no length operand; the lambda below indexes it only if `has_length`
  // is set.
  Integers lengths;
  if (has_length)
    lengths = TRY(further_operand<Integers>(operand(2), texts.size(), validity, state, selection));
  // `validity` now combines the NULLs of all operands, and `cut_texts` calls the lambda only for
  // rows that it allows.
  return cut_texts(texts, validity, [&](size_t row) {
    return cut_substring(texts[row], starts[row], has_length ? std::optional(lengths[row]) : std::nullopt);
  });
}

}  // namespace engine::scalar
