#include "engine/src/column/bitmap.h"

#include <algorithm>

#include "engine/src/panic_location.h"

namespace engine::column {
namespace {

template <class Operation>
Bitmap combine(const Bitmap& a, const Bitmap& b, Operation operation) {
  if (a.size() != b.size()) panic("bitmaps of {} and {} bits cannot be combined", a.size(), b.size());
  return Bitmap::from_words(a.size(), [&](size_t i) { return operation(a.word(i), b.word(i)); });
}

}  // namespace

Bitmap Bitmap::filled(size_t size, bool value) {
  return from_words(size, [value](size_t) { return value ? ~uint64_t{0} : 0; });
}

size_t Bitmap::count_ones() const {
  size_t ones = 0;
  for (size_t i = 0; i < word_count(); ++i) ones += std::popcount(word(i));
  return ones;
}

bool Bitmap::all() const {
  for (size_t i = 0; i < word_count(); ++i) {
    if (word(i) != low_bits(size_ - 64 * i)) return false;
  }
  return true;
}

bool Bitmap::none() const {
  for (size_t i = 0; i < word_count(); ++i) {
    if (word(i) != 0) return false;
  }
  return true;
}

Bitmap Bitmap::slice(size_t offset, size_t size) const {
  const size_t first = offset_ + offset;
  Bitmap window(words_.slice(first / 64, words_for(first % 64 + size)), size);
  window.offset_ = first % 64;
  return window;
}

bool Bitmap::operator==(const Bitmap& other) const {
  if (size_ != other.size_) return false;
  for (size_t i = 0; i < word_count(); ++i) {
    if (word(i) != other.word(i)) return false;
  }
  return true;
}

Bitmap operator&(const Bitmap& a, const Bitmap& b) {
  return combine(a, b, [](uint64_t x, uint64_t y) { return x & y; });
}

Bitmap operator|(const Bitmap& a, const Bitmap& b) {
  return combine(a, b, [](uint64_t x, uint64_t y) { return x | y; });
}

Bitmap and_not(const Bitmap& a, const Bitmap& b) {
  return combine(a, b, [](uint64_t x, uint64_t y) { return x & ~y; });
}

Bitmap operator~(const Bitmap& bits) {
  return Bitmap::from_words(bits.size(), [&](size_t i) { return ~bits.word(i); });
}

Validity both_valid(const Validity& a, const Validity& b) {
  if (a && b) return *a & *b;
  return a ? a : b;
}

MutableBitmap::MutableBitmap(Bitmap bits) {
  if (bits.offset_ != 0) {
    append(bits);
    return;
  }
  size_ = bits.size_;
  words_ = std::move(bits.words_).into_mutable();
  words_.set_size(words_for(size_));
  if (size_ % 64 != 0) words_.back() &= low_bits(size_ % 64);
}

void MutableBitmap::append_word(uint64_t bits, size_t count) {
  const size_t used = size_ % 64;
  if (used == 0) {
    words_.push(bits);
  } else {
    words_.back() |= bits << used;
    if (used + count > 64) words_.push(bits >> (64 - used));
  }
  size_ += count;
}

void MutableBitmap::append(size_t count, bool value) {
  reserve(count);
  for (size_t done = 0; done < count; done += 64) {
    append_word(value ? low_bits(count - done) : 0, std::min<size_t>(64, count - done));
  }
}

void MutableBitmap::append(const Bitmap& bits) {
  reserve(bits.size());
  for (size_t i = 0; i < bits.word_count(); ++i) {
    append_word(bits.word(i), std::min<size_t>(64, bits.size() - 64 * i));
  }
}

ValidityBuilder::ValidityBuilder(Validity validity) {
  if (validity && !validity->all()) bits_ = MutableBitmap(*std::move(validity));
}

void ValidityBuilder::mark_null(size_t row, size_t count) {
  if (count == 0) return;
  bits_.append(row - bits_.size(), true);
  bits_.append(count, false);
}

void ValidityBuilder::mark(size_t row, const Bitmap& validity) {
  if (validity.all()) return;
  bits_.append(row - bits_.size(), true);
  bits_.append(validity);
}

Validity ValidityBuilder::finish(size_t rows) {
  if (bits_.size() == 0) return std::nullopt;
  bits_.append(rows - bits_.size(), true);
  return bits_.finish();
}

}  // namespace engine::column
