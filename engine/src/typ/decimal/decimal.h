#pragma once

#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "engine/src/error.h"
#include "engine/src/scope.h"
#include "engine/src/typ/value.h"

namespace engine::typ::inline decimal {

static_assert(std::endian::native == std::endian::little, "stored decimals are read and written in place");

inline constexpr int32_t DIGIT_BASE = 10'000;
inline constexpr int16_t NUMERIC_NAN = 2;

/// An exact number of any length, or NaN. There is no display scale: 2.50 is 2.5.
///
/// A `Decimal` is a view of the stored encoding, the one form in which decimals lie in columns, values and
/// plans: 16-bit little-endian words at any alignment.
///
///     sign (-1, 0, 1 or NUMERIC_NAN) | weight | digits in base 10,000, most significant first
///
/// Digit `i` counts 10000^(weight - i), so -12.5 is the words -1, 0, 12, 5000. Whatever is made here is in
/// normal form, with no zero digit at either end, so that equal results have equal bytes. It lies in the
/// `Scope` passed, until that is reset.
///
/// Bytes from a peer may hold anything. Trailing zero digits are accepted everywhere; arithmetic and printing
/// panic on what `check` refuses; `cmp` orders any bytes consistently.
///
/// Column loops should try short_decimal.h first, which needs no `Scope` and no call.
class Decimal {
 public:
  static constexpr size_t HEADER_SIZE = 4;

  /// Zero.
  constexpr Decimal() = default;
  static constexpr Decimal zero() { return {}; }
  static constexpr Decimal nan() { return Decimal({"\2\0\0\0", HEADER_SIZE}); }

  /// Borrows `bytes`. Panics unless they are a header and whole digits.
  static Decimal from_stored(std::string_view bytes) {
    if (bytes.size() % 2 != 0 || bytes.size() < HEADER_SIZE) [[unlikely]]
      bad_length();
    return Decimal(bytes);
  }
  /// Panics on a value of another type.
  static Decimal from_value(Value value);

  static Decimal from_i32(int32_t number, Scope& scope) { return into_decimal(number, scope); }
  /// Takes any integer up to signed 128 bits.
  static Decimal into_decimal(__int128 number, Scope& scope);
  /// The shortest numeral that reads back as the float, so 0.1 stays 0.1. An infinity panics.
  static Decimal from_f32(float number, Scope& scope);
  static Decimal from_f64(double number, Scope& scope);
  /// "nan" in any case, or an optional sign and digits with at most one point. Anything else is an error.
  static Result<Decimal> from_str(std::string_view text, Scope& scope);
  /// From the host's form: words of nine decimal digits, before and behind the point.
  static Decimal from_my_decimal(bool negative, std::span<const int32_t> integer,
                                 std::span<const int32_t> fraction, Scope& scope);

  int16_t sign() const { return word(0); }
  int16_t weight() const { return word(1); }
  size_t digit_count() const { return (encoded_.size() - HEADER_SIZE) / 2; }
  int16_t digit(size_t index) const { return word(2 + index); }
  bool is_zero() const { return sign() == 0; }
  bool is_nan() const { return sign() == NUMERIC_NAN; }

  std::string_view encoded() const { return encoded_; }
  Value to_value() const { return Value::decimal(encoded_); }
  Decimal clone_in(Scope& scope) const;

  /// The same number without trailing zero digits, and zero and NaN as their constants. Two decimals are
  /// equal exactly when these bytes are, so this is what keys are made of.
  Decimal normalized() const {
    if (is_zero()) return zero();
    if (is_nan()) return nan();
    size_t count = digit_count();
    while (count > 0 && digit(count - 1) == 0) --count;
    return Decimal({encoded_.data(), HEADER_SIZE + 2 * count});
  }

  /// Panics on an unknown sign, a digit outside 0..9999, or a sign of ±1 without a non-zero first digit.
  void check() const;
  /// Whether `bytes` are a header and whole digits that `check` accepts. It takes any bytes, and is what a
  /// reader of bytes from elsewhere asks before anything else reads them.
  static bool is_well_formed(std::string_view bytes);

  /// Positional, with just the fraction digits needed. NaN is "Nan".
  std::string to_char_vec() const;

