#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/include/field.h"
#include "storage/quillet_sn/cshim/cshim.h"

/// How a host field becomes the plain value that leaves the shim, for cursors and batches alike. Dates count
/// days and date-times microseconds from 2000-01-01. No zone is applied, and a zero date is just arithmetic.
namespace cshim {

inline constexpr int32_t JULIAN_DAY_OF_2000 = 2'451'545;
inline constexpr int64_t MICROS_PER_DAY = 86'400'000'000;

/// The Julian day number.
constexpr int32_t mysql_time2jd(const host::MYSQL_TIME& time) {
  const bool after_february = time.month > 2;
  const uint32_t month = time.month + (after_february ? 1 : 13);
  const uint32_t year = time.year + (after_february ? 4800 : 4799);
  const uint32_t century = year / 100;
  return year * 365 - 32167 + year / 4 - century + century / 4 + 7834 * month / 256 + time.day;
}

static_assert(mysql_time2jd({}) - JULIAN_DAY_OF_2000 == ZERO_DATE);

/// The clock in microseconds, without its sign.
constexpr int64_t mysql_time2time(const host::MYSQL_TIME& time) {
  return ((int64_t{time.hour} * 60 + time.minute) * 60 + time.second) * 1'000'000 + time.second_part;
}

inline int32_t date_of_packed(int64_t packed) {
  host::MYSQL_TIME time;
  host::TIME_from_longlong_datetime_packed(&time, packed);
  return mysql_time2jd(time) - JULIAN_DAY_OF_2000;
}

inline int64_t time_of_packed(int64_t packed) {
  host::MYSQL_TIME time;
  host::TIME_from_longlong_time_packed(&time, packed);
  return time.neg ? -mysql_time2time(time) : mysql_time2time(time);
}

inline int64_t datetime_of_packed(int64_t packed) {
  host::MYSQL_TIME time;
  host::TIME_from_longlong_datetime_packed(&time, packed);
  return (mysql_time2jd(time) - JULIAN_DAY_OF_2000) * MICROS_PER_DAY + mysql_time2time(time);
}

/// Where a string or a decimal lies until the next read.
struct field_read_buffer {
  std::string str;
  host::my_decimal decimal;
};

/// A reader gives true, and writes nothing, if there is no field or it is NULL.
inline bool has_no_value(const host::Field* field) { return field == nullptr || field->is_null(); }

inline bool read_field_int(const host::Field* field, long long* val) {
  if (has_no_value(field)) return true;
  *val = field->val_int();
  return false;
}

inline bool read_field_real(const host::Field* field, double* val) {
  if (has_no_value(field)) return true;
  *val = field->val_real();
  return false;
}

/// The bytes in the column's own character set, not NUL-terminated and not to be written.
inline bool read_field_str(const host::Field* field, field_read_buffer& buffer, char** str, size_t* size) {
  if (has_no_value(field)) return true;
  const std::string_view bytes = field->val_str(&buffer.str);
  *str = const_cast<char*>(bytes.data());
  *size = bytes.size();
  return false;
}

/// `intg` words of base 10^9 before the point, then `frac` behind it.
inline bool read_field_decimal(const host::Field* field, field_read_buffer& buffer, bool* neg, int32_t* intg,
                               int32_t* frac, int32_t** data) {
  if (has_no_value(field)) return true;
  host::my_decimal* decimal = field->val_decimal(&buffer.decimal);
  *neg = decimal->sign;
  *intg = host::decimal_words(decimal->intg);
  *frac = host::decimal_words(decimal->frac);
  *data = decimal->buf;
  return false;
}

inline bool read_field_date(const host::Field* field, int32_t* date) {
  if (has_no_value(field)) return true;
  *date = date_of_packed(field->val_date_temporal());
  return false;
}

inline bool read_field_time(const host::Field* field, int64_t* time) {
  if (has_no_value(field)) return true;
  *time = time_of_packed(field->val_time_temporal());
  return false;
}

inline bool read_field_datetime(const host::Field* field, int64_t* datetime) {
  if (has_no_value(field)) return true;
  *datetime = datetime_of_packed(field->val_date_temporal());
  return false;
}

}  // namespace cshim
