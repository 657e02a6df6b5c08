#pragma once

#include <cstdint>

#include "host/include/page.h"

namespace host {

/// Latch modes. A search holds the tree latch, shared, only while it descends, and leaves the leaf latched in
/// the mini-transaction. A thread that holds a leaf of the same index must already hold the tree latch.
constexpr uint32_t BTR_SEARCH_LEAF = 1;
constexpr uint32_t BTR_ALREADY_S_LATCHED = 0x4000;  ///< Added when the caller holds the tree latch.

struct btr_cur_t {
  page_cur_t page_cur;
  bool exact = false;  ///< It stands on a user record equal to the tuple searched for.
};

/// Searches one page of `level` as `page_cur_search_with_match` does, so the record wanted may be the nearest
/// one of a neighbouring page. With a whole key and `PAGE_CUR_LE`, an equal record is always found.
void btr_cur_search_to_nth_level(const dict_index_t* index, uint32_t level, const dtuple_t* tuple,
                                 page_cur_mode_t mode, uint32_t latch_mode, btr_cur_t* cursor, mtr_t* mtr);
/// The same for an intrinsic table.
void btr_cur_search_to_nth_level_with_no_latch(const dict_index_t* index, uint32_t level,
                                               const dtuple_t* tuple, page_cur_mode_t mode,
                                               btr_cur_t* cursor);

/// How a stored position relates to the record that was noted.
enum btr_pcur_pos_t {
  BTR_PCUR_UNSET,
  BTR_PCUR_ON,
  BTR_PCUR_BEFORE,
  BTR_PCUR_AFTER,
  BTR_PCUR_BEFORE_FIRST_IN_TREE,
  BTR_PCUR_AFTER_LAST_IN_TREE,
};

enum pcur_pos_t {
  BTR_PCUR_NOT_POSITIONED,
  BTR_PCUR_WAS_POSITIONED,            ///< Stored; `restore_position` comes next, once the latch was let go.
  BTR_PCUR_IS_POSITIONED_OPTIMISTIC,  ///< Restored beside its record, on a page that had not changed.
  BTR_PCUR_IS_POSITIONED,
};

/// A cursor on the leaves that can let go of its latch and find its place again, whatever happened to the
/// page.
class btr_pcur_t {
 public:
  /// Searches, then leaves an infimum or supremum for the nearest user record in the mode's direction
  /// (`PAGE_CUR_G` or `PAGE_CUR_GE`: the next one). At an end of the tree it stays on the infimum or
  /// supremum.
  void open_on_user_rec(const dict_index_t* index, const dtuple_t* tuple, page_cur_mode_t mode,
                        uint32_t latch_mode, mtr_t* mtr);

  /// Notes the position, while its page is latched.
  void store_position(mtr_t* mtr);

  /// Latches the leaf again, leaving `m_rel_pos` as stored. True when the cursor was on a record and is on it
  /// again; if that record is gone, the cursor is just before where it was. After a change of the page,
  /// `BTR_PCUR_BEFORE` comes back just before the noted record and `BTR_PCUR_AFTER` just after it.
  bool restore_position(uint32_t latch_mode, mtr_t* mtr);

  page_cur_t* get_page_cur() { return &cur_; }
  const buf_block_t* get_block() const { return cur_.block; }
  const rec_t* get_rec() const { return cur_.rec; }
  bool is_on_user_rec() const { return page_rec_is_user_rec(cur_.rec); }
  bool is_after_last_on_page() const { return page_cur_is_after_last(&cur_); }
  void move_to_next_on_page() { page_cur_move_to_next(&cur_); }
  void move_to_prev_on_page() { page_cur_move_to_prev(&cur_); }

  /// Go to the nearest user record, across pages; false at the end of the tree. Going back needs the tree
  /// latch.
  bool move_to_next_user_rec(mtr_t* mtr);
  bool move_to_prev_user_rec(mtr_t* mtr);

  btr_pcur_pos_t m_rel_pos = BTR_PCUR_UNSET;
  pcur_pos_t m_pos_state = BTR_PCUR_NOT_POSITIONED;
  Page_fetch m_fetch_mode = Page_fetch::NORMAL;

 private:
  const dict_index_t* index_ = nullptr;
  page_cur_t cur_;
  page_cur_t stored_;
  uint64_t modify_clock_ = 0;
  const dtuple_t* stored_key_ = nullptr;
  mem_heap_t heap_{256};
};

}  // namespace host
