#include "engine/src/scalar/fixed_point.h"

#include <algorithm>

namespace engine::scalar {
namespace {

using typ::DIGIT_BASE;

/// The decimal places of one base-10,000 digit.
constexpr int DIGIT_PLACES = 4;
constexpr int MAX_SCALE = column::ScaledDecimals::MAX_SCALE;

constexpr auto POWERS_OF_TEN = [] {
  std::array<int64_t, MAX_SCALE + 1> powers{1};
  for (size_t i = 1; i < powers.size(); ++i) powers[i] = 10 * powers[i - 1];
  return powers;
}();

constexpr int digits_for(int places) { return (places + DIGIT_PLACES - 1) / DIGIT_PLACES; }
/// What takes units of this scale to a whole number of digits.
constexpr int64_t padding_for(int scale) { return POWERS_OF_TEN[digits_for(scale) * DIGIT_PLACES - scale]; }

std::optional<int64_t> checked_product(int64_t a, int64_t b) {
  int64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::nullopt : std::optional(product);
}

Operand constant_units(int64_t units) { return {.constant = row_value(Value::int8(units))}; }

std::optional<FixedPoint> decode_constant(std::string_view encoded) {
  const std::optional<ShortDecimal> number = ShortDecimal::decode(encoded);
  if (!number) return std::nullopt;
  int64_t units = number->coefficient;
  int scale = -DIGIT_PLACES * number->exponent;
  for (; scale > 0 && units % 10 == 0; --scale) units /= 10;
  for (; scale < 0; ++scale) {
    if (__builtin_mul_overflow(units, 10, &units)) return std::nullopt;
  }
  if (scale > MAX_SCALE) return std::nullopt;
  return FixedPoint{constant_units(units), scale, std::abs(units)};
}

struct DecodedRow {
  bool fits;
  uint64_t magnitude;
  bool negative;
};

/// Reads a number that lies within the four digits that end at `SCALE`. It takes the header, the eight bytes
/// behind it and the size, which may be anything, and has no branch, so that a loop over it is vectorised.
///
/// The window's first digit has the weight `TOP_WEIGHT`, and the number's digits go `leading` places into it.
/// Both counts are unsigned: a weight outside the window, a size below the header or an odd one makes one of
/// them 8 or more, which `in_window` refuses, and the shifts stay below 64 whatever they hold. Words behind
/// a short number belong to the next row and are masked off before anything reads them. The digits are
/// checked as `ShortDecimal::decode` checks them, a first digit of zero included. The last window digit
/// holds places below 10^-SCALE, which must be zero: `last` × `PADDING` gives the digit back only then.
/// `magnitude` is then the number × 10^SCALE, below 10^16; where `fits` is false it is garbage.
template <int SCALE>
[[gnu::always_inline]] inline DecodedRow decode_row(uint32_t header, uint64_t words, uint32_t size) {
  constexpr int32_t TOP_WEIGHT = 3 - digits_for(SCALE);
  constexpr auto PADDING = static_cast<uint32_t>(padding_for(SCALE));
  constexpr uint64_t EACH_WORD = 0x0001'0001'0001'0001;

  const uint32_t sign = header & UINT16_MAX;
  const auto leading = static_cast<uint32_t>(TOP_WEIGHT - (static_cast<int32_t>(header) >> 16));
  const uint32_t count = std::rotr(size - uint32_t{Decimal::HEADER_SIZE}, 1);  // Huge if the size is odd.
  const uint64_t digits = count >= 4 ? words : words & ~(~uint64_t{0} << 16 * count);
  const uint64_t aligned = digits << (16 * leading % 64);

  const auto high = static_cast<uint32_t>(aligned);
  const auto low = static_cast<uint32_t>(aligned >> 32);
  const uint32_t last = (low >> 16) / PADDING;
  const uint32_t upper = (high & UINT16_MAX) * DIGIT_BASE + (high >> 16);
  const uint32_t lower = (low & UINT16_MAX) * (DIGIT_BASE / PADDING) + last;

  // The addition carries into the top bit of each word above 9,999.
  const uint64_t bad_digits = (digits | (digits + (0x8000 - DIGIT_BASE) * EACH_WORD)) & 0x8000 * EACH_WORD;
  const bool signed_digits = int{sign == 1 || sign == UINT16_MAX} & int{(digits & UINT16_MAX) != 0};
  const bool well_formed = int{bad_digits == 0} & int{count == 0 ? sign == 0 : signed_digits};
  const bool in_window =
      int{(count | leading) < 8} & int{leading + count <= 4} & int{last * PADDING == low >> 16};
  return {.fits = static_cast<bool>(int{well_formed} & int{in_window}),
          .magnitude = uint64_t{upper} * (DIGIT_BASE * DIGIT_BASE / PADDING) + lower,
          .negative = sign != 1};
}

/// Decodes up to 64 rows, and returns those that fit. The others become 0.
template <int SCALE>
[[gnu::always_inline]] inline uint64_t decode_word(const int32_t* offsets, const char* bytes, size_t rows,
                                                   int64_t* __restrict units, uint64_t& bound) {
  // A short row's bytes run on into the next row, or into the buffer's slack.
  uint32_t headers[64];
  uint64_t words[64];
#pragma clang loop vectorize(disable) unroll_count(4)
  for (size_t row = 0; row < rows; ++row) {
    const char* encoded = bytes + offsets[row];
    std::memcpy(&headers[row], encoded, sizeof headers[row]);
    std::memcpy(&words[row], encoded + Decimal::HEADER_SIZE, sizeof words[row]);
  }
  uint64_t seen = 0;
  const uint64_t fitting = column::pack_word(rows, [&] [[gnu::always_inline]] (size_t row) {
    const DecodedRow number = decode_row<SCALE>(headers[row], words[row], offsets[row + 1] - offsets[row]);
    const auto magnitude = static_cast<int64_t>(number.fits ? number.magnitude : 0);
    seen |= magnitude;
    units[row] = number.negative ? -magnitude : magnitude;
    return number.fits;
  });
  bound |= seen;
  return fitting;
}

template <int SCALE>
std::optional<FixedPoint> decode_column(const BinaryArray& decimals, const RowMask& live) {
  const size_t rows = decimals.size();
  auto units = MutableBuffer<int64_t>::uninitialized(rows);
  uint64_t bound = 0;
  const bool fits = vectorized([&, view = decimals.view(), out = units.data()] [[gnu::always_inline]] () {
    for (size_t first = 0; first < rows; first += 64) {
      const size_t count = std::min<size_t>(64, rows - first);
      const uint64_t fitting =
          decode_word<SCALE>(view.offsets + first, view.bytes, count, out + first, bound);
      if ((mask_word(rows, live, first / 64) & ~fitting) != 0) return false;
    }
    return true;
  });
  if (!fits) return std::nullopt;
  return FixedPoint{{.column = Column(ColumnType::INT8, PrimitiveArray<int64_t>(std::move(units)))},
                    SCALE,
                    static_cast<int64_t>(bound)};
}

std::optional<FixedPoint> from_scaled(const column::ScaledDecimals& numbers) {
  const auto& units = numbers.units.as_array<PrimitiveArray<int64_t>>();
  const uint64_t bound = vectorized([values = units.view(), rows = units.size()] [[gnu::always_inline]] () {
    uint64_t seen = 0;
    for (size_t row = 0; row < rows; ++row) {
      const auto bits = static_cast<uint64_t>(values[row]);
      seen |= values[row] < 0 ? -bits : bits;
    }
    return seen;
  });
  if (bound > static_cast<uint64_t>(INT64_MAX / padding_for(numbers.scale))) return std::nullopt;
  return FixedPoint{{.column = numbers.units}, numbers.scale, static_cast<int64_t>(bound)};
}

std::optional<FixedPoint> rescaled(const FixedPoint& number, int scale) {
  if (scale == number.scale) return number;
  const int64_t factor = POWERS_OF_TEN[scale - number.scale];
  const std::optional<int64_t> bound = checked_product(number.bound, factor);
  if (!bound) return std::nullopt;
  if (!number.units.column) {
    const int64_t units = number.units.constant->as_value().to_native<ColumnType::INT8>();
    return FixedPoint{constant_units(units * factor), scale, *bound};
  }
  Column units = run_kernel(arithmetic_kernel(Arithmetic::Mul, ColumnType::INT8), ColumnType::INT8,
                            number.units, constant_units(factor), {}, {});
  return FixedPoint{{.column = std::move(units)}, scale, *bound};
}

}  // namespace

std::optional<FixedPoint> FixedPoint::decode(const Operand& decimals, const RowMask& live) {
  if (!decimals.column) return decode_constant(decimals.constant->as_value().unwrap_decimal());
  if (const auto* numbers = decimals.column->scaled()) return from_scaled(*numbers);
  // An encoded column does not know its scale. The smallest leaves most room, and a wrong guess ends within a
  // few rows.
  for (const auto attempt : {decode_column<2>, decode_column<4>, decode_column<8>}) {
    if (auto numbers = attempt(decimals.column->as_array<BinaryArray>(), live)) return numbers;
  }
  return std::nullopt;
}

std::optional<FixedPoint> FixedPoint::compute(Arithmetic operation, const FixedPoint& left,
                                              const FixedPoint& right, const Validity& validity) {
  const auto apply = [&](const FixedPoint& a, const FixedPoint& b, int scale,
                         __int128 bound) -> std::optional<FixedPoint> {
    if (scale > MAX_SCALE || bound > INT64_MAX / padding_for(scale)) return std::nullopt;
    const BinaryKernel kernel = arithmetic_kernel(operation, ColumnType::INT8);
    return FixedPoint{{.column = run_kernel(kernel, ColumnType::INT8, a.units, b.units, validity, {})},
                      scale,
                      static_cast<int64_t>(bound)};
  };
  if (operation == Arithmetic::Mul) {
    return apply(left, right, left.scale + right.scale, __int128{left.bound} * right.bound);
  }
  const int scale = std::max(left.scale, right.scale);
  const std::optional<FixedPoint> a = rescaled(left, scale), b = rescaled(right, scale);
  if (!a || !b) return std::nullopt;
  return apply(*a, *b, scale, __int128{a->bound} + b->bound);
}

std::optional<Column> FixedPoint::compare(Comparison comparison, const FixedPoint& left,
                                          const FixedPoint& right, const Validity& validity) {
  const int scale = std::max(left.scale, right.scale);
  const std::optional<FixedPoint> a = rescaled(left, scale), b = rescaled(right, scale);
  if (!a || !b) return std::nullopt;
  return run_kernel(comparison_kernel(comparison, ColumnType::INT8), ColumnType::BOOL, a->units, b->units,
                    validity, {});
}

ShortDecimal FixedPoint::unit() const { return {padding_for(scale), -digits_for(scale)}; }

}  // namespace engine::scalar
