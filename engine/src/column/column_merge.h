#pragma once

#include <span>
#include <vector>

#include "engine/src/column/datablock.h"

namespace engine::column {

/// Accumulates a column: `push` the rows wanted from a batch, then `flush` them from it.
struct ColumnMergeCache {
  std::vector<SourceRow> indexes;
  Column column;

  explicit ColumnMergeCache(Column column) : column(std::move(column)) {}

  void push(uint32_t source, RowId row) { indexes.push_back({source, row}); }
  void flush(std::span<const Column* const> sources);
  /// Hands the rows over and starts again. Rows pushed and not flushed are a panic.
  Column take();
};

/// The same for all columns of a block.
struct DataBlockMergeCache {
  std::vector<SourceRow> indexes;
  DataBlock block;

  explicit DataBlockMergeCache(DataBlock block) : block(std::move(block)) {}

  void push(uint32_t source, RowId row) { indexes.push_back({source, row}); }
  void flush(std::span<const DataBlock> sources);
  void flush(const DataBlock& source) { flush({&source, 1}); }
  /// Hands the flushed rows over and starts again.
  DataBlock take();
};

}  // namespace engine::column
