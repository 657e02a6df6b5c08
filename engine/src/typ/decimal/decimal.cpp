/*
 * Holds the parts of `Decimal` that copy, validate and compare digit by digit, the last for when
 * `cmp` finds an operand without a short key. `check` panics where `is_well_formed` returns false,
 * so the two must go on accepting the same encodings.
 */
#include "engine/src/typ/decimal/decimal.h"

#include <algorithm>

#include "engine/src/typ/decimal/digit_buffer.h"

namespace engine::typ::inline decimal {

void Decimal::bad_length() { panic("assertion failed: s.len().is_even() && s.len() >= 2"); }

Decimal Decimal::from_value(Value value) {
  if (value.type() != ColumnType::DECIMAL) panic("cannot convert {} to decimal", value);
  return from_stored(value.unwrap_decimal());
}

// Copies the bytes as they are, trailing zeros included, so a caller that needs normal form
// normalizes first.
Decimal Decimal::clone_in(Scope& scope) const {
  void* copy = scope.allocate(encoded_.size(), alignof(int16_t));
  std::memcpy(copy, encoded_.data(), encoded_.size());
  return Decimal({static_cast<const char*>(copy), encoded_.size()});
}

void Decimal::check() const {
  if (sign() < -1 || sign() > NUMERIC_NAN) panic("malformed decimal: sign {}", sign());
  for (size_t i = 0; i < digit_count(); ++i)
    if (digit(i) < 0 || digit(i) >= DIGIT_BASE) panic("malformed decimal: digit {}", digit(i));
  if (!is_zero() && !is_nan() && (digit_count() == 0 || digit(0) == 0))
    panic("malformed decimal: no non-zero first digit");
}

bool Decimal::is_well_formed(std::string_view bytes) {
  // Must come first: reading the sign and weight needs the four header bytes.
  if (bytes.size() % 2 != 0 || bytes.size() < HEADER_SIZE) return false;
  const Decimal number(bytes);
  // As unsigned, a negative digit is above the base too.
  for (size_t i = 0; i < number.digit_count(); ++i)
    if (static_cast<uint16_t>(number.digit(i)) >= DIGIT_BASE) return false;
  if (number.sign() == 1 || number.sign() == -1) return number.digit_count() > 0 && number.digit(0) != 0;
  return number.is_zero() || number.is_nan();
}

std::strong_ordering cmp_abs(Decimal a, Decimal b) {
  // Weight can decide alone because first digits are not zero: 10000 has weight 1 and 9999 weight
  // 0.
  if (a.weight() != b.weight()) return a.weight() <=> b.weight();
  // Unsigned, as in `short_key`, so that both agree on malformed digits too.
  const auto digit_or_zero = [](Decimal number, size_t i) -> uint16_t {
    return i < number.digit_count() ? number.digit(i) : 0;
  };
  for (size_t i = 0; i < std::max(a.digit_count(), b.digit_count()); ++i)
    if (const auto order = digit_or_zero(a, i) <=> digit_or_zero(b, i); order != 0) return order;
  return std::strong_ordering::equal;
}

std::strong_ordering Decimal::cmp_by_digits(Decimal a, Decimal b) {
  // Signs order as -1, 0, 1 and NaN's 2. Two zeros or two NaNs are equal here, whatever weight or
  // digits they carry.
  if (a.sign() != b.sign() || a.is_zero() || a.is_nan()) return a.sign() <=> b.sign();
  return a.sign() < 0 ? cmp_abs(b, a) : cmp_abs(a, b);
}

}  // namespace engine::typ::inline decimal
