#pragma once

#include <optional>
#include <vector>

#include "engine/src/plan/sort/merge_batch.h"
#include "engine/src/plan/sort/threshold.h"

namespace engine::plan::sort {

/// Hands out the result of a `TopNSort` in order, as blocks none of which is empty, and lets go of each.
class TopNIterator {
 public:
  explicit TopNIterator(std::vector<Chunk> chunks) : chunks_(std::move(chunks)) {}

  std::optional<DataBlock> next();

 private:
  std::vector<Chunk> chunks_;
  size_t next_ = 0;
};

/// Keeps the first `layout.limit` rows of all that it is given, in memory. Once it has that many, the last
/// of them turns most new rows away unsorted, and the rest wait until they are worth a sort and a merge.
/// It has one owner, and borrows the layout.
class TopNSort {
 public:
  explicit TopNSort(const SortLayout& layout);

  Result<void> add(const DataBlock& block);
  /// Once, after the last `add`.
  TopNIterator finalize();

 private:
  void flush_pending();
  void sort_topn(const DataBlock& block, const Keys& keys, std::vector<RowId> rows);
  void merge(Chunk newer);

  const SortLayout& layout_;
  /// The best rows so far, in order.
  std::vector<Chunk> chunks_;
  size_t candidate_rows_ = 0;
  Threshold threshold_;

  MutableColumns pending_columns_;
  column::MutableBuffer<char> pending_keys_;
  size_t pending_rows_ = 0;
};

}  // namespace engine::plan::sort
