#pragma once

#include "engine/src/column/builder.h"
#include "engine/src/scalar/rows.h"

/// What the nodes over texts share.
namespace engine::scalar {

// A comparison in its three shapes. `test(left, right)` is asked only for the rows that are selected and not
// NULL.

template <class Test>
Column compare_op(const BinaryArray& left, const BinaryArray& right, const RowMask& selection, Test test) {
  check_same_length(left.size(), right.size());
  Validity validity = column::both_valid(left.validity(), right.validity());
  Bitmap answers = test_rows(left.size(), live_rows(left.size(), selection, validity),
                             [&](size_t row) { return test(left[row], right[row]); });
  return boolean_column(std::move(answers), std::move(validity));
}

template <class Test>
Column compare_op_scalar(const BinaryArray& left, std::string_view right, const RowMask& selection,
                         Test test) {
  Bitmap answers = test_rows(left.size(), live_rows(left.size(), selection, left.validity()),
                             [&](size_t row) { return test(left[row], right); });
  return boolean_column(std::move(answers), left.validity());
}

template <class Test>
Column compare_scalar_op(std::string_view left, const BinaryArray& right, const RowMask& selection,
                         Test test) {
  return compare_op_scalar(right, left, selection, [&](std::string_view row, std::string_view constant) {
    return test(constant, row);
  });
}

// The functions that cut a piece out of a text read it as UTF-8 whatever its collation, and find its
// characters by their first bytes without validating them.

/// How their panics at an operand of the wrong type begin.
inline constexpr std::string_view UNREACHABLE = "internal error: entered unreachable code: ";

/// Of a text that is not empty. A character that is cut short ends with the text.
inline std::string_view first_character(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  return text.substr(0, lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4);
}

inline std::string_view skip_characters(std::string_view text, int64_t count) {
  for (; count > 0 && !text.empty(); --count) text.remove_prefix(first_character(text).size());
  return text;
}

/// The column of `cut(row)`, a piece of that row of `texts`, wherever `validity` allows.
template <class Cut>
Column cut_texts(const BinaryArray& texts, const Validity& validity, Cut cut) {
  column::BinaryBuilder pieces;
  pieces.reserve(texts.size());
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
  return array;
}

}  // namespace engine::scalar
