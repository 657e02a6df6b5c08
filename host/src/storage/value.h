#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/include/types.h"

/// Between text and the binary forms of types.h. Whatever is stored is the nearest value that the type can
/// hold.
namespace host {

constexpr uint32_t MAX_FIXED_SIZE = sizeof(my_decimal::buf);
constexpr uint32_t MAX_BLOB_SIZE = 65535;

template <class T>
int8_t three_way(T a, T b) {
  return (a > b) - (a < b);
}

/// For any type but a string; `to` has room for its `fixed_size`.
store_result store_text(const dtype_t& type, std::string_view text, uchar* to);
/// For FLOAT and DOUBLE. A `long double` holds every integer exactly.
store_result store_real(const dtype_t& type, long double value, uchar* to);
/// Shortens `text` to the length of a string column.
store_result fit_string(const dtype_t& type, std::string_view* text);

/// As MySQL shows a value of any type but a string.
std::string format_value(const dtype_t& type, const uchar* value);
std::string format_time(const MYSQL_TIME& time, uint32_t decimals);

void read_decimal(const dtype_t& type, const uchar* value, my_decimal* to);

/// The temporal half of `store_text`.
store_result store_time_text(const dtype_t& type, std::string_view text, uchar* to);
store_result store_date_text(const dtype_t& type, std::string_view text, uchar* to);

MYSQL_TIME time_from_unix(int64_t microseconds);

}  // namespace host
