/*
 * Runs a parallel scan of the shim and passes its batches on as data blocks through a channel. The
 * scan runs on the blocking pool, and the callback turns each batch into one block, slice by
 * slice, and sends it through the sender of its reader thread. The callback's result steers the
 * scan: true stops it, false lets it go on. Failures travel through the same channel as the
 * blocks.
 */
#include "mysql-plugin/src/parallel_load.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "engine/src/async/scheduler.h"
#include "mysql-plugin/src/fill_column.h"

namespace quillet_sn {

using namespace engine;

namespace {

constexpr size_t MAX_BLOCK_ROWS = 4096;
static_assert(cshim::BATCH_SIZE <= MAX_BLOCK_ROWS, "a batch makes one block");

/// So many row images stay in the nearest cache while each of their columns is read.
constexpr unsigned SLICE_ROWS = 256;

/// Makes room for `rows` in all. Those there already tell how many bytes that may take.
void reserve_for(MutableColumn& builder, size_t rows) {
  const size_t more = rows - builder.len();
  if (builder.atttype() != ColumnType::BINARY) return builder.reserve(more);
  constexpr size_t MOST_BYTES = 1 << 20;
  auto& strings = builder.as_builder<column::BinaryBuilder>();
  // If the first 256 rows took 2560 bytes and 744 are to come, 7440 bytes are expected and 8370
  // reserved, an eighth more. The division needs at least one row in the builder, which the call
  // after the first slice ensures.
  const size_t expected = strings.byte_size() * more / strings.size();
  strings.reserve(more, std::min(expected + expected / 8, MOST_BYTES));
}

DataBlock block_of_batch(uintptr_t ctx, unsigned rows, const OutputColumns& output) {
  Scope scope;
  MutableColumns builders;
  builders.reserve(output.size());
  for (const OutputColumn& column : output) builders.emplace_back(column.type);

  // A batch of 600 rows is read as slices of 256, 256 and 88, each slice for every column before
  // the next begins.
  for (unsigned first = 0; first < rows; first += SLICE_ROWS) {
    const unsigned count = std::min(SLICE_ROWS, rows - first);
    for (size_t i = 0; i < output.size(); ++i) {
      fill_column(builders[i], scope,
                  {.ctx = ctx, .field_idx = output[i].field_idx, .first = first, .count = count});
      if (first == 0) reserve_for(builders[i], rows);
    }
  }
  return DataBlock::from_columns(finish_columns(builders));
}

}  // namespace

std::vector<uint32_t> read_set_of(const OutputColumns& output) {
  std::vector<uint32_t> fields(output.size());
  std::ranges::transform(output, fields.begin(), &OutputColumn::field_idx);
  return fields;
}

bool parallel_load_cb(uintptr_t ctx, size_t thread, void* argument) noexcept {
  const auto* context = static_cast<const ParallelLoadCbContext*>(argument);
  if (context == nullptr || thread >= context->senders.size()) return true;
  try {
    const auto rows = static_cast<unsigned>(cshim::pread_n_tuples(ctx));
    // An empty batch sends nothing and lets the scan go on.
    return rows > 0 && !context->senders[thread].blocking_send(block_of_batch(ctx, rows, context->output));
  } catch (...) {
    try {
      context->senders.front().blocking_send(Error(Error::Panic{downcast_err(std::current_exception())}));
    } catch (...) {  // NOLINT(bugprone-empty-catch): the failed read is reported in any case.
    }
    return true;
  }
}

Async<void> load_in_parallel(CursorHandle cursor, AdvanceParallel advance, OutputColumns output,
                             uint64_t parallelism, plan::ScanSender sender) {
  std::optional<std::string> failure;
  try {
    // A parallelism of 0 still gets one thread.
    const size_t threads = std::clamp<uint64_t>(parallelism, 1, cshim::MAX_THREADS);
    // The context lives in the coroutine's frame, so the pointer given to the reader threads holds
    // while the scan is awaited.
    ParallelLoadCbContext context{.senders = std::vector(threads, sender), .output = std::move(output)};
    if (!co_await async::blocking(
            [&] { return advance(cursor.get(), threads, parallel_load_cb, &context); })) {
      failure = "Got error while do parallel index scan";
    }
  } catch (...) {
    failure = downcast_err(std::current_exception());
  }
  // C++ does not allow co_await inside a catch handler, so the failure is kept and sent here.
  if (failure) co_await sender.send(Error(Error::Panic{*std::move(failure)}));
}

}  // namespace quillet_sn
