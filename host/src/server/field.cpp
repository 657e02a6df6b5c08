/*
 * Converts between a field's stored form and the types that a caller asks for or supplies, mostly
 * by way of text. Reads that need another type parse the value's text into a scratch buffer and
 * read the result from there. The store overloads end in the one for text, except that 64-bit
 * integers and real columns are written directly.
 */
#include "host/include/field.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "host/src/storage/value.h"

namespace host {
namespace {

bool is_real(enum_field_types type) { return type == MYSQL_TYPE_FLOAT || type == MYSQL_TYPE_DOUBLE; }
// A range test, so the temporal types must lie together in the enum, with DATE first and TIMESTAMP
// last.
bool is_temporal(enum_field_types type) { return type >= MYSQL_TYPE_DATE && type <= MYSQL_TYPE_TIMESTAMP; }

/// A value as the text of a number: a date or a time is its digits, and a string is the number that it starts
/// with.
std::string number_text(const Field& field) {
  std::string buffer;
  std::string text(field.val_str(&buffer));
  if (is_temporal(field.type())) {
    // The sign is noted before the dashes are erased: "-12:30:00" becomes "-123000", and
    // "2024-03-05 10:20:30" becomes "20240305102030".
    const bool negative = text.starts_with('-');
    std::erase_if(text, [](char c) { return c == '-' || c == ':' || c == ' '; });
    return negative ? '-' + text : text;
  }
  text.erase(0, text.find_first_not_of(' '));
  // Cutting at the first character foreign to a decimal number keeps strtod from accepting
  // hexadecimal, "inf" or "nan". strtod then finds where the number ends: "12abc" gives "12", "1e"
  // gives "1", and "abc" gives "0".
  text.resize(std::min(text.size(), text.find_first_not_of("+-.0123456789eE")));
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  text.resize(end - text.c_str());
  return text.empty() ? "0" : text;
}

}  // namespace

int64_t Field::convert_to_int() const {
  uchar value[MAX_FIXED_SIZE] = {};
  // Parsing as a BIGINT column would gives fractions and excessive values the same treatment as
  // storing them does.
  store_text({MYSQL_TYPE_LONGLONG}, number_text(*this), value);
  return read_as<int64_t>(value);
}

double Field::convert_to_real() const { return std::strtod(number_text(*this).c_str(), nullptr); }

std::string_view Field::convert_to_str(std::string* buffer) const {
  // The view points into the caller's buffer and is valid until that changes.
  return *buffer = format_value(type_, ptr_);
}

my_decimal* Field::convert_to_decimal(my_decimal* buffer) const {
  if (type() == MYSQL_TYPE_NEWDECIMAL) {
    read_decimal(type_, ptr_, buffer);
    return buffer;
  }
  // The largest precision and scale that MySQL allows, which leaves 35 digits before the point.
  constexpr dtype_t WIDEST{.mtype = MYSQL_TYPE_NEWDECIMAL, .scale = 30, .length = 65};
  uchar value[MAX_FIXED_SIZE] = {};
  store_text(WIDEST, number_text(*this), value);
  read_decimal(WIDEST, value, buffer);
  return buffer;
}

int64_t Field::convert_to_temporal(enum_field_types wanted) const {
  if (is_temporal(type())) {
    // A TIME gives 0. For the other types the mask keeps the bits below the packed date, that is
    // the time of day, which relies on date_to_packed(1) being a power of two.
    return type() == MYSQL_TYPE_TIME ? 0 : val_date_temporal() & (date_to_packed(1) - 1);
  }
  std::string buffer;
  uchar value[MAX_FIXED_SIZE] = {};
  const store_result result = store_text({.mtype = wanted, .scale = 6}, val_str(&buffer), value);
  return result.fit == store_result::INVALID ? 0 : read_as<int64_t>(value);
}

store_result Field::store(int64_t value) {
  if (type() == MYSQL_TYPE_LONGLONG) {
    write_as(ptr_, value);
    return {};
  }
  if (is_real(type())) return store_real(type_, value, ptr_);
  const std::string text = std::to_string(value);
  return store(text.data(), text.size());
}

store_result Field::store(double value) {
  if (is_real(type())) return store_real(type_, value, ptr_);
  // The shortest text of a large whole number names a neighbour of it.
  const bool whole = value == std::trunc(value) && !type_.is_string();
  // The double nearest to 1e23 is written as 99999999999999991611392, its exact value. A string
  // column gets the short form, "1e+23".
  const std::string text = whole ? fmt::format("{:.0f}", value) : fmt::format("{}", value);
  return store(text.data(), text.size());
}

store_result Field::store(const char* bytes, size_t length) {
  std::string_view text(bytes, length);
  if (!type_.is_string()) return store_text(type_, text, ptr_);
  // fit_string may change the view, so what is copied is the fitted text. The image is then set
  // from the field's own copy, not from the caller's bytes.
  const store_result result = fit_string(type_, &text);
  stored_ = text;
  set_image_string(ptr_, stored_);
  return result;
}

store_result Field::store_time(const MYSQL_TIME* time, uint8_t decimals) {
  // A temporal field is given all six fraction digits, so that fitting them to its scale is left
  // to store.
  const std::string text = format_time(*time, is_temporal(type()) ? 6 : decimals);
  return store(text.data(), text.size());
}

store_result Field::store_timestamp(const timeval* time) {
  if (type() != MYSQL_TYPE_TIMESTAMP) return {store_result::INVALID};
  // Clamping keeps the product with 1'000'000 near 4.3e15, well within 64 bits. A clamped time is
  // still outside the range of a TIMESTAMP, which ends in 2038, so it does not turn into a valid
  // one.
  constexpr int64_t BEYOND_RANGE = int64_t{1} << 32;
  const int64_t seconds = std::clamp<int64_t>(time->tv_sec, -BEYOND_RANGE, BEYOND_RANGE);
  const MYSQL_TIME moment = time_from_unix(seconds * 1'000'000 + time->tv_usec % 1'000'000);
  return store_time(&moment, 6);
}

}  // namespace host
