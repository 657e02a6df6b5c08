#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "engine/src/typ/decimal/decimal.h"

/// Decimals as machine integers, for the loops that run once a row. Nothing here allocates, panics or fails:
/// what does not fit (NaN, a long or malformed number) is declined, and the caller turns to `Decimal`. Both
/// ways give the same bytes.
///
///     auto a = ShortDecimal::decode(left), b = ShortDecimal::decode(right);
///     if (auto sum = a && b ? ShortDecimal::add(*a, *b) : std::nullopt)
///       out += sum->encode(out);  // `out` has room for WideDecimal::MAX_ENCODED_SIZE
///     else
///       ... Decimal::add(Decimal::from_stored(left), Decimal::from_stored(right), scope) ...
namespace engine::typ::inline decimal {

struct WideDecimal;

/// coefficient × 10000^exponent. It holds every number of 4 base-10,000 digits and those of 5 that fit 64
/// bits, which covers DECIMAL(15,2) and DECIMAL(18,4). The pair is not unique to the number.
struct ShortDecimal {
  /// The room that `encode` needs.
  static constexpr size_t MAX_ENCODED_SIZE = Decimal::HEADER_SIZE + 2 * 5;
  /// Far enough inside 16 bits that no sum or product can leave them.
  static constexpr int32_t MAX_WEIGHT = 1'000;
  static constexpr int64_t POWERS[] = {1, 10'000, 100'000'000, 1'000'000'000'000, 10'000'000'000'000'000};

  int64_t coefficient = 0;
  int32_t exponent = 0;

  /// Takes any bytes, and declines all but a well-formed short number.
  static std::optional<ShortDecimal> decode(std::string_view encoded);

  /// As `Decimal::from_my_decimal`, for up to 14 digits before the point and 4 behind it.
  static std::optional<ShortDecimal> from_my_decimal(bool negative, std::span<const int32_t> integer,
                                                     std::span<const int32_t> fraction);

  /// Writes the normal form and returns its size. It may scribble on all `MAX_ENCODED_SIZE` bytes.
  size_t encode(char* out) const;

  /// Exact. A sum is declined if the exponents are more than 4 apart; a product never is.
  static std::optional<WideDecimal> add(ShortDecimal a, ShortDecimal b);
  static std::optional<WideDecimal> sub(ShortDecimal a, ShortDecimal b);
  static std::optional<WideDecimal> mul(ShortDecimal a, ShortDecimal b);
};

/// coefficient × 10000^exponent: the result of short arithmetic, and a running sum. It starts as zero.
struct WideDecimal {
  /// The room that `encode` needs.
  static constexpr size_t MAX_ENCODED_SIZE = Decimal::HEADER_SIZE + 2 * 10;

  __int128 coefficient = 0;
  int32_t exponent = 0;

  /// Adds in place. False, with the value unchanged, if the sum may not fit.
  [[nodiscard]] bool accumulate(ShortDecimal term) {
    // A term of a lower exponent gives a negative gap, which wraps above every power and goes the long way.
    const auto gap = static_cast<uint32_t>(term.exponent - exponent);
    if (gap >= std::size(ShortDecimal::POWERS)) [[unlikely]]
      return accumulate_rescaled(term);
    __int128 sum = 0;
    if (__builtin_add_overflow(coefficient, __int128{term.coefficient} * ShortDecimal::POWERS[gap], &sum))
      return false;
    coefficient = sum;
    return true;
  }

  /// Writes the normal form and returns its size. It may scribble on all `MAX_ENCODED_SIZE` bytes.
  [[gnu::always_inline]] size_t encode(char* out) const {
    const auto narrow = static_cast<int64_t>(coefficient);
    if (narrow != coefficient) [[unlikely]]
      return encode_long(coefficient, exponent, out);
    return ShortDecimal{narrow, exponent}.encode(out);
  }

  Decimal to_decimal(Scope& scope) const {
    char* out = static_cast<char*>(scope.allocate(MAX_ENCODED_SIZE, alignof(int16_t)));
    return Decimal::from_stored({out, encode(out)});
  }

 private:
  friend struct ShortDecimal;

