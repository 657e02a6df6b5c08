/*
 * Turns the sort columns of a block into fixed-width entries that compare as plain bytes, one
 * entry for each row. `build_radix_sorting_data` goes key by key: a function chosen by the key's
 * type hands an encoder to `store_values`, which writes the null byte and the value bytes of that
 * key in every row. Values are encoded as if ascending, and `invert_values` then turns them round
 * for a descending key. The buffer starts uninitialized, so a key's bytes must be written in full,
 * for NULLs too, before they are inverted.
 */
#include "engine/src/plan/sort/radix_keys.h"

#include <algorithm>
#include <cmath>
#include <concepts>

#include "engine/src/typ/decimal/decimal.h"

namespace engine::plan::sort {
namespace {

template <std::integral T>
void store_big_endian(T value, char* out) {
  // The swap gives big-endian bytes only on a little-endian machine, which the mask in
  // `invert_values` relies on as well.
  value = std::byteswap(value);
  std::memcpy(out, &value, sizeof value);
}

template <class Bits>
constexpr Bits SIGN_BIT = Bits{1} << (8 * sizeof(Bits) - 1);

/// Writes the value bytes of an ascending key.
struct RadixEncoder {
  static void encode(bool value, std::span<char> out) { out[0] = value ? 1 : 0; }

  template <std::signed_integral T>
  static void encode(T value, std::span<char> out) {
    using Bits = std::make_unsigned_t<T>;
    // In 16 bits, -1 (0xFFFF) becomes 0x7FFF and 0 becomes 0x8000, so -1 comes first in unsigned
    // order.
    store_big_endian<Bits>(static_cast<Bits>(value) ^ SIGN_BIT<Bits>, out.data());
  }

  template <std::floating_point T>
  static void encode(T value, std::span<char> out) {
    using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
    const auto bits = std::bit_cast<Bits>(value);
    // -0.0 is not below 0, so both zeros take the second branch and share a key. Negative numbers
    // are inverted whole, since their bits grow as they fall: as 32-bit floats, -1 gives
    // 0x407FFFFF and 1 gives 0xBF800000.
    Bits key = value < 0 ? ~bits : bits | SIGN_BIT<Bits>;
    if (!std::isfinite(value)) [[unlikely]]
      key = std::isnan(value) ? ~Bits{0} : value > 0 ? ~Bits{1} : 0;
    store_big_endian(key, out.data());
  }

  static void encode(MonthDayNano value, std::span<char> out) {
    constexpr int64_t NANOS_PER_DAY = typ::MICROS_PER_DAY * typ::NANOS_PER_MICRO;
    // Nanoseconds in 64 bits would overflow at about 3,559 months.
    const __int128 span = (__int128{value.month} * 30 + value.day) * NANOS_PER_DAY + value.ns;
    // Only the high half carries the sign. The low half is stored unsigned, without a flip.
    encode(static_cast<int64_t>(span >> 64), out);
    store_big_endian(static_cast<uint64_t>(span), &out[8]);
  }

  static void encode(Decimal value, std::span<char> out) {
    constexpr int ZERO = 0x8000;
    value.check();
    value = value.normalized();
    const int sign = value.sign() < 0 ? -1 : 1;
    // The least weight has no opposite. Such a number passes for one of the next weight, with only zeros.
    const bool too_small = sign < 0 && value.weight() == INT16_MIN;
    const size_t digits = too_small ? 0 : value.digit_count();

    out[0] = static_cast<char>(value.sign() + 1);
    // A negative number of greater weight is smaller, so its weight is subtracted: weight 2 gives
    // 0x8002 if positive and 0x7FFE if negative. The least weight would give 0x10000, which does
    // not fit 16 bits.
    store_big_endian<uint16_t>(too_small ? UINT16_MAX : ZERO + sign * value.weight(), &out[1]);
    // If the room for digits is odd, the loop below leaves the last byte unwritten.
    out.back() = 0;
    // Behind its last digit a negative number goes on with zero digits, so that -1 follows -1.0001.
    const int padding = sign < 0 ? ZERO : 0;
    // Negative digits 1, 1 give 0x7FFF 0x7FFF, and a lone 1 gives 0x7FFF 0x8000, which follows.
    // Digits that do not fit are dropped, so numbers that differ only there get equal keys.
    for (size_t i = 0; i < (out.size() - 3) / 2; ++i)
      store_big_endian<uint16_t>(i < digits ? ZERO + sign * value.digit(i) : padding, &out[3 + 2 * i]);
  }

