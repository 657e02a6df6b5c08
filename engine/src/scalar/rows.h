#pragma once

#include <bit>

#include "engine/src/bounds.h"
#include "engine/src/scalar/scalar_node.h"

/// What the nodes share for walking a batch.
namespace engine::scalar {

using column::BinaryArray;
using column::Bitmap;
using column::BooleanArray;
using column::MutableBuffer;
using column::PrimitiveArray;
using column::Validity;

/// For an index that came with a plan.
template <class List>
const auto& checked_at(const List& list, size_t index) {
  check_index(index, list.size());
  return list[index];
}

inline void check_same_length(size_t left, size_t right) {
  if (left != right) panic("operands have different lengths: {} and {}", left, right);
}

/// The rows that are worth computing and that may fail: those that are selected and not NULL.
inline RowMask live_rows(size_t rows, const RowMask& selection, const Validity& validity) {
  if (selection) check_same_length(rows, selection->size());
  return column::both_valid(selection, validity);
}

/// Rows 64 × `word` and up of a mask over `rows` rows.
inline uint64_t mask_word(size_t rows, const RowMask& mask, size_t word) {
  return mask ? mask->word(word) : column::low_bits(rows - 64 * word);
}

/// Calls `visit(row)` for the rows of the mask, in order.
template <class Visit>
void for_each_row(size_t rows, const RowMask& mask, Visit visit) {
  for (size_t word = 0; word < column::words_for(rows); ++word) {
    for (uint64_t bits = mask_word(rows, mask, word); bits != 0; bits &= bits - 1) {
      visit(64 * word + std::countr_zero(bits));
    }
  }
}

/// `compute(row)` for the rows of the mask, and zero for the others.
template <class T, class Compute>
MutableBuffer<T> compute_rows(size_t rows, const RowMask& mask, Compute compute) {
  auto values = mask ? MutableBuffer<T>::zeroed(rows) : MutableBuffer<T>::uninitialized(rows);
  for_each_row(rows, mask, [&, out = values.data()](size_t row) { out[row] = compute(row); });
  return values;
}

/// `test(row)` for the rows of the mask, and false for the others.
template <class Test>
Bitmap test_rows(size_t rows, const RowMask& mask, Test test) {
  return Bitmap::from_words(rows, [&](size_t word) {
    uint64_t passed = 0;
    for (uint64_t bits = mask_word(rows, mask, word); bits != 0; bits &= bits - 1) {
      const int bit = std::countr_zero(bits);
      passed |= uint64_t{test(64 * word + bit)} << bit;
    }
    return passed;
  });
}

inline Column boolean_column(Bitmap values, Validity validity = {}) {
  return {ColumnType::BOOL, BooleanArray(std::move(values), std::move(validity))};
}

inline RowValue row_value(Value value) { return MatValue::from_value(value); }
inline RowValue row_value(const std::optional<Value>& value) {
  return value ? row_value(*value) : RowValue();
}

}  // namespace engine::scalar
