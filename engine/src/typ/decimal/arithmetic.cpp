/*
 * Computes exact sums, differences and products of decimals along two paths. Each operation first
 * tries `ShortDecimal`, and falls back to digit-by-digit work in base 10,000 when that gives
 * nothing. The long path checks both operands, settles NaN and zero, and fills a `DigitBuffer`,
 * whose `finish` trims zeros, tests the weight and writes the header. Subtraction is addition with
 * the second sign flipped.
 */
#include <algorithm>

#include "engine/src/typ/decimal/decimal.h"
#include "engine/src/typ/decimal/digit_buffer.h"
#include "engine/src/typ/decimal/short_decimal.h"

namespace engine::typ::inline decimal {
namespace {

template <auto OPERATION>
std::optional<WideDecimal> try_short(Decimal a, Decimal b) {
  const auto short_a = ShortDecimal::decode(a.encoded());
  const auto short_b = ShortDecimal::decode(b.encoded());
  return short_a && short_b ? OPERATION(*short_a, *short_b) : std::nullopt;
}

// The weight of the last digit: -12.5 has weight 0 and two digits, so -1. Without the cast the
// unsigned count would make the whole difference unsigned.
int64_t last_weight(Decimal number) {
  return number.weight() - static_cast<int64_t>(number.digit_count()) + 1;
}

/// sign × (|x| + direction × |y|), where `direction` is 1, or -1 with |x| at least |y|.
Result<Decimal> combine_abs(int sign, Decimal x, int direction, Decimal y, Scope& scope) {
  const int64_t top = std::max(x.weight(), y.weight()) + 1;  // One more, for a carry.
  DigitBuffer digits(top - std::min(last_weight(x), last_weight(y)) + 1, scope);
  for (size_t i = 0; i < x.digit_count(); ++i) digits[top - x.weight() + i] = x.digit(i);
  for (size_t i = 0; i < y.digit_count(); ++i) digits[top - y.weight() + i] += direction * y.digit(i);
  // Runs right to left with a carry of 1, 0 or -1. 10000 - 1 starts as 0, 1, -1 and becomes 0, 0,
  // 9999. Nothing is carried out of position 0, given the spare digit and a larger `x` when
  // subtracting.
  int carry = 0;
  for (size_t i = digits.size(); i-- > 0;) {
    const int sum = digits[i] + carry;
    carry = int{sum >= DIGIT_BASE} - int{sum < 0};
    digits[i] = sum - carry * DIGIT_BASE;
  }
  return digits.finish(sign, top);
}

Result<Decimal> add_digits_abs(int sign, Decimal x, Decimal y, Scope& scope) {
  return combine_abs(sign, x, 1, y, scope);
}

Result<Decimal> sub_digits_abs(int sign, Decimal larger, Decimal smaller, Scope& scope) {
  return combine_abs(sign, larger, -1, smaller, scope);
}

Result<Decimal> with_sign(int sign, Decimal number, Scope& scope) {
  DigitBuffer digits(number.digit_count(), scope);
  for (size_t i = 0; i < digits.size(); ++i) digits[i] = number.digit(i);
  return digits.finish(sign, number.weight());
}

/// a + direction × b, where `direction` is ±1.
Result<Decimal> add_long(Decimal a, int direction, Decimal b, Scope& scope) {
  a.check();
  b.check();
  if (a.is_nan() || b.is_nan()) return Decimal::nan();
  const int b_sign = direction * b.sign();
  // Cloned, because the result must lie in `scope` and not borrow the operand's bytes.
  if (b.is_zero()) return a.normalized().clone_in(scope);
  if (a.is_zero()) return with_sign(b_sign, b, scope);
  if (a.sign() == b_sign) return add_digits_abs(b_sign, a, b, scope);
  // Equal magnitudes take the second branch and cancel to all zeros, which `finish` turns into
  // plain zero whatever the sign.
  return cmp_abs(a, b) > 0 ? sub_digits_abs(a.sign(), a, b, scope) : sub_digits_abs(b_sign, b, a, scope);
}

Result<Decimal> mul_long(Decimal a, Decimal b, Scope& scope) {
  a.check();
  b.check();
  if (a.is_nan() || b.is_nan()) return Decimal::nan();
  if (a.is_zero() || b.is_zero()) return Decimal::zero();
  // Products are exact, so squaring a number near 1 again and again would double its digits without end.
  constexpr size_t DIGITS_OF_ALL_WEIGHTS = 1 << 16;
  if (a.digit_count() + b.digit_count() > DIGITS_OF_ALL_WEIGHTS) return weight_out_of_range();

  // Digits i and k meet at position i + k + 1. Each position is summed whole, so it is divided only once.
  DigitBuffer digits(a.digit_count() + b.digit_count(), scope);
  // Holds a whole column: at most 32,768 products below 10^8 plus the carry, far within 64 bits.
  // 5000 × 5000 puts 25,000,000 in position 1, which keeps 0 and passes 2500 to position 0.
  uint64_t carry = 0;
  for (size_t position = digits.size(); position-- > 0;) {
    const size_t end = std::min(position, a.digit_count());
    for (size_t i = position - std::min(position, b.digit_count()); i < end; ++i)
      carry += static_cast<uint32_t>(a.digit(i) * b.digit(position - 1 - i));
    digits[position] = carry % DIGIT_BASE;
    carry /= DIGIT_BASE;
  }
  return digits.finish(a.sign() * b.sign(), a.weight() + b.weight() + 1);
}

}  // namespace

Result<Decimal> Decimal::add(Decimal a, Decimal b, Scope& scope) {
  if (const auto sum = try_short<ShortDecimal::add>(a, b)) return sum->to_decimal(scope);
  return add_long(a, 1, b, scope);
}

Result<Decimal> Decimal::sub(Decimal a, Decimal b, Scope& scope) {
  if (const auto difference = try_short<ShortDecimal::sub>(a, b)) return difference->to_decimal(scope);
  return add_long(a, -1, b, scope);
}

Result<Decimal> Decimal::mul(Decimal a, Decimal b, Scope& scope) {
  if (const auto product = try_short<ShortDecimal::mul>(a, b)) return product->to_decimal(scope);
  return mul_long(a, b, scope);
}

}  // namespace engine::typ::inline decimal
