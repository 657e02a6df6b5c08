#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/src/async/async.h"
#include "engine/src/plan/scan.h"
#include "mysql-plugin/src/utils.h"

/// A parallel read of the shim as a stream of blocks.
namespace quillet_sn {

/// A column that reads produce.
struct OutputColumn {
  uint32_t field_idx;
  engine::ColumnType type;
};
using OutputColumns = std::vector<OutputColumn>;

std::vector<uint32_t> read_set_of(const OutputColumns& output);

struct ParallelLoadCbContext {
  /// One for each reader thread.
  std::vector<engine::plan::ScanSender> senders;
  OutputColumns output;
};

/// A `Parallel_load_func` over a `ParallelLoadCbContext`. It sends the batch as a block, and so holds its
/// reader back while the channel is full. A closed channel stops the read, and so does a panic, which is sent
/// first.
bool parallel_load_cb(uintptr_t ctx, size_t thread, void* argument) noexcept;

using AdvanceParallel = bool (*)(uintptr_t cursor, size_t nthreads, cshim::Parallel_load_func fn,
                                 void* argument);

/// The whole of a cursor's `read_stream`: runs `advance` on the blocking pool, and sends its failure.
engine::Async<void> load_in_parallel(CursorHandle cursor, AdvanceParallel advance, OutputColumns output,
                                     uint64_t parallelism, engine::plan::ScanSender sender);

}  // namespace quillet_sn
