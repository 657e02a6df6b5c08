#include "storage/quillet_sn/cshim/partition.h"

#include <algorithm>
#include <utility>

#include "host/include/row.h"

namespace cshim {

using namespace host;

namespace {

class Partitioner {
 public:
  Partitioner(const dict_index_t* index, const Range& range, size_t split_level, size_t nthreads)
      : index_(index), range_(range), split_level_(split_level), nthreads_(nthreads) {
    mtr_.start();
    mtr_.set_log_mode(MTR_LOG_NO_REDO);
  }

  std::vector<Range> run() && {
    divide(index_->page, range_.start.get(), 0);
    return std::move(ranges_);
  }

 private:
  /// Where the latches on the way to a leaf lie in the mini-transaction.
  using Savepoints = std::vector<std::pair<size_t, const buf_block_t*>>;

  /// Adds the ranges under one page. `start` is null, here and below, where all of a subtree lies behind it.
  void divide(page_no_t page_no, const Iter* start, size_t depth) {
    Savepoints savepoints;
    const buf_block_t* page = latch(page_no, savepoints);
    if (page_is_leaf(page)) {
      add_range(page_no, start);
    } else {
      const std::vector<page_no_t> children = children_in_range(page, start);
      const size_t step = std::max<size_t>(1, children.size() / std::max<size_t>(1, 2 * nthreads_));
      for (size_t i = 0; i < children.size(); ++i) {
        if (depth < split_level_) {
          divide(children[i], i == 0 ? start : nullptr, depth + 1);
        } else if (i % step == 0 || i + 1 == children.size()) {
          add_range(children[i], i == 0 ? start : nullptr);
        }
      }
    }
    release(savepoints);
  }

  std::vector<page_no_t> children_in_range(const buf_block_t* page, const Iter* start) const {
    std::vector<page_no_t> children;
    for (const rec_t* rec = first_node_ptr(page, start);
         !page_rec_is_supremum(rec) && !range_.end->ends_before(rec, index_);
         rec = page_rec_get_next_const(rec)) {
      children.push_back(child_of(rec));
    }
    return children;
  }

  /// Begins a range at the first record under a page, and ends the range before it there.
  void add_range(page_no_t page_no, const Iter* start) {
    Savepoints savepoints;
    if (const rec_t* first = start_of_range(page_no, start, savepoints)) {
      std::shared_ptr<Iter> iter = create_persistent_cursor(first);
      if (!ranges_.empty()) {
        auto seam = std::make_shared<Iter>();
        seam->tuple = dtuple_deep_copy(iter->tuple, &seam->heap);
        seam->include = false;
        ranges_.back().end = std::move(seam);
      }
      ranges_.push_back({std::move(iter), range_.end});
    }
    release(savepoints);
  }

  /// The first record from `start` on, under a page or further right. Null if the tree ends first.
  const rec_t* start_of_range(page_no_t page_no, const Iter* start, Savepoints& savepoints) {
    const buf_block_t* page = latch(page_no, savepoints);
    while (!page_is_leaf(page)) page = latch(child_of(first_node_ptr(page, start)), savepoints);

    // A key between two leaves leads to the earlier one.
    const rec_t* rec = first_not_before(page, start);
    while (page_rec_is_supremum(rec)) {
      if (btr_page_get_next(page) == FIL_NULL) return nullptr;
      page = latch(btr_page_get_next(page), savepoints);
      rec = first_not_before(page, start);
    }
    return rec;
  }

  std::shared_ptr<Iter> create_persistent_cursor(const rec_t* rec) const {
    auto iter = std::make_shared<Iter>();
    dtuple_t* key = row_rec_to_index_entry_low(rec, index_, &iter->heap);
    key->n_fields = key->n_fields_cmp = index_->n_uniq;
    iter->tuple = dtuple_deep_copy(key, &iter->heap);

    mtr_t mtr;
    mtr.start();
    iter->pcur.open_on_user_rec(index_, iter->tuple, PAGE_CUR_GE, BTR_SEARCH_LEAF | BTR_ALREADY_S_LATCHED,
                                &mtr);
    iter->pcur.store_position(&mtr);
    return iter;
  }

  /// The page's first record within `start`, or its supremum.
  const rec_t* first_not_before(const buf_block_t* page, const Iter* start) const {
    if (start == nullptr || start->tuple == nullptr) return page_get_nth_rec(page, 0);
    page_cur_t cur;
    page_cur_search_with_match(page, index_, start->tuple, start->include ? PAGE_CUR_GE : PAGE_CUR_G, &cur);
    return cur.rec;
  }

  /// The subtree in which `start` falls: that of the last node pointer before it.
  const rec_t* first_node_ptr(const buf_block_t* page, const Iter* start) const {
    const rec_t* rec = first_not_before(page, start);
    return rec == page_get_nth_rec(page, 0) ? rec : page_rec_get_prev_const(rec);
  }

  page_no_t child_of(const rec_t* node_ptr) const {
    return btr_node_ptr_get_child_page_no(node_ptr, rec_get_offsets(node_ptr, index_));
  }

  const buf_block_t* latch(page_no_t page_no, Savepoints& savepoints) {
    const size_t savepoint = mtr_.get_savepoint();
    const buf_block_t* block = buf_page_get_gen(index_, page_no, RW_S_LATCH, Page_fetch::NORMAL, &mtr_);
    savepoints.emplace_back(savepoint, block);
    return block;
  }

  void release(const Savepoints& savepoints) {
    for (const auto& [savepoint, block] : savepoints) mtr_.release_block_at_savepoint(savepoint, block);
  }

  const dict_index_t* index_;
  const Range& range_;
  size_t split_level_;
  size_t nthreads_;
  mtr_t mtr_;
  std::vector<Range> ranges_;
};

}  // namespace

std::vector<Range> partition_range(const dict_index_t* index, const Range& range, size_t split_level,
                                   size_t nthreads) {
  return Partitioner(index, range, split_level, nthreads).run();
}

}  // namespace cshim
