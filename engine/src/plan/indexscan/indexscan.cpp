/*
 * Runs an index scan: takes a cursor, turns the scan keys into ranges, reads their rows, filters
 * and projects them, and sends the blocks on. Rows are read either in the node's own task or in a
 * spawned one that feeds a stream; a batched nested loop hands the cursor to `join_batch` instead.
 * The cursor is moved out of the node's reusable state at the start and put back only after
 * success, so a failed run destroys it and the next one opens another.
 */
#include "engine/src/plan/indexscan/indexscan.h"

#include "engine/src/plan/indexscan/batch_lookup.h"
#include "engine/src/plan/indexscan/scan_ranges.h"
#include "engine/src/session.h"

namespace engine::plan::indexscan {
namespace {

struct IndexScanReusableState final : PlanResuableState {
  std::unique_ptr<IndexCursor> cursor;
};

// Owns all that it uses, since the node may return early while this still runs. It gives the
// cursor back even when it stops before the last range.
Async<std::unique_ptr<IndexCursor>> stream_ranges(std::unique_ptr<IndexCursor> cursor, ScanRanges ranges,
                                                  uint64_t parallelism, std::shared_ptr<Session> session,
                                                  ScanSender sender) {
  while (const std::optional<OneScanRange> range = ranges.next()) {
    if (sender.is_closed()) break;
    // The node looks at the flag only when an item arrives, and empty ranges send none.
    if (session->is_canceled()) {
      // Ending quietly would look like a scan that had read every range.
      co_await sender.send(cancelled().error());
      break;
    }
    set_scan_range(*cursor, *range);
    co_await cursor->read_stream(parallelism, sender);
  }
  co_return cursor;
}

}  // namespace

Async<Result<IndexScan::OwnedCursor>> IndexScan::open_cursor(PlanExecuteContext& ctx) const {
  // Moving the cursor out leaves null in the state. A kept cursor has already passed the checks
  // below.
  if (OwnedCursor& kept = ctx.state.get_or_emplace<IndexScanReusableState>().cursor)
    co_return std::move(kept);

  if (INDEX_CURSOR_OPEN == nullptr) panic("INDEX_CURSOR_OPEN is not set");
  OwnedCursor cursor = CO_TRY(co_await INDEX_CURSOR_OPEN(ctx.session, index.schema, index.table, index.name,
                                                         index_only, snapshot_donor));
  std::vector<std::string> key_columns = cursor->idx_col_namess();
  // Storage may list further key columns behind the declared ones: of (a, b, id) with 2 declared,
  // (a, b) is compared with the plan.
  if (const uint64_t declared = cursor->idx_user_col_num(); declared < key_columns.size())
    key_columns.resize(declared);
  if (key_columns != index.columns)
    co_return fail("{}' s definetion is inconsistent with storage", wire::debug(index));
  CO_TRY(cursor->set_output_cols(read_fields));
  // `eval_ranges` relies on this, as it takes first arguments and types without testing that they
  // exist.
  if (scankeys) CO_TRY(scankeys->check(key_columns.size()));
  co_return cursor;
}

void IndexScan::close_cursor(PlanExecuteContext& ctx, OwnedCursor cursor) {
  // The state exists because `open_cursor` has emplaced it, so that call must come first.
  ctx.state.get<IndexScanReusableState>()->cursor = std::move(cursor);
}

Result<void> IndexScan::eval_ranges(const ScalarExecState& state, ScanRanges& ranges) const {
  if (scankeys) return scankeys->eval_scan_ranges(state, ranges);
  // Ranges just reset are unbounded, so without keys the whole index is read.
  ranges.reset();
  return {};
}

std::vector<ColumnType> IndexScan::read_types() const {
  std::vector<ColumnType> types;
  types.reserve(read_fields.size());
  for (const auto& [name, type] : read_fields) types.push_back(type);
  return types;
}

Async<Result<void>> IndexScan::execute(PlanExecuteContext& ctx) const {
  OwnedCursor cursor = CO_TRY(co_await open_cursor(ctx));
  ScanRanges ranges(cursor->idx_key_shape());
  CO_TRY(eval_ranges(ctx.params.exec_state(SlotDummy{}), ranges));
  if (parallelism == 0) {
    CO_TRY(co_await scan_serially(ctx, *cursor, ranges));
  } else {
    cursor = CO_TRY(co_await scan_in_parallel(ctx, std::move(cursor), std::move(ranges)));
  }
  close_cursor(ctx, std::move(cursor));
  co_return {};
}

Async<Result<void>> IndexScan::scan_serially(PlanExecuteContext& ctx, IndexCursor& cursor,
                                             ScanRanges& ranges) const {
  const Projector projector(quals, targetlist, ctx.params);
  MutableColumns builders = column::make_builders(read_types());
  RangeReader reader(ctx, cursor, ranges);
  while (true) {
    // Short ranges share a block, so that an IN-list is not filtered and sent a row at a time.
    uint64_t rows = 0;
    while (rows < READ_ROWS) {
      // Asks only for what the block still lacks: if READ_ROWS were 100, a first read of 30 rows
      // would be followed by a request for 70. Zero means that no range has rows left.
      const uint64_t more = CO_TRY(reader.read(builders, READ_ROWS - rows));
      if (more == 0) break;
      rows += more;
    }
    if (rows == 0) co_return {};
    CO_TRY(ctx.check_cancelled());
    DataBlock block = CO_TRY(projector.apply(DataBlock::from_columns(column::finish_columns(builders))));
    CO_TRY(co_await send_result(ctx, std::move(block)));
  }
}

Async<Result<IndexScan::OwnedCursor>> IndexScan::scan_in_parallel(PlanExecuteContext& ctx, OwnedCursor cursor,
                                                                  ScanRanges ranges) const {
  auto [sender, stream] = ScanStream::open(Projector(quals, targetlist, ctx.params));
  auto reader = async::spawn(
      stream_ranges(std::move(cursor), std::move(ranges), parallelism, ctx.session, std::move(sender)));
  // An early return leaves the reader to find the stream closed, and to destroy the cursor.
  CO_TRY(co_await stream.forward(ctx));
  // The reader is joined only once the stream has been forwarded, to get the cursor back for
  // reuse.
  co_return co_await join_reader(std::move(reader));
}

// `batch` is held by value here because the lookup keeps references into it across suspensions.
// Ranges are evaluated there for each outer row.
Async<Result<void>> IndexScan::execute_batch(NLJoinBatch batch, PlanExecuteContext& ctx) const {
  OwnedCursor cursor = CO_TRY(co_await open_cursor(ctx));
  CO_TRY(co_await join_batch(*this, *cursor, batch, ctx));
  close_cursor(ctx, std::move(cursor));
  co_return {};
}

}  // namespace engine::plan::indexscan
