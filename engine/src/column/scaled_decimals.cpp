#include "engine/src/column/scaled_decimals.h"

#include <algorithm>
#include <cstring>

#include "engine/src/column/builder.h"
#include "engine/src/typ/decimal/short_decimal.h"
#include "engine/src/wide_vectors.h"

namespace engine::column {
namespace {

/// The stored forms of up to 64 numbers of at most four digits, each in pieces of a fixed size.
struct EncodedRun {
  static constexpr size_t ROWS = 64;
  static constexpr size_t MAX_SIZE = Decimal::HEADER_SIZE + sizeof(uint64_t);

  uint32_t headers[ROWS];
  uint64_t digits[ROWS];
  uint32_t sizes[ROWS];
};

/// `ShortDecimal::encode` of each `units[row]` × `padding`, in steps that are vectorised. False if one is too
/// long.
WIDE_VECTORS bool encode_run(const int64_t* units, size_t rows, uint64_t padding, int32_t exponent,
                             EncodedRun& __restrict run) {
  constexpr uint32_t BASE = typ::DIGIT_BASE;
  constexpr uint32_t PAIR_BASE = BASE * BASE;
  const auto magnitude = [units](size_t row) {
    const auto bits = static_cast<uint64_t>(units[row]);
    return units[row] < 0 ? -bits : bits;
  };
  // The union of the magnitudes is at least the largest of them, so below it every padded row has four
  // digits at most, and the narrow division below suffices for all of them.
  uint64_t bound = 0;
  for (size_t row = 0; row < rows; ++row) bound |= magnitude(row);
  if (__int128{bound} * padding >= __int128{PAIR_BASE} * PAIR_BASE) return false;

  uint32_t highs[EncodedRun::ROWS];
  uint32_t lows[EncodedRun::ROWS];
  const auto split = [&]<class Word> [[gnu::always_inline]] (Word factor) {
    for (size_t row = 0; row < rows; ++row) {
      const Word padded = static_cast<Word>(magnitude(row)) * factor;
      highs[row] = static_cast<uint32_t>(padded / PAIR_BASE);
      lows[row] = static_cast<uint32_t>(padded % PAIR_BASE);
    }
  };
  // Vectors can divide only the narrower word.
  if (bound * padding <= UINT32_MAX) {
    split(static_cast<uint32_t>(padding));
  } else {
    split(padding);
  }

  // The four digits are the halves of `high` and of `low`. Zero digits in front are dropped by the shift,
  // and behind by the size, counted within the four; zero itself has 3 of each. The weight is computed
  // unsigned, so that a negative one lands in the top half as its 16 bits. Every row writes all of
  // `MAX_SIZE` bytes and keeps its size of them.
  for (size_t row = 0; row < rows; ++row) {
    const uint32_t high = highs[row];
    const uint32_t low = lows[row];
    const uint32_t first_pair = high / BASE | high % BASE << 16;
    const uint32_t second_pair = low / BASE | low % BASE << 16;
    const uint32_t leading = high != 0 ? uint32_t{high < BASE} : 2 + uint32_t{low < BASE};
    const uint32_t trailing = low != 0 ? uint32_t{low % BASE == 0} : 2 + uint32_t{high % BASE == 0};
    const uint32_t sign = units[row] < 0 ? UINT16_MAX : 1;
    const bool is_zero = (high | low) == 0;
    run.headers[row] = is_zero ? 0 : sign | (exponent + 3 - leading) << 16;
    run.digits[row] = (first_pair | uint64_t{second_pair} << 32) >> 16 * leading;
    run.sizes[row] = Decimal::HEADER_SIZE + (is_zero ? 0 : 2 * (4 - leading - trailing));
  }
  return true;
}

/// Where the point of `numbers` moves right to the next boundary between base-10,000 digits.
struct Padding {
  int64_t factor;
  int32_t exponent;

  explicit Padding(int scale) {
    constexpr int64_t PADDINGS[] = {1, 1000, 100, 10};
    factor = PADDINGS[scale % 4];
    exponent = -((scale + 3) / 4);
  }

  /// A number as it is encoded when `encode_run` declines its run.
  WideDecimal wide(int64_t units) const { return {__int128{units} * factor, exponent}; }
};

/// Calls `visit(first, rows, valid, run)` for each stretch of up to 64 rows, with `run` encoded, or null if
/// `encode_run` declined it.
template <class Visit>
void each_run(const ScaledDecimals& numbers, Visit visit) {
  const auto& units = numbers.units.as_array<PrimitiveArray<int64_t>>();
  const Validity& validity = units.validity();
  const Padding padding(numbers.scale);
  EncodedRun run;
  for (size_t first = 0; first < units.size(); first += EncodedRun::ROWS) {
    const size_t rows = std::min(EncodedRun::ROWS, units.size() - first);
    const uint64_t valid = validity ? validity->word(first / 64) : low_bits(rows);
    const bool encoded = encode_run(units.view() + first, rows, padding.factor, padding.exponent, run);
    visit(first, rows, valid, encoded ? &run : nullptr);
  }
}

}  // namespace

BinaryArray encode_decimals(const ScaledDecimals& numbers) {
  const auto& units = numbers.units.as_array<PrimitiveArray<int64_t>>();
  const Padding padding(numbers.scale);
  BinaryBuilder builder;
  builder.reserve(units.size(), units.size() * EncodedRun::MAX_SIZE);
  each_run(numbers, [&](size_t first, size_t rows, uint64_t valid, EncodedRun* run) {
    if (run == nullptr) {
      builder.write_each(rows, rows * WideDecimal::MAX_ENCODED_SIZE,
                         [=, counts = units.view() + first](size_t row, char* out) {
                           if ((valid >> row & 1) == 0) return size_t{0};
                           return padding.wide(counts[row]).encode(out);
                         });
      return;
    }
    for (uint64_t nulls = ~valid & low_bits(rows); nulls != 0; nulls &= nulls - 1) {
      run->sizes[std::countr_zero(nulls)] = 0;
    }
    builder.write_each(rows, rows * EncodedRun::MAX_SIZE, [run](size_t row, char* out) {
      std::memcpy(out, &run->headers[row], Decimal::HEADER_SIZE);
      std::memcpy(out + Decimal::HEADER_SIZE, &run->digits[row], sizeof run->digits[row]);
      return size_t{run->sizes[row]};
    });
  });
  const BinaryArray encoded = builder.finish();
  return {encoded.offsets(), encoded.bytes(), units.validity()};
}

size_t encoded_bytes(const ScaledDecimals& numbers) {
  const int64_t* units = numbers.units.as_array<PrimitiveArray<int64_t>>().view();
  const Padding padding(numbers.scale);
  size_t total = 0;
  each_run(numbers, [&](size_t first, size_t rows, uint64_t valid, const EncodedRun* run) {
    char scratch[WideDecimal::MAX_ENCODED_SIZE];
    for (size_t row = 0; row < rows; ++row) {
      if ((valid >> row & 1) == 0) continue;
      total += run != nullptr ? run->sizes[row] : padding.wide(units[first + row]).encode(scratch);
    }
  });
  return total;
}

}  // namespace engine::column
