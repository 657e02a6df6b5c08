/*
 * Finds places in an index tree and moves cursors along its leaves. A search goes down from the
 * root under the tree latch, latches the page it reaches and only then lets go of the tree.
 * `btr_pcur_t` builds on it: it steps across page borders, and can note its position, give up its
 * latches and find the place again later.
 */
#include "host/include/btree.h"

#include "host/src/storage/record_writer.h"
#include "host/src/storage/space.h"

namespace host {
namespace {

/// Pages above the leaves change only under the exclusive tree latch, so the way down needs no other.
const page_t* descend(const dict_index_t* index, uint32_t level, const dtuple_t* tuple,
                      page_cur_mode_t mode) {
  // Equal records may spread over several pages. A search for the first of them must go down left
  // of an equal node pointer: with children starting at 10 and 20, `PAGE_CUR_GE` for 20 enters the
  // first child, whose end may already hold a 20. Searches for the last equal record enter the
  // second.
  const page_cur_mode_t above = mode == PAGE_CUR_GE || mode == PAGE_CUR_L ? PAGE_CUR_L : PAGE_CUR_LE;
  const page_t* page = index->space->page(index->page);
  while (page->level > level) {
    page_cur_t cur;
    page_cur_search_with_match(page, index, tuple, above, &cur);
    page = index->space->page(btr_node_ptr_get_child_page_no(cur.rec, index));
  }
  return page;
}

}  // namespace

void btr_cur_search_to_nth_level(const dict_index_t* index, uint32_t level, const dtuple_t* tuple,
                                 page_cur_mode_t mode, uint32_t latch_mode, btr_cur_t* cursor, mtr_t* mtr) {
  const page_t* page = nullptr;
  {
    const SharedLatch tree((latch_mode & BTR_ALREADY_S_LATCHED) != 0 ? nullptr : &index->lock);
    page = descend(index, level, tuple, mode);
    // The page is latched before the tree latch ends with this block, so the page cannot be split
    // or freed in between.
    mtr->s_latch(page);
  }
  cursor->exact = page_cur_search_with_match(page, index, tuple, mode, &cursor->page_cur);
}

void btr_cur_search_to_nth_level_with_no_latch(const dict_index_t* index, uint32_t level,
                                               const dtuple_t* tuple, page_cur_mode_t mode,
                                               btr_cur_t* cursor) {
  // Takes no latch at all, so the caller must already keep the pages from changing.
  const page_t* page = descend(index, level, tuple, mode);
  cursor->exact = page_cur_search_with_match(page, index, tuple, mode, &cursor->page_cur);
}

void btr_pcur_t::open_on_user_rec(const dict_index_t* index, const dtuple_t* tuple, page_cur_mode_t mode,
                                  uint32_t latch_mode, mtr_t* mtr) {
  // Taken here so that it also covers the step to a neighbouring page below.
  const SharedLatch tree((latch_mode & BTR_ALREADY_S_LATCHED) != 0 ? nullptr : &index->lock);
  btr_cur_t found;
  btr_cur_search_to_nth_level(index, 0, tuple, mode, BTR_SEARCH_LEAF | BTR_ALREADY_S_LATCHED, &found, mtr);
  index_ = index;
  cur_ = found.page_cur;
  m_rel_pos = BTR_PCUR_UNSET;
  m_pos_state = BTR_PCUR_IS_POSITIONED;
  // The search can end beyond the records of its page although the wanted one is on the next. If
  // there is no neighbour, the cursor stays off any record.
  if (page_cur_is_after_last(&cur_)) {
    move_to_next_user_rec(mtr);
  } else if (page_cur_is_before_first(&cur_)) {
    move_to_prev_user_rec(mtr);
  }
}

bool btr_pcur_t::move_to_next_user_rec(mtr_t* mtr) {
  if (!is_after_last_on_page()) move_to_next_on_page();
  if (!is_after_last_on_page()) return true;
  const page_t* left = cur_.block;
  if (left->next == FIL_NULL) return false;
  // The neighbour is latched before this page is released, so the link just read cannot go stale.
  const page_t* page = buf_page_get_gen(index_, left->next, RW_S_LATCH, m_fetch_mode, mtr);
  mtr->memo_release(left);
  cur_ = {page, page_get_nth_rec(page, 0)};
  return true;
}

bool btr_pcur_t::move_to_prev_user_rec(mtr_t* mtr) {
  if (!page_cur_is_before_first(&cur_)) move_to_prev_on_page();
  if (!page_cur_is_before_first(&cur_)) return true;
  const page_t* right = cur_.block;
  if (right->prev == FIL_NULL) return false;
  const page_t* page = buf_page_get_gen(index_, right->prev, RW_S_LATCH, m_fetch_mode, mtr);
  mtr->memo_release(right);
  cur_ = {page, page_get_nth_rec(page, page->n_recs - 1)};
  return true;
}

void btr_pcur_t::store_position(mtr_t*) {
  stored_ = cur_;
  modify_clock_ = cur_.block->modify_clock;
  m_pos_state = BTR_PCUR_WAS_POSITIONED;
  heap_.empty();
  const bool after = is_after_last_on_page();
  // There is no record to note on an empty page, so the key has no fields and only the side is
  // remembered.
  if (cur_.block->n_recs == 0) {
    m_rel_pos = after ? BTR_PCUR_AFTER_LAST_IN_TREE : BTR_PCUR_BEFORE_FIRST_IN_TREE;
    stored_key_ = dtuple_create(&heap_, 0);
    return;
  }
  const rec_t* noted = cur_.rec;
  m_rel_pos = BTR_PCUR_ON;
  if (!is_on_user_rec()) {
    m_rel_pos = after ? BTR_PCUR_AFTER : BTR_PCUR_BEFORE;
    // Between records, the nearest record on the page is noted together with the side of it on
    // which the cursor stood.
    noted = after ? page_rec_get_prev_const(noted) : page_rec_get_next_const(noted);
  }
  stored_key_ = dtuple_deep_copy(record_key(index_, noted, &heap_), &heap_);
}

bool btr_pcur_t::restore_position(uint32_t latch_mode, mtr_t* mtr) {
  m_pos_state = BTR_PCUR_IS_POSITIONED;
  mtr->s_latch(stored_.block);
  // An unchanged clock means that the records have not moved, so the old pointer still holds. The
  // result is true only if the cursor stood on a record.
  if (stored_.block->modify_clock == modify_clock_) {
    cur_ = stored_;
    if (m_rel_pos != BTR_PCUR_ON) m_pos_state = BTR_PCUR_IS_POSITIONED_OPTIMISTIC;
    return m_rel_pos == BTR_PCUR_ON;
  }
  // Released before searching, since the search takes the tree latch and page latches in that
  // order.
  mtr->memo_release(stored_.block);

  // A key of no fields equals every record, so it leads to an end of the tree.
  const bool after = m_rel_pos == BTR_PCUR_AFTER || m_rel_pos == BTR_PCUR_AFTER_LAST_IN_TREE;
  // A cursor that was on a record returns to it, or to the one before if it is gone, in which case
  // `exact` is false. One that was after or before the noted record goes to the nearest place on
  // that side.
  const page_cur_mode_t mode = m_rel_pos == BTR_PCUR_ON ? PAGE_CUR_LE : after ? PAGE_CUR_G : PAGE_CUR_L;
  btr_cur_t found;
  btr_cur_search_to_nth_level(index_, 0, stored_key_, mode, latch_mode, &found, mtr);
  cur_ = found.page_cur;
  return found.exact;
}

}  // namespace host
