#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "engine/src/plan/sort/merge_batch.h"
#include "engine/src/plan/sort/threshold.h"

namespace engine::plan::sort {

/// Hands out the result of a `TopNSort` in order, as slices of at most `BATCH_ROWS` rows none of which is
/// empty, and lets go of each block once it is handed out.
class TopNIterator {
 public:
  explicit TopNIterator(std::vector<Chunk> chunks) : chunks_(std::move(chunks)) {}

  std::optional<DataBlock> next();

 private:
  std::vector<Chunk> chunks_;
  size_t next_ = 0;
};

/// Runs `task` for 0 up to `tasks`, perhaps on several threads at once, and returns once every call has.
/// A panic in a call is raised again, after all have ended.
using Spread = std::function<void(size_t tasks, const std::function<void(size_t)>& task)>;
/// On the calling thread, in order.
void serially(size_t tasks, const std::function<void(size_t)>& task);
/// On up to `threads` threads of the blocking pool, the caller's among them, which must not be a worker. A
/// helper that cannot start, even after shutdown, leaves its share to the others; every one that started has
/// ended before this returns, however it returns.
Spread spread_on_pool(size_t threads);

/// Keeps the first `layout.limit` rows of all that it is given, in memory. Once it has that many, the last
/// of them turns most new rows away unsorted. The rows that pass wait in a batch until it is worth a sort and
/// a merge with the candidates: as many as the larger of the limit and `BATCH_ROWS`, so that a merge copies
/// each candidate once for at least as many new rows, and before there are candidates, twice that. A first
/// batch of more than 256 MiB waits for 256 MiB of rows, and each batch after it for eight times as many as
/// the one before, up to the limit's, so that a small input makes little room.
///
/// A flush holds more for a while: the candidates, the waiting rows and their sorted copy of at most the
/// limit, then, once the waiting rows are let go, the candidates, that copy and the merge's output. So at
/// most three times the larger of the limit and `BATCH_ROWS` rows with their keys are held at once, with a
/// few words for each waiting row and room for one block more: `peak_bytes`. Candidates hold only their own
/// rows, and the waiting rows have their room made once a batch. A flush does not look for a stop, so a stop
/// waits for at most one.
///
/// A sort of many rows is cut by key into up to `pieces`, which `spread` sorts at once. It has one owner,
/// and borrows the layout.
class TopNSort {
 public:
  explicit TopNSort(const SortLayout& layout, Spread spread = serially, size_t pieces = 1);

  /// The most bytes that one holds for a limit, if a row with its key takes `row_bytes`, and its input
  /// comes in blocks of at most `BATCH_ROWS` rows. Each larger block adds its rows. A limit of 0 holds
  /// nothing.
  static size_t peak_bytes(size_t limit, size_t row_bytes);

  /// True once `flush` is due.
  Result<bool> add(const DataBlock& block);
  /// Sorts the rows that wait, and merges them into the candidates. It runs for a while, and on `spread`
  /// only if `spreads`.
  void flush() { flush(spread_); }
  bool spreads() const { return pieces_for(pending_rows_) > 1; }
  /// Once, after the last `add` and best after a `flush`: it sorts what still waits on this thread alone.
  TopNIterator finalize();

 private:
  void reserve_pending(size_t block_rows);
  size_t pieces_for(size_t rows) const;
  void flush(const Spread& spread);
  std::vector<Chunk> sort_pieces(const DataBlock& block, const Keys& keys, std::vector<RowId> rows,
                                 const Spread& spread) const;
  /// Of the candidates and `newer`, which is in order, keeps the first `limit`. Ties go to `newer`.
  void merge(std::vector<Chunk> newer);

  const SortLayout& layout_;
  /// The best rows so far, in order.
  std::vector<Chunk> chunks_;
  size_t candidate_rows_ = 0;
  Threshold threshold_;

  Spread spread_;
  size_t pieces_;

  MutableColumns pending_columns_;
  column::MutableBuffer<char> pending_keys_;
  size_t pending_rows_ = 0;
  size_t pending_room_ = 0;
  /// The rows that wait before a flush is due.
  size_t batch_rows_;
};

}  // namespace engine::plan::sort
