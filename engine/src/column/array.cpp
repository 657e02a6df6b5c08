#include "engine/src/column/array.h"

#include "engine/src/panic_location.h"

namespace engine::column {

ArrayBase::ArrayBase(size_t size, Validity validity) : size_(size), validity_(std::move(validity)) {
  if (validity_ && validity_->size() != size)
    panic("a validity of {} bits for {} rows", validity_->size(), size);
}

Validity ArrayBase::slice_validity(size_t offset, size_t size) const {
  if (offset > size_ || size > size_ - offset) {
    panic("a slice of {} rows from row {} passes the end of {} rows", size, offset, size_);
  }
  return validity_ ? Validity(validity_->slice(offset, size)) : std::nullopt;
}

BooleanArray BooleanArray::slice(size_t offset, size_t size) const {
  Validity validity = slice_validity(offset, size);
  return BooleanArray(values_.slice(offset, size), std::move(validity));
}

BinaryArray BinaryArray::slice(size_t offset, size_t size) const {
  Validity validity = slice_validity(offset, size);
  return {offsets_.slice(offset, size + 1), bytes_, std::move(validity)};
}

std::string_view kind_name(ArrayKind kind) {
  constexpr std::string_view NAMES[] = {"BooleanArray",
                                        "PrimitiveArray<int16_t>",
                                        "PrimitiveArray<int32_t>",
                                        "PrimitiveArray<int64_t>",
                                        "PrimitiveArray<float>",
                                        "PrimitiveArray<double>",
                                        "PrimitiveArray<MonthDayNano>",
                                        "BinaryArray"};
  return NAMES[static_cast<size_t>(kind)];
}

}  // namespace engine::column
