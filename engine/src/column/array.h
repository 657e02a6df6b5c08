#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/src/column/bitmap.h"
#include "engine/src/column/buffer.h"
#include "engine/src/typ/column_type.h"

/// The three shapes that a column's values can have: bits, fixed-width elements and byte strings. Arrays are
/// immutable; copies and slices share their buffers. Row numbers are the caller's to check.
///
/// All three read alike, so one template serves them: `Element`, `size()`, `operator[]`, `is_valid(row)`,
/// `validity()`, `slice()` and `view()`. A view is a few raw pointers with the same `operator[]`; take it
/// before a hot loop, where it stays in registers. The slot under a NULL row can be read but means nothing.
namespace engine::column {

using typ::ArrayKind;
using typ::MonthDayNano;

/// A row's position in a column.
using RowId = uint32_t;

class BooleanBuilder;
template <class T>
class PrimitiveBuilder;
class BinaryBuilder;

class ArrayBase {
 public:
  size_t size() const { return size_; }
  const Validity& validity() const { return validity_; }
  bool is_valid(size_t row) const { return !validity_ || (*validity_)[row]; }

 protected:
  ArrayBase() = default;
  /// A validity of another size is a panic.
  ArrayBase(size_t size, Validity validity);

  /// A window past the end is a panic.
  Validity slice_validity(size_t offset, size_t size) const;

  size_t size_ = 0;
  Validity validity_;
};

class BooleanArray : public ArrayBase {
 public:
  using Element = bool;
  using Builder = BooleanBuilder;
  struct View {
    const Bitmap* values;
    bool operator[](size_t row) const { return (*values)[row]; }
  };

  BooleanArray() = default;
  explicit BooleanArray(Bitmap values, Validity validity = {})
      : ArrayBase(values.size(), std::move(validity)), values_(std::move(values)) {}

  const Bitmap& values() const { return values_; }
  bool operator[](size_t row) const { return values_[row]; }
  View view() const { return {&values_}; }

  /// The rows that are true and not NULL.
  Bitmap true_rows() const { return validity_ ? values_ & *validity_ : values_; }

  BooleanArray slice(size_t offset, size_t size) const;

 private:
  friend Builder;
  Bitmap values_;
};

/// `T` is `int16_t`, `int32_t` (dates too), `int64_t` (times and timestamps too), `float`, `double` or
/// `MonthDayNano`.
template <class T>
class PrimitiveArray : public ArrayBase {
 public:
  using Element = T;
  using Builder = PrimitiveBuilder<T>;
  using View = const T*;

  PrimitiveArray() = default;
  explicit PrimitiveArray(Buffer<T> values, Validity validity = {})
      : ArrayBase(values.size(), std::move(validity)), values_(std::move(values)) {}

  const Buffer<T>& values() const { return values_; }
  T operator[](size_t row) const { return values_[row]; }
  View view() const { return values_.data(); }

  PrimitiveArray slice(size_t offset, size_t size) const {
    Validity validity = slice_validity(offset, size);
    return PrimitiveArray(values_.slice(offset, size), std::move(validity));
  }

 private:
  friend Builder;
  Buffer<T> values_;
};

/// Row i is the bytes from `offsets()[i]` up to `offsets()[i + 1]`. The first offset need not be 0.
class BinaryArray : public ArrayBase {
 public:
  using Element = std::string_view;
  using Builder = BinaryBuilder;
  struct View {
    const int32_t* offsets;
    const char* bytes;
    std::string_view operator[](size_t row) const {
      return {bytes + offsets[row], static_cast<size_t>(offsets[row + 1] - offsets[row])};
    }
  };

  static constexpr size_t MAX_BYTES = INT32_MAX;

  BinaryArray() = default;
  /// The caller promises at least one offset, and that the offsets rise from 0 or more to at most
  /// `bytes.size()`.
  BinaryArray(Buffer<int32_t> offsets, Buffer<char> bytes, Validity validity = {})
      : ArrayBase(offsets.size() - 1, std::move(validity)),
        offsets_(std::move(offsets)),
        bytes_(std::move(bytes)) {}

  const Buffer<int32_t>& offsets() const { return offsets_; }
  /// The whole byte buffer, also in a slice.
  const Buffer<char>& bytes() const { return bytes_; }
  std::string_view operator[](size_t row) const { return view()[row]; }
  View view() const { return {offsets_.data(), bytes_.data()}; }

  /// The bytes of this array's own rows, back to back.
  std::string_view row_bytes() const {
    return {bytes_.data() + offsets_[0], static_cast<size_t>(offsets_[size_] - offsets_[0])};
  }

  BinaryArray slice(size_t offset, size_t size) const;

 private:
  friend Builder;
  Buffer<int32_t> offsets_ = Buffer<int32_t>::single_zero();
  Buffer<char> bytes_;
};

/// The array whose elements are `Element`: `bool`, `std::string_view` or a fixed-width type.
template <class Element>
using ArrayOf = std::conditional_t<
    std::is_same_v<Element, bool>, BooleanArray,
    std::conditional_t<std::is_same_v<Element, std::string_view>, BinaryArray, PrimitiveArray<Element>>>;

/// The array that a column of this type carries.
template <ColumnType TYPE>
using ArrayFor = ArrayOf<typ::Native<TYPE>>;

/// Calls `visit(std::type_identity<Array>{})` for the array class of a kind.
template <class Visit>
constexpr decltype(auto) visit_kind(ArrayKind kind, Visit&& visit) {
  switch (kind) {
    case ArrayKind::Boolean: return visit(std::type_identity<BooleanArray>{});
    case ArrayKind::Int16: return visit(std::type_identity<PrimitiveArray<int16_t>>{});
    case ArrayKind::Int32: return visit(std::type_identity<PrimitiveArray<int32_t>>{});
    case ArrayKind::Int64: return visit(std::type_identity<PrimitiveArray<int64_t>>{});
    case ArrayKind::Float32: return visit(std::type_identity<PrimitiveArray<float>>{});
    case ArrayKind::Float64: return visit(std::type_identity<PrimitiveArray<double>>{});
    case ArrayKind::Interval: return visit(std::type_identity<PrimitiveArray<MonthDayNano>>{});
    case ArrayKind::Binary: break;
  }
  return visit(std::type_identity<BinaryArray>{});
}

template <class Array>
consteval ArrayKind kind_of() {
  auto is_it = []<class Other>(std::type_identity<Other>) { return std::is_same_v<Array, Other>; };
  uint8_t kind = 0;
  while (!visit_kind(ArrayKind{kind}, is_it)) ++kind;
  return ArrayKind{kind};
}

std::string_view kind_name(ArrayKind kind);

}  // namespace engine::column
