/*
 * Searches the records of a page and keeps track of the shared latches that a reader holds on
 * pages.
 */
#include "host/include/page.h"

#include <algorithm>

#include "host/src/storage/space.h"

namespace host {

// Halves the range until `low` is the first record after the place sought. With keys 10, 20, 20,
// 30 and a search for 20, `PAGE_CUR_GE` stops at index 1 and `PAGE_CUR_G` at 3; `PAGE_CUR_L` and
// `PAGE_CUR_LE` then step back to 0 and 2.
bool page_cur_search_with_match(const buf_block_t* block, const dict_index_t* index, const dtuple_t* tuple,
                                page_cur_mode_t mode, page_cur_t* cur) {
  const bool past_equals = mode == PAGE_CUR_G || mode == PAGE_CUR_LE;
  // The records before `low` precede the place sought, and those from `high` on follow it.
  uint32_t low = 0, high = block->n_recs;
  bool met_equal = false;
  while (low < high) {
    const uint32_t middle = (low + high) / 2;
    __builtin_prefetch(page_get_nth_rec(block, (low + middle) / 2));
    __builtin_prefetch(page_get_nth_rec(block, (middle + 1 + high) / 2));
    const int order = tuple->compare(page_get_nth_rec(block, middle), index);
    met_equal |= order == 0;
    if (order > 0 || (order == 0 && past_equals)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  *cur = {block, page_get_nth_rec(block, low)};
  if (mode == PAGE_CUR_L || mode == PAGE_CUR_LE) page_cur_move_to_prev(cur);
  // In the other two modes the cursor stands beside the equal records, not on one.
  return met_equal && (mode == PAGE_CUR_GE || mode == PAGE_CUR_LE);
}

void mtr_t::s_latch(const buf_block_t* block) {
  memo_.push_back(block);
  rw_lock_s_lock(&block->latch);
}

void mtr_t::release_block_at_savepoint(size_t savepoint, const buf_block_t* block) {
  // The slot is emptied rather than erased, so that savepoints taken later still point to their
  // own blocks.
  memo_.at(savepoint) = nullptr;
  rw_lock_s_unlock(&block->latch);
  while (!memo_.empty() && memo_.back() == nullptr) memo_.pop_back();
}

void mtr_t::memo_release(const buf_block_t* block) {
  const auto held = std::ranges::find(memo_, block);
  if (held == memo_.end()) return;
  memo_.erase(held);
  rw_lock_s_unlock(&block->latch);
}

void mtr_t::release_all() {
  for (const buf_block_t* block : memo_) {
    if (block != nullptr) rw_lock_s_unlock(&block->latch);
  }
  memo_.clear();
}

const buf_block_t* buf_page_get_gen(const dict_index_t* index, page_no_t page_no, rw_lock_type_t, Page_fetch,
                                    mtr_t* mtr) {
  // The latch and fetch modes asked for are ignored: the latch taken is a shared one.
  const buf_block_t* block = index->space->page(page_no);
  mtr->s_latch(block);
  return block;
}

}  // namespace host
