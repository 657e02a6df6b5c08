#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/src/column/column.h"

namespace engine::column {

/// The types of a block's columns. Blocks of one shape may share the list.
using BlockMeta = std::shared_ptr<const std::vector<ColumnType>>;

BlockMeta make_meta(std::vector<ColumnType> types);

/// The batch that operators pass on: columns of one length, and their types. It is a plain value whose copies
/// share the columns' buffers. Whoever builds or changes one keeps the lengths equal and `meta` in step.
struct DataBlock {
  BlockMeta meta = no_columns();
  Columns columns;

  static DataBlock from_columns(Columns columns);
  /// The columns of `first`, then those of `second`.
  static DataBlock from_join(DataBlock first, DataBlock second);
  static DataBlock new_empty(BlockMeta meta);

  /// A block without columns has no rows.
  size_t num_rows() const { return columns.empty() ? 0 : columns.front().len(); }
  /// A position past the last column is a panic.
  const Column& column(size_t index) const;

  DataBlock slice(size_t offset, size_t length) const;
  DataBlock permute(std::span<const RowId> rows) const;

  /// Keeps, in order, the rows where `filter` is true and not NULL.
  void shrink(const Column& filter);
  /// For callers that do not need the order, though they get it too.
  void shrink_unordered(const Column& filter) { shrink(filter); }

  size_t estimate_mem_size() const;

  /// The bytes that `generic_write` writes.
  size_t encoded_size() const;
  /// Writes the binary form (see column_io.h) and returns its size.
  Result<size_t> generic_write(ByteSink& sink) const;
  /// Replaces the rows by those of a written block of the same types. False, and no change, if the source
  /// had already ended; any other end is an error, after which the block is to be discarded.
  Result<bool> generic_read(ByteSource& source);
  /// Reads a block of any types. Nothing, and nothing read, if the source holds less than a column count.
  static Result<std::optional<DataBlock>> from_reader(ByteSource& source);
  /// The same for a block from elsewhere, which may hold an empty DECIMAL that is not NULL only in the
  /// columns that `empty_decimals` marks: those of a first phase's partial sums. The others read any empty
  /// DECIMAL, as in what this executor wrote itself.
  static Result<std::optional<DataBlock>> from_reader(ByteSource& source,
                                                      const std::vector<bool>& empty_decimals);

  std::string debug() const;

 private:
  static BlockMeta no_columns();
};

/// A block that carries only the columns that somebody will read, each in its usual position.
struct SparseDataBlock {
  std::vector<std::optional<Column>> columns;
  /// The rows of every present column; kept apart because all may be absent.
  size_t tuples = 0;

  /// A position past the last entry is a panic.
  const std::optional<Column>& column(size_t index) const;

  /// Keeps, in order, the rows where `filter` is true and not NULL.
  void shrink(const Column& filter);
  /// An absent column is a panic.
  DataBlock into_datablock() &&;

  std::string debug() const;
};

/// The first way in which a block's columns depart from the types that its reader expects, in order: their
/// count, or else the first column of another type.
struct LayoutFault {
  /// The block's count of columns, and the layout's. They differ in a fault of count.
  size_t columns = 0;
  size_t expected_columns = 0;
  /// Otherwise the column of another type, from 1, with its type and the layout's.
  size_t column = 0;
  ColumnType type = ColumnType::BOOL;
  ColumnType expected_type = ColumnType::BOOL;

  bool of_count() const { return columns != expected_columns; }
};

/// The one check of a block that comes from elsewhere, a peer or a file, before anything reads it: nothing if
/// `columns` have the types of `layout`. The reader words a fault, for only it knows whose block it is and
/// what the layout stands for. The values need no look here, since the binary readers refuse those that a
/// type does not allow (see column_io.h).
std::optional<LayoutFault> layout_fault(std::span<const Column> columns, std::span<const ColumnType> layout);

/// A column of NULLs for each type, as long as `reference`.
Columns null_columns(std::span<const ColumnType> types, const DataBlock& reference);

}  // namespace engine::column

namespace engine {
using column::BlockMeta;
using column::DataBlock;
using column::SparseDataBlock;
}  // namespace engine
