#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "host/include/page.h"
#include "host/include/session.h"

namespace host {

/// A snapshot: the transactions that had committed when it was opened, and its creator. Any thread may read
/// it.
class ReadView {
 public:
  bool changes_visible(trx_id_t id) const {
    if (id < up_limit_id_ || id == creator_trx_id_.load(std::memory_order_relaxed)) return true;
    return id < low_limit_id_ && !std::binary_search(active_ids_.begin(), active_ids_.end(), id);
  }

  /// The changes of `id` and of every earlier transaction are visible.
  bool sees(trx_id_t id) const { return id < up_limit_id_; }

  /// Makes `result` an independent copy, which also sees what `from_trx`, this view's owner, has written.
  /// Hand the copy to `MVCC::view_insert_after`.
  void clone(ReadView*& result, const trx_t* from_trx) const;

 private:
  friend class MVCC;
  trx_id_t up_limit_id_ = 0;
  trx_id_t low_limit_id_ = 0;
  std::atomic<trx_id_t> creator_trx_id_ = 0;
  std::vector<trx_id_t> active_ids_;
  std::list<ReadView*>::iterator place_;
};

/// Owns the open read views, oldest first, under `trx_sys->mutex`.
class MVCC {
 public:
  static bool is_view_active(const ReadView* view) { return view != nullptr; }
  static void set_view_creator_trx_id(ReadView* view, trx_id_t id) { view->creator_trx_id_ = id; }

  /// The caller of these two holds `trx_sys->mutex`.
  void view_open(ReadView*& view, const trx_t* trx);
  void view_insert_after(const ReadView* older, ReadView* view);
  /// Frees the view and makes the pointer null. `own_mutex`: the caller holds `trx_sys->mutex`.
  void view_close(ReadView*& view, bool own_mutex);

  /// The number of open views. Takes `trx_sys->mutex`.
  size_t size() const;

 private:
  std::list<ReadView*> views_;
};

struct trx_sys_t {
  std::mutex mutex;
  MVCC* mvcc = nullptr;
  trx_id_t next_trx_id = 1;  ///< Rows of a bulk load carry the id 0.
  std::vector<trx_id_t> rw_trx_ids;
};
extern trx_sys_t* const trx_sys;

/// Commits and rollbacks hold `latch`, so its holder sees no transaction end.
struct lock_sys_t {
  std::mutex latch;
};
extern lock_sys_t* const lock_sys;

extern std::atomic<bool> srv_read_only_mode;

enum trx_state_t { TRX_STATE_NOT_STARTED, TRX_STATE_ACTIVE };

/// A session's transaction. Another session reads it under these locks, in this order: `THD::LOCK_thd_data`,
/// `lock_sys->latch`, `trx_sys->mutex`, `mutex`.
struct trx_t {
  enum isolation_level_t { READ_UNCOMMITTED, READ_COMMITTED, REPEATABLE_READ, SERIALIZABLE };

  /// What undoes one change: the clustered record's key and its version before (0 for none).
  struct Change {
    dict_table_t* table;
    const dtuple_t* key;
    uint32_t roll_ptr;
  };

  explicit trx_t(THD* thd) : mysql_thd(thd) {}

  THD* const mysql_thd;
  std::mutex mutex;
  trx_state_t state = TRX_STATE_NOT_STARTED;
  isolation_level_t isolation_level = REPEATABLE_READ;
  trx_id_t id = 0;                ///< 0 until it writes.
  ReadView* read_view = nullptr;  ///< Changes under `trx_sys->mutex`.
  std::vector<Change> changes;
  mem_heap_t heap;
};

/// Never null.
inline trx_t* thd_to_trx(THD* thd) { return thd->trx.get(); }
inline bool trx_is_interrupted(const trx_t* trx) {
  return trx->mysql_thd->killed.load(std::memory_order_relaxed);
}

void trx_start_if_not_started_xa(trx_t* trx, bool read_write);

/// The transaction's view, opened now unless it has one.
ReadView* trx_assign_read_view(trx_t* trx);

/// The view sees every change made to the page of this secondary record, so its delete mark tells the truth.
inline bool lock_sec_rec_cons_read_sees(const rec_t* rec, const dict_index_t*, const ReadView* view) {
  return view->sees(page_get_max_trx_id(page_align(rec)));
}

}  // namespace host
