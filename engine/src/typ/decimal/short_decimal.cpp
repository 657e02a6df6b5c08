/*
 * Handles the rare cases that the inline paths of the header pass on: adding a term whose exponent
 * is below the running one or too far above it, and writing coefficients of more than four digits.
 * Both work on 128-bit integers and never allocate.
 */
#include "engine/src/typ/decimal/short_decimal.h"

namespace engine::typ::inline decimal {
namespace {

/// False if `number` × 10000^steps does not fit.
bool scale_up(__int128& number, int32_t steps) {
  // Zero stops at once, so an empty sum can take on any exponent without overflow.
  for (; steps > 0 && number != 0; --steps)
    if (__builtin_mul_overflow(number, __int128{DIGIT_BASE}, &number)) return false;
  return true;
}

}  // namespace

bool WideDecimal::accumulate_rescaled(ShortDecimal term) {
  if (term.coefficient == 0) return true;
  const int32_t common = coefficient == 0 || term.exponent < exponent ? term.exponent : exponent;
  __int128 sum = coefficient;
  __int128 addend = term.coefficient;
  if (!scale_up(sum, exponent - common) || !scale_up(addend, term.exponent - common) ||
      __builtin_add_overflow(sum, addend, &sum))
    return false;
  *this = {sum, common};
  return true;
}

size_t WideDecimal::encode_long(__int128 coefficient, int32_t exponent, char* out) {
  constexpr uint64_t CHUNK_BASE = ShortDecimal::POWERS[4];
  constexpr size_t END = MAX_ENCODED_SIZE / 2;
  int16_t words[END];
  size_t first = END;

  const auto bits = static_cast<unsigned __int128>(coefficient);
  // Negating the unsigned bits gives even -2^127 a magnitude.
  unsigned __int128 magnitude = coefficient < 0 ? -bits : bits;
  // Dividing 128 bits is a slow call, so each one splits off four digits.
  while (magnitude > UINT64_MAX) {
    const unsigned __int128 rest = magnitude / CHUNK_BASE;
    auto chunk = static_cast<uint64_t>(magnitude - rest * CHUNK_BASE);
    // Zeros are stored too, since they hold places below `rest`, which is still nonzero here.
    for (int i = 0; i < 4; ++i, chunk /= DIGIT_BASE) words[--first] = chunk % DIGIT_BASE;
    magnitude = rest;
  }
  for (auto rest = static_cast<uint64_t>(magnitude); rest != 0; rest /= DIGIT_BASE)
    words[--first] = rest % DIGIT_BASE;

  // For 10^20 with exponent 0, six digits give weight 5, and trimming keeps just the 1. Trimming
  // relies on a nonzero coefficient.
  const int32_t weight = exponent + static_cast<int32_t>(END - first) - 1;
  words[--first] = weight;
  words[--first] = coefficient < 0 ? -1 : 1;
  size_t end = END;
  while (words[end - 1] == 0) --end;
  std::memcpy(out, words + first, 2 * (end - first));
  return 2 * (end - first);
}

}  // namespace engine::typ::inline decimal
