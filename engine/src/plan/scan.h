#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/src/async/spawn.h"
#include "engine/src/column/mutable_column.h"
#include "engine/src/plan/utils/projector.h"
#include "engine/src/plan_node.h"

/// All that the engine knows of its node's tables: two kinds of cursor, and the hooks through which the
/// embedding program opens them. Then what the scan nodes share.
///
/// A cursor has one owner at a time, who may change threads between operations. Destroying it releases its
/// locks and its snapshot. With a `snapshot_donor` of 0 it reads a snapshot of its own, and otherwise that of
/// the host connection with this id. An opener that has to wait gives up once the session is cancelled.
namespace engine::plan {

/// The columns that reads produce, by name and as these types.
using ReadFields = std::vector<std::pair<std::string, ColumnType>>;

/// Where the readers of a scan send their items. It filters and projects each block on the thread that has
/// just read it, which has it in its cache; nor could the node's one thread do that for many readers. Each
/// copy keeps the stream open.
class ScanSender {
 public:
  /// Sends blocks as they are.
  ScanSender(Sender<TaskOutput> sender) : sender_(std::move(sender)) {}

  auto send(TaskOutput item) const { return sender_.send(project(std::move(item))); }
  bool blocking_send(TaskOutput item) const { return sender_.blocking_send(project(std::move(item))); }
  bool is_closed() const { return sender_.is_closed(); }

 private:
  friend class ScanStream;
  struct Projection;

  /// A failure takes the place of its block.
  TaskOutput project(TaskOutput item) const;

  Sender<TaskOutput> sender_;
  std::shared_ptr<Projection> projection_;
};

namespace indexscan {

inline constexpr size_t MAX_KEY_PARTS = 16;

/// Values for an index's first columns, at most `MAX_KEY_PARTS`; nothing is NULL. The cursor copies them.
using KeyValues = std::span<const std::optional<Value>>;

/// How an index holds its columns. Bit i stands for column i.
struct KeyShape {
  /// It holds only a prefix of these. A range then has all rows that share a bound's prefix.
  uint32_t prefix_cols = 0;
  /// These run from the greatest value to the least, with NULL last.
  uint32_t descending_cols = 0;
};

/// A cursor on one index. It starts unbounded, and positions itself at the first read after its bounds
/// change.
class IndexCursor {
 public:
  virtual ~IndexCursor() = default;

  /// The number of columns that the index was declared on.
  virtual uint64_t idx_user_col_num() const = 0;
  /// Their names, perhaps followed by others that the storage appends.
  virtual std::vector<std::string> idx_col_namess() const = 0;
  virtual KeyShape idx_key_shape() const { return {}; }

  /// Forgets both bounds and the position.
  virtual void reset_position() = 0;
  /// The start and the end of the range in the index's own order, each set at most once after a reset. With
  /// `closed`, rows that begin with `keys` belong to it.
  virtual void move_to(KeyValues keys, bool closed) = 0;
  virtual void set_end_quals(KeyValues keys, bool closed) = 0;

  /// Call it before reading. After a failure the cursor is only fit to be destroyed.
  virtual Result<void> set_output_cols(const ReadFields& cols) = 0;

  /// Appends up to `max_rows` further rows, in index order, to one builder for each output column. Only 0
  /// means that the range is exhausted. It runs on the calling thread.
  virtual Result<uint64_t> read_block(std::span<MutableColumn> columns, uint64_t max_rows) = 0;

  /// Sends every row of the range, in no particular order, with up to `parallelism` readers (0 is 1). A
  /// failure is sent too, and ends the stream; so does a receiver that has gone. When this completes, the
  /// readers have finished and every copy of `sender` is released.
  virtual Async<void> read_stream(uint64_t parallelism, ScanSender sender) = 0;
};

/// With `index_only` the cursor can deliver only the index's own columns.
using IndexCursorOpen = Async<Result<std::unique_ptr<IndexCursor>>> (*)(std::shared_ptr<Session> session,
                                                                        std::string schema, std::string table,
                                                                        std::string index, bool index_only,
                                                                        uint32_t snapshot_donor);
/// Set once, before any plan runs.
inline IndexCursorOpen INDEX_CURSOR_OPEN = nullptr;

}  // namespace indexscan

namespace seqscan {

/// A cursor on a whole table. Its operations are those of `IndexCursor`, and every read starts afresh.
class SeqScanCursor {
 public:
  virtual ~SeqScanCursor() = default;

  virtual Result<void> set_output_cols(const ReadFields& cols) = 0;
  virtual Async<void> read_stream(uint64_t parallelism, ScanSender sender) = 0;
};

using SeqScanCursorOpen = Async<Result<std::unique_ptr<SeqScanCursor>>> (*)(std::shared_ptr<Session> session,
                                                                            std::string schema,
                                                                            std::string table,
                                                                            uint32_t snapshot_donor);
/// Set once, before any plan runs.
inline SeqScanCursorOpen SEQSCAN_CURSOR_OPEN = nullptr;

}  // namespace seqscan

/// The blocks that may wait between a scan's readers and its node.
inline constexpr size_t SCAN_CHANNEL_SIZE = 10;

/// Sends a projected block on, unless it has no row.
Async<Result<void>> send_result(PlanExecuteContext& ctx, DataBlock block);

/// The node's end of a `read_stream`. Destroying it closes the stream.
class ScanStream {
 public:
  static std::pair<ScanSender, ScanStream> open(Projector projector);

  /// Sends on the blocks that have kept a row, in their order. Fails as `InputReader` does, and raises a
  /// panic of the projector as the node's own.
  Async<Result<void>> forward(PlanExecuteContext& ctx);

 private:
  ScanStream(Receiver<TaskOutput> items, std::shared_ptr<ScanSender::Projection> projection)
      : items_(std::move(items)), projection_(std::move(projection)) {}

  Receiver<TaskOutput> items_;
  std::shared_ptr<ScanSender::Projection> projection_;
};

/// Takes the cursor back from the spawned task that read the stream. Its panic becomes an `InternalErr`.
template <class Cursor>
Async<Result<Cursor>> join_reader(async::JoinHandle<Cursor> reader) {
  Result<Cursor> cursor = co_await reader.join();
  if (!cursor) co_return fail("{}", cursor.error());
  co_return cursor;
}

}  // namespace engine::plan
