#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "host/include/handler.h"
#include "host/include/row.h"
#include "storage/quillet_sn/cshim/common.h"
#include "storage/quillet_sn/cshim/partition.h"
#include "storage/quillet_sn/cshim/row_batch.h"
#include "storage/quillet_sn/cshim/thread_pool.h"

namespace cshim {

/// One read of a key range with several threads, under the read view of the table's session:
///
///     open, set_range_scan, set_load_cb, run, destroy
///
/// The range is cut into about twice as many pieces as there are threads (`partition.h`). Workers take pieces
/// from a queue, walk them (`traversal.h`) and hand the rows to the callback in batches (`row_batch.h`). The
/// pieces left over after an even share are cut once more, so that the workers finish together.
///
/// The index's tree latch is held throughout, also while the callback waits, so no page splits meanwhile.
class ParallelIndexReader {
 public:
  /// A null `index_name` means the clustered index. Null, after a message on standard error, if there is no
  /// such index, or if it or the read set has a virtual column.
  static std::unique_ptr<ParallelIndexReader> open(host::TABLE* table, const char* index_name,
                                                   bool indexonly);

  ParallelIndexReader(host::TABLE* mysql_table, StoredTable table, const host::dict_index_t* index,
                      bool indexonly);

  /// A null key is no bound.
  void set_range_scan(const host::key_range* start, const host::key_range* end);
  void set_load_cb(Parallel_load_func fn, void* argument);

  /// True if every row was delivered. With fewer than two threads granted it reads on the calling thread.
  bool run(size_t n_threads);

  host::dberr_t get_error() const { return m_err; }
  void set_error(host::dberr_t err) { m_err = err; }

  /// Grants as many threads as are left of the process's `MAX_THREADS`, up to `n_required`.
  static size_t available_threads(size_t n_required);
  static void release_threads(size_t n_threads);

 private:
  /// A unit of work.
  struct Ctx {
    Range range;
    bool split;  ///< To be divided again instead of read.
  };

  void setup_ctx(size_t nthreads);
  void split_ctx(const Ctx& ctx);
  void enqueue(Ctx ctx);
  std::optional<Ctx> deque();

  void parallel_read(ThreadPool& pool, size_t n_threads);
  void parallel_read_worker(ThreadCtx& thread_ctx);
  void take_contexts(ThreadCtx& thread_ctx);
  /// Turns an exception into the read's error, and then wakes the workers that wait.
  template <class Work>
  void guarded(Work work) noexcept;

  std::atomic<host::dberr_t> m_err = host::DB_SUCCESS;
  StoredTable table_;
  const host::dict_index_t* index_;
  std::unique_ptr<host::row_prebuilt_t, Releases<host::row_prebuilt_free>> prebuilt_;
  Range scan_range_;
  Parallel_load_func loader_ = nullptr;
  void* argument_ = nullptr;

  std::vector<std::unique_ptr<ThreadCtx>> thread_ctxs_;
  /// Set when there is new work, when all is done, and on an error.
  std::unique_ptr<host::os_event, Releases<host::os_event_destroy>> event_{host::os_event_create()};
  host::ib_mutex_t mutex_;  ///< Guards `ctxs_`.
  std::deque<Ctx> ctxs_;
  std::atomic<size_t> unfinished_ = 0;  ///< Contexts that are queued or in a worker's hands.
};

}  // namespace cshim
