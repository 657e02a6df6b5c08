#pragma once

#include <memory>

#include "engine/src/column/mutable_column.h"
#include "engine/src/plan/sort/layout.h"

namespace engine::plan::sort {

/// The rows of a block that a merge writes.
inline constexpr size_t BATCH_ROWS = 4096;

/// The rows of a sorted block from `start` up to `end`.
struct Chunk {
  std::shared_ptr<const SortedBlock> block;
  size_t start = 0;
  size_t end = 0;

  static Chunk whole(SortedBlock sorted);

  size_t size() const { return end - start; }
  bool empty() const { return start == end; }
};

/// The one merge kernel: it builds sorted blocks from rows that it takes off the front of chunks.
class MergeBatch {
 public:
  explicit MergeBatch(const SortLayout& layout);

  size_t rows() const { return rows_; }

  /// Interleaves rows until a chunk is empty or the batch holds `capacity`. On a tie the right goes first.
  void merge_data(Chunk& left, Chunk& right, size_t capacity);
  /// Copies rows until the chunk is empty or the batch holds `capacity`.
  void flush_data(Chunk& chunk, size_t capacity);

  /// Hands the rows over and starts again.
  SortedBlock finish();

 private:
  size_t choose_rows(Chunk& left, Chunk& right, size_t room);

  const SortLayout& layout_;
  column::MutableBuffer<char> keys_;
  MutableColumns columns_;
  size_t rows_ = 0;
  column::MutableBuffer<column::SourceRow> chosen_;
};

}  // namespace engine::plan::sort
