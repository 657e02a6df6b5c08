/*
 * Implements substring and trim on UTF-8 bytes by narrowing a `string_view`, so that nothing is
 * copied until a result is built. For both nodes `add_functions` ties signatures to `try_new`,
 * which checks the result type and stores the operands. Row and column evaluation share
 * `cut_substring` and `dotrim`, so a change there affects both. Column evaluation reads operands
 * that are constant for the batch once; otherwise it joins the NULLs of all operands before
 * `cut_texts` builds the column.
 */
#include "engine/src/scalar/string_functions.h"

#include "engine/src/column/builder.h"
#include "engine/src/scalar/constant.h"
#include "engine/src/scalar/function_register.h"
#include "engine/src/scalar/rows.h"

namespace engine::scalar {
namespace {

constexpr std::string_view UNREACHABLE = "internal error: entered unreachable code: ";

/// Of a text that is not empty. A character that is cut short ends with the text.
std::string_view first_character(std::string_view text) {
  // The first byte alone gives the length. It must be unsigned, since a negative `char` would pass
  // as below 0x80. A stray continuation byte, such as 0x80, counts as the start of two bytes.
  const auto lead = static_cast<unsigned char>(text.front());
  return text.substr(0, lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4);
}

std::string_view last_character(std::string_view text) {
  // The text must not be empty, or this wraps around. The loop then steps back over continuation
  // bytes, whose top bits are 10, but at most three times, as a character has no more than four
  // bytes. For "a" followed by C3 A9 it stops at C3 and returns two bytes.
  size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && (text[start] & 0xC0) == 0x80) --start;
  return text.substr(start);
}

std::string_view skip_characters(std::string_view text, int64_t count) {
  // A count of zero or less skips nothing, and one past the end leaves the empty text.
  // `cut_substring` relies on both.
  for (; count > 0 && !text.empty(); --count) text.remove_prefix(first_character(text).size());
  return text;
}

bool has_character(std::string_view set, std::string_view character) {
  // Moves on by whole characters, so that a byte inside one character of the set is not taken for
  // another. An empty set contains nothing.
  for (; !set.empty(); set = skip_characters(set, 1)) {
    if (set.front() == character.front() && first_character(set) == character) return true;
  }
  return false;
}

// `start` is 64 bits wide so that `start - 1` cannot overflow for the smallest INT4.
std::string_view cut_substring(std::string_view text, int64_t start, std::optional<int32_t> length) {
  text = skip_characters(text, start - 1);
  // What remains after the wanted characters is the suffix to drop. For "hello" with start -1 and
  // length 4, the positions -1 and 0 use up two, so 4 - 2 = 2 characters stay: "he". If the sum is
  // zero or less, nothing is skipped, the whole text is the suffix, and the result is empty.
  if (length) text.remove_suffix(skip_characters(text, *length + std::min<int64_t>(start - 1, 0)).size());
  return text;
}

int32_t substring_length(Value length) {
  if (length.type() != ColumnType::INT4) panic("{}substring length is not integer: {}", UNREACHABLE, length);
  return length.to_native<ColumnType::INT4>();
}

/// The column of `cut(row)`, a piece of that row of `texts`, wherever `validity` allows.
template <class Cut>
Column cut_texts(const BinaryArray& texts, const Validity& validity, Cut cut) {
  column::BinaryBuilder pieces;
  pieces.reserve(texts.size());
  // A NULL row still gets an empty piece, which keeps the later rows in their places, and `cut` is
  // not called for it. Rows outside the caller's selection are cut like the others, as no cut here
  // can return an error.
  for (size_t row = 0; row < texts.size(); ++row) pieces.push(!validity || (*validity)[row] ? cut(row) : "");
  if (validity) pieces.mask_last(*validity);
  return {ColumnType::BINARY, pieces.finish()};
}

/// A further operand's array, whose NULLs join `validity`.
template <class Array>
Result<Array> further_operand(const ScalarNode& operand, size_t rows, Validity& validity,
                              const ScalarExecState& state, const RowMask& selection) {
  const Column column = TRY(operand.vectorized_eval(state, selection));
  const auto& array = column.as_array<Array>();
  check_same_length(rows, array.size());
  validity = column::both_valid(validity, array.validity());
  // Returned by value, because the column it comes from ends with this call.
  return array;
}

}  // namespace

Expr SubString::try_new(Exprs arguments, ColumnType type, std::string_view /*collation*/) {
  check_result_type(type, ColumnType::BINARY);
  auto node = std::make_shared<SubString>();
  node->input = std::move(arguments);
  return node;
}