  /// Exact. A NaN operand gives NaN, and a weight beyond 16 bits an error.
  static Result<Decimal> add(Decimal a, Decimal b, Scope& scope);
  static Result<Decimal> sub(Decimal a, Decimal b, Scope& scope);
  static Result<Decimal> mul(Decimal a, Decimal b, Scope& scope);
  /// Gives about 16 significant digits, more for long operands, and no more than 1,000 behind the point. The
  /// first base-10,000 digit cut off rounds up if it is above 5,000. A zero divisor is an error.
  static Result<Decimal> div(Decimal a, Decimal b, Scope& scope);

  /// A total order, in which NaN equals itself and is above every number.
  static std::strong_ordering cmp(Decimal a, Decimal b) {
    if (a.has_short_key() && b.has_short_key()) [[likely]]
      return a.short_key() <=> b.short_key();
    return cmp_by_digits(a, b);
  }
  friend std::strong_ordering operator<=>(Decimal a, Decimal b) { return cmp(a, b); }
  friend bool operator==(Decimal a, Decimal b) { return cmp(a, b) == 0; }

 private:
  friend struct ShortDecimal;

  /// How many digits fit in 64 bits side by side.
  static constexpr size_t PACKED_DIGITS = 4;

  explicit constexpr Decimal(std::string_view encoded) : encoded_(encoded) {}

  template <class T>
  T load(size_t offset) const {
    T loaded;
    std::memcpy(&loaded, encoded_.data() + offset, sizeof loaded);
    return loaded;
  }
  int16_t word(size_t index) const { return load<int16_t>(2 * index); }

  /// The last four of at most five digits, the very last in the top 16 bits, and zeros in front of a shorter
  /// number. Lengths vary from row to row, so this takes no branch; nor does it read outside the encoding.
  ///
  /// The second load takes the last 4 bytes, and the first the 4 before them, or the header where fewer than
  /// 8 bytes exist: every encoding has its 4 header bytes, so both lie inside it. What they bring in below
  /// the digits is header or earlier digits, and `KEEP[count]` clears it. Beyond five digits `KEEP` has no
  /// entry: callers check first.
  uint64_t last_digits() const {
    static constexpr uint64_t KEEP[] = {0, ~0ULL << 48, ~0ULL << 32, ~0ULL << 16, ~0ULL, ~0ULL};
    const size_t size = encoded_.size();
    const uint64_t words = load<uint32_t>(size < 8 ? 0 : size - 8) | uint64_t{load<uint32_t>(size - 4)} << 32;
    return words & KEEP[digit_count()];
  }

  bool has_short_key() const { return digit_count() <= PACKED_DIGITS && sign() >= -1 && sign() <= 1; }

  /// An integer that orders as the number does: the weight, then the digits from the first, times the sign.
  ///
  /// The rotation and the two masks reverse the words of `last_digits`, so the first digit is the most
  /// significant, and the shift moves it to the top word (`% 64` for the empty zero). Digits then compare as
  /// one unsigned number, and a trailing zero digit changes nothing, so 1, 1, 1 and 1, 1, 1, 0 have one key.
  /// The weight is lifted to at least 1, above every key of zero, and the key of a magnitude below 2^81 is
  /// negated without overflow. This holds for a first digit that is not zero, as in every normal form.
  __int128 short_key() const {
    constexpr uint64_t EVEN_WORDS = 0x0000'FFFF'0000'FFFF;
    const uint64_t halves = std::rotl(last_digits(), 32);
    const uint64_t digits = (halves & EVEN_WORDS) << 16 | (halves >> 16 & EVEN_WORDS);
    const uint64_t aligned = digits << (16 * (PACKED_DIGITS - digit_count()) % 64);
    return (__int128{weight() - INT16_MIN + 1} << 64 | aligned) * sign();
  }

  static std::strong_ordering cmp_by_digits(Decimal a, Decimal b);
  [[noreturn]] static void bad_length();

  std::string_view encoded_{"\0\0\0\0", HEADER_SIZE};
};

}  // namespace engine::typ::inline decimal

namespace engine {
using typ::Decimal;
}  // namespace engine
