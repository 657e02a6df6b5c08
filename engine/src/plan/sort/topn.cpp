#include "engine/src/plan/sort/topn.h"

#include <algorithm>

#include "engine/src/plan/sort/radix_keys.h"
#include "engine/src/plan/sort/sort.h"

namespace engine::plan::sort {

std::optional<DataBlock> TopNIterator::next() {
  if (next_ == chunks_.size()) return std::nullopt;
  const Chunk chunk = std::move(chunks_[next_++]);
  return chunk.block->block.slice(chunk.start, chunk.size());
}

TopNSort::TopNSort(const SortLayout& layout)
    : layout_(layout), threshold_(layout), pending_columns_(column::make_builders(*layout.schema)) {}

Result<void> TopNSort::add(const DataBlock& block) {
  if (block.num_rows() == 0 || layout_.limit == 0) return {};
  const Keys keys = TRY(build_radix_sorting_data(layout_, block));
  std::vector<RowId> rows = threshold_.passing(keys, block.num_rows());
  if (candidate_rows_ < layout_.limit) {
    sort_topn(block, keys, std::move(rows));
    return {};
  }
  for (size_t i = 0; i < pending_columns_.size(); ++i)
    pending_columns_[i].extend_indexed_column(block.columns[i], rows);
  gather_keys(layout_, keys, rows, pending_keys_);
  pending_rows_ += rows.size();
  if (pending_rows_ >= std::max(BATCH_ROWS, layout_.limit)) flush_pending();
  return {};
}

TopNIterator TopNSort::finalize() {
  if (pending_rows_ > 0) flush_pending();
  return TopNIterator(std::move(chunks_));
}

void TopNSort::flush_pending() {
  if (pending_rows_ > UINT32_MAX) panic("cannot sort {} rows as one block", pending_rows_);
  const DataBlock block{layout_.schema, column::finish_columns(pending_columns_)};
  const Keys keys = std::move(pending_keys_);
  sort_topn(block, keys, threshold_.passing(keys, std::exchange(pending_rows_, 0)));
}

/// Makes candidates of the best of `rows`.
void TopNSort::sort_topn(const DataBlock& block, const Keys& keys, std::vector<RowId> rows) {
  sort_common(layout_, block, keys, rows, layout_.limit);
  merge(Chunk::whole(reorder_data(layout_, block, keys, rows)));
  if (candidate_rows_ == layout_.limit)
    threshold_.lower_to(chunks_.back().block->keys, chunks_.back().end - 1);
}

void TopNSort::merge(Chunk newer) {
  std::vector<Chunk> older = std::exchange(chunks_, {});
  candidate_rows_ = 0;
  const auto wanted = [&] { return layout_.limit - candidate_rows_; };
  const auto keep = [&](Chunk chunk) {
    chunk.end = chunk.start + std::min(chunk.size(), wanted());
    candidate_rows_ += chunk.size();
    if (!chunk.empty()) chunks_.push_back(std::move(chunk));
  };

  MergeBatch batch(layout_);
  for (Chunk& chunk : older) {
    while (!chunk.empty() && !newer.empty() && wanted() > 0) {
      const size_t capacity = std::min(BATCH_ROWS, wanted());
      batch.merge_data(chunk, newer, capacity);
      if (batch.rows() == capacity) keep(Chunk::whole(batch.finish()));
    }
    if (chunk.empty()) chunk.block.reset();
  }
  keep(Chunk::whole(batch.finish()));

  // What is left of either side needs no copy.
  for (Chunk& chunk : older) keep(std::move(chunk));
  keep(std::move(newer));
}

}  // namespace engine::plan::sort
