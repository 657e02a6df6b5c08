#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string_view>
#include <vector>

#include "host/include/trx.h"
#include "host/src/storage/schema.h"

namespace host {

/// What a table keeps beside its trees (old versions of rows, and values too long for a page), and the writes
/// that keep all of them in step. Nothing is purged before the table ends. Any thread may call anything;
/// writes take turns. A write that fails changes nothing, and one given a bad value throws `BadInput`.
///
/// A row that another transaction has written and not yet ended is locked: a write that meets one waits for
/// that transaction, within its session's `innodb_lock_wait_timeout`, and then tries again from the start.
/// Waiting is `DB_LOCK_WAIT_TIMEOUT` at the time-out, `DB_INTERRUPTED` when the session is killed. There is
/// no deadlock detection: two writers that wait for each other both wait for the time-out.
class RowStore {
 public:
  explicit RowStore(dict_table_t* table) : table_(table) {}

  /// A row has a value for every stored column; a key, one for each field of the clustered key.
  dberr_t insert(trx_t* trx, const Row& row);
  dberr_t update(trx_t* trx, const Row& key, const Row& row);
  dberr_t remove(trx_t* trx, const Row& key);

  /// Takes back the transaction's latest change.
  void undo(const trx_t* trx, const trx_t::Change& change);

  /// The clustered record that a DB_ROLL_PTR names; null for 0.
  const rec_t* version(uint32_t roll_ptr) const;

  /// A copy that lasts as long as the table.
  const uchar* keep_value(std::string_view value);

  std::atomic<int64_t> next_row_id = 1;

 private:
  /// Runs `attempt` with the writers' turn and a fresh heap until no locked row stops it.
  template <class Attempt>
  dberr_t waiting_for_locks(const trx_t* trx, Attempt attempt);
  dberr_t find_for_write(const trx_t* trx, const dtuple_t* key, mem_heap_t* heap, rec_t** found) const;
  dberr_t find_live_row(const trx_t* trx, const Row& key, mem_heap_t* heap, rec_t** found) const;
  dberr_t check_unique(const trx_t* trx, const dict_index_t* index, const rec_t* entry, const rec_t* replaced,
                       mem_heap_t* heap) const;
  dberr_t write(trx_t* trx, const rec_t* old_row, rec_t* new_row, mem_heap_t* heap);
  void put_version(trx_t* trx, const rec_t* previous, rec_t* rec, mem_heap_t* heap);
  void move_entries(const rec_t* from, const rec_t* to, trx_id_t trx_id, bool keep_marked, mem_heap_t* heap);

  dict_table_t* table_;
  std::mutex writer_;
  /// The writer of the row that refused the latest attempt, under `writer_`.
  mutable trx_id_t blocker_ = 0;
  mutable std::mutex kept_mutex_;
  mem_heap_t kept_;
  std::vector<const rec_t*> versions_{nullptr};
};

}  // namespace host
