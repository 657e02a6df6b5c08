#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/src/collation.h"
#include "engine/src/column/datablock.h"
#include "engine/src/scalar/scalar_node.h"

/// What a plan says of a sort, the checked form in which it runs, and the order of two rows.
namespace engine::plan::sort {

enum class SortDirection : uint8_t { SortbyDesc, SortbyAsc };
constexpr auto describe(wire::Of<SortDirection>) { return wire::enumeration("SortbyDesc", "SortbyAsc"); }

/// One key of a sort.
struct SortItem {
  size_t col_idx = 0;
  ColumnType col_type = ColumnType::BOOL;
  SortDirection direction = SortDirection::SortbyAsc;
  /// In either direction.
  bool nullfirst = false;
  /// For BINARY. Without one, or with an unknown one, bytes are compared.
  std::optional<std::string> collation;
  /// False if the key's bytes hold only the start of a DECIMAL or BINARY value.
  bool constant_size = true;
  /// Its bytes in a row's radix key, the null byte included.
  size_t prefix_size = 0;

  static constexpr auto record =
      wire::record("SortItem", field("col_idx", &SortItem::col_idx), field("col_type", &SortItem::col_type),
                   field("direction", &SortItem::direction), field("nullfirst", &SortItem::nullfirst),
                   field("collation", &SortItem::collation), field("constant_size", &SortItem::constant_size),
                   field("prefix_size", &SortItem::prefix_size));
};

struct Sort {
  /// Computes the rows to sort from those of the input.
  std::optional<Exprs> adjusted_input;
  /// The most significant first.
  std::vector<SortItem> sort_columns;
  /// Only its emptiness matters: then radix keys alone decide, and no value is compared.
  std::vector<size_t> variant_columns;
  /// At least the sum of the `prefix_size`s.
  size_t entry_size = 0;
  /// Ignored: the row bound of an execution is its limit.
  size_t limit = 0;

  static constexpr auto record = wire::record(
      "Sort", field("adjusted_input", &Sort::adjusted_input), field("sort_columns", &Sort::sort_columns),
      field("variant_columns", &Sort::variant_columns), field("entry_size", &Sort::entry_size),
      field("limit", &Sort::limit));
};

inline constexpr size_t NO_LIMIT = SIZE_MAX;

/// The radix keys of some rows, back to back. They never leave the process.
using Keys = column::Buffer<char>;

/// Rows in order, with their keys.
struct SortedBlock {
  Keys keys;
  DataBlock block;
};

/// The first `size` bytes at `key`, at most eight, as a number that orders as they do. It reads all eight,
/// which the slack behind `Keys` allows.
inline uint64_t key_word(const char* key, size_t size) {
  uint64_t word;
  std::memcpy(&word, key, sizeof word);
  return std::byteswap(size >= sizeof word ? word : word & column::low_bits(8 * size));
}

/// `memcmp` for bytes of `Keys`.
inline int compare_key_bytes(const char* left, const char* right, size_t size) {
  for (size_t done = 0; done < size; done += 8) {
    const uint64_t a = key_word(left + done, size - done);
    const uint64_t b = key_word(right + done, size - done);
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

/// A `SortItem` with its place in the radix key: a null byte at `offset`, then `value_size` bytes.
struct SortKey {
  size_t column = 0;
  ColumnType type = ColumnType::BOOL;
  bool descending = false;
  bool nullfirst = false;
  std::optional<Collation> collation;
  size_t offset = 0;
  size_t value_size = 0;

  /// Orders two DECIMAL or BINARY values whose key bytes tie, so that both or neither are NULL.
  int compare_values(const DataBlock& left, size_t left_row, const DataBlock& right, size_t right_row) const;
};

/// Neighbouring keys whose bytes are compared as one.
struct KeyGroup {
  size_t offset = 0;
  size_t size = 0;
  /// The group's last key, if its values must settle equal bytes before the next group has a say.
  std::optional<SortKey> tie_break;
};

/// A `Sort`, checked and worked out for one execution. Any number of threads may read it.
struct SortLayout {
  static constexpr size_t MAX_ENTRY_SIZE = 1 << 16;

  BlockMeta schema;
  std::vector<SortKey> keys;
  /// At least one.
  std::vector<KeyGroup> groups;
  /// The bytes of one row's radix key, which need not be the plan's figure.
  size_t entry_size = 0;
  /// The leading rows wanted, or `NO_LIMIT`.
  size_t limit = NO_LIMIT;

  /// Fails if the keys do not fit their types, the `entry_size` or rows of `row_types`.
  static Result<SortLayout> compile(const Sort& sort, std::vector<ColumnType> row_types, size_t limit);

  /// Fails unless the block has the columns of `schema`, all of one length.
  Result<void> check(const DataBlock& block) const;

  const char* key_at(const Keys& of, size_t row) const { return of.data() + row * entry_size; }

  /// The bytes of a row and its key, as a sort plans its memory: a DECIMAL value counts as 16, a BINARY
  /// value as 64.
  size_t estimated_row_bytes() const;

  /// Negative, zero or positive as the left row sorts before, with or after the right one.
  int compare_tuple(const SortedBlock& left, const SortedBlock& right, size_t left_row,
                    size_t right_row) const;
};

}  // namespace engine::plan::sort
