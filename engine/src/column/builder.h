#pragma once

#include <cstring>
#include <string_view>

#include "engine/src/column/array.h"

/// The growable form of each array shape, with one owner. All three append alike: `push`, `push_null`,
/// `push_repeated`, `append` (a range of an array's rows, which the caller keeps inside it) and `finish`,
/// which hands the buffers over and leaves the builder empty. A NULL slot holds zero or no bytes, and a
/// result without NULLs has no validity bitmap.
///
/// A builder made from an array continues it: it takes over the buffers that nobody else holds and copies the
/// others, so a shared buffer is never written.
namespace engine::column {

class BooleanBuilder {
 public:
  using Array = BooleanArray;

  BooleanBuilder() = default;
  explicit BooleanBuilder(Array array)
      : values_(std::move(array.values_)), validity_(std::move(array.validity_)) {}

  size_t size() const { return values_.size(); }
  void reserve(size_t rows) { values_.reserve(rows); }

  void push(bool value) { values_.push(value); }
  void push_repeated(bool value, size_t count) { values_.append(count, value); }
  void push_null(size_t count = 1) {
    validity_.mark_null(size(), count);
    values_.append(count, false);
  }
  void append(const Array& array, size_t start, size_t count);

  Array finish();

 private:
  MutableBitmap values_;
  ValidityBuilder validity_;
};

template <class T>
class PrimitiveBuilder {
 public:
  using Array = PrimitiveArray<T>;

  PrimitiveBuilder() = default;
  explicit PrimitiveBuilder(Array array)
      : values_(std::move(array.values_).into_mutable()), validity_(std::move(array.validity_)) {}

  size_t size() const { return values_.size(); }
  void reserve(size_t rows) { values_.reserve(rows); }

  void push(T value) { values_.push(value); }
  void push_repeated(T value, size_t count) {
    T* out = values_.extend(count);
    for (size_t i = 0; i < count; ++i) out[i] = value;
  }
  void push_null(size_t count = 1) {
    validity_.mark_null(size(), count);
    push_repeated(T{}, count);
  }
  void append(const Array& array, size_t start, size_t count) {
    values_.append(array.view() + start, count);
    if (array.validity()) mask_last(array.validity()->slice(start, count));
  }

  /// Appends `count` rows for the caller to write, and returns the first.
  T* extend(size_t count) { return values_.extend(count); }
  /// Turns a row into NULL. It lies behind every earlier NULL.
  void set_null(size_t row) {
    validity_.mark_null(row);
    values_[row] = T{};
  }
  /// Turns into NULL those of the last `validity.size()` rows whose bit is clear; none was NULL before.
  void mask_last(const Bitmap& validity) {
    const size_t first = size() - validity.size();
    validity_.mark(first, validity);
    validity.for_each_zero([out = values_.data() + first](size_t row) { out[row] = T{}; });
  }

  Array finish() {
    Validity validity = validity_.finish(size());
    return Array(std::move(values_), std::move(validity));
  }

 private:
  MutableBuffer<T> values_;
  ValidityBuilder validity_;
};

/// An append that would pass `BinaryArray::MAX_BYTES` is a panic, and appends nothing.
class BinaryBuilder {
 public:
  using Array = BinaryArray;

  BinaryBuilder() { offsets_.push(0); }
  explicit BinaryBuilder(Array array);

  size_t size() const { return offsets_.size() - 1; }
  size_t byte_size() const { return bytes_.size(); }
  void reserve(size_t rows, size_t bytes = 0) {
    offsets_.reserve(rows);
    bytes_.reserve(bytes);
  }

  void push(std::string_view value) {
    check_room(value.size());
    copy_exactly(bytes_.extend(value.size()), value.data(), value.size());
    offsets_.push(static_cast<int32_t>(bytes_.size()));
  }
  void push_repeated(std::string_view value, size_t count);
  void push_null(size_t count = 1);
  void append(const Array& array, size_t start, size_t count);

  /// To write a value in place: room for `max_size` bytes and the slack. `end_value` then appends the row.
  char* begin_value(size_t max_size) { return bytes_.reserve(max_size); }
  void end_value(size_t size) {
    check_room(size);
    bytes_.set_size(bytes_.size() + size);
    offsets_.push(static_cast<int32_t>(bytes_.size()));
  }

  /// Appends `count` values of at most `room` bytes in all. `write(i, out)` writes value i, perhaps with
  /// scribbles on the slack behind it, and returns its size.
  template <class Write>
  void write_each(size_t count, size_t room, Write write) {
    check_room(room);
    bytes_.reserve(room);
    char* const bytes = bytes_.data();
    int32_t* const ends = offsets_.extend(count);
    size_t end = bytes_.size();
    for (size_t i = 0; i < count; ++i) ends[i] = static_cast<int32_t>(end += write(i, bytes + end));
    bytes_.set_size(end);
  }

  /// Appends `value(0)` to `value(count - 1)`, asking twice for each. They lie inside column buffers.
  template <class ValueAt>
  void push_each(size_t count, ValueAt value) {
    int32_t* ends = offsets_.reserve(count);
    size_t end = bytes_.size();
    for (size_t i = 0; i < count; ++i) ends[i] = static_cast<int32_t>(end += value(i).size());
    check_room(end - bytes_.size());
    offsets_.extend(count);
    char* out = bytes_.extend(end - bytes_.size());
    for (size_t i = 0; i < count; ++i) {
      const std::string_view bytes = value(i);
      copy_with_slack(out, bytes.data(), bytes.size());
      out += bytes.size();
    }
  }
  /// Turns into NULL those of the last `validity.size()` rows whose bit is clear. These are empty, and none
  /// was NULL before.
  void mask_last(const Bitmap& validity) { validity_.mark(size() - validity.size(), validity); }

  Array finish();

 private:
  void check_room(size_t more) const {
    if (more > Array::MAX_BYTES - bytes_.size()) [[unlikely]]
      overflow();
  }
  [[noreturn]] static void overflow();

  // Two overlapping moves cover a short value without a call and without reading past it.
  static void copy_exactly(char* to, const char* from, size_t size) {
    if (size > 16) {
      std::memcpy(to, from, size);
    } else if (size >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + size - 8, from + size - 8, 8);
    } else if (size >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + size - 4, from + size - 4, 4);
    } else if (size > 0) {
      to[0] = from[0];
      to[size / 2] = from[size / 2];
      to[size - 1] = from[size - 1];
    }
  }

  MutableBuffer<int32_t> offsets_;  // The last one is `bytes_.size()`.
  MutableBuffer<char> bytes_;
  ValidityBuilder validity_;
};

template <class Element>
using BuilderOf = typename ArrayOf<Element>::Builder;

}  // namespace engine::column
