#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/src/column/mutable_column.h"
#include "engine/src/column/row_keys.h"
#include "engine/src/task.h"

/// What operators that send rows to one of several places by their keys have in common.
namespace engine::plan {

using CollationNames = std::vector<std::optional<std::string>>;
using Collations = std::vector<std::optional<Collation>>;

/// An unknown name counts as no collation.
Collations find_collations(const CollationNames& names);

/// A column for each expression, as long as the block.
Result<Columns> evaluate_keys(const Exprs& keys, const DataBlock& block, const TaskParams& params);

/// Hashes rows so that equal keys get equal hashes. It chains over the keys, each hashed with the result so
/// far as its seed, and a NULL resets the chain to 0. One worker owns it.
class ShuffleHasher {
 public:
  /// No key is a panic. Keys beyond the end of `collations` have none.
  ShuffleHasher(Exprs keys, const CollationNames& collations, uint64_t seed);

  /// A hash a row, valid until the next call. The caller may overwrite them.
  Result<std::span<uint64_t>> hash(const DataBlock& block, const TaskParams& params);

 private:
  Exprs keys_;
  std::vector<column::RowKeys> encoders_;
  uint64_t seed_;
};

/// Stages rows for several destinations, each in the order of their arrival. It has one owner.
class RowScatter {
 public:
  /// At least one column.
  RowScatter(std::span<const ColumnType> layout, size_t destinations);

  size_t destinations() const { return staged_.size(); }
  size_t rows(size_t destination) const { return staged_[destination].front().len(); }

  /// Stages row i for `targets[i]`, or drops it if that is `destinations()`; none may be higher. Surplus
  /// columns are ignored, and a missing one is a panic.
  void add(const Columns& columns, std::span<const uint64_t> targets);
  /// Stages all rows for one destination.
  void add_all(const Columns& columns, size_t destination);

  /// Hands over the rows of one destination.
  Columns take(size_t destination);

 private:
  void check_width(const Columns& columns) const;

  std::vector<MutableColumns> staged_;
  std::vector<RowId> cursors_;
  column::MutableBuffer<RowId> rows_by_target_;
};

}  // namespace engine::plan
