/*
 * Converts values between text and the bytes of a column. Text for integers and decimals goes
 * through `scale_number`, or the quicker `scale_plain_number`, which shift it by the column's
 * scale to make a whole number; reals are parsed as doubles, and dates and times go to the
 * temporal functions. A number that does not fit is stored as the nearest limit. A result names
 * the kind of fit and an order: -1 when the stored value is below the wanted one, 1 when above.
 * `fit_string` shortens a string without storing it, and `format_value` turns stored bytes back
 * into text.
 */
#include "host/src/storage/value.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "host/src/storage/charset.h"

namespace host {
namespace {

/// A number times 10^scale, rounded half away from zero.
struct Scaled {
  bool negative = false;
  std::string digits;  ///< Without leading zeros.
  int8_t order = 0;    ///< Against the number as written.
};

/// More digits than any column has.
constexpr int64_t TOO_MANY_DIGITS = 100;

bool take_sign(std::string_view* text) {
  const bool negative = text->starts_with('-');
  if (negative || text->starts_with('+')) text->remove_prefix(1);
  return negative;
}

std::string_view take_digits(std::string_view* text) {
  const std::string_view digits = text->substr(0, text->find_first_not_of("0123456789"));
  text->remove_prefix(digits.size());
  return digits;
}

// Carries from the right: 199 becomes 200, while 99 becomes 00 and then gets a 1 in front.
void increment(std::string* digits) {
  for (size_t i = digits->size(); i-- > 0; (*digits)[i] = '0') {
    if (++(*digits)[i] <= '9') return;
  }
  digits->insert(0, "1");
}

// `kept` is the number of digits left of the point once it has moved by `scale`. For 12.345 at
// scale 2 the digits are 12345 and `kept` is 4; the next digit, 5, rounds 1234 up to 1235 with
// order 1. Anything left after the number makes the text invalid.
std::optional<Scaled> scale_number(std::string_view text, uint32_t scale) {
  Scaled number{.negative = take_sign(&text)};
  // Gives more nines than a column holds, so that the caller clamps. NaN drops its sign and counts
  // as too large.
  if (text == "inf" || text == "nan") {
    return Scaled{number.negative && text == "inf", std::string(TOO_MANY_DIGITS, '9')};
  }
  std::string& digits = number.digits;
  digits = take_digits(&text);
  int64_t kept = digits.size() + scale;
  if (text.starts_with('.')) {
    text.remove_prefix(1);
    digits += take_digits(&text);
  }
  if (digits.empty()) return std::nullopt;
  if (text.starts_with('e') || text.starts_with('E')) {
    text.remove_prefix(1);
    const bool down = take_sign(&text);
    const std::string_view power = take_digits(&text);
    if (power.empty()) return std::nullopt;
    // `from_chars` leaves this as it is when the power does not fit, so an absurd exponent stays
    // huge, and the 64 bits of `kept` can take it.
    int32_t exponent = std::numeric_limits<int32_t>::max();
    std::from_chars(power.data(), power.data() + power.size(), exponent);
    kept += down ? -exponent : exponent;
  }
  if (!text.empty()) return std::nullopt;

  const size_t zeros = digits.find_first_not_of('0');
  // Zero has no digits and no sign, whatever the exponent.
  if (zeros == std::string::npos) return Scaled{};
  digits.erase(0, zeros);
  // Leading zeros counted as digits until here. 0.005 at scale 2 had `kept` at 3 and loses 3
  // zeros, so its 5 is the first digit dropped and rounds to 1.
  kept -= static_cast<int64_t>(zeros);
  const size_t size = std::clamp<int64_t>(kept, 0, TOO_MANY_DIGITS);
  const bool inexact = digits.find_first_not_of('0', size) != std::string::npos;
  // With a negative `kept` the first dropped place is a zero that `digits` no longer shows: 0.0005
  // at scale 2 has -1 and must not round up on its 5.
  const bool away = inexact && kept >= 0 && digits[size] >= '5';
  // Cuts or pads: 12e3 at scale 0 has `kept` at 5 and becomes 12000.
  digits.resize(size, '0');
  if (away) increment(&digits);
  // Away from zero means up for a positive number and down for a negative one.
  if (inexact) number.order = away == number.negative ? -1 : 1;
  return number;
}

/// The common case of `scale_number`: plain digits that need no rounding and make at most 18.
bool scale_plain_number(std::string_view text, uint32_t scale, int64_t* scaled) {
  const bool negative = take_sign(&text);
  uint64_t value = 0;
  size_t whole = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    // Characters below '0' wrap to large unsigned numbers, so one comparison covers both sides.
    if (const unsigned digit = text[i] - '0'; digit <= 9) {
      value = value * 10 + digit;
    } else if (text[i] == '.' && whole == text.size()) {
      whole = i;
    } else {
      return false;
    }
  }
  const size_t fraction = whole == text.size() ? 0 : text.size() - whole - 1;
  // Leaves an empty whole part, too fine a fraction and long numbers to `scale_number`. A `value`
  // that has wrapped is dropped here too, as that takes more than 18 digits.
  if (whole == 0 || fraction > scale || whole + scale > 18) return false;
  // 12.5 at scale 2 was read as 125 with one fraction digit, so it is multiplied by 10 to give
  // 1250.
  value *= POWERS_OF_TEN[scale - fraction];
  *scaled = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  return true;
}

store_result rounded(int8_t order) {
  return {order == 0 ? store_result::EXACT : store_result::ROUNDED, order};
}
store_result clamped(bool negative) {
  return {store_result::OUT_OF_RANGE, static_cast<int8_t>(negative ? 1 : -1)};
}

/// Integers and short decimals.
store_result store_scaled(const dtype_t& type, std::string_view text, uchar* to) {
  const uint32_t size = type.fixed_size();
  // One byte gives 127 and -128; a short decimal of length 5 gives 99999 and -99999.
  const int64_t max = type.is_short_decimal() ? POWERS_OF_TEN[type.length] - 1 : INT64_MAX >> (64 - 8 * size);
  const int64_t min = type.is_short_decimal() ? -max : -max - 1;
  store_result result;
  __int128 wanted = 0;
  if (int64_t plain = 0; scale_plain_number(text, type.scale, &plain)) {
    wanted = plain;
  } else {
    const std::optional<Scaled> number = scale_number(text, type.scale);
    if (!number) return {store_result::INVALID};
    // Twenty digits are enough: the first is not zero, so a number that long is already beyond an
    // int64, and 128 bits hold it.
    for (const char digit : number->digits.substr(0, 20)) wanted = wanted * 10 + (digit - '0');
    if (number->negative) wanted = -wanted;
    result = rounded(number->order);
  }
  const auto value = static_cast<int64_t>(std::clamp<__int128>(wanted, min, max));
  switch (size) {
    case 1: write_as<int8_t>(to, value); break;
    case 2: write_as<int16_t>(to, value); break;
    case 4: write_as<int32_t>(to, value); break;
    default: write_as(to, value);
  }
  return value == wanted ? result : clamped(wanted < 0);
}

store_result store_long_decimal(const dtype_t& type, std::string_view text, uchar* to) {
  std::optional<Scaled> number = scale_number(text, type.scale);
  if (!number) return {store_result::INVALID};
  std::string& digits = number->digits;
  const bool fits = digits.size() <= type.length;
  // The nines are the largest value of the column; the sign is kept, so a negative number ends at
  // the lowest.
  if (!fits) digits.assign(type.length, '9');
  const size_t n_words = type.fixed_size() / sizeof(int32_t);
  // Pads the fraction on the right and the whole part on the left to full words. A decimal(20,2)
  // holds 12.50 as 0, 12 and 500000000.
  digits.append(decimal_words(type.scale) * DIGITS_PER_WORD - type.scale, '0');
  digits.insert(0, n_words * DIGITS_PER_WORD - digits.size(), '0');
  for (size_t i = 0; i < n_words; ++i) {
    const char* first = digits.data() + i * DIGITS_PER_WORD;
    int32_t word = 0;
    std::from_chars(first, first + DIGITS_PER_WORD, word);
    // A sign on each word lets values be compared word by word, and keeps that of -0.5, whose
    // whole words are 0.
    write_as(to + i * sizeof word, number->negative ? -word : word);
  }
  return fits ? rounded(number->order) : clamped(number->negative);
}

// A value too large for the type turns infinite and is replaced by the limit on its side. NaN is
// not below 0 and so takes the upper one.
template <class T>
store_result store_as_real(long double value, uchar* to) {
  const auto stored = static_cast<T>(value);
  if (std::isfinite(stored)) {
    write_as(to, stored);
    return rounded(three_way<long double>(stored, value));
  }
  write_as(to, value < 0 ? std::numeric_limits<T>::lowest() : std::numeric_limits<T>::max());
  return clamped(value < 0);
}

store_result store_real_text(const dtype_t& type, std::string_view text, uchar* to) {
  // `from_chars` refuses a plus sign, so it is removed here; "+-1" keeps its own and stays
  // invalid.
  if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text that is no number leaves `end` at its start, so an error that gets past this check
  // concerns the range.
  if (text.empty() || end != text.data() + text.size()) return {store_result::INVALID};
  // `from_chars` does not say whether the number was too large or too small.
  if (error != std::errc{}) value = std::strtod(std::string(text).c_str(), nullptr);
  return store_real(type, value, to);
}

std::string format_decimal(const my_decimal& decimal) {
  const uint32_t whole_words = decimal_words(decimal.intg);
  std::string digits = "0";
  for (uint32_t i = 0; i < whole_words + decimal_words(decimal.frac); ++i) {
    digits += fmt::format("{:09}", decimal.buf[i]);
  }
  const size_t point = 1 + whole_words * DIGITS_PER_WORD;
  // Stops at the last whole digit, so that a zero remains before the point, as in 0.05.
  const size_t first = std::min(digits.find_first_not_of('0'), point - 1);
  return fmt::format("{}{}{}{}", decimal.sign ? "-" : "", digits.substr(first, point - first),
                     decimal.frac > 0 ? "." : "", digits.substr(point, decimal.frac));
}

}  // namespace

