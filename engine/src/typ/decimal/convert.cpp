/*
 * Builds decimals from integers, floats, text and the host's nine-place words, and prints them as
 * text. Floats go through their positional text and then `from_str`. Both `from_str` and
 * `from_my_decimal` align their input so that the point falls between two base-10,000 digits, then
 * leave trimming and the weight test to `DigitBuffer::finish`. Printing walks the digits by weight
 * and reads zeros where none are stored.
 */
#include <algorithm>
#include <cmath>

#include "engine/src/typ/decimal/decimal.h"
#include "engine/src/typ/decimal/digit_buffer.h"
#include "engine/src/typ/decimal/short_decimal.h"
#include "engine/src/typ/float_digits.h"

namespace engine::typ::inline decimal {
namespace {

/// Decimal places in one of our digits, and in one of the host's words.
constexpr size_t DIGIT_PLACES = 4;
constexpr size_t HOST_WORD_PLACES = 9;
// That is 32,768 digits of four places, so the first one has at most weight 32,767.
constexpr size_t MAX_INTEGER_PLACES = (INT16_MAX + 1) * DIGIT_PLACES;
constexpr uint32_t POWERS_OF_TEN[] = {1, 10, 100, 1'000};

constexpr size_t digits_for(size_t places) { return (places + DIGIT_PLACES - 1) / DIGIT_PLACES; }

// True for an empty string too, so `from_str` must itself refuse input without a single numeral.
bool all_numerals(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool spells_nan(std::string_view text) {
  constexpr char LOWER_CASE = 'a' - 'A';
  return text.size() == 3 && (text[0] | LOWER_CASE) == 'n' && (text[1] | LOWER_CASE) == 'a' &&
         (text[2] | LOWER_CASE) == 'n';
}

Decimal expect_in_range(Result<Decimal> number) {
  if (!number) panic("{}", number.error());
  return *number;
}

// Instantiated for each width, since the float 0.1 widened to double would read
// 0.10000000149011612.
template <class Float>
Decimal from_float(Float number, Scope& scope) {
  if (std::isnan(number)) return Decimal::nan();
  if (std::isinf(number)) panic("cannot convert infinity to numeric");
  return expect_in_range(Decimal::from_str(FloatDigits(number).positional(), scope));
}

}  // namespace

Decimal Decimal::into_decimal(__int128 number, Scope& scope) {
  return WideDecimal{number, 0}.to_decimal(scope);
}

Decimal Decimal::from_f32(float number, Scope& scope) { return from_float(number, scope); }
Decimal Decimal::from_f64(double number, Scope& scope) { return from_float(number, scope); }

Result<Decimal> Decimal::from_str(std::string_view text, Scope& scope) {
  if (spells_nan(text)) return nan();
  const bool negative = text.starts_with('-');
  const std::string_view numeral = text.substr(negative || text.starts_with('+') ? 1 : 0);
  const std::string_view integer = numeral.substr(0, numeral.find('.'));
  // Empty when there is no point. A second point stays in here, where `all_numerals` refuses it.
  const std::string_view fraction = numeral.substr(std::min(integer.size() + 1, numeral.size()));
  if ((integer.empty() && fraction.empty()) || !all_numerals(integer) || !all_numerals(fraction))
    return fail("invalid input syntax for type decimal: {}", text);
  if (integer.size() > MAX_INTEGER_PLACES) return weight_out_of_range();

  const size_t integer_digits = digits_for(integer.size());
  DigitBuffer digits(integer_digits + digits_for(fraction.size()), scope);
  // Skips the places that pad the integer part on the left. For "12.5" it starts at 2, so the 1
  // and the 2 add up to 12 in the first digit, and the 5 makes 5000 in the second.
  size_t place = integer_digits * DIGIT_PLACES - integer.size();
  for (const std::string_view part : {integer, fraction})
    for (const char c : part) {
      digits[place / DIGIT_PLACES] += (c - '0') * POWERS_OF_TEN[DIGIT_PLACES - 1 - place % DIGIT_PLACES];
      ++place;
    }
  return digits.finish(negative ? -1 : 1, static_cast<int64_t>(integer_digits) - 1);
}

Decimal Decimal::from_my_decimal(bool negative, std::span<const int32_t> integer,
                                 std::span<const int32_t> fraction, Scope& scope) {
  const size_t integer_digits = digits_for(integer.size() * HOST_WORD_PLACES);
  DigitBuffer digits(integer_digits + digits_for(fraction.size() * HOST_WORD_PLACES), scope);

  // Places that do not fill a digit yet wait in `pending`, at first the zeros that align the point.
  uint64_t pending = 0;
  size_t pending_places = integer_digits * DIGIT_PLACES - integer.size() * HOST_WORD_PLACES;
  size_t filled = 0;
  for (const std::span<const int32_t> part : {integer, fraction})
    for (const int32_t word : part) {
      // Fewer than four places were pending, so for words below 10^9 this stays below 10^12. An
      // integer word 12 has 3 + 9 places and gives the digits 0, 0, 12; a fraction word 500000000
      // then gives 5000, 0 and leaves one place over.
      pending = pending * 1'000'000'000 + static_cast<uint32_t>(word);
      pending_places += HOST_WORD_PLACES;
      const size_t count = pending_places / DIGIT_PLACES;
      pending_places %= DIGIT_PLACES;
      uint64_t whole = pending / POWERS_OF_TEN[pending_places];
      pending %= POWERS_OF_TEN[pending_places];
      for (size_t i = count; i-- > 0; whole /= DIGIT_BASE) digits[filled + i] = whole % DIGIT_BASE;
      filled += count;
    }
  // Places left over are the high ones of the last digit: a pending 5 of one place becomes 5000.
  if (pending_places > 0) digits[filled] = pending * POWERS_OF_TEN[DIGIT_PLACES - pending_places];
  return expect_in_range(digits.finish(negative ? -1 : 1, static_cast<int64_t>(integer_digits) - 1));
}

std::string Decimal::to_char_vec() const {
  check();
  if (is_nan()) return "Nan";
  if (is_zero()) return "0";

  const auto count = static_cast<int64_t>(normalized().digit_count());
  const auto digit_of_weight = [&](int64_t power) -> int {
    const int64_t index = weight() - power;
    return index >= 0 && index < count ? digit(index) : 0;
  };
  // Both ends reach weight 0, so 0.5 gets its leading 0, and 10000, stored as the single digit 1,
  // its four zeros.
  const int64_t first = std::max<int64_t>(weight(), 0);
  const int64_t last = std::min<int64_t>(weight() - count + 1, 0);

  std::string text = (sign() < 0 ? "-" : "") + std::to_string(digit_of_weight(first));
  for (int64_t power = first - 1; power >= last; --power) {
    if (power == -1) text += '.';
    for (size_t place = DIGIT_PLACES; place-- > 0;)
      text += static_cast<char>('0' + digit_of_weight(power) / POWERS_OF_TEN[place] % 10);
  }
  // The digit at `last` is not zero here, so the trimming stops before it reaches the point.
  if (last < 0) text.erase(text.find_last_not_of('0') + 1);
  return text;
}

}  // namespace engine::typ::inline decimal
