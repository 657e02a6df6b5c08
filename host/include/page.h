#pragma once

#include <cstdint>
#include <vector>

#include "host/include/record.h"

namespace host {

/// "No page".
constexpr page_no_t FIL_NULL = ~0U;

/// The head of a page of `srv_page_size` bytes, aligned to its size:
///
///     head | infimum | fixed parts of the records, in key order | supremum | free | strings
///
/// Pages never leave memory and are never freed while their table lives, so a page is its own buffer block.
/// Only an empty tree's root has no user record. Everything is read under `latch`.
struct page_t {
  mutable rw_lock_t latch;
  uint64_t modify_clock = 0;  ///< Grows whenever records move.
  trx_id_t max_trx_id = 0;    ///< No later transaction has changed a record of this leaf.
  page_no_t page_no = FIL_NULL;
  page_no_t next = FIL_NULL;
  page_no_t prev = FIL_NULL;  ///< Read under the tree latch instead.
  uint16_t level = 0;
  uint16_t n_recs = 0;
  uint16_t n_deleted = 0;  ///< Records with a delete mark.
  uint16_t rec_size = 0;   ///< The distance from one record to the next.
};
using buf_block_t = page_t;

inline const page_t* page_align(const rec_t* rec) {
  return reinterpret_cast<const page_t*>(rec - reinterpret_cast<uintptr_t>(rec) % srv_page_size);
}

inline bool page_is_leaf(const page_t* page) { return page->level == 0; }
inline uint32_t btr_page_get_level(const page_t* page) { return page->level; }
inline page_no_t btr_page_get_next(const page_t* page) { return page->next; }
inline uint32_t page_get_n_recs(const page_t* page) { return page->n_recs; }
/// Kept for the leaves of every index. If a read view `sees` it and `n_deleted` is 0, all of the page is
/// visible.
inline trx_id_t page_get_max_trx_id(const page_t* page) { return page->max_trx_id; }

inline const rec_t* page_get_infimum_rec(const page_t* page) {
  return reinterpret_cast<const rec_t*>(page + 1);
}
/// User record `n`, from 0; the supremum for `n_recs`.
inline const rec_t* page_get_nth_rec(const page_t* page, uint32_t n) {
  return page_get_infimum_rec(page) + 1 + n * page->rec_size;
}
inline const rec_t* page_get_supremum_rec(const page_t* page) { return page_get_nth_rec(page, page->n_recs); }
/// The inverse of `page_get_nth_rec`.
inline uint32_t page_rec_get_n_recs_before(const rec_t* rec) {
  const page_t* page = page_align(rec);
  return static_cast<uint32_t>(rec - page_get_nth_rec(page, 0)) / page->rec_size;
}

inline bool page_rec_is_infimum(const rec_t* rec) { return (*rec & REC_STATUS_INFIMUM) != 0; }
inline bool page_rec_is_supremum(const rec_t* rec) { return (*rec & REC_STATUS_SUPREMUM) != 0; }
inline bool page_rec_is_user_rec(const rec_t* rec) {
  return !page_rec_is_infimum(rec) && !page_rec_is_supremum(rec);
}

/// Not from the supremum.
inline const rec_t* page_rec_get_next_const(const rec_t* rec) {
  return rec + (page_rec_is_infimum(rec) ? 1 : page_align(rec)->rec_size);
}
/// Not from the infimum.
inline const rec_t* page_rec_get_prev_const(const rec_t* rec) {
  const page_t* page = page_align(rec);
  return rec - (rec == page_get_nth_rec(page, 0) ? 1 : page->rec_size);
}

/// A position on a latched page.
struct page_cur_t {
  const buf_block_t* block = nullptr;
  const rec_t* rec = nullptr;
};

inline void page_cur_set_before_first(const buf_block_t* block, page_cur_t* cur) {
  *cur = {block, page_get_infimum_rec(block)};
}
inline bool page_cur_is_before_first(const page_cur_t* cur) { return page_rec_is_infimum(cur->rec); }
inline bool page_cur_is_after_last(const page_cur_t* cur) { return page_rec_is_supremum(cur->rec); }
inline void page_cur_move_to_next(page_cur_t* cur) { cur->rec = page_rec_get_next_const(cur->rec); }
inline void page_cur_move_to_prev(page_cur_t* cur) { cur->rec = page_rec_get_prev_const(cur->rec); }

enum page_cur_mode_t {
  PAGE_CUR_G,   ///< The first record after the tuple, or the supremum.
  PAGE_CUR_GE,  ///< The first record not before it, or the supremum.
  PAGE_CUR_L,   ///< The last record before it, or the infimum.
  PAGE_CUR_LE,  ///< The last record not after it, or the infimum.
};

/// Positions `cur` on the page. True when it stands on a user record equal to the tuple's compared fields.
bool page_cur_search_with_match(const buf_block_t* block, const dict_index_t* index, const dtuple_t* tuple,
                                page_cur_mode_t mode, page_cur_t* cur);

enum mtr_log_t { MTR_LOG_NO_REDO };
enum rw_lock_type_t { RW_S_LATCH };
enum class Page_fetch { NORMAL };

/// A mini-transaction: the shared page latches that one thread holds, released by `commit` or the destructor.
/// Starting it again reuses its memory.
class mtr_t {
 public:
  mtr_t() = default;
  mtr_t(const mtr_t&) = delete;
  mtr_t& operator=(const mtr_t&) = delete;
  ~mtr_t() { commit(); }

  void start() { active_ = true; }
  /// Nothing is ever logged.
  void set_log_mode(mtr_log_t) {}
  bool is_active() const { return active_; }
  void commit() {
    if (!memo_.empty()) release_all();
    active_ = false;
  }

  /// Names the next latch to be taken.
  size_t get_savepoint() const { return memo_.size(); }
  void release_block_at_savepoint(size_t savepoint, const buf_block_t* block);
  /// Releases one latch on the block. Savepoints taken since that latch are void.
  void memo_release(const buf_block_t* block);

  void s_latch(const buf_block_t* block);

 private:
  void release_all();

  std::vector<const buf_block_t*> memo_;
  bool active_ = false;
};

/// Latches a page of the index in `mtr`; never null. Latch a page above the leaves only under the tree latch.
const buf_block_t* buf_page_get_gen(const dict_index_t* index, page_no_t page_no, rw_lock_type_t latch,
                                    Page_fetch fetch, mtr_t* mtr);

}  // namespace host
