#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "engine/src/typ/decimal/decimal.h"

namespace engine::typ::inline decimal {

[[gnu::cold]] inline Failure weight_out_of_range() {
  return fail("out of range integral type conversion attempted");
}

/// The digits of a decimal in the making: zeroed words in a `Scope`, with room for the header in front, so
/// that finishing copies nothing.
class DigitBuffer {
 public:
  DigitBuffer(size_t count, Scope& scope)
      : digits_(scope.allocate_array<int16_t>(HEADER_WORDS + count).subspan(HEADER_WORDS)) {
    std::fill(digits_.begin(), digits_.end(), 0);
  }

  size_t size() const { return digits_.size(); }
  int16_t& operator[](size_t index) { return digits_[index]; }

  /// The number in normal form, given the weight of position 0.
  Result<Decimal> finish(int sign, int64_t weight) {
    size_t first = 0;
    size_t end = size();
    while (first < end && digits_[first] == 0) ++first;
    if (first == end) return Decimal::zero();
    while (digits_[end - 1] == 0) --end;
    weight -= static_cast<int64_t>(first);
    if (weight < INT16_MIN || weight > INT16_MAX) return weight_out_of_range();

    int16_t* header = digits_.data() + first - HEADER_WORDS;
    header[0] = static_cast<int16_t>(sign);
    header[1] = static_cast<int16_t>(weight);
    return Decimal::from_stored(
        {reinterpret_cast<const char*>(header), Decimal::HEADER_SIZE + 2 * (end - first)});
  }

 private:
  static constexpr size_t HEADER_WORDS = Decimal::HEADER_SIZE / 2;

  std::span<int16_t> digits_;
};

/// Orders two non-zero numbers by weight, then by digits. Missing digits count as zeros.
std::strong_ordering cmp_abs(Decimal a, Decimal b);

}  // namespace engine::typ::inline decimal
