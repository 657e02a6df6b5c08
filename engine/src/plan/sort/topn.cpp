#include "engine/src/plan/sort/topn.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <span>

#include "engine/src/async/spawn.h"
#include "engine/src/log.h"
#include "engine/src/plan/sort/radix_keys.h"
#include "engine/src/plan/sort/sort.h"

namespace engine::plan::sort {
namespace {

constexpr std::string_view TOPN_LOG_TARGET = "engine::plan::sort::topn";

constexpr size_t MAX_PENDING_ROWS = size_t{UINT32_MAX} + 1;

/// What a sort of waiting rows needs for each, beside the row: its number where it passes the threshold,
/// where it is dealt to a piece, and twice while a piece is sorted, with a word of its key.
constexpr size_t WAITING_ROW_BYTES = 48;

/// The most room that the first batch makes, so that a small input of a large limit makes little room.
constexpr size_t FIRST_BATCH_BYTES = size_t{256} << 20;

/// Before there are candidates, twice the limit, as many as candidates and a batch may be together, so that
/// an input of less than that is sorted once.
size_t first_batch_rows(const SortLayout& layout) {
  const size_t fitting = FIRST_BATCH_BYTES / std::max<size_t>(layout.estimated_row_bytes(), 1);
  const size_t twice = layout.limit > MAX_PENDING_ROWS / 2 ? MAX_PENDING_ROWS : 2 * layout.limit;
  return std::clamp(fitting, BATCH_ROWS, std::max(BATCH_ROWS, twice));
}

/// A sort of fewer rows stays in one piece.
constexpr size_t PIECE_ROWS = 1 << 16;
/// So that a row's piece fits a byte.
constexpr size_t MOST_PIECES = 256;

/// Splitters that cut the rows into about `pieces` stretches of the sort order, by their first key word:
/// rows that share a word share a piece. They are taken from evenly spaced rows.
std::vector<uint64_t> splitters(const SortLayout& layout, const Keys& keys, std::span<const RowId> rows,
                                size_t pieces) {
  constexpr size_t SAMPLES_PER_PIECE = 16;
  const size_t size = std::min<size_t>(layout.groups.front().size, sizeof(uint64_t));
  std::vector<uint64_t> samples(pieces * SAMPLES_PER_PIECE);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = key_word(layout.key_at(keys, rows[i * rows.size() / samples.size()]), size);
  std::ranges::sort(samples);
  std::vector<uint64_t> cuts;
  for (size_t piece = 1; piece < pieces; ++piece) cuts.push_back(samples[piece * SAMPLES_PER_PIECE]);
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

/// Helpers of `spread_on_pool`. However the frame is left, those that started have ended before the locals
/// that they borrow go.
class Helpers {
 public:
  Helpers() = default;
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;
  Helpers(Helpers&&) = delete;
  Helpers& operator=(Helpers&&) = delete;

  ~Helpers() { join(); }

  /// Waits for every helper that started; all that they wrote is then seen by the caller.
  void join() {
    for (const async::JoinHandle<void>& helper : started_) {
      if (const Result<void> joined = helper.blocking_wait(); !joined)
        LOG_WARN(TOPN_LOG_TARGET, "a sort thread did not start: {}", joined.error());
    }
    started_.clear();
  }

  void start(size_t count, const std::function<void()>& claim) {
    try {
      started_.reserve(count);
      for (size_t helper = 0; helper < count; ++helper)
        started_.push_back(async::spawn(async::blocking(claim)));
    } catch (...) {
      // Those that started, and the caller, do the share of the rest.
      LOG_WARN(TOPN_LOG_TARGET, "a sort thread did not start: {}", decorate_error(std::current_exception()));
    }
  }

 private:
  std::vector<async::JoinHandle<void>> started_;
};

}  // namespace

void serially(size_t tasks, const std::function<void(size_t)>& task) {
  for (size_t i = 0; i < tasks; ++i) task(i);
}

Spread spread_on_pool(size_t threads) {
  return [threads](size_t tasks, const std::function<void(size_t)>& task) {
    std::atomic<size_t> next = 0;
    std::mutex mutex;
    std::exception_ptr failure;
    const auto claim = [&] {
      for (size_t claimed = next++; claimed < tasks; claimed = next++) {
        try {
          task(claimed);
        } catch (...) {
          const std::scoped_lock lock(mutex);
          if (!failure) failure = std::current_exception();
        }
      }
    };
    // Declared after all that the helpers borrow, so that it is gone first.
    Helpers helpers;
    helpers.start(std::max<size_t>(std::min(threads, tasks), 1) - 1, claim);
    claim();
    // A helper may still be in its last call, and may yet fail.
    helpers.join();
    if (failure) std::rethrow_exception(failure);
  };
}

std::optional<DataBlock> TopNIterator::next() {
  if (next_ == chunks_.size()) return std::nullopt;
  Chunk& chunk = chunks_[next_];
  const size_t rows = std::min(chunk.size(), BATCH_ROWS);
  DataBlock block = chunk.block->block.slice(chunk.start, rows);
  chunk.start += rows;
  if (chunk.empty()) chunks_[next_++].block.reset();
  return block;
}

TopNSort::TopNSort(const SortLayout& layout, Spread spread, size_t pieces)
    : layout_(layout),
      threshold_(layout),
      spread_(std::move(spread)),
      pieces_(std::max<size_t>(pieces, 1)),
      pending_columns_(column::make_builders(*layout.schema)),
      batch_rows_(first_batch_rows(layout)) {}

Result<bool> TopNSort::add(const DataBlock& block) {
  if (block.num_rows() == 0 || layout_.limit == 0) return false;
  const Keys keys = TRY(build_radix_sorting_data(layout_, block));
  const std::vector<RowId> rows = threshold_.passing(keys, block.num_rows());
  if (rows.empty()) return false;
  // A caller that has passed over `add`'s answer, or a block larger than any before, gets this serial flush,
  // on its own thread: the pending rows must stay within a `RowId`, and within their room.
  if (pending_rows_ + rows.size() > std::min(pending_room_, MAX_PENDING_ROWS)) flush(serially);
  if (pending_rows_ == 0) reserve_pending(rows.size());
  if (rows.size() == block.num_rows()) {
    for (size_t i = 0; i < pending_columns_.size(); ++i)
      pending_columns_[i].extend_column_range(block.columns[i], 0, rows.size());
    pending_keys_.append(keys.data(), keys.size());
  } else {
    for (size_t i = 0; i < pending_columns_.size(); ++i)
      pending_columns_[i].extend_indexed_column(block.columns[i], rows);
    gather_keys(layout_, keys, rows, pending_keys_);
  }
  pending_rows_ += rows.size();
  return pending_rows_ >= batch_rows_;
}

/// Room for a batch and one block more, made at once, so that no growth copies the rows and holds them twice
/// for a while. The bytes of variable-length values still grow as they come.
void TopNSort::reserve_pending(size_t block_rows) {
  pending_room_ = batch_rows_ + std::max(BATCH_ROWS, block_rows);
  for (column::MutableColumn& column : pending_columns_) column.reserve(pending_room_);
  pending_keys_.reserve(pending_room_ * layout_.entry_size);
}

size_t TopNSort::peak_bytes(size_t limit, size_t row_bytes) {
  if (limit == 0) return 0;
  const unsigned __int128 rows = std::max(BATCH_ROWS, limit);
  const unsigned __int128 peak = 3 * rows * row_bytes + (2 * rows + BATCH_ROWS) * WAITING_ROW_BYTES;
  return peak > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(peak);
}

size_t TopNSort::pieces_for(size_t rows) const { return std::min({pieces_, rows / PIECE_ROWS, MOST_PIECES}); }

TopNIterator TopNSort::finalize() {
  flush(serially);
  return TopNIterator(std::move(chunks_));
}

void TopNSort::flush(const Spread& spread) {
  if (pending_rows_ == 0) return;
  std::vector<Chunk> sorted;
  {
    // The pending rows go before the merge, which has the candidates, their sorted copy and its output.
    const DataBlock block{layout_.schema, column::finish_columns(pending_columns_)};
    const Keys keys = std::move(pending_keys_);
    sorted = sort_pieces(block, keys, threshold_.passing(keys, std::exchange(pending_rows_, 0)), spread);
  }
  merge(std::move(sorted));
  // A merge copies the candidates, so in the end a batch waits for as many new rows.
  batch_rows_ = std::min({8 * batch_rows_, std::max(BATCH_ROWS, layout_.limit), MAX_PENDING_ROWS});
  if (candidate_rows_ == layout_.limit && !chunks_.empty())
    threshold_.lower_to(chunks_.back().block->keys, chunks_.back().end - 1);
}

/// The first `limit` of `rows`, in order.
std::vector<Chunk> TopNSort::sort_pieces(const DataBlock& block, const Keys& keys, std::vector<RowId> rows,
                                         const Spread& spread) const {
  const size_t pieces = pieces_for(rows.size());
  std::vector<std::vector<RowId>> split;
  if (pieces < 2) {
    split.push_back(std::move(rows));
  } else {
    // Each stretch of `rows` tells the piece of each of its rows, then deals them out, in order.
    const std::vector<uint64_t> cuts = splitters(layout_, keys, rows, pieces);
    const size_t size = std::min<size_t>(layout_.groups.front().size, sizeof(uint64_t));
    const size_t stretches = pieces;
    const auto stretch = [&](size_t index) {
      return std::pair{index * rows.size() / stretches, (index + 1) * rows.size() / stretches};
    };
    split.resize(cuts.size() + 1);
    std::vector<uint8_t> piece_of(rows.size());
    std::vector<std::vector<size_t>> places(stretches, std::vector<size_t>(split.size()));
    spread(stretches, [&](size_t index) {
      const auto [begin, end] = stretch(index);
      for (size_t i = begin; i < end; ++i) {
        const uint64_t word = key_word(layout_.key_at(keys, rows[i]), size);
        piece_of[i] = std::ranges::upper_bound(cuts, word) - cuts.begin();
        ++places[index][piece_of[i]];
      }
    });
    for (size_t piece = 0; piece < split.size(); ++piece) {
      size_t total = 0;
      for (std::vector<size_t>& place : places) total += std::exchange(place[piece], total);
      split[piece].resize(total);
    }
    spread(stretches, [&](size_t index) {
      const auto [begin, end] = stretch(index);
      std::vector<size_t>& place = places[index];
      for (size_t i = begin; i < end; ++i) split[piece_of[i]][place[piece_of[i]]++] = rows[i];
    });
  }

  // Each piece follows all rows of the pieces before it, so its share of the limit is known.
  std::vector<size_t> wanted(split.size());
  size_t before = 0;
  for (size_t piece = 0; piece < split.size(); ++piece) {
    wanted[piece] = layout_.limit - std::min(before, layout_.limit);
    before += split[piece].size();
  }
  std::vector<std::optional<SortedBlock>> sorted(split.size());
  const auto sort_piece = [&](size_t piece) {
    if (wanted[piece] == 0) return;
    sort_common(layout_, block, keys, split[piece], wanted[piece]);
    sorted[piece] = reorder_data(layout_, block, keys, split[piece]);
  };
  if (split.size() == 1) {
    sort_piece(0);
  } else {
    spread(split.size(), sort_piece);
  }
  std::vector<Chunk> chunks;
  for (std::optional<SortedBlock>& piece : sorted) {
    if (piece && piece->block.num_rows() > 0) chunks.push_back(Chunk::whole(*std::move(piece)));
  }
  return chunks;
}

void TopNSort::merge(std::vector<Chunk> newer) {
  std::vector<Chunk> older = std::exchange(chunks_, {});
  candidate_rows_ = 0;
  const auto wanted = [&] { return layout_.limit - candidate_rows_; };
  const auto keep = [&](Chunk chunk) {
    chunk.end = chunk.start + std::min(chunk.size(), wanted());
    candidate_rows_ += chunk.size();
    if (!chunk.empty()) chunks_.push_back(std::move(chunk));
  };

  MergeBatch batch(layout_);
  const auto keep_batch = [&] {
    if (batch.rows() > 0) keep(Chunk::whole(batch.finish()));
  };
  auto old = older.begin();
  auto now = newer.begin();
  while (old != older.end() && now != newer.end() && wanted() > 0) {
    const size_t capacity = std::min(BATCH_ROWS, wanted());
    batch.merge_data(*old, *now, capacity);
    if (batch.rows() == capacity) keep_batch();
    if (old->empty()) (old++)->block.reset();
    if (now->empty()) (now++)->block.reset();
  }

  // What is left of one side needs no copy where it is a whole block. A part is copied, since it would hold
  // on to the whole.
  const auto keep_rest = [&](std::vector<Chunk>::iterator chunk, std::vector<Chunk>::iterator end) {
    for (; chunk != end && wanted() > batch.rows(); ++chunk) {
      chunk->end = chunk->start + std::min(chunk->size(), wanted() - batch.rows());
      if (chunk->start == 0 && chunk->end == chunk->block->block.num_rows()) {
        keep_batch();
        keep(std::move(*chunk));
        continue;
      }
      while (!chunk->empty()) {
        const size_t capacity = std::min(BATCH_ROWS, wanted());
        batch.flush_data(*chunk, capacity);
        if (batch.rows() == capacity) keep_batch();
      }
      chunk->block.reset();
    }
  };
  keep_rest(old, older.end());
  keep_rest(now, newer.end());
  keep_batch();
}

}  // namespace engine::plan::sort
