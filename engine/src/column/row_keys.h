#pragma once

#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/src/collation.h"
#include "engine/src/column/column.h"

namespace engine::column {

/// The bytes that stand for a row in a hash table: always a whole number of 8-byte words, at any alignment.
using RowKey = std::string_view;

inline uint64_t key_word(RowKey key, size_t index) {
  uint64_t word;
  std::memcpy(&word, key.data() + 8 * index, 8);
  return word;
}

inline bool keys_equal(RowKey a, RowKey b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size() / 8; ++i) {
    if (key_word(a, i) != key_word(b, i)) return false;
  }
  return true;
}

/// All 64 bits are well mixed, and the hashes under two seeds are unrelated.
inline uint64_t hash_key(RowKey key, uint64_t seed) {
  auto fold = [](uint64_t a, uint64_t b) {
    const auto product = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
  };
  uint64_t hash = fold(seed ^ 0x243f6a8885a308d3, 0xd6e8feb86659fd93);
  for (size_t i = 0; i < key.size() / 8; ++i) hash = fold(hash ^ key_word(key, i), 0x9e3779b97f4a7c15);
  return fold(hash, 0xd6e8feb86659fd93);
}

/// The keys of a block's rows, for joins, groups, DISTINCT and shuffles. Two rows have the same key exactly
/// when their values are equal: 0.0 and -0.0, all NaNs, 1.5 however it is spelt, texts under their collation.
/// Keys of encoders with the same kinds, collations and `Nulls` are comparable. They never leave the process.
///
/// One worker owns an encoder and reuses it, and its buffers, for block after block:
///
///     keys.encode(key_columns);
///     std::span<const uint64_t> hashes = keys.hash(seed);
///     for (size_t row = 0; row < keys.size(); ++row) table.find(hashes[row], keys[row]);
///
/// A key is the fixed-width parts, packed, then a NULL bit a part, then each variable-length part behind its
/// length, then zeros up to a whole word.
class RowKeys {
 public:
  enum class Nulls : uint8_t {
    /// NULL equals NULL and nothing else, as in groups.
    Marked,
    /// The key of a row with a NULL part means nothing, and the caller sets such rows aside by `validity()`:
    /// a join, or a single group column whose NULL group is kept apart. One INT8 is then one word.
    Unmarked,
  };

  /// At least one type. Parts beyond the end of `collations` have none.
  RowKeys(std::span<const ColumnType> types, std::span<const std::optional<Collation>> collations,
          Nulls nulls);

  /// Replaces the keys by those of these columns: one of each part's kind, all of one length, or it panics.
  void encode(std::span<const Column> parts);

  /// The bytes of every key if all parts are fixed-width, else 0. It is known before the first block.
  size_t stride() const { return stride_; }

  size_t size() const { return size_; }
  /// Valid until the next `encode` or `load`.
  RowKey operator[](size_t row) const {
    if (stride_ != 0) return {data() + row * stride_, stride_};
    return {data() + offsets_[row], static_cast<size_t>(offsets_[row + 1] - offsets_[row])};
  }
  /// All keys, back to back.
  const char* data() const { return bytes_.data(); }
  /// A row's bit is clear if any of its parts is NULL. Absent if no row has such a part.
  const Validity& validity() const { return validity_; }

  /// `hash_key` of each row, valid until the next call. The caller may overwrite them.
  std::span<uint64_t> hash(uint64_t seed);

  /// A copy of the keys as a BINARY column, to gather or spill. `Unmarked` keys with a NULL part are NULL.
  Column to_column() const;
  /// Replaces the keys by rows that came from `to_column` of a comparable encoder. `validity()` is then
  /// that of the column.
  void load(const Column& keys);

 private:
  struct Part {
    ColumnType type;
    std::optional<Collation> collation;
    size_t position;  // Of a fixed-width part in the key.
  };

  void lay_out_fixed();
  void lay_out_variable(std::span<const Column> parts);
  template <class Start>
  void write_fixed_parts(std::span<const Column> parts, Start start);

  std::vector<Part> parts_;
  Nulls nulls_;
  size_t flags_position_ = 0;
  size_t head_size_ = 0;  // The fixed-width parts and the NULL bits.
  size_t stride_ = 0;

  size_t size_ = 0;
  MutableBuffer<char> bytes_;
  MutableBuffer<size_t> offsets_;
  Validity validity_;
  MutableBuffer<uint64_t> hashes_;
};

}  // namespace engine::column
