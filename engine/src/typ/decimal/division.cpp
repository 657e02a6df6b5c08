#include <algorithm>

#include "engine/src/typ/decimal/decimal.h"
#include "engine/src/typ/decimal/digit_buffer.h"

namespace engine::typ::inline decimal {
namespace {

/// The longest divisor that leaves room in 64 bits for a remainder and one more digit.
constexpr size_t MAX_WORD_DIVISOR_DIGITS = 3;

/// How many digits the quotient has, counted from the weight `a.weight() - b.weight()` down.
size_t quotient_length(Decimal a, Decimal b) {
  constexpr int64_t SIGNIFICANT_DIGITS = 4;
  constexpr int64_t MAX_FRACTION_DIGITS = 250;
  const auto extent = [](Decimal number) {
    return static_cast<int64_t>(number.digit_count()) - number.weight() + 1;
  };

  const int64_t top = a.weight() - b.weight();
  const int64_t first_weight = a.digit(0) <= b.digit(0) ? top - 1 : top;
  const int64_t wanted = std::max({SIGNIFICANT_DIGITS - first_weight, extent(a), extent(b)});
  return std::max<int64_t>(top + 1 + std::clamp<int64_t>(wanted, 0, MAX_FRACTION_DIGITS), 1);
}

// Both routines fill the quotient from position 1, which has the weight `a.weight() - b.weight()`.

void divide_by_word(Decimal a, Decimal b, DigitBuffer& quotient) {
  uint64_t divisor = 0;
  for (size_t i = 0; i < b.digit_count(); ++i) divisor = divisor * DIGIT_BASE + b.digit(i);

  uint64_t remainder = 0;
  size_t taken = 0;
  const auto take_digit = [&] {
    remainder = remainder * DIGIT_BASE + (taken < a.digit_count() ? a.digit(taken) : 0);
    ++taken;
  };
  while (taken + 1 < b.digit_count()) take_digit();
  for (size_t position = 1; position < quotient.size(); ++position) {
    take_digit();
    quotient[position] = remainder / divisor;
    remainder %= divisor;
  }
}

/// The digits of `number` × `factor` behind one digit for the carry, with zeros up to at least `length`.
std::span<int32_t> scaled_digits(Decimal number, int32_t factor, size_t length, Scope& scope) {
  const auto digits = scope.allocate_array<int32_t>(std::max(length, number.digit_count() + 1));
  std::fill(digits.begin(), digits.end(), 0);
  int32_t carry = 0;
  for (size_t i = number.digit_count(); i > 0; --i) {
    carry += number.digit(i - 1) * factor;
    digits[i] = carry % DIGIT_BASE;
    carry /= DIGIT_BASE;
  }
  digits[0] = carry;
  return digits;
}

/// window += times × divisor. False if that went below zero, in which case the window holds the complement.
bool add_multiple(std::span<int32_t> window, std::span<const int32_t> divisor, int32_t times) {
  // Lifts each step above zero, where division rounds down.
  constexpr int32_t BIAS = DIGIT_BASE;
  int32_t carry = 0;
  for (size_t i = window.size(); i-- > 0;) {
    const int32_t sum = window[i] + times * divisor[i] + carry + BIAS * DIGIT_BASE;
    window[i] = sum % DIGIT_BASE;
    carry = sum / DIGIT_BASE - BIAS;
  }
  return carry >= 0;
}

/// Knuth's Algorithm D (The Art of Computer Programming, 4.3.1).
void divide_long(Decimal a, Decimal b, DigitBuffer& quotient, Scope& scope) {
  // With a first digit of at least 5,000, the estimate below is at most one too large.
  const int32_t factor = DIGIT_BASE / (b.digit(0) + 1);
  const auto divisor = scaled_digits(b, factor, 0, scope);
  const auto dividend = scaled_digits(a, factor, b.digit_count() + quotient.size(), scope);

  for (size_t position = 1; position < quotient.size(); ++position) {
    const auto window = dividend.subspan(position - 1, divisor.size());
    const int64_t head = (int64_t{window[0]} * DIGIT_BASE + window[1]) * DIGIT_BASE + window[2];
    auto estimate = static_cast<int32_t>(
        std::min<int64_t>(head / (divisor[1] * DIGIT_BASE + divisor[2]), DIGIT_BASE - 1));
    if (estimate > 0 && !add_multiple(window, divisor, -estimate)) {
      --estimate;
      add_multiple(window, divisor, 1);
    }
    quotient[position] = estimate;
  }
}

/// Drops the last digit. Exactly a half rounds down.
void round_off_last(DigitBuffer& digits) {
  size_t position = digits.size() - 1;
  const bool up = digits[position] > DIGIT_BASE / 2;
  digits[position] = 0;
  if (!up) return;
  while (++digits[--position] == DIGIT_BASE) digits[position] = 0;
}

}  // namespace

Result<Decimal> Decimal::div(Decimal a, Decimal b, Scope& scope) {
  a.check();
  b.check();
  if (a.is_nan() || b.is_nan()) return nan();
  if (b.is_zero()) return fail("division by zero");
  if (a.is_zero()) return zero();
  // The operands' lengths decide the quotient's, and trailing zeros must not.
  a = a.normalized();
  b = b.normalized();

  // A digit in front for the carry of rounding, and one behind to round by.
  DigitBuffer quotient(1 + quotient_length(a, b) + 1, scope);
  if (b.digit_count() <= MAX_WORD_DIVISOR_DIGITS)
    divide_by_word(a, b, quotient);
  else
    divide_long(a, b, quotient, scope);
  round_off_last(quotient);
  return quotient.finish(a.sign() * b.sign(), a.weight() - b.weight() + 1);
}

}  // namespace engine::typ::inline decimal
