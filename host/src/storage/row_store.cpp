/*
 * Carries out inserts, updates and deletes on a table's trees and can take them back. A write runs
 * as an attempt under the writers' mutex: it finds the old row, checks locks and unique keys, and
 * only then changes anything. Each change saves the previous clustered record, logs itself in the
 * transaction, and moves the clustered index and then the secondary ones. Readers follow the saved
 * versions under a second mutex, without waiting for a writer's turn. Undo walks one logged change
 * back in the opposite order.
 */
#include "host/src/storage/row_store.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "host/include/row.h"
#include "host/src/storage/btree_writer.h"
#include "host/src/storage/catalogue.h"
#include "host/src/storage/compare.h"
#include "host/src/storage/record_writer.h"
#include "host/src/storage/transaction.h"

namespace host {
namespace {

rec_t* parse_row(const dict_table_t* table, const Row& row, int64_t row_id, mem_heap_t* heap) {
  const std::vector<Text> texts(row.begin(), row.end());
  return make_clustered_record(table, texts, row_id, false, heap);
}

bool is_live(const rec_t* rec) { return rec != nullptr && !rec_get_deleted_flag(rec); }

// A missing or marked row yields no entries, so inserting, deleting and updating can share the
// code in `move_entries`.
std::vector<rec_t*> live_entries(const dict_index_t* index, const rec_t* row, mem_heap_t* heap) {
  std::vector<rec_t*> entries;
  if (is_live(row)) make_secondary_records(index, row, heap, &entries);
  return entries;
}

// In a secondary index the first `n_uniq` fields include the clustered key, so equal values in two
// rows still make different keys.
bool same_key(const dict_index_t* index, const rec_t* a, const rec_t* b) {
  return compare_records(index, a, b, index->n_uniq) == 0;
}

/// Whether the row's key columns hold the values named, whole: a key field that is a prefix finds every row
/// whose value merely starts alike. Compared as the column's collation compares, as a whole key field is.
bool holds_whole_key(const dict_index_t* clustered, const rec_t* row, const std::vector<dfield_t>& named) {
  for (uint32_t i = 0; i < clustered->n_uniq; ++i) {
    const dict_field_t& field = clustered->fields[i];
    // A field without a prefix was compared in full by the tree search.
    if (field.prefix_len == 0) continue;
    const dfield_t held = rec_get_value(row, clustered, clustered->get_col_pos(field.col));
    if (cmp_data_data(&field.col->type, true, held.data, held.len, named[i].data, named[i].len) != 0)
      return false;
  }
  return true;
}

}  // namespace

template <class Attempt>
dberr_t RowStore::waiting_for_locks(const trx_t* trx, Attempt attempt) {
  // Taken once, so that repeated waits, perhaps for different transactions, draw on one time
  // limit.
  const auto since = std::chrono::steady_clock::now();
  for (;;) {
    trx_id_t blocker = 0;
    {
      // The mutex is held for the attempt only. `undo` needs it too, so waiting with it held would
      // keep the blocker from rolling back.
      const std::lock_guard lock(writer_);
      mem_heap_t heap;
      blocker_ = 0;
      const dberr_t error = attempt(&heap);
      // Only a locked row sets `blocker_`. It is copied out under the mutex, as the next writer
      // resets it.
      if (error != DB_LOCK_WAIT_TIMEOUT || blocker_ == 0) return error;
      blocker = blocker_;
    }
    if (!trx_wait_for_end(blocker, trx, since)) {
      return trx_is_interrupted(trx) ? DB_INTERRUPTED : DB_LOCK_WAIT_TIMEOUT;
    }
  }
}

dberr_t RowStore::insert(trx_t* trx, const Row& row) {
  return waiting_for_locks(trx, [&](mem_heap_t* heap) {
    // A retry after a wait draws a new row id, so the ids can have gaps.
    return write(trx, nullptr, parse_row(table_, row, next_row_id++, heap), heap);
  });
}

dberr_t RowStore::update(trx_t* trx, const Row& key, const Row& row) {
  return waiting_for_locks(trx, [&](mem_heap_t* heap) {
    rec_t* old_row = nullptr;
    if (const dberr_t error = find_live_row(trx, key, heap, &old_row); error != DB_SUCCESS) return error;
    const dict_index_t* clustered = table_->first_index();
    // A clustered index that is not unique is keyed by the hidden row id. The new version keeps
    // that id, which gives it the old key and makes the update happen in place.
    const int64_t row_id = clustered->unique ? 0 : read_as<int64_t>(old_row + clustered->fields[0].offset);
    return write(trx, old_row, parse_row(table_, row, row_id, heap), heap);
  });
}

dberr_t RowStore::remove(trx_t* trx, const Row& key) {
  return waiting_for_locks(trx, [&](mem_heap_t* heap) {
    rec_t* old_row = nullptr;
    const dberr_t error = find_live_row(trx, key, heap, &old_row);
    return error != DB_SUCCESS ? error : write(trx, old_row, nullptr, heap);
  });
}

/// Copies the record with that key, marked or not, unless another transaction is changing it.
dberr_t RowStore::find_for_write(const trx_t* trx, const dtuple_t* key, mem_heap_t* heap,
                                 rec_t** found) const {
  const dict_index_t* clustered = table_->first_index();
  // The caller gets a copy in its heap even if the row is locked, and null if the key is absent.
  const rec_t* rec = btr_find(clustered, key);
  *found = rec == nullptr ? nullptr : rec_copy(rec, clustered, heap);
  // An absent record counts as the transaction's own, which passes the test below.
  const trx_id_t writer = rec == nullptr ? trx->id : rec_get_trx_id(rec, clustered);
  if (writer == trx->id || !trx_is_active(writer)) return DB_SUCCESS;
  blocker_ = writer;
  return DB_LOCK_WAIT_TIMEOUT;
}

dberr_t RowStore::find_live_row(const trx_t* trx, const Row& key, mem_heap_t* heap, rec_t** found) const {
  const dict_index_t* clustered = table_->first_index();
  if (key.size() != clustered->n_uniq) throw BadInput("a key needs a value for each of its columns");
  std::vector<dfield_t> named(clustered->n_uniq);
  dtuple_t* tuple = dtuple_create(heap, clustered->n_uniq);
  for (uint32_t i = 0; i < clustered->n_uniq; ++i) {
    const dict_field_t& field = clustered->fields[i];
    // The whole value is kept beside its prefix. With a key on the first 3 characters, "abcd"
    // searches for "abc" and may find a row holding "abcx"; `holds_whole_key` then turns it down.
    named[i] = parse_value(*field.col, key[i], heap);
    tuple->fields[i] = cut_to_prefix(field, named[i]);
  }
  const dberr_t error = find_for_write(trx, tuple, heap, found);
  if (error != DB_SUCCESS) return error;
  return is_live(*found) && holds_whole_key(clustered, *found, named) ? DB_SUCCESS : DB_RECORD_NOT_FOUND;
}

/// A marked twin counts too while the transaction that marked it can still roll back.
dberr_t RowStore::check_unique(const trx_t* trx, const dict_index_t* index, const rec_t* entry,
                               const rec_t* replaced, mem_heap_t* heap) const {
  const dict_index_t* clustered = table_->first_index();
  dtuple_t* prefix = record_key(index, entry, heap);
  // Only the columns the user named are compared. With the clustered key appended to them, no two
  // rows would ever collide.
  prefix->n_fields_cmp = index->n_user_defined_cols;
  mtr_t mtr;
  btr_pcur_t cursor;
  cursor.open_on_user_rec(index, prefix, PAGE_CUR_GE, BTR_SEARCH_LEAF, &mtr);
  for (; cursor.is_on_user_rec() && is_duplicate(index, entry, cursor.get_rec());
       cursor.move_to_next_user_rec(&mtr)) {
    dtuple_t* ref = dtuple_create(heap, clustered->n_uniq);
    row_build_row_ref_in_tuple(ref, cursor.get_rec(), index);
    // The row being replaced may keep its own unique value.
    if (replaced != nullptr && ref->compare(replaced, clustered) == 0) continue;
    rec_t* owner = nullptr;
    // Only the lock's answer matters here, not `owner`. It has to come before the test for a live
    // entry, because a marked one could return by a rollback.
    if (const dberr_t error = find_for_write(trx, ref, heap, &owner); error != DB_SUCCESS) return error;
    if (is_live(cursor.get_rec())) return DB_DUPLICATE_KEY;
  }
  return DB_SUCCESS;
}

/// Replaces `old_row` by `new_row`; either may be null. Everything that can refuse comes before the first
/// change.
dberr_t RowStore::write(trx_t* trx, const rec_t* old_row, rec_t* new_row, mem_heap_t* heap) {
  if (srv_read_only_mode) return DB_ERROR;
  const dict_index_t* clustered = table_->first_index();
  const bool in_place = old_row != nullptr && new_row != nullptr && same_key(clustered, old_row, new_row);
  rec_t* overwritten = nullptr;
  if (new_row != nullptr) {
    // `overwritten` is the old row if the key stays, a marked row left under the new key, or null.
    dberr_t error = find_for_write(trx, record_key(clustered, new_row, heap), heap, &overwritten);
    if (error != DB_SUCCESS) return error;
    // A marked row with this key is no duplicate: it becomes the previous version of the new one.
    if (!in_place && is_live(overwritten)) return DB_DUPLICATE_KEY;
    for (const auto& index : std::span(table_->indexes).subspan(1)) {
      for (const rec_t* entry : live_entries(index.get(), new_row, heap)) {
        if (index->unique) error = check_unique(trx, index.get(), entry, old_row, heap);
        if (error != DB_SUCCESS) return error;
      }
    }
  }

  // The checks are over, so a refused write does not start a transaction.
  trx_start_if_not_started_xa(trx, true);
  // A deleted row, or one whose key changes, stays as a marked record, through which older
  // versions are reached. Changing key 1 to 2 thus makes two changes: 1 is marked, then 2 is put.
  if (old_row != nullptr && !in_place) {
    rec_t* marked = rec_copy(old_row, clustered, heap);
    *marked |= REC_INFO_DELETED_FLAG;
    put_version(trx, old_row, marked, heap);
  }
  if (new_row != nullptr) put_version(trx, overwritten, new_row, heap);
  return DB_SUCCESS;
}

// A reader trusts an unmarked secondary record whose clustered record it can see. So a change reaches the
// clustered index first, and `undo` leaves it last.
void RowStore::put_version(trx_t* trx, const rec_t* previous, rec_t* rec, mem_heap_t* heap) {
  dict_index_t* clustered = table_->first_index();
  uint32_t roll_ptr = 0;
  if (previous != nullptr) {
    // `version` reads this vector without holding `writer_`, and `push_back` may move its
    // elements.
    const std::lock_guard lock(kept_mutex_);
    // Slot 0 holds null from the start, so the first version saved gets number 1, and 0 keeps
    // meaning that there is none.
    roll_ptr = versions_.size();
    versions_.push_back(rec_copy(previous, clustered, &kept_));
  }
  // The key is copied into the transaction's heap because `heap` ends with the attempt, while an
  // undo may come much later.
  trx->changes.push_back({table_, dtuple_deep_copy(record_key(clustered, rec, heap), &trx->heap), roll_ptr});
  retain_table(table_);
  // Stamped before `btr_put`, so the record enters the tree with its writer and previous version
  // already set.
  rec_set_version(rec, clustered, trx->id, roll_ptr);
  btr_put(clustered, rec, trx->id);
  move_entries(previous, rec, trx->id, true, heap);
}

void RowStore::undo(const trx_t* trx, const trx_t::Change& change) {
  const std::lock_guard lock(writer_);
  dict_index_t* clustered = table_->first_index();
  mem_heap_t heap;
  // A transaction's changes must be undone latest first, so that the record found is the one this
  // change wrote.
  const rec_t* current = rec_copy(btr_find(clustered, change.key), clustered, &heap);
  const rec_t* previous = version(change.roll_ptr);
  // If the change created the row, no older version can need its entries, so they are removed
  // instead of marked.
  move_entries(current, previous, trx->id, previous != nullptr, &heap);
  if (previous != nullptr) {
    // The saved copy still has its own transaction id and roll pointer, so the chain is again as
    // it was before.
    btr_put(clustered, previous, trx->id);
  } else {
    btr_remove(clustered, current, trx->id);
  }
}

/// Brings the secondary indexes from one version of a row to another. An entry that ends stays, marked, if an
/// older version may need it.
void RowStore::move_entries(const rec_t* from, const rec_t* to, trx_id_t trx_id, bool keep_marked,
                            mem_heap_t* heap) {
  for (const auto& owned : std::span(table_->indexes).subspan(1)) {
    dict_index_t* index = owned.get();
    const std::vector<rec_t*> entries = live_entries(index, to, heap);
    for (rec_t* old : live_entries(index, from, heap)) {
      // An entry that both versions share is not marked. When a column goes from 5 to 7, the entry
      // for 5 is marked and the one for 7 is put.
      if (std::ranges::any_of(entries, [&](const rec_t* entry) { return same_key(index, entry, old); }))
        continue;
      *old |= REC_INFO_DELETED_FLAG;
      (keep_marked ? btr_put : btr_remove)(index, old, trx_id);
    }
    // Unchanged entries are put as well.
    for (const rec_t* entry : entries) btr_put(index, entry, trx_id);
  }
}

const rec_t* RowStore::version(uint32_t roll_ptr) const {
  // The lock guards the vector alone. The record stays valid after it is released, since `kept_`
  // gives nothing back before the table ends.
  const std::lock_guard lock(kept_mutex_);
  return versions_[roll_ptr];
}

const uchar* RowStore::keep_value(std::string_view value) {
  const std::lock_guard lock(kept_mutex_);
  return kept_.dup(value.data(), value.size());
}

}  // namespace host
