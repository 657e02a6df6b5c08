/*
 * Appends runs of rows to boolean and byte-string builders and hands the results over as arrays.
 * Byte strings lie end to end in one run of bytes, cut by offsets that start with 0 and must keep
 * ending at the number of bytes held. NULLs are recorded apart from the values, by row number.
 */
#include "engine/src/column/builder.h"

#include <algorithm>

#include "engine/src/panic_location.h"

namespace engine::column {

void BooleanBuilder::append(const Array& array, size_t start, size_t count) {
  const Array rows = array.slice(start, count);
  if (rows.validity()) validity_.mark(size(), *rows.validity());
  values_.append(rows.true_rows());
}

BooleanArray BooleanBuilder::finish() {
  Validity validity = validity_.finish(size());
  return Array(values_.finish(), std::move(validity));
}

BinaryBuilder::BinaryBuilder(Array array)
    : offsets_(std::move(array.offsets_).into_mutable()), validity_(std::move(array.validity_)) {
  // A slice holds bytes behind its last row, which the next row must not begin with.
  Buffer<char> used = std::exchange(array.bytes_, {}).slice(0, offsets_.back());
  // The temporary that `slice` copied has dropped its hold by now. Within one expression it would
  // still count as a holder and force a copy.
  bytes_ = std::move(used).into_mutable();
}

void BinaryBuilder::push_repeated(std::string_view value, size_t count) {
  // Dividing first keeps the product below from wrapping around, and an empty value must not
  // become the divisor.
  if (!value.empty() && count > Array::MAX_BYTES / value.size()) overflow();
  check_room(count * value.size());
  reserve(count, count * value.size());
  for (size_t i = 0; i < count; ++i) push(value);
}

void BinaryBuilder::push_null(size_t count) {
  validity_.mark_null(size(), count);
  std::fill_n(offsets_.extend(count), count, static_cast<int32_t>(bytes_.size()));
}

void BinaryBuilder::append(const Array& array, size_t start, size_t count) {
  const Array::View rows{array.offsets().data() + start, array.bytes().data()};
  if (array.validity()) {
    if (const Bitmap valid = array.validity()->slice(start, count); !valid.all()) {
      // Bytes under NULL rows are left behind, so these rows come out empty as `mask_last`
      // requires.
      push_each(count, [&](size_t i) { return rows[i].substr(0, valid[i] ? std::string_view::npos : 0); });
      mask_last(valid);
      return;
    }
  }
  const size_t length = rows.offsets[count] - rows.offsets[0];
  check_room(length);
  // With 20 bytes held and source offsets 100, 103, 108, the shift is -80 and the new ends are 23
  // and 28.
  const int32_t shift = static_cast<int32_t>(bytes_.size()) - rows.offsets[0];
  int32_t* ends = offsets_.extend(count);
  for (size_t i = 0; i < count; ++i) ends[i] = rows.offsets[i + 1] + shift;
  bytes_.append(rows.bytes + rows.offsets[0], length);
}

BinaryArray BinaryBuilder::finish() {
  // The row count comes from `offsets_`, so this must precede the move.
  Validity validity = validity_.finish(size());
  Array array(std::move(offsets_), std::move(bytes_), std::move(validity));
  offsets_ = {};
  offsets_.push(0);
  return array;
}

void BinaryBuilder::overflow() {
  panic("offset overflow: a column holds at most {} bytes", Array::MAX_BYTES);
}

}  // namespace engine::column