store_result store_text(const dtype_t& type, std::string_view text, uchar* to) {
  switch (type.mtype) {
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE: return store_real_text(type, text, to);
    case MYSQL_TYPE_TIME: return store_time_text(type, text, to);
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP: return store_date_text(type, text, to);
    case MYSQL_TYPE_NEWDECIMAL:
      if (!type.is_short_decimal()) return store_long_decimal(type, text, to);
      [[fallthrough]];
    default: return store_scaled(type, text, to);
  }
}

store_result store_real(const dtype_t& type, long double value, uchar* to) {
  return type.mtype == MYSQL_TYPE_FLOAT ? store_as_real<float>(value, to) : store_as_real<double>(value, to);
}

// Shortens the caller's view and copies nothing. A blob is limited in bytes, other strings in
// characters; for a blob the loop steps back to where a character starts, so as not to split it.
store_result fit_string(const dtype_t& type, std::string_view* text) {
  const std::string_view wanted = *text;
  if (!is_well_formed(type.charset, wanted)) return {store_result::INVALID};
  if (type.mtype != MYSQL_TYPE_BLOB) {
    *text = leading_chars(type.charset, wanted, type.length);
  } else if (size_t size = MAX_BLOB_SIZE; wanted.size() > size) {
    while (max_char_bytes(type.charset) > 1 && continues_utf8_char(wanted[size])) --size;
    *text = wanted.substr(0, size);
  }
  if (text->size() == wanted.size()) return {};
  // Losing nothing but trailing blanks counts as rounding. Without a charset a blank is a byte
  // like the others, and its loss is out of range.
  const bool only_blanks =
      type.charset != nullptr && wanted.find_first_not_of(' ', text->size()) == wanted.npos;
  return {only_blanks ? store_result::ROUNDED : store_result::OUT_OF_RANGE,
          static_cast<int8_t>(compare_strings(type.charset, *text, wanted))};
}

