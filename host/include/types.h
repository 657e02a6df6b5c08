#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "host/include/base.h"

namespace host {

/// Each type with its binary form, which is the same in records, tuples and row images.
enum enum_field_types : uint8_t {
  MYSQL_TYPE_TINY,        ///< int8_t
  MYSQL_TYPE_SHORT,       ///< int16_t
  MYSQL_TYPE_LONG,        ///< int32_t
  MYSQL_TYPE_LONGLONG,    ///< int64_t
  MYSQL_TYPE_FLOAT,       ///< float
  MYSQL_TYPE_DOUBLE,      ///< double
  MYSQL_TYPE_NEWDECIMAL,  ///< value * 10^scale as int64_t; past 18 digits, signed `my_decimal` words
  MYSQL_TYPE_DATE,        ///< int32_t: see `date_to_packed`
  MYSQL_TYPE_TIME,        ///< int64_t: a packed time
  MYSQL_TYPE_DATETIME,    ///< int64_t: a packed date-time
  MYSQL_TYPE_TIMESTAMP,   ///< int64_t: a packed date-time in UTC, the server's only zone
  MYSQL_TYPE_STRING,      ///< CHAR, without trailing blanks. In a row image all strings are `image_string`s.
  MYSQL_TYPE_VARCHAR,
  MYSQL_TYPE_BLOB,  ///< TEXT too
};

/// A collation and the encoding of its characters.
struct charset_t;

/// Flags the type of an index field that holds one member of a list.
constexpr uint16_t DATA_MULTI_VALUE = 0x4000;

constexpr uint32_t DIGITS_PER_WORD = 9;
constexpr uint32_t decimal_words(uint32_t digits) { return (digits + DIGITS_PER_WORD - 1) / DIGITS_PER_WORD; }

constexpr auto POWERS_OF_TEN = [] {
  std::array<uint64_t, 19> powers{1};
  for (size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
  return powers;
}();

/// A column's type, for the server and its storage alike.
struct dtype_t {
  enum_field_types mtype = MYSQL_TYPE_LONGLONG;
  uint8_t scale = 0;  ///< Fraction digits of a decimal or of seconds.
  uint16_t prtype = 0;
  uint32_t length = 0;                 ///< A decimal's digits; the most characters of a CHAR or VARCHAR.
  const charset_t* charset = nullptr;  ///< Null for binary strings and for all other types.

  bool is_string() const { return mtype >= MYSQL_TYPE_STRING; }
  /// A decimal that is kept as one scaled int64_t.
  bool is_short_decimal() const { return mtype == MYSQL_TYPE_NEWDECIMAL && length <= 18; }

  /// The size of the binary form; 0 for strings.
  uint32_t fixed_size() const {
    switch (mtype) {
      case MYSQL_TYPE_TINY: return 1;
      case MYSQL_TYPE_SHORT: return 2;
      case MYSQL_TYPE_LONG:
      case MYSQL_TYPE_FLOAT:
      case MYSQL_TYPE_DATE: return 4;
      case MYSQL_TYPE_NEWDECIMAL:
        return is_short_decimal() ? 8 : 4 * (decimal_words(length - scale) + decimal_words(scale));
      default: return is_string() ? 0 : 8;
    }
  }
};

/// A decimal in words of base 10^9, most significant first: `decimal_words(intg)` words aligned to the right,
/// then `decimal_words(frac)` words aligned to the left. Leading words may be 0.
struct my_decimal {
  int32_t intg = 0;
  int32_t frac = 0;
  bool sign = false;  ///< Negative.
  int32_t buf[9] = {};
};

inline void decimal_from_scaled(int64_t scaled, uint32_t precision, uint32_t scale, my_decimal* to) {
  constexpr uint64_t BASE = POWERS_OF_TEN[DIGITS_PER_WORD];
  const uint64_t magnitude = scaled < 0 ? -static_cast<uint64_t>(scaled) : scaled;
  const uint64_t whole = magnitude / POWERS_OF_TEN[scale];
  const uint64_t fraction =
      magnitude % POWERS_OF_TEN[scale] * POWERS_OF_TEN[decimal_words(scale) * DIGITS_PER_WORD - scale];
  to->intg = precision - scale;
  to->frac = scale;
  to->sign = scaled < 0;
  int32_t* word = to->buf;
  if (precision - scale > DIGITS_PER_WORD) *word++ = whole / BASE;
  if (precision > scale) *word++ = whole % BASE;
  if (scale > DIGITS_PER_WORD) *word++ = fraction / BASE;
  *word = fraction % BASE;
}

enum enum_mysql_timestamp_type { MYSQL_TIMESTAMP_DATE, MYSQL_TIMESTAMP_DATETIME, MYSQL_TIMESTAMP_TIME };

struct MYSQL_TIME {
  uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t second_part = 0;  ///< Microseconds.
  bool neg = false;
  enum_mysql_timestamp_type time_type = MYSQL_TIMESTAMP_DATETIME;
};

/// Packed values order as the moments do. From the top: year, month (4 bits), day (5), hour (5), minute (6),
/// second (6), microsecond (20). A DATE is the first three; a time is the last four, negated if negative.
constexpr int PACKED_CLOCK_BITS = 37;
constexpr int64_t date_to_packed(int32_t date) { return int64_t{date} << PACKED_CLOCK_BITS; }

inline void TIME_from_longlong_time_packed(MYSQL_TIME* to, int64_t packed) {
  const uint64_t bits = packed < 0 ? -packed : packed;
  *to = {.hour = static_cast<uint32_t>(bits >> 32),
         .minute = static_cast<uint32_t>(bits >> 26 & 63),
         .second = static_cast<uint32_t>(bits >> 20 & 63),
         .second_part = static_cast<uint32_t>(bits & 0xFFFFF),
         .neg = packed < 0,
         .time_type = MYSQL_TIMESTAMP_TIME};
}

inline void TIME_from_longlong_datetime_packed(MYSQL_TIME* to, int64_t packed) {
  TIME_from_longlong_time_packed(to, packed & (date_to_packed(1) - 1));
  const auto date = static_cast<uint32_t>(packed >> PACKED_CLOCK_BITS);
  to->year = date >> 9;
  to->month = date >> 5 & 15;
  to->day = date & 31;
  to->time_type = MYSQL_TIMESTAMP_DATETIME;
}

/// In a row image a string is its uint32_t length, then its bytes if they are few, or else their address.
constexpr uint32_t IMAGE_STRING_SIZE = 16;
constexpr uint32_t IMAGE_STRING_INLINE = 12;

inline std::string_view image_string(const uchar* slot) {
  const auto length = read_as<uint32_t>(slot);
  const auto* near = reinterpret_cast<const char*>(slot + 4);
  return {length <= IMAGE_STRING_INLINE ? near : read_as<const char*>(near), length};
}

/// A long `text` is referred to, not copied.
inline void set_image_string(uchar* slot, std::string_view text) {
  write_as<uint32_t>(slot, text.size());
  if (text.size() > IMAGE_STRING_INLINE) {
    write_as(slot + 4, text.data());
  } else {
    text.copy(reinterpret_cast<char*>(slot + 4), text.size());
  }
}

/// What became of a value that was stored in a column.
struct store_result {
  enum Fit : uint8_t {
    EXACT,
    ROUNDED,       ///< Fraction digits, a date's time of day or trailing blanks were lost.
    OUT_OF_RANGE,  ///< Cut to the column's length, or clamped, as are infinite dates and NaN (above all).
    INVALID,       ///< Not a value of this type; what is stored is unspecified.
  };
  Fit fit = EXACT;
  /// The stored value against the wanted one, in ascending order: negative below, 0 equal, positive above.
  int8_t order = 0;
};

}  // namespace host
