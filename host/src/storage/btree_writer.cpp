#include "host/src/storage/btree_writer.h"

#include <algorithm>

#include "host/src/storage/record_writer.h"
#include "host/src/storage/space.h"

namespace host {
namespace {

using Records = std::vector<const rec_t*>;
using RecordSpan = std::span<const rec_t* const>;

/// One change to one leaf, with the splits that it causes. A changed page is written afresh from a copy of
/// its records: that keeps every page dense and in order, which is what scans want.
class TreeChange {
 public:
  TreeChange(dict_index_t* index, const rec_t* rec) : index_(index) {
    const dtuple_t* key = record_key(index, rec, &heap_);
    for (page_no_t number = index->page;;) {
      page_t* page = index->space->page(number);
      page_cur_t cur;
      found = page_cur_search_with_match(page, index, key, PAGE_CUR_LE, &cur);
      path_.push_back({page, page_rec_get_n_recs_before(page_rec_get_next_const(cur.rec))});
      if (page_is_leaf(page)) break;
      number = btr_node_ptr_get_child_page_no(cur.rec, index);
    }
    records = copy_records(path_.back().page);
    after = records.begin() + path_.back().after;
  }

  TreeChange(const TreeChange&) = delete;
  TreeChange& operator=(const TreeChange&) = delete;

  ~TreeChange() {
    for (rw_lock_t* latch : latched_) rw_lock_x_unlock(latch);
  }

  /// Makes `records` the contents of the leaf.
  void apply(trx_id_t trx_id) {
    page_t* leaf = path_.back().page;
    latched_.reserve(path_.size() + 1);
    if (fit_on_one_page(index_, records)) {
      latch(&leaf->latch);
    } else {
      latch_tree_and(leaf);
    }
    leaf->max_trx_id = std::max(leaf->max_trx_id, trx_id);
    for (size_t depth = path_.size() - 1; !fit_on_one_page(index_, records);) {
      if (depth == 0) {
        records = raise_root(records);
        continue;
      }
      const Records pointers = split(path_[depth].page, records);
      const Step parent = path_[--depth];
      path_.pop_back();
      latch(&parent.page->latch);
      records = copy_records(parent.page);
      records.insert(records.begin() + parent.after, pointers.begin() + 1, pointers.end());
    }
    fill_page(index_, path_.back().page, records);
  }

  Records records;          ///< Of the leaf.
  Records::iterator after;  ///< The first of them that is after the key.
  bool found = false;       ///< The one before that has the key.

 private:
  struct Step {
    page_t* page;
    uint32_t after;
  };

  Records copy_records(const page_t* page) {
    const auto* first = page_get_nth_rec(page, 0);
    const uchar* copy = heap_.dup(first, reinterpret_cast<const uchar*>(page) + srv_page_size - first);
    Records copies(page->n_recs);
    for (uint32_t i = 0; i < page->n_recs; ++i) copies[i] = copy + i * page->rec_size;
    return copies;
  }

  void latch(rw_lock_t* lock) {
    rw_lock_x_lock(lock);
    latched_.push_back(lock);
  }

  /// Never waits for the leaf while it holds the tree: the leaf's reader may be waiting for another search.
  void latch_tree_and(page_t* leaf) {
    for (rw_lock_x_lock(&index_->lock); !rw_lock_x_lock_nowait(&leaf->latch); rw_lock_x_lock(&index_->lock)) {
      rw_lock_x_unlock(&index_->lock);
      rw_lock_x_lock(&leaf->latch);
      rw_lock_x_unlock(&leaf->latch);
    }
    latched_ = {&leaf->latch, &index_->lock};
  }

  page_t* add_page_after(page_t* left) {
    page_t* page = index_->space->allocate(left->level);
    page->max_trx_id = left->max_trx_id;
    page->prev = left->page_no;
    page->next = left->next;
    if (left->next != FIL_NULL) index_->space->page(left->next)->prev = page->page_no;
    left->next = page->page_no;
    return page;
  }

  /// Halves the records between the page and new ones to its right until they fit. Returns pointers to all.
  Records split(page_t* page, RecordSpan all) {
    if (fit_on_one_page(index_, all)) {
      fill_page(index_, page, all);
      return {make_node_pointer(index_, page, &heap_)};
    }
    page_t* right = add_page_after(page);
    Records pointers = split(page, all.first(all.size() / 2));
    for (const rec_t* pointer : split(right, all.subspan(all.size() / 2))) pointers.push_back(pointer);
    return pointers;
  }

  /// The root keeps its number, so its records move down into new pages.
  Records raise_root(RecordSpan all) {
    page_t* root = path_.front().page;
    page_t* child = index_->space->allocate(root->level++);
    child->max_trx_id = root->max_trx_id;
    return split(child, all);
  }

  dict_index_t* index_;
  mem_heap_t heap_{2 * srv_page_size};
  std::vector<Step> path_;
  std::vector<rw_lock_t*> latched_;
};

}  // namespace

const rec_t* btr_find(const dict_index_t* index, const dtuple_t* key) {
  btr_cur_t cursor;
  btr_cur_search_to_nth_level_with_no_latch(index, 0, key, PAGE_CUR_LE, &cursor);
  return cursor.exact ? cursor.page_cur.rec : nullptr;
}

void btr_put(dict_index_t* index, const rec_t* rec, trx_id_t trx_id) {
  TreeChange change(index, rec);
  if (change.found) {
    change.after[-1] = rec;
  } else {
    change.records.insert(change.after, rec);
  }
  change.apply(trx_id);
}

void btr_remove(dict_index_t* index, const rec_t* rec, trx_id_t trx_id) {
  TreeChange change(index, rec);
  if (!change.found) return;
  mem_heap_t heap;
  if (change.records.size() > 1) {
    change.records.erase(change.after - 1);
  } else {
    rec_t* marked = rec_copy(change.records[0], index, &heap);
    *marked |= REC_INFO_DELETED_FLAG;
    change.records[0] = marked;
  }
  change.apply(trx_id);
}

}  // namespace host
