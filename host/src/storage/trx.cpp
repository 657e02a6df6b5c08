/*
 * Runs the life of a transaction: start, read view, commit or rollback, and the waits of others
 * for its end. An id is given at the first write and stays in `rw_trx_ids` until the commit, so
 * that list tells which writers are active. A read view copies the list when it opens.
 * `trx_commit` takes the latches in the order `lock_sys`, `trx_sys`, transaction; a waiter takes
 * `row_lock_waits` before `trx_sys`.
 */
#include "host/include/trx.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "host/src/storage/row_store.h"
#include "host/src/storage/transaction.h"

namespace host {

// Never destroyed: a plugin may end its sessions while the process ends.
trx_sys_t* const trx_sys = new trx_sys_t{.mvcc = new MVCC};
lock_sys_t* const lock_sys = new lock_sys_t;
std::atomic<bool> srv_read_only_mode = false;

namespace {

/// Told of every transaction that ends, and of every kill.
struct RowLockWaits {
  std::mutex mutex;
  std::condition_variable changed;
};
RowLockWaits& row_lock_waits = *new RowLockWaits;

}  // namespace

// The caller owns the copy, which is in no list until `view_insert_after` links it.
void ReadView::clone(ReadView*& result, const trx_t* from_trx) const {
  auto copy = std::make_unique<ReadView>();
  copy->up_limit_id_ = up_limit_id_;
  copy->low_limit_id_ = low_limit_id_;
  copy->creator_trx_id_ = from_trx->id != 0 ? from_trx->id : creator_trx_id_.load();
  copy->active_ids_ = active_ids_;
  result = copy.release();
}

// The caller holds `trx_sys->mutex`, so that the ids, the limits and the list of views fit
// together.
void MVCC::view_open(ReadView*& view, const trx_t* trx) {
  auto opened = std::make_unique<ReadView>();
  opened->creator_trx_id_ = trx->id;
  opened->active_ids_ = trx_sys->rw_trx_ids;
  opened->low_limit_id_ = trx_sys->next_trx_id;
  // Ids are appended in rising order, so the front is the lowest. With 5 and 8 active and 10 next,
  // the limits are 5 and 10.
  opened->up_limit_id_ = opened->active_ids_.empty() ? opened->low_limit_id_ : opened->active_ids_.front();
  opened->place_ = views_.insert(views_.end(), opened.get());
  view = opened.release();
}

void MVCC::view_insert_after(const ReadView* older, ReadView* view) {
  view->place_ = views_.insert(std::next(older->place_), view);
}

void MVCC::view_close(ReadView*& view, bool own_mutex) {
  std::unique_lock lock(trx_sys->mutex, std::defer_lock);
  if (!own_mutex) lock.lock();
  if (view == nullptr) return;
  views_.erase(view->place_);
  delete view;
  view = nullptr;
}

size_t MVCC::size() const {
  const std::lock_guard lock(trx_sys->mutex);
  return views_.size();
}

void trx_start_if_not_started_xa(trx_t* trx, bool read_write) {
  if (trx->state == TRX_STATE_NOT_STARTED) {
    const std::lock_guard own(trx->mutex);
    trx->state = TRX_STATE_ACTIVE;
    trx->isolation_level = static_cast<trx_t::isolation_level_t>(trx->mysql_thd->tx_isolation);
  }
  if (!read_write || trx->id != 0) return;
  const std::lock_guard system(trx_sys->mutex);
  trx_sys->rw_trx_ids.push_back(trx_sys->next_trx_id);
  trx->id = trx_sys->next_trx_id++;
  // A view opened before the first write carries creator id 0 and must learn the new one.
  if (trx->read_view != nullptr) MVCC::set_view_creator_trx_id(trx->read_view, trx->id);
}

ReadView* trx_assign_read_view(trx_t* trx) {
  if (trx->read_view == nullptr) {
    const std::lock_guard system(trx_sys->mutex);
    trx_sys->mvcc->view_open(trx->read_view, trx);
  }
  return trx->read_view;
}

bool trx_is_active(trx_id_t id) {
  const std::lock_guard system(trx_sys->mutex);
  return std::ranges::binary_search(trx_sys->rw_trx_ids, id);
}

void trx_commit(trx_t* trx) {
  {
    const std::lock_guard locks(lock_sys->latch);
    const std::lock_guard system(trx_sys->mutex);
    const std::lock_guard own(trx->mutex);
    std::erase(trx_sys->rw_trx_ids, trx->id);
    trx_sys->mvcc->view_close(trx->read_view, true);
    trx->id = 0;
    trx->state = TRX_STATE_NOT_STARTED;
  }
  // Comes after the latches are released: a waiter holds the mutex of `row_lock_waits` while
  // `trx_is_active` takes `trx_sys->mutex`, so the opposite order could deadlock.
  wake_row_lock_waiters();
  for (const trx_t::Change& change : trx->changes) dd_table_close(change.table);
  trx->changes.clear();
  trx->heap.empty();
}

void trx_rollback(trx_t* trx) {
  // Undoes the newest change first. The id stays active meanwhile, and the emptied list leaves
  // `trx_commit` no table to close twice.
  for (; !trx->changes.empty(); trx->changes.pop_back()) {
    trx->changes.back().table->store->undo(trx, trx->changes.back());
    dd_table_close(trx->changes.back().table);
  }
  trx_commit(trx);
}

bool trx_wait_for_end(trx_id_t id, const trx_t* waiter, std::chrono::steady_clock::time_point since) {
  // The cap keeps a huge timeout from overflowing the clock's arithmetic.
  constexpr unsigned long ONE_YEAR = 31536000;
  const THD* session = waiter->mysql_thd;
  const auto deadline =
      since + std::chrono::seconds(std::min(session->variables.innodb_lock_wait_timeout, ONE_YEAR));
  std::unique_lock lock(row_lock_waits.mutex);
  // A kill also ends the wait, so the id is looked up once more.
  return row_lock_waits.changed.wait_until(lock, deadline, [&] {
    return !trx_is_active(id) || session->killed;
  }) && !trx_is_active(id);
}

void wake_row_lock_waiters() {
  // The mutex keeps a wake-up from falling between a waiter's check and its sleep, provided that
  // the caller has changed the state first.
  const std::lock_guard lock(row_lock_waits.mutex);
  row_lock_waits.changed.notify_all();
}

}  // namespace host