void SubString::add_functions(Catalog& catalog) {
  // All signatures share one factory. Later the number of operands, not the signature, tells
  // whether there is a length.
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
  std::optional<int32_t> length;
  if (input.size() > 2) {
    // Reached only if neither text nor start is NULL, so an error in the length does not surface
    // for such a row.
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

  // Both must be constant for this path; if only one is, the general path below reads both as
  // columns. A NULL start or length makes the whole column NULL without any cutting.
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
  // Begins with the NULLs of the texts and is narrowed by each `further_operand` call, so those
  // must all come before `cut_texts`.
  Validity validity = texts.validity();
  const Integers starts =
      TRY(further_operand<Integers>(operand(1), texts.size(), validity, state, selection));
  Integers lengths;
  if (has_length)
    lengths = TRY(further_operand<Integers>(operand(2), texts.size(), validity, state, selection));
  return cut_texts(texts, validity, [&](size_t row) {
    // `lengths` stays empty when there is no length operand, so it must not be indexed then.
    return cut_substring(texts[row], starts[row], has_length ? std::optional(lengths[row]) : std::nullopt);
  });
}

Expr StringTrim::try_new(Exprs arguments, ColumnType type, bool doltrim, bool dortrim) {
  check_result_type(type, ColumnType::BINARY);
  // Evaluation reads `operand(1)` unconditionally, so the form with one argument is given its set
  // here.
  if (arguments.size() == 1)
    arguments.push_back(std::make_shared<Constant>(Value::binary(" "), ColumnType::BINARY));
  auto node = std::make_shared<StringTrim>();
  node->input = std::move(arguments);
  node->doltrim = doltrim;
  node->dortrim = dortrim;
  return node;
}

void StringTrim::add_functions(Catalog& catalog) {
  const auto add = [&](bool left, bool right, std::initializer_list<const char*> signatures) {
    for (const char* signature : signatures) {
      // The flags are captured by value, as `left` and `right` are gone once `add` returns.
      catalog.add_function(signature, [=](Exprs arguments, ColumnType type, std::string_view /*collation*/) {
        return try_new(std::move(arguments), type, left, right);
      });
    }
  };
  add(true, true, {"btrim(text,text)", "btrim(text)"});
  add(true, false, {"ltrim(text,text)", "ltrim(text)"});
  // Turning a blank-padded `bpchar` into text drops its trailing blanks, which is a right trim
  // with the default set.
  add(false, true, {"rtrim(text,text)", "rtrim(text)", "text(bpchar)"});
}

// Trimming "xxabyx" at both ends with the set "xy" takes x and x from the left, then x and y from
// the right, and leaves "ab". The order within the set does not matter. The checks for an empty
// text come first because `first_character` and `last_character` need at least one byte.
std::string_view StringTrim::dotrim(std::string_view text, std::string_view set) const {
  while (doltrim && !text.empty() && has_character(set, first_character(text)))
    text = skip_characters(text, 1);
  while (dortrim && !text.empty() && has_character(set, last_character(text))) {
    text.remove_suffix(last_character(text).size());
  }
  return text;
}

Result<RowValue> StringTrim::eval(const ScalarExecState& state) const {
  const RowValue text = TRY(operand(0).eval(state));
  const RowValue set = TRY(operand(1).eval(state));
  if (!text || !set) return RowValue();
  if (text->type() != ColumnType::BINARY || set->type() != ColumnType::BINARY) {
    panic("{}Trim got invalid inputs Some({}), Some({})", UNREACHABLE, text->as_value(), set->as_value());
  }
  return row_value(Value::binary(dotrim(text->as_value().unwrap_binary(), set->as_value().unwrap_binary())));
}

Result<Column> StringTrim::vectorized_eval(const ScalarExecState& state, const RowMask& selection) const {
  const Column column = TRY(operand(0).vectorized_eval(state, selection));
  const auto& texts = column.as_array<BinaryArray>();

  if (operand(1).is_constant(state)) {
    const RowValue value = TRY(operand(1).eval(state));
    // A NULL set makes every row NULL, whatever its text.
    if (!value) return Column::all_null(ColumnType::BINARY, texts.size());
    if (value->type() != ColumnType::BINARY)
      panic("{}Trim got invalid input: {}", UNREACHABLE, value->as_value());
    const std::string_view set = value->as_value().unwrap_binary();
    return cut_texts(texts, texts.validity(), [&](size_t row) { return dotrim(texts[row], set); });
  }

  // Here each row is trimmed with a set of its own, and a NULL in either operand makes that row
  // NULL.
  Validity validity = texts.validity();
  const BinaryArray sets =
      TRY(further_operand<BinaryArray>(operand(1), texts.size(), validity, state, selection));
  return cut_texts(texts, validity, [&](size_t row) { return dotrim(texts[row], sets[row]); });
}

}  // namespace engine::scalar
