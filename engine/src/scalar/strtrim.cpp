/*
 * Strips from the ends of a text the characters that occur in a set. Registration binds the two
 * side flags to each signature, and `try_new` supplies the second operand where a signature has
 * none. Both evaluation paths then pass a text and its set to `dotrim`, which narrows a view of
 * the text by whole characters.
 */
#include "engine/src/scalar/strtrim.h"

#include "engine/src/scalar/constant.h"
#include "engine/src/scalar/function_register.h"
#include "engine/src/scalar/string_utils.h"

namespace engine::scalar {
namespace {

// Steps back from the last byte over UTF-8 continuation bytes, at most four bytes in all. For the
// bytes 61 C3 A9 it passes A9, stops at C3 and returns the last two. The text must not be empty,
// or `start` would wrap.
std::string_view last_character(std::string_view text) {
  size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && (text[start] & 0xC0) == 0x80) --start;
  return text.substr(start);
}

// Walks the set character by character, since a search for bytes could match inside a longer
// character. The first bytes are compared before a character is cut out. An empty set contains
// nothing, so nothing is trimmed.
bool has_character(std::string_view set, std::string_view character) {
  for (; !set.empty(); set = skip_characters(set, 1)) {
    if (set.front() == character.front() && first_character(set) == character) return true;
  }
  return false;
}

}  // namespace

Expr StringTrim::try_new(Exprs arguments, ColumnType type, bool doltrim, bool dortrim) {
  check_result_type(type, ColumnType::BINARY);
  // Both evaluation paths read `operand(1)` unconditionally, so it has to exist.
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
      catalog.add_function(signature, [=](Exprs arguments, ColumnType type, std::string_view /*collation*/) {
        return try_new(std::move(arguments), type, left, right);
      });
    }
  };
  add(true, true, {"btrim(text,text)", "btrim(text)"});
  add(true, false, {"ltrim(text,text)", "ltrim(text)"});
  add(false, true, {"rtrim(text,text)", "rtrim(text)", "text(bpchar)"});
}

// With both flags and the set "x", "xxabx" becomes "abx" and then "ab". The second loop tests for
// emptiness again because the first may have used up the text, and the character helpers need at
// least one byte.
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

  // A constant set is evaluated once for the batch, and a NULL one makes all rows NULL. `value`
  // has to outlive the loop, as `set` is a view of it.
  if (operand(1).is_constant(state)) {
    const RowValue value = TRY(operand(1).eval(state));
    if (!value) return Column::all_null(ColumnType::BINARY, texts.size());
    if (value->type() != ColumnType::BINARY)
      panic("{}Trim got invalid input: {}", UNREACHABLE, value->as_value());
    const std::string_view set = value->as_value().unwrap_binary();
    return cut_texts(texts, texts.validity(), [&](size_t row) { return dotrim(texts[row], set); });
  }

  // Starts as the validity of the texts; `further_operand` then adds the NULLs of the sets, so a
  // row needs both.
  Validity validity = texts.validity();
  const BinaryArray sets =
      TRY(further_operand<BinaryArray>(operand(1), texts.size(), validity, state, selection));
  return cut_texts(texts, validity, [&](size_t row) { return dotrim(texts[row], sets[row]); });
}

}  // namespace engine::scalar
