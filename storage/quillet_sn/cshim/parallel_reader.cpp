/*
 * Reads an index range by cutting it into pieces that workers take from a shared queue. run()
 * reserves threads from a process-wide budget, latches the tree, fills the queue and waits until
 * the workers are done. The workers coordinate through unfinished_, m_err and one event: whoever
 * adds work, finishes the last piece or fails sets the event, and idle workers then test the state
 * again. Neither m_err nor the worker list is reset, so a reader serves one run.
 */
#include "storage/quillet_sn/cshim/parallel_reader.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <mutex>
#include <new>
#include <utility>

#include "storage/quillet_sn/cshim/traversal.h"

namespace cshim {

using namespace host;

namespace {

// Threads granted to all readers in the process. Each grant must be given back in the same amount,
// or the budget drifts.
std::atomic<size_t> s_active_threads = 0;

// The index's own fields count even if the read set does not ask for them.
bool reads_virtual_column(const TABLE* table, const dict_index_t* index) {
  const auto is_wanted = [table](const auto& field) {
    return field->is_virtual_gcol() && bitmap_is_set(table->read_set, field->field_index());
  };
  return std::ranges::any_of(table->field, is_wanted) ||
         std::ranges::any_of(index->fields,
                             [](const dict_field_t& field) { return field.col->is_virtual(); });
}

}  // namespace

std::unique_ptr<ParallelIndexReader> ParallelIndexReader::open(TABLE* table, const char* index_name,
                                                               bool indexonly) {
  StoredTable stored = open_stored_table(table);
  const dict_index_t* index = stored ? find_index(*stored, index_name) : nullptr;
  if (index == nullptr) {
    std::fprintf(stderr, "Cannot find a index \"%s\".", index_name != nullptr ? index_name : "");
    return nullptr;
  }
  if (reads_virtual_column(table, index)) {
    std::fputs("Cannot do parallel scan on index with virtual field\n", stderr);
    return nullptr;
  }
  return std::make_unique<ParallelIndexReader>(table, std::move(stored), index, indexonly);
}

// The parameter `table` is empty once moved from, so the prebuilt struct is made from table_,
// which is declared earlier and thus initialized first. The template is built last, after the
// fields it draws on are filled in.
ParallelIndexReader::ParallelIndexReader(TABLE* mysql_table, StoredTable table, const dict_index_t* index,
                                         bool indexonly)
    : table_(std::move(table)),
      index_(index),
      prebuilt_(row_create_prebuilt(table_.get(), mysql_table->s->reclength)) {
  prebuilt_->index = index;
  prebuilt_->m_mysql_table = mysql_table;
  prebuilt_->trx = thd_to_trx(mysql_table->in_use);
  prebuilt_->read_just_key = indexonly;
  build_template(mysql_table, prebuilt_.get());
}

void ParallelIndexReader::set_range_scan(const key_range* start, const key_range* end) {
  // Each bound gets its own tuple and buffer, so converting the end key does not overwrite the
  // start key.
  const auto convert = [this](const key_range* key, dtuple_t* tuple, uchar* buffer) {
    row_sel_convert_mysql_key_to_innobase(tuple, buffer, prebuilt_->srch_key_val_len, index_, key->key,
                                          key->length);
    return tuple;
  };
  scan_range_ = {};
  if (start != nullptr) {
    scan_range_.start->tuple = convert(start, prebuilt_->search_tuple, prebuilt_->srch_key_val1);
    scan_range_.start->include = start->flag == HA_READ_KEY_OR_NEXT;
  }
  if (end != nullptr) {
    scan_range_.end->tuple = convert(end, prebuilt_->m_stop_tuple, prebuilt_->srch_key_val2);
    // A forward and a reverse cursor mark a closed end with different flags, so this tests for the
    // open one.
    scan_range_.end->include = end->flag != HA_READ_BEFORE_KEY;
  }
}

void ParallelIndexReader::set_load_cb(Parallel_load_func fn, void* argument) {
  loader_ = fn;
  argument_ = argument;
}

size_t ParallelIndexReader::available_threads(size_t n_required) {
  size_t active = s_active_threads;
  size_t granted = 0;
  do {
    granted = std::min(n_required, MAX_THREADS - active);
  } while (!s_active_threads.compare_exchange_weak(active, active + granted));
  return granted;
}

void ParallelIndexReader::release_threads(size_t n_threads) { s_active_threads -= n_threads; }

// The event is also set when the work returns normally after set_error(), as take_contexts() does.
// Without that, idle workers would go on waiting.
template <class Work>
void ParallelIndexReader::guarded(Work work) noexcept {
  try {
    work();
  } catch (const std::bad_alloc&) {
    set_error(DB_OUT_OF_MEMORY);
  } catch (...) {
    set_error(DB_ERROR);
  }
  if (m_err != DB_SUCCESS) os_event_set(event_.get());
}

bool ParallelIndexReader::run(size_t n_threads) {
  const std::shared_ptr<ThreadPool> pool = ThreadPool::get_instance();
  if (!pool) {
    set_error(DB_ERROR);
    return false;
  }
  n_threads = available_threads(n_threads);
  // A single worker gains nothing over the calling thread, so its grant goes back and 0 selects
  // the serial path.
  if (n_threads == 1) release_threads(std::exchange(n_threads, 0));

  guarded([&] {
    // Held until parallel_read() has waited for its workers, so it covers both the partitioning
    // and the walks.
    const SharedLatch tree_latch(&index_->lock);
    setup_ctx(n_threads);
    parallel_read(*pool, n_threads);
  });
  release_threads(n_threads);

  if (n_threads > 0) {
    for (const auto& worker : thread_ctxs_) {
      std::printf("thread(%zu) read tuples: %zu\n", worker->id(), worker->n_read());
    }
    std::fflush(stdout);
  }
  return m_err == DB_SUCCESS;
}

void ParallelIndexReader::setup_ctx(size_t nthreads) {
  std::vector<Range> ranges = partition_range(index_, scan_range_, 0, nthreads);
  // With 4 threads and 10 ranges this is 10 / 4 * 4 = 8, so the last two are split again. With
  // fewer ranges than threads it is 0 and all are split. A serial read splits none.
  const size_t first_split_ctx = nthreads > 0 ? ranges.size() / nthreads * nthreads : ranges.size();
  for (size_t id = 0; id < ranges.size(); ++id) enqueue({std::move(ranges[id]), id >= first_split_ctx});
}

void ParallelIndexReader::split_ctx(const Ctx& ctx) {
  // The context being split still counts in unfinished_, so the count cannot reach zero while its
  // parts are being queued.
  for (Range& range : partition_range(index_, ctx.range, 1, thread_ctxs_.size())) {
    enqueue({std::move(range), false});
  }
  os_event_set(event_.get());
}

void ParallelIndexReader::enqueue(Ctx ctx) {
  const std::lock_guard lock(mutex_);
  ctxs_.push_back(std::move(ctx));
  ++unfinished_;
}

// Leaves unfinished_ alone, since the piece is now in a worker's hands; take_contexts() lowers it
// when the piece is done.
std::optional<ParallelIndexReader::Ctx> ParallelIndexReader::deque() {
  const std::lock_guard lock(mutex_);
  if (ctxs_.empty()) return std::nullopt;
  Ctx ctx = std::move(ctxs_.front());
  ctxs_.pop_front();
  return ctx;
}

void ParallelIndexReader::parallel_read(ThreadPool& pool, size_t n_threads) {
  // The list must be complete before the first submit, because workers hold references into it and
  // split_ctx() reads its size.
  for (size_t id = 0; id < std::max<size_t>(n_threads, 1); ++id) {
    thread_ctxs_.push_back(std::make_unique<ThreadCtx>(id, prebuilt_.get(), loader_, argument_));
  }
  if (n_threads == 0) return take_contexts(*thread_ctxs_.front());

  std::vector<std::future<void>> parallel_threads;
  parallel_threads.reserve(n_threads);
  try {
    for (const auto& worker : thread_ctxs_) {
      parallel_threads.push_back(pool.submit([this, &worker] { parallel_read_worker(*worker); }));
    }
  } catch (...) {
    set_error(DB_OUT_OF_MEMORY);
    os_event_set(event_.get());
  }
  // Also needed after a failed submit, as workers already started still use this object.
  for (const std::future<void>& done : parallel_threads) done.wait();
}

void ParallelIndexReader::parallel_read_worker(ThreadCtx& thread_ctx) {
  guarded([&] {
    const PooledSession session(CommonApi::create_thd());
    if (!session) throw std::bad_alloc();
    take_contexts(thread_ctx);
  });
}

void ParallelIndexReader::take_contexts(ThreadCtx& thread_ctx) {
  Traversal traversal(prebuilt_.get(), &thread_ctx, &m_err);
  while (true) {
    // Reset first, so that nothing which happens after the tests below can be missed.
    const int64_t sig_count = os_event_reset(event_.get());
    if (m_err != DB_SUCCESS) return;
    if (unfinished_ == 0) break;
    const std::optional<Ctx> ctx = deque();
    if (!ctx) {
      os_event_wait_low(event_.get(), sig_count);
      continue;
    }

    if (ctx->split) {
      split_ctx(*ctx);
    } else if (const dberr_t err = traversal.traverse(ctx->range); err != DB_SUCCESS) {
      return set_error(err);
    }
    // Tested once per piece, after it has been walked or split.
    if (trx_is_interrupted(prebuilt_->trx)) return set_error(DB_INTERRUPTED);
    if (--unfinished_ == 0) os_event_set(event_.get());
  }
  // Sends the rows still left in the worker's batch once no pieces remain.
  if (const dberr_t err = thread_ctx.send_batch(); err != DB_SUCCESS) set_error(err);
}

}  // namespace cshim
