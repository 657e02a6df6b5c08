/*
 * Scans a table without bounds by giving each `advance_parallel` a new parallel reader, under the
 * read view that `open` installed in the table's session.
 */
#include "storage/quillet_sn/cshim/seqscan.h"

#include "storage/quillet_sn/cshim/parallel_reader.h"

namespace cshim {

std::unique_ptr<SeqScanCursor> SeqScanCursor::open(host::TABLE* table, uint32_t snapshot_donor) {
  if (!CommonApi::copy_or_assign_read_view(host::thd_to_trx(table->in_use), snapshot_donor)) return nullptr;
  return std::make_unique<SeqScanCursor>(table);
}

bool SeqScanCursor::advance_parallel(size_t nthreads, Parallel_load_func load_cb, void* argument) {
  const char* index_name = pkey_ != nullptr ? pkey_->name : nullptr;
  const auto reader = ParallelIndexReader::open(table_, index_name, /*indexonly=*/true);
  if (!reader) return false;
  reader->set_load_cb(load_cb, argument);
  // Two null keys leave both ends unbounded, so the scan covers the whole index.
  reader->set_range_scan(nullptr, nullptr);
  return reader->run(nthreads);
}

}  // namespace cshim
