#include "engine/src/plan/sort/sort.h"

#include <algorithm>

namespace engine::plan::sort {
namespace {

/// A row, with the eight bytes of its key that are being looked at.
struct Entry {
  uint64_t word;
  RowId row;
};
using Entries = std::span<Entry>;

constexpr auto by_word = [](const Entry& a, const Entry& b) { return a.word < b.word; };

constexpr size_t FEW_ENTRIES = 24;

void insertion_sort(Entries entries) {
  for (size_t next = 1; next < entries.size(); ++next) {
    const Entry entry = entries[next];
    size_t hole = next;
    for (; hole > 0 && entry.word < entries[hole - 1].word; --hole) entries[hole] = entries[hole - 1];
    entries[hole] = entry;
  }
}

/// Deals the entries into about as many buckets, which divide the range of their words evenly, and again
/// within each crowded bucket. That leaves every entry within a few places of its own.
void distribute(Entries entries, Entry* scratch) {
  constexpr int MOST_BUCKET_BITS = 13;
  if (entries.size() <= FEW_ENTRIES) return;
  uint64_t least = UINT64_MAX;
  uint64_t most = 0;
  for (const Entry& entry : entries) {
    least = std::min(least, entry.word);
    most = std::max(most, entry.word);
  }
  if (least == most) return;
  const int bucket_bits = std::min<int>(std::bit_width(entries.size()), MOST_BUCKET_BITS);
  const int shift = std::max<int>(std::bit_width(most - least) - bucket_bits, 0);
  const auto bucket_of = [=](uint64_t word) { return (word - least) >> shift; };

  std::vector<uint32_t> places(bucket_of(most) + 1);
  for (const Entry& entry : entries) ++places[bucket_of(entry.word)];
  uint32_t total = 0;
  for (uint32_t& place : places) total += std::exchange(place, total);
  for (const Entry& entry : entries) scratch[places[bucket_of(entry.word)]++] = entry;
  std::copy_n(scratch, entries.size(), entries.begin());

  size_t begin = 0;
  for (const size_t end : places) {
    if (end - begin > FEW_ENTRIES) distribute(entries.subspan(begin, end - begin), scratch);
    begin = end;
  }
}

/// Sorts by word at least the `limit` smallest entries, and all that tie with them. Returns those.
Entries sort_and_retain_topn(Entries entries, size_t limit, Entry* scratch) {
  if (limit < entries.size() / 4) {
    const auto last = entries.begin() + limit - 1;
    std::nth_element(entries.begin(), last, entries.end(), by_word);
    const auto tied = [word = last->word](const Entry& entry) { return entry.word == word; };
    entries = {entries.begin(), std::partition(last + 1, entries.end(), tied)};
  }
  distribute(entries, scratch);
  insertion_sort(entries);
  return entries;
}

/// Refines an order step by step. Each step sorts only the stretches of rows that all before it left tied.
class BlockSorter {
 public:
  BlockSorter(std::span<const RowId> rows, size_t limit)
      : entries_(column::MutableBuffer<Entry>::uninitialized(rows.size())),
        scratch_(column::MutableBuffer<Entry>::uninitialized(rows.size())),
        limit_(limit) {
    for (size_t i = 0; i < rows.size(); ++i) entries_[i].row = rows[i];
    note_tie({entries_.data(), entries_.size()});
  }

  bool has_ties() const { return !ties_.empty(); }
  RowId row(size_t position) const { return entries_[position].row; }

  /// By up to eight bytes of each key. Those of row 0 lie at `bytes`.
  void sort_by_word(const char* bytes, size_t size, size_t stride) {
    for (const Entries tie : std::exchange(ties_, {})) {
      for (Entry& entry : tie) entry.word = key_word(bytes + entry.row * stride, size);
      note_ties(sort_and_retain_topn(tie, limit_ - position_of(tie), scratch_.data()), by_word);
    }
  }

  void sort_tied_variant(const SortKey& key, const DataBlock& block) {
    const auto by_value = [&](const Entry& a, const Entry& b) {
      return key.compare_values(block, a.row, block, b.row) < 0;
    };
    for (const Entries tie : std::exchange(ties_, {})) {
      // A collation may order malformed text inconsistently, which would take `std::sort` out of its range.
      if (!std::is_sorted(tie.begin(), tie.end(), by_value))
        std::stable_sort(tie.begin(), tie.end(), by_value);
      note_ties(tie, by_value);
    }
  }

 private:
  size_t position_of(Entries stretch) const { return stretch.data() - entries_.data(); }

  void note_tie(Entries tie) {
    if (tie.size() > 1 && position_of(tie) < limit_) ties_.push_back(tie);
  }

  template <class Less>
  void note_ties(Entries sorted, Less less) {
    size_t begin = 0;
    for (size_t end = 1; end <= sorted.size(); ++end) {
      if (end < sorted.size() && !less(sorted[end - 1], sorted[end])) continue;
      note_tie(sorted.subspan(begin, end - begin));
      begin = end;
    }
  }

  column::MutableBuffer<Entry> entries_;
  column::MutableBuffer<Entry> scratch_;
  std::vector<Entries> ties_;
  size_t limit_;
};

}  // namespace

void sort_common(const SortLayout& layout, const DataBlock& block, const Keys& keys, std::vector<RowId>& rows,
                 size_t limit) {
  BlockSorter sorter(rows, limit);
  for (const KeyGroup& group : layout.groups) {
    for (size_t done = 0; done < group.size && sorter.has_ties(); done += 8)
      sorter.sort_by_word(keys.data() + group.offset + done, group.size - done, layout.entry_size);
    if (group.tie_break) sorter.sort_tied_variant(*group.tie_break, block);
  }
  rows.resize(std::min(rows.size(), limit));
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = sorter.row(i);
}

void gather_keys(const SortLayout& layout, const Keys& keys, std::span<const RowId> rows,
                 column::MutableBuffer<char>& out) {
  const size_t size = layout.entry_size;
  const char* from = keys.data();
  char* to = out.extend(rows.size() * size);
  for (const RowId row : rows) {
    column::copy_with_slack(to, from + row * size, size);
    to += size;
  }
}

SortedBlock reorder_data(const SortLayout& layout, const DataBlock& block, const Keys& keys,
                         std::span<const RowId> rows) {
  column::MutableBuffer<char> sorted_keys;
  gather_keys(layout, keys, rows, sorted_keys);
  return {std::move(sorted_keys), block.permute(rows)};
}

}  // namespace engine::plan::sort