  bool accumulate_rescaled(ShortDecimal term);
  static size_t encode_long(__int128 coefficient, int32_t exponent, char* out);
};

[[gnu::always_inline]] inline std::optional<ShortDecimal> ShortDecimal::decode(std::string_view encoded) {
  constexpr uint64_t EACH_WORD = 0x0001'0001'0001'0001;
  constexpr uint64_t EVEN_WORDS = 0x0000'FFFF'0000'FFFF;
  // The least magnitude of each length whose first digit is not zero.
  static constexpr uint64_t LEAST[] = {0, POWERS[0], POWERS[1], POWERS[2], POWERS[3], POWERS[4]};

  if (encoded.size() % 2 != 0 || encoded.size() < Decimal::HEADER_SIZE || encoded.size() > MAX_ENCODED_SIZE)
      [[unlikely]]
    return std::nullopt;
  const Decimal number(encoded);
  const size_t count = number.digit_count();
  const int32_t sign = number.sign();
  const int32_t weight = number.weight();

  // Each 32-bit lane joins two digits: even a bad word of 65,535 keeps a lane below 2^32, so none carries
  // into the next. A fifth digit below 922 keeps the magnitude below 9.22 × 10^18, inside 63 bits.
  const uint64_t digits = number.last_digits();
  const uint64_t pairs = (digits & EVEN_WORDS) * DIGIT_BASE + (digits >> 16 & EVEN_WORDS);
  uint64_t magnitude = (pairs & UINT32_MAX) * POWERS[2] + (pairs >> 32);
  if (count > Decimal::PACKED_DIGITS) [[unlikely]] {
    const auto first = static_cast<uint16_t>(number.digit(0));
    if (first >= INT64_MAX / POWERS[4]) return std::nullopt;
    magnitude += first * POWERS[4];
  }

  // The addition carries into the top bit of each word above 9,999. A word that it carries out of was at
  // least 0x8000 already, and shows that bit through the `|`; so the mask is zero exactly when every digit is
  // within 0..9999. A first digit of zero leaves the magnitude below `LEAST`, and the sign must be ±1 with
  // digits and 0 without, which also declines NaN.
  const uint64_t bad_digits = (digits | (digits + (0x8000 - DIGIT_BASE) * EACH_WORD)) & 0x8000 * EACH_WORD;
  if (bad_digits != 0 || magnitude < LEAST[count] || sign * sign != int32_t{count != 0} ||
      weight < -MAX_WEIGHT || weight > MAX_WEIGHT) [[unlikely]]
    return std::nullopt;
  return ShortDecimal{static_cast<int64_t>(magnitude) * sign, weight + 1 - static_cast<int32_t>(count)};
}

inline std::optional<ShortDecimal> ShortDecimal::from_my_decimal(bool negative,
                                                                 std::span<const int32_t> integer,
                                                                 std::span<const int32_t> fraction) {
  constexpr int64_t WORD_BASE = 1'000'000'000;
  constexpr int32_t FIFTH_PLACE = WORD_BASE / DIGIT_BASE;
  if (integer.size() > 2 || fraction.size() > 1) return std::nullopt;
  int64_t whole = 0;
  for (const int32_t word : integer) whole = whole * WORD_BASE + word;
  const int32_t part = fraction.empty() ? 0 : fraction[0];
  if (whole < 0 || whole >= WORD_BASE * FIFTH_PLACE || part % FIFTH_PLACE != 0) return std::nullopt;
  const int64_t magnitude = whole * DIGIT_BASE + part / FIFTH_PLACE;
  return ShortDecimal{negative ? -magnitude : magnitude, -1};
}

[[gnu::always_inline]] inline size_t ShortDecimal::encode(char* out) const {
  const auto bits = static_cast<uint64_t>(coefficient);
  const uint64_t magnitude = coefficient < 0 ? -bits : bits;
  if (magnitude >= POWERS[4]) [[unlikely]]
    return WideDecimal::encode_long(coefficient, exponent, out);

  // Below 10^16 there are four digits, two in each half of 10^8. The words of `digits` hold them first to
  // last from the low end, which is their order in memory; no lane borrows from the next in the
  // subtraction, since each holds at least its quotient × 10,000.
  const auto high = static_cast<uint32_t>(magnitude / POWERS[2]);
  const auto low = static_cast<uint32_t>(magnitude % POWERS[2]);
  const uint64_t quotients = high / DIGIT_BASE | uint64_t{low / DIGIT_BASE} << 32;
  const uint64_t digits = quotients | ((high | uint64_t{low} << 32) - quotients * DIGIT_BASE) << 16;

  // Zero goes the same way, with the mask below, because columns mix it in unpredictably. Leading zero
  // digits are the low words that are zero; the bit 63 caps their count at 3, which zero has too. Trailing
  // zero digits are the high words of `kept` that are zero, and `count` stops before them. Digit i of the
  // four has the weight exponent + 3 - i.
  const uint32_t nonzero = -uint32_t{magnitude != 0};
  const int leading = std::countr_zero(digits | 1ULL << 63) / 16;
  const auto sign = static_cast<uint16_t>(coefficient >> 63 | 1);
  const uint32_t header = (sign | static_cast<uint32_t>(exponent + 3 - leading) << 16) & nonzero;
  const uint64_t kept = digits >> 16 * leading;
  // Comparisons, because portable x86-64 has no quick count of leading zeros.
  const size_t count =
      size_t{kept != 0} + size_t{kept >> 16 != 0} + size_t{kept >> 32 != 0} + size_t{kept >> 48 != 0};
  std::memcpy(out, &header, sizeof header);
  std::memcpy(out + sizeof header, &kept, sizeof kept);
  return sizeof header + 2 * count;
}

inline std::optional<WideDecimal> ShortDecimal::add(ShortDecimal a, ShortDecimal b) {
  const int32_t exponent = a.exponent < b.exponent ? a.exponent : b.exponent;
  const auto a_gap = static_cast<size_t>(a.exponent - exponent);
  const auto b_gap = static_cast<size_t>(b.exponent - exponent);
  if (a_gap + b_gap >= std::size(POWERS)) [[unlikely]]
    return std::nullopt;
  return WideDecimal{__int128{a.coefficient} * POWERS[a_gap] + __int128{b.coefficient} * POWERS[b_gap],
                     exponent};
}

inline std::optional<WideDecimal> ShortDecimal::sub(ShortDecimal a, ShortDecimal b) {
  return add(a, {-b.coefficient, b.exponent});
}

inline std::optional<WideDecimal> ShortDecimal::mul(ShortDecimal a, ShortDecimal b) {
  return WideDecimal{__int128{a.coefficient} * b.coefficient, a.exponent + b.exponent};
}

}  // namespace engine::typ::inline decimal

namespace engine {
using typ::ShortDecimal;
using typ::WideDecimal;
}  // namespace engine