  static void encode(std::string_view text, std::span<char> out) {
    const size_t copied = text.copy(out.data(), out.size());
    // Text that differs only in trailing zero bytes, or behind the room, gets equal keys.
    std::memset(out.data() + copied, 0, out.size() - copied);
  }
};

/// The bytes of one sort key in every row.
struct Regions {
  char* first;
  size_t stride;
  size_t value_size;

  char& null_byte(size_t row) const { return first[row * stride]; }
  std::span<char> value(size_t row) const { return {first + row * stride + 1, value_size}; }
};

template <class Array, class Encode>
void store_values(const Array& array, bool nullfirst, Regions out, Encode encode) {
  const auto store = [=, values = array.view()](size_t row) {
    out.null_byte(row) = nullfirst ? 1 : 0;
    encode(values[row], out.value(row));
  };
  if (!array.validity()) {
    for (size_t row = 0, rows = array.size(); row < rows; ++row) store(row);
    return;
  }
  array.validity()->for_each_one(store);
  array.validity()->for_each_zero([=](size_t row) {
    out.null_byte(row) = nullfirst ? 0 : 1;
    // All NULLs need the same value bytes, or leftover memory would order them before the next
    // sort key is looked at.
    std::memset(out.value(row).data(), 0, out.value_size);
  });
}

/// Every type of a fixed width, and text without a collation.
void radix_sorting_store_primitive(const SortKey& key, const Column& column, Regions out) {
  column.visit([&](const auto& array) {
    store_values(array, key.nullfirst, out, [](auto value, auto to) { RadixEncoder::encode(value, to); });
  });
}

void radix_sorting_store_numeric(const SortKey& key, const Column& column, Regions out) {
  store_values(
      column.as_array<column::BinaryArray>(), key.nullfirst, out,
      [](std::string_view bytes, auto to) { RadixEncoder::encode(Decimal::from_stored(bytes), to); });
}

void radix_sorting_store_binary(const SortKey& key, const Column& column, Regions out) {
  if (!key.collation) return radix_sorting_store_primitive(key, column, out);
  store_values(column.as_array<column::BinaryArray>(), key.nullfirst, out,
               [&](std::string_view text, auto to) { key.collation->write_sort_prefix(text, to); });
}

/// A word at a time. What a word takes in from behind the region is put back as it was.
void invert_values(Regions regions, size_t rows) {
  for (size_t done = 0; done < regions.value_size; done += 8) {
    // With 12 value bytes, the second pass has 4 left and masks the low 32 bits, which are the
    // first four bytes in memory.
    const uint64_t mask = column::low_bits(8 * (regions.value_size - done));
    for (size_t row = 0; row < rows; ++row) {
      char* bytes = &regions.value(row)[done];
      uint64_t word;
      // The last word may reach up to seven bytes past the value, so the buffer needs that much
      // room behind its last row.
      std::memcpy(&word, bytes, sizeof word);
      word ^= mask;
      std::memcpy(bytes, &word, sizeof word);
    }
  }
}

}  // namespace

Result<Keys> build_radix_sorting_data(const SortLayout& layout, const DataBlock& block) {
  TRY(layout.check(block));
  const size_t rows = block.num_rows();
  if (rows == 0) return Keys();
  auto keys = column::MutableBuffer<char>::uninitialized(rows * layout.entry_size);
  for (const SortKey& key : layout.keys) {
    const Regions regions{keys.data() + key.offset, layout.entry_size, key.value_size};
    const Column& column = block.columns[key.column];
    // Decimals lie in a binary array too, so the key's type has to tell them from text.
    switch (key.type) {
      case ColumnType::DECIMAL: radix_sorting_store_numeric(key, column, regions); break;
      case ColumnType::BINARY: radix_sorting_store_binary(key, column, regions); break;
      default: radix_sorting_store_primitive(key, column, regions);
    }
    // The null byte is left out, so `nullfirst` means the same in both directions.
    if (key.descending) invert_values(regions, rows);
  }
  return Keys(std::move(keys));
}

}  // namespace engine::plan::sort
