#pragma once

#include <sys/time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/include/types.h"

namespace host {

/// A column's view of one row image: `set_field_ptr` and `set_null_ptr` say where the value and its NULL bit
/// lie.
///
/// Reading a field as its own kind is inline; any other reading converts, as MySQL does, and gives 0 for what
/// makes no sense. A loop over many rows may instead ask `dtype()` once and read the binary forms of types.h.
/// One thread uses a field at a time, so each reader of a table takes its own `clone`.
class Field {
 public:
  Field(const char* name, const dtype_t& type, uint32_t index, bool is_virtual)
      : field_name(name), type_(type), index_(index), is_virtual_(is_virtual) {}

  std::unique_ptr<Field> clone() const { return std::make_unique<Field>(*this); }

  const dtype_t& dtype() const { return type_; }
  enum_field_types type() const { return type_.mtype; }
  uint32_t field_index() const { return index_; }
  bool is_virtual_gcol() const { return is_virtual_; }
  /// The bytes that it takes in a row image.
  uint32_t pack_length() const { return type_.is_string() ? IMAGE_STRING_SIZE : type_.fixed_size(); }

  uchar* field_ptr() const { return ptr_; }
  void set_field_ptr(uchar* ptr) { ptr_ = ptr; }
  void set_null_ptr(uchar* null_ptr, uchar bit) {
    null_ptr_ = null_ptr;
    null_bit = bit;
  }
  size_t offset(const uchar* record) const { return ptr_ - record; }
  size_t null_offset(const uchar* record) const { return is_nullable() ? null_ptr_ - record : 0; }

  bool is_nullable() const { return null_bit != 0; }
  bool is_null() const { return is_nullable() && (*null_ptr_ & null_bit) != 0; }
  /// Both do nothing unless the field is nullable.
  void set_null() {
    if (is_nullable()) *null_ptr_ |= null_bit;
  }
  void set_notnull() {
    if (is_nullable()) *null_ptr_ &= ~null_bit;
  }

  int64_t val_int() const {
    switch (type()) {
      case MYSQL_TYPE_TINY: return read_as<int8_t>(ptr_);
      case MYSQL_TYPE_SHORT: return read_as<int16_t>(ptr_);
      case MYSQL_TYPE_LONG: return read_as<int32_t>(ptr_);
      case MYSQL_TYPE_LONGLONG: return read_as<int64_t>(ptr_);
      default: return convert_to_int();
    }
  }

  double val_real() const {
    if (type() == MYSQL_TYPE_DOUBLE) return read_as<double>(ptr_);
    return type() == MYSQL_TYPE_FLOAT ? read_as<float>(ptr_) : convert_to_real();
  }

  /// A string's bytes where they lie; any other value as text in `buffer`.
  std::string_view val_str(std::string* buffer) const {
    return type_.is_string() ? image_string(ptr_) : convert_to_str(buffer);
  }

  /// Fills and returns `buffer`.
  my_decimal* val_decimal(my_decimal* buffer) const {
    if (!type_.is_short_decimal()) return convert_to_decimal(buffer);
    decimal_from_scaled(read_as<int64_t>(ptr_), type_.length, type_.scale, buffer);
    return buffer;
  }

  /// A packed date-time.
  int64_t val_date_temporal() const {
    if (type() == MYSQL_TYPE_DATE) return date_to_packed(read_as<int32_t>(ptr_));
    if (type() == MYSQL_TYPE_DATETIME || type() == MYSQL_TYPE_TIMESTAMP) return read_as<int64_t>(ptr_);
    return convert_to_temporal(MYSQL_TYPE_DATETIME);
  }

  /// A packed time.
  int64_t val_time_temporal() const {
    return type() == MYSQL_TYPE_TIME ? read_as<int64_t>(ptr_) : convert_to_temporal(MYSQL_TYPE_TIME);
  }

  /// Each stores the nearest value that the column can hold and leaves the NULL bit alone.
  store_result store(int64_t value);
  store_result store(double value);
  /// The bytes of a string, or the text of any other value. A date-time may end in a zone ("+08", "-03:30")
  /// or " BC", or be "infinity" or "-infinity". Unlike a record, a field keeps the trailing blanks of a CHAR:
  /// under most collations "a " is another key than "a".
  store_result store(const char* bytes, size_t length);
  /// `decimals` is the number of fraction digits that a column other than a temporal one is given.
  store_result store_time(const MYSQL_TIME* time, uint8_t decimals);
  /// Seconds since 1970. Only a TIMESTAMP takes them; for the rest they are `INVALID`.
  store_result store_timestamp(const timeval* time);

  const char* field_name;
  uchar null_bit = 0;

 private:
  int64_t convert_to_int() const;
  double convert_to_real() const;
  std::string_view convert_to_str(std::string* buffer) const;
  my_decimal* convert_to_decimal(my_decimal* buffer) const;
  int64_t convert_to_temporal(enum_field_types wanted) const;

  uchar* ptr_ = nullptr;
  uchar* null_ptr_ = nullptr;
  dtype_t type_;
  uint32_t index_;
  bool is_virtual_;
  std::string stored_;  ///< The last string stored, to which the row image may refer.
};

}  // namespace host
