/*
 * Interleaves two chunks of sorted rows into one output block. A first pass compares keys, copies
 * the winners' keys and notes which side and row each came from; a second pass then builds the
 * output column by column from those notes. When one side has run dry, rows are copied in bulk
 * instead. The row count is shared by both ways of filling and bounds them by the same capacity
 * until the batch is finished.
 */
#include "engine/src/plan/sort/merge_batch.h"

#include <algorithm>

namespace engine::plan::sort {
namespace {

/// The first bytes of a key, as a number.
using KeyHead = unsigned __int128;

KeyHead key_head(const char* key, size_t size) {
  return KeyHead{key_word(key, size)} << 64 | key_word(key + 8, size - std::min<size_t>(size, 8));
}

}  // namespace

Chunk Chunk::whole(SortedBlock sorted) {
  // Counted before the block is moved away below.
  const size_t rows = sorted.block.num_rows();
  return {.block = std::make_shared<const SortedBlock>(std::move(sorted)), .end = rows};
}

MergeBatch::MergeBatch(const SortLayout& layout)
    : layout_(layout), columns_(column::make_builders(*layout.schema)) {}

/// Takes up to `room` rows: their keys go to `keys_`, their places to `chosen_`. Which side comes next cannot
/// be predicted, so nothing branches on it.
size_t MergeBatch::choose_rows(Chunk& left, Chunk& right, size_t room) {
  const size_t stride = layout_.entry_size;
  const KeyGroup& group = layout_.groups.front();
  // A first group without a tie-break is the only group, so if it also fits into 16 bytes, equal
  // heads are a true tie.
  const bool head_decides = !group.tie_break && group.size <= sizeof(KeyHead);
  static constexpr char ONES[] = "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff";
  // Keeps the bytes of the first group, since those behind it must not decide ahead of its
  // tie-break: for a size of 3, the top three bytes survive.
  const KeyHead mask = key_head(ONES, group.size);

  column::SourceRow* chosen = chosen_.reserve(room);
  char* out = keys_.reserve(room * stride);
  const char* left_key = layout_.key_at(left.block->keys, left.start);
  const char* right_key = layout_.key_at(right.block->keys, right.start);
  size_t left_row = left.start;
  size_t right_row = right.start;
  size_t count = 0;
  // For this many steps neither side nor the room can run out, so the inner loop needs no bounds
  // checks. With room 10 and 3 and 8 rows, it runs 3 steps, then measures again.
  while (const size_t safe = std::min({room - count, left.end - left_row, right.end - right_row})) {
    for (const size_t stop = count + safe; count < stop; ++count, out += stride) {
      const KeyHead a = key_head(left_key, sizeof(KeyHead)) & mask;
      const KeyHead b = key_head(right_key, sizeof(KeyHead)) & mask;
      bool from_left = a < b;
      if (!head_decides && a == b)
        from_left = layout_.compare_tuple(*left.block, *right.block, left_row, right_row) < 0;

      // All ones if the left row wins and zero otherwise, so the masks below pick a row and
      // advance one key pointer without a branch.
      const size_t if_left = -size_t{from_left};
      chosen[count] = {from_left, static_cast<RowId>((left_row & if_left) | (right_row & ~if_left))};
      column::copy_with_slack(out, __builtin_unpredictable(from_left) ? left_key : right_key, stride);
      left_key += stride & if_left;
      right_key += stride & ~if_left;
      left_row += from_left;
      right_row += !from_left;
    }
  }
  left.start = left_row;
  right.start = right_row;
  // The keys were written behind the container's back, so its size is set from where writing
  // stopped, rows of earlier calls included.
  keys_.set_size(out - keys_.data());
  return count;
}

void MergeBatch::merge_data(Chunk& left, Chunk& right, size_t capacity) {
  const size_t room = capacity - rows_;
  const size_t count = choose_rows(left, right, room);
  for (size_t i = 0; i < columns_.size(); ++i) {
    // Indexed by from_left, so the right column must come first.
    const Column* const sources[] = {&right.block->block.columns[i], &left.block->block.columns[i]};
    columns_[i].reserve(room);
    columns_[i].extend_merged({chosen_.data(), count}, sources);
  }
  rows_ += count;
}

void MergeBatch::flush_data(Chunk& chunk, size_t capacity) {
  const size_t count = std::min(chunk.size(), capacity - rows_);
  keys_.append(layout_.key_at(chunk.block->keys, chunk.start), count * layout_.entry_size);
  for (size_t i = 0; i < columns_.size(); ++i)
    columns_[i].extend_column_range(chunk.block->block.columns[i], chunk.start, count);
  chunk.start += count;
  rows_ += count;
}

SortedBlock MergeBatch::finish() {
  rows_ = 0;
  return {std::move(keys_), {layout_.schema, column::finish_columns(columns_)}};
}

}  // namespace engine::plan::sort