void read_decimal(const dtype_t& type, const uchar* value, my_decimal* to) {
  if (type.is_short_decimal())
    return decimal_from_scaled(read_as<int64_t>(value), type.length, type.scale, to);
  *to = {.intg = static_cast<int32_t>(type.length - type.scale), .frac = type.scale};
  std::memcpy(to->buf, value, type.fixed_size());
  // Each word is asked for the sign, since the leading ones may be 0. `buf` ends up with
  // magnitudes, which `format_decimal` relies on.
  for (int32_t& word : to->buf) {
    to->sign |= word < 0;
    word = std::abs(word);
  }
}

std::string format_value(const dtype_t& type, const uchar* value) {
  MYSQL_TIME time;
  switch (type.mtype) {
    case MYSQL_TYPE_TINY: return std::to_string(read_as<int8_t>(value));
    case MYSQL_TYPE_SHORT: return std::to_string(read_as<int16_t>(value));
    case MYSQL_TYPE_LONG: return std::to_string(read_as<int32_t>(value));
    case MYSQL_TYPE_LONGLONG: return std::to_string(read_as<int64_t>(value));
    case MYSQL_TYPE_FLOAT: return fmt::format("{}", read_as<float>(value));
    case MYSQL_TYPE_DOUBLE: return fmt::format("{}", read_as<double>(value));
    case MYSQL_TYPE_NEWDECIMAL: {
      my_decimal decimal;
      read_decimal(type, value, &decimal);
      return format_decimal(decimal);
    }
    case MYSQL_TYPE_DATE:
      TIME_from_longlong_datetime_packed(&time, date_to_packed(read_as<int32_t>(value)));
      // Set after the unpacking, so that `format_time` stops at the day.
      time.time_type = MYSQL_TIMESTAMP_DATE;
      break;
    case MYSQL_TYPE_TIME: TIME_from_longlong_time_packed(&time, read_as<int64_t>(value)); break;
    default: TIME_from_longlong_datetime_packed(&time, read_as<int64_t>(value));
  }
  return format_time(time, type.scale);
}

}  // namespace host
