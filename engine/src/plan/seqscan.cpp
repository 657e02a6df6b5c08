/*
 * Reads a table through a cursor that passes from the task's state to a spawned reader and back.
 * `execute` forwards the stream to its end before it joins the reader and stores the cursor again.
 * If a step fails, the state keeps no cursor, and the next execution opens another.
 */
#include "engine/src/plan/seqscan.h"

namespace engine::plan::seqscan {
namespace {

using OwnedCursor = std::unique_ptr<SeqScanCursor>;

struct SeqScanReusableState final : PlanResuableState {
  OwnedCursor cursor;
};

Async<OwnedCursor> read_table(OwnedCursor cursor, uint64_t parallelism, ScanSender sender) {
  co_await cursor->read_stream(parallelism, std::move(sender));
  co_return cursor;
}

}  // namespace

Async<Result<OwnedCursor>> SeqScan::open_cursor(PlanExecuteContext& ctx) const {
  // Moving the cursor out leaves null in the state. A kept cursor already has its output columns,
  // so they are set only on a new one.
  if (OwnedCursor& kept = ctx.state.get_or_emplace<SeqScanReusableState>().cursor) co_return std::move(kept);

  if (SEQSCAN_CURSOR_OPEN == nullptr) panic("SEQSCAN_CURSOR_OPEN is not set");
  OwnedCursor cursor = CO_TRY(co_await SEQSCAN_CURSOR_OPEN(ctx.session, schema, table, snapshot_donor));
  CO_TRY(cursor->set_output_cols(read_fields));
  co_return cursor;
}

Async<Result<void>> SeqScan::execute(PlanExecuteContext& ctx) const {
  OwnedCursor cursor = CO_TRY(co_await open_cursor(ctx));
  auto [sender, stream] = ScanStream::open(Projector(quals, targetlist, ctx.params));
  auto reader = async::spawn(read_table(std::move(cursor), parallelism, std::move(sender)));

  // An early return leaves the reader to find the stream closed, and to destroy the cursor.
  CO_TRY(co_await stream.forward(ctx));
  cursor = CO_TRY(co_await join_reader(std::move(reader)));
  ctx.state.get<SeqScanReusableState>()->cursor = std::move(cursor);
  co_return {};
}

}  // namespace engine::plan::seqscan
