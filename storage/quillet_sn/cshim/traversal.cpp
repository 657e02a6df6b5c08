#include "storage/quillet_sn/cshim/traversal.h"

#include <sched.h>

#include <algorithm>
#include <span>

#include "storage/quillet_sn/cshim/visibility.h"

namespace cshim {

using namespace host;

namespace {

void start_read_only(mtr_t& mtr) {
  mtr.start();
  mtr.set_log_mode(MTR_LOG_NO_REDO);
}

/// Puts a cursor that was stored on a record back on it, or on its successor if it is gone.
void pcur_restore_position(btr_pcur_t& pcur, mtr_t& mtr) {
  if (!pcur.restore_position(BTR_SEARCH_LEAF, &mtr)) pcur.move_to_next_on_page();
}

/// Orders two keys of an index.
int cmp_dtuple(const dict_index_t* index, const dtuple_t* a, const dtuple_t* b) {
  for (uint32_t n = 0; n < a->n_fields_cmp; ++n) {
    const dfield_t& left = a->fields[n];
    const dfield_t& right = b->fields[n];
    const bool ascending = index->get_field(n)->is_ascending;
    if (const int order = cmp_data_data(left.type, ascending, left.data, left.len, right.data, right.len)) {
      return order;
    }
  }
  return 0;
}

bool has_multi_value(const dtuple_t* tuple) {
  return std::ranges::any_of(std::span(tuple->fields, tuple->n_fields_cmp), [](const dfield_t& field) {
    return (field.type->prtype & DATA_MULTI_VALUE) != 0;
  });
}

}  // namespace

Traversal::Traversal(const row_prebuilt_t* prebuilt, ThreadCtx* batch, const std::atomic<dberr_t>* read_error)
    : index_(prebuilt->index),
      trx_(prebuilt->trx),
      covering_(index_->is_clustered() || !prebuilt->need_to_access_clustered),
      batch_(batch),
      read_error_(read_error) {}

dberr_t Traversal::traverse(const Range& range) {
  mtr_t mtr;
  start_read_only(mtr);
  btr_pcur_t& pcur = range.start->pcur;
  pcur_restore_position(pcur, mtr);

  for (size_t pages = 0;; ++pages) {
    const Records records{pcur.get_rec(), end_on_page(pcur.get_block(), *range.end)};
    if (records.first < records.stop) {
      if (const dberr_t err = read_records(records); err != DB_SUCCESS) return err;
    }
    if (!page_rec_is_supremum(records.stop)) return DB_SUCCESS;
    if (pages % PAGES_PER_INTERRUPTION_TEST == 0 && trx_is_interrupted(trx_)) return DB_INTERRUPTED;
    if (*read_error_ != DB_SUCCESS || !move_to_next_page(pcur, mtr)) return DB_SUCCESS;
  }
}

/// The first record of the page that lies past the range, or its supremum.
const rec_t* Traversal::end_on_page(const buf_block_t* page, const Iter& end) const {
  const rec_t* supremum = page_get_supremum_rec(page);
  if (page_get_n_recs(page) == 0 || !end.ends_before(page_rec_get_prev_const(supremum), index_))
    return supremum;
  page_cur_t cur;
  page_cur_search_with_match(page, index_, end.tuple, end.include ? PAGE_CUR_G : PAGE_CUR_GE, &cur);
  return cur.rec;
}

/// Moves on to the successor of the page's last record. False after the last leaf.
bool Traversal::move_to_next_page(btr_pcur_t& pcur, mtr_t& mtr) const {
  page_cur_t* cur = pcur.get_page_cur();
  if (rw_lock_get_waiters(&index_->lock) && page_get_n_recs(cur->block) > 0) {
    cur->rec = page_rec_get_prev_const(page_get_supremum_rec(cur->block));
    pcur.store_position(&mtr);
    mtr.commit();
    sched_yield();
    start_read_only(mtr);
    // The cursor comes back on that record or, if it is gone, before it: one step leads on in both cases.
    pcur.restore_position(BTR_SEARCH_LEAF, &mtr);
    pcur.move_to_next_on_page();
    if (pcur.is_on_user_rec()) return true;
  }

  const page_no_t next_page_no = btr_page_get_next(cur->block);
  if (next_page_no == FIL_NULL) return false;
  const buf_block_t* next = buf_page_get_gen(index_, next_page_no, RW_S_LATCH, Page_fetch::NORMAL, &mtr);
  mtr.memo_release(cur->block);
  *cur = {next, page_get_nth_rec(next, 0)};
  return true;
}

dberr_t Traversal::read_records(Records records) {
  if (!covering_) return read_through_clustered(records);

  const page_t* page = page_align(records.first);
  const ReadView* view = trx_->read_view;
  if (view == nullptr || trx_->isolation_level == trx_t::READ_UNCOMMITTED ||
      view->sees(page_get_max_trx_id(page))) {
    if (page->n_deleted != 0) return read_covered(records, nullptr);
    const uint32_t count =
        page_rec_get_n_recs_before(records.stop) - page_rec_get_n_recs_before(records.first);
    return batch_->process_rows(records.first, count, index_);
  }
  // A secondary record does not say who wrote it.
  return index_->is_clustered() ? read_covered(records, view) : read_through_clustered(records);
}

dberr_t Traversal::read_covered(Records records, const ReadView* view) {
  for (const rec_t* rec = records.first; rec != records.stop;) {
    const rec_t* first = check_visibility(rec, index_, view);
    const bool starts_run = first == rec;
    uint32_t count = 1;
    rec = page_rec_get_next_const(rec);
    while (starts_run && rec != records.stop && check_visibility(rec, index_, view) == rec) {
      ++count;
      rec = page_rec_get_next_const(rec);
    }
    if (first == nullptr) continue;
    if (const dberr_t err = batch_->process_rows(first, count, index_); err != DB_SUCCESS) return err;
  }
  return DB_SUCCESS;
}

dberr_t Traversal::read_through_clustered(Records records) {
  const dict_index_t* clustered = index_->table->first_index();
  heap_.empty();
  record_buffer_.clear();
  for (const rec_t* rec = records.first; rec != records.stop; rec = page_rec_get_next_const(rec)) {
    dtuple_t* clust_ref = dtuple_create(&heap_, clustered->n_uniq);
    dict_index_copy_types(clust_ref, clustered, clustered->n_uniq);
    row_build_row_ref_in_tuple(clust_ref, rec, index_);
    record_buffer_.push_back({rec, clust_ref});
  }
  // In key order, consecutive lookups tend to hit the same pages.
  if (!has_multi_value(record_buffer_.front().clust_ref)) {
    std::ranges::sort(record_buffer_, [clustered](const Lookup& a, const Lookup& b) {
      return cmp_dtuple(clustered, a.clust_ref, b.clust_ref) > 0;
    });
  }

  for (const auto& [rec, clust_ref] : record_buffer_) {
    // To wait for the consumer with a clustered leaf latched would stall a split, and behind it every other
    // scan of the table, for which that consumer may be waiting.
    dberr_t err = batch_->make_room();
    if (err != DB_SUCCESS) return err;
    start_read_only(local_mtr_);
    if (const rec_t* row = lookup_cluster_rec(rec, index_, clust_ref, trx_->read_view, &heap_, &local_mtr_)) {
      err = batch_->process_rows(row, 1, clustered);
    }
    local_mtr_.commit();
    if (err != DB_SUCCESS) return err;
  }
  return DB_SUCCESS;
}

}  // namespace cshim
