/*
 * Turns runs of clustered records into the trees of a table, each built from its leaves up. The
 * clustered index comes first: its runs are checked for key order and, if need be, its records are
 * sorted and moved to new pages. Levels of node pointers are then stacked on the leaves until a
 * single page is left. The finished leaves are read in shares to make the entries of each further
 * index, which go through the same steps.
 */
#include "host/src/load/bulk.h"

#include <algorithm>
#include <atomic>
#include <span>
#include <utility>

#include "host/src/load/parallel.h"
#include "host/src/storage/compare.h"
#include "host/src/storage/space.h"

namespace host {
namespace {

using Pages = std::vector<page_t*>;

/// So many records or pages make a thread's share of work.
constexpr size_t RECORDS_PER_SHARE = 1 << 16;
constexpr size_t PAGES_PER_SHARE = 1 << 9;

template <class T>
std::span<T> share(std::vector<T>& all, size_t number, size_t size) {
  // Clamped, so that the last share is the rest and one past the end is empty: of 150000 items in
  // shares of 65536, share 2 starts at 131072 and has 18928.
  const size_t first = std::min(number * size, all.size());
  return std::span(all).subspan(first, std::min(size, all.size() - first));
}

size_t count_shares(size_t total, size_t size) { return (total + size - 1) / size; }

// A duplicate throws instead of returning false, so a false answer is a reason to sort, not an
// error.
bool follows(const dict_index_t* index, const rec_t* before, const rec_t* rec) {
  if (is_duplicate(index, before, rec)) throw DuplicateKey(index, rec);
  return compare_records(index, before, rec, index->n_uniq) < 0;
}

/// Whether the runs, one after the other, are in key order.
bool in_key_order(const dict_index_t* index, const std::vector<PageRun>& runs) {
  const page_t* last = nullptr;
  for (const PageRun& run : runs) {
    if (run.pages().empty()) continue;
    if (!run.is_sorted()) return false;
    const rec_t* first = page_get_nth_rec(run.pages().front(), 0);
    if (last != nullptr && !follows(index, page_get_nth_rec(last, last->n_recs - 1), first)) return false;
    last = run.pages().back();
  }
  return true;
}

Pages all_pages(const std::vector<PageRun>& runs) {
  Pages pages;
  for (const PageRun& run : runs) pages.insert(pages.end(), run.pages().begin(), run.pages().end());
  return pages;
}

struct SortItem {
  /// Orders as the first field does, if that is kept as an integer, and spares a look at most records.
  int64_t rank;
  const rec_t* rec;
};

// Equal ranks, such as the 0 that every record gets if its first field has another type, leave the
// decision to the full comparison.
int64_t rank_of(const dict_index_t* index, const rec_t* rec) {
  const dict_field_t& field = index->fields[0];
  const enum_field_types type = field.type.mtype;
  const bool narrow = type == MYSQL_TYPE_LONG || type == MYSQL_TYPE_DATE;
  const bool wide =
      type == MYSQL_TYPE_LONGLONG || type == MYSQL_TYPE_DATETIME || field.type.is_short_decimal();
  if (!narrow && !wide) return 0;
  const dfield_t value = rec_get_value(rec, index, 0);
  const int64_t rank = value.is_null() ? INT64_MIN
                       : narrow        ? read_as<int32_t>(value.data)
                                       : read_as<int64_t>(value.data);
  // The complement reverses the order without the overflow of negating INT64_MIN: 5 and 7 become
  // -6 and -8, so 7 comes first, and a null moves from the front to the back.
  return field.is_ascending ? rank : ~rank;
}

std::vector<SortItem> list_records(const dict_index_t* index, const Pages& pages) {
  // Running totals give each page its own range of items, so that threads fill them without a
  // lock: pages of 3 and 5 records start at 0 and 3, and 8 is the total.
  std::vector<size_t> starts{0};
  for (const page_t* page : pages) starts.push_back(starts.back() + page->n_recs);
  std::vector<SortItem> items(starts.back());
  parallel_for(pages.size(), [&](size_t p) {
    for (uint32_t i = 0; i < pages[p]->n_recs; ++i) {
      const rec_t* rec = page_get_nth_rec(pages[p], i);
      items[starts[p] + i] = {rank_of(index, rec), rec};
    }
  });
  return items;
}

/// Moves all of the index's records to new pages, a run for each share of the items, and reuses each old page
/// as soon as it is empty.
std::vector<PageRun> move_records(dict_index_t* index, std::vector<SortItem>& items) {
  std::vector<PageRun> runs(count_shares(items.size(), RECORDS_PER_SHARE), PageRun(index));
  parallel_for(runs.size(), [&](size_t i) {
    PageRun run(index);
    for (SortItem& item : share(items, i, RECORDS_PER_SHARE)) {
      page_t* source = index->space->page(page_align(item.rec)->page_no);
      // The copy must come before the count-down, since the page is recycled at zero. The count is
      // atomic because records of one page can fall into the shares of several threads. The item
      // now points to the copy, which later comparisons read.
      item.rec = run.append(item.rec);
      if (--std::atomic_ref(source->n_recs) == 0) index->space->recycle(source);
    }
    runs[i] = std::move(run);
  });
  return runs;
}

Pages sorted_leaves(dict_index_t* index, const std::vector<PageRun>& runs) {
  if (in_key_order(index, runs)) return all_pages(runs);
  std::vector<SortItem> items = list_records(index, all_pages(runs));
  const auto less = [index](const SortItem& a, const SortItem& b) {
    return a.rank != b.rank ? a.rank < b.rank : compare_records(index, a.rec, b.rec, index->n_uniq) < 0;
  };
  parallel_for(count_shares(items.size(), RECORDS_PER_SHARE),
               [&](size_t i) { std::ranges::sort(share(items, i, RECORDS_PER_SHARE), less); });
  // With each share in order on its pages, the last move empties them one by one, not all at its end. So the
  // table is never in memory twice.
  std::vector<PageRun> sorted = move_records(index, items);
  // Shares whose keys do not overlap are in order already and need neither a merge nor a second
  // move.
  if (in_key_order(index, sorted)) return all_pages(sorted);

  // Sorted stretches double in length each round: 150000 items merge as 65536 + 65536 with the
  // last 18928 left as they are, then as 131072 + 18928. Only the items change places here; the
  // records follow in the next move.
  for (size_t size = RECORDS_PER_SHARE; size < items.size(); size *= 2) {
    parallel_for(count_shares(items.size(), 2 * size), [&](size_t i) {
      const std::span<SortItem> pair = share(items, i, 2 * size);
      std::inplace_merge(pair.begin(), pair.begin() + std::min(size, pair.size()), pair.end(), less);
    });
  }
  sorted = move_records(index, items);
  in_key_order(index, sorted);  // Finds a duplicate that lies across two runs.
  return all_pages(sorted);
}

/// Returns the leaves.
Pages build_tree(dict_index_t* index, const std::vector<PageRun>& runs) {
  Pages leaves = sorted_leaves(index, runs);
  // A table without rows still needs a root, so it gets one empty leaf.
  if (leaves.empty()) fill_page(index, leaves.emplace_back(index->space->allocate(0)), {});
  mem_heap_t heap;
  Pages level = leaves;
  // Each round links the pages of a level and writes one node pointer for each to the level above.
  // The page left alone is the root, which may be the only leaf.
  while (level.size() > 1) {
    PageRun parents(index, level[0]->level + 1);
    for (size_t i = 0; i < level.size(); ++i) {
      if (i > 0) level[i]->prev = level[i - 1]->page_no;
      if (i + 1 < level.size()) level[i]->next = level[i + 1]->page_no;
      heap.empty();
      parents.append(make_node_pointer(index, level[i], &heap));
    }
    level = parents.pages();
  }
  index->page = level[0]->page_no;
  return leaves;
}

PageRun secondary_run(const dict_index_t* index, std::span<page_t*> rows) {
  PageRun run(index);
  mem_heap_t heap;
  std::vector<rec_t*> entries;
  for (const page_t* page : rows) {
    heap.empty();
    entries.clear();
    for (uint32_t i = 0; i < page->n_recs; ++i)
      make_secondary_records(index, page_get_nth_rec(page, i), &heap, &entries);
    // The entries lie in the heap, so they are copied to the run before the next page empties it.
    for (const rec_t* entry : entries) run.append(entry);
  }
  return run;
}

}  // namespace

// The record is copied to a heap that copies of the exception share, so it does not depend on the
// page it came from. `rec` is initialized from `heap`, which must stay declared before it.
DuplicateKey::DuplicateKey(const dict_index_t* in, const rec_t* twin)
    : BadInput("duplicate entry for key '" + in->name + "'"),
      index(in),
      heap(std::make_shared<mem_heap_t>()),
      rec(rec_copy(twin, in, heap.get())) {}

// Once a run is out of order its neighbours are no longer compared, and duplicates are left to the
// checks after sorting. A null from the writer means that the page is full, and the record then
// opens a new one.
const rec_t* PageRun::append(const rec_t* rec) {
  if (level_ == 0 && last_ != nullptr && sorted_) sorted_ = follows(index_, last_, rec);
  last_ = writer_ ? writer_->append(rec) : nullptr;
  if (last_ != nullptr) return last_;
  writer_.emplace(index_, pages_.emplace_back(index_->space->allocate(level_)), rec_fixed_size(rec, index_));
  return last_ = writer_->append(rec);
}

void build_indexes(dict_table_t* table, const std::vector<PageRun>& rows) {
  // The other indexes must read the leaves returned here, not `rows`, whose pages may have been
  // recycled by the sort.
  Pages leaves = build_tree(table->first_index(), rows);
  for (const auto& index : std::span(table->indexes).subspan(1)) {
    std::vector<PageRun> runs(count_shares(leaves.size(), PAGES_PER_SHARE), PageRun(index.get()));
    parallel_for(runs.size(),
                 [&](size_t i) { runs[i] = secondary_run(index.get(), share(leaves, i, PAGES_PER_SHARE)); });
    build_tree(index.get(), runs);
  }
}

}  // namespace host
