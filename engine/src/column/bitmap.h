#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "engine/src/column/buffer.h"

namespace engine::column {

static_assert(std::endian::native == std::endian::little);

constexpr size_t words_for(size_t bits) { return (bits + 63) / 64; }
constexpr size_t bytes_for(size_t bits) { return (bits + 7) / 8; }
/// A word whose lowest `count` bits are set; all of them from 64 on.
constexpr uint64_t low_bits(size_t count) { return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1; }

/// Packs `bit(0)` to `bit(count - 1)`, at most 64, into a word. They pass through bytes so that a simple
/// `bit` is vectorised.
template <class Bit>
[[gnu::always_inline]] inline uint64_t pack_word(size_t count, Bit&& bit) {
  using Bytes = signed char __attribute__((ext_vector_type(64)));
  using Bits = bool __attribute__((ext_vector_type(64)));
  signed char flags[64] = {};
  for (size_t i = 0; i < count; ++i) flags[i] = bit(i) ? -1 : 0;
  Bytes bytes;
  std::memcpy(&bytes, flags, sizeof flags);
  return __builtin_bit_cast(uint64_t, __builtin_convertvector(bytes < 0, Bits));
}

/// An immutable run of bits, least significant first, that may begin at any bit of its shared storage.
/// Everything here counts from that first bit, so no caller sees the offset.
class Bitmap {
 public:
  Bitmap() = default;
  /// The first `size` bits of `words`, which has at least `words_for(size)` elements.
  Bitmap(Buffer<uint64_t> words, size_t size) : words_(std::move(words)), size_(size) {}

  static Bitmap filled(size_t size, bool value);

  /// Word i is `word(i)`: `Bitmap::from_words(n, [&](size_t i) { return a.word(i) & ~b.word(i); })`.
  template <class Word>
  [[gnu::always_inline]] static Bitmap from_words(size_t size, Word&& word) {
    auto words = MutableBuffer<uint64_t>::uninitialized(words_for(size));
    uint64_t* out = words.data();
    for (size_t i = 0; i < words_for(size); ++i) out[i] = word(i);
    return {std::move(words), size};
  }

  /// Bit i is `bit(i)`, which is called once for each i, in order.
  template <class Bit>
  [[gnu::always_inline]] static Bitmap from_bits(size_t size, Bit&& bit) {
    auto words = MutableBuffer<uint64_t>::uninitialized(words_for(size));
    uint64_t* out = words.data();
    for (size_t base = 0; base < size; base += 64) {
      *out++ = pack_word(size - base < 64 ? size - base : 64, [&](size_t i) { return bit(base + i); });
    }
    return {std::move(words), size};
  }

  size_t size() const { return size_; }
  size_t word_count() const { return words_for(size_); }

  bool operator[](size_t i) const { return (words_[(offset_ + i) / 64] >> ((offset_ + i) % 64)) & 1; }

  /// Bits 64i to 64i + 63, for i below `word_count()`. Those past the end are 0.
  uint64_t word(size_t i) const {
    const uint64_t bits = (words_[i] >> offset_) | (words_[i + 1] << 1 << (63 - offset_));
    return bits & low_bits(size_ - 64 * i);
  }

  size_t count_ones() const;
  size_t count_zeros() const { return size_ - count_ones(); }
  bool all() const;
  bool none() const;

  /// Calls `visit(i)` for each set bit, in order.
  template <class Visit>
  void for_each_one(Visit&& visit) const {
    for (size_t w = 0; w < word_count(); ++w) visit_word(word(w), 64 * w, visit);
  }
  /// Calls `visit(i)` for each clear bit, in order.
  template <class Visit>
  void for_each_zero(Visit&& visit) const {
    for (size_t w = 0; w < word_count(); ++w) visit_word(~word(w) & low_bits(size_ - 64 * w), 64 * w, visit);
  }

  /// Shares the storage. The caller keeps the window inside this one.
  Bitmap slice(size_t offset, size_t size) const;

  bool operator==(const Bitmap& other) const;

 private:
  friend class MutableBitmap;

  template <class Visit>
  static void visit_word(uint64_t bits, size_t base, Visit& visit) {
    for (; bits != 0; bits &= bits - 1) visit(base + std::countr_zero(bits));
  }

  Buffer<uint64_t> words_;
  size_t offset_ = 0;  // Below 64.
  size_t size_ = 0;
};

/// Operands of different sizes are a panic.
Bitmap operator&(const Bitmap& a, const Bitmap& b);
Bitmap operator|(const Bitmap& a, const Bitmap& b);
Bitmap and_not(const Bitmap& a, const Bitmap& b);
Bitmap operator~(const Bitmap& bits);

/// Which rows hold a value: a clear bit is NULL, and without a bitmap no row is.
using Validity = std::optional<Bitmap>;

/// The rows that are valid in both. It shares a bitmap where only one side has one.
Validity both_valid(const Validity& a, const Validity& b);

/// A growable run of bits with one owner.
class MutableBitmap {
 public:
  MutableBitmap() = default;
  MutableBitmap(size_t size, bool value) { append(size, value); }
  /// The same bits, from bit 0: taken over if nobody else holds them, else copied.
  explicit MutableBitmap(Bitmap bits);
  MutableBitmap(MutableBitmap&& other) noexcept
      : words_(std::move(other.words_)), size_(std::exchange(other.size_, 0)) {}
  MutableBitmap& operator=(MutableBitmap&& other) noexcept {
    words_ = std::move(other.words_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  size_t size() const { return size_; }
  bool operator[](size_t i) const { return (words_[i / 64] >> (i % 64)) & 1; }
  void set(size_t i, bool value) {
    words_[i / 64] = (words_[i / 64] & ~(uint64_t{1} << (i % 64))) | (uint64_t{value} << (i % 64));
  }

  void reserve(size_t more) { words_.reserve(words_for(more)); }
  void push(bool value) {
    if (size_ % 64 == 0) words_.push(0);
    words_.back() |= uint64_t{value} << (size_ % 64);
    ++size_;
  }
  void append(size_t count, bool value);
  void append(const Bitmap& bits);

  /// Hands the bits over and leaves this empty.
  Bitmap finish() { return {std::move(words_), std::exchange(size_, 0)}; }

 private:
  void append_word(uint64_t bits, size_t count);

  MutableBuffer<uint64_t> words_;  // The bits past `size_` are 0.
  size_t size_ = 0;
};

/// The validity of a growing array. It hears of NULL rows only, so appending a value costs it nothing.
class ValidityBuilder {
 public:
  ValidityBuilder() = default;
  explicit ValidityBuilder(Validity validity);

  /// Marks `count` rows from `row` on, which lies behind every row marked before.
  void mark_null(size_t row, size_t count = 1);
  /// Takes the validity of the rows from `row` on, which lies behind every row marked before.
  void mark(size_t row, const Bitmap& validity);

  /// The validity of `rows` rows, absent if none is NULL. Leaves this empty.
  Validity finish(size_t rows);

 private:
  MutableBitmap bits_;  // Rows behind its end are valid.
};

}  // namespace engine::column
