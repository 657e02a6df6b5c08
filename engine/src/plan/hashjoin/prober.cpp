/*
 * Finds the partners of a record's rows in batches of up to 256 and turns them into output blocks.
 * A batch is hashed, taken to its chains and moved to the first links with equal hashes; the walk
 * then adds pairs and unmatched rows to lists. Once these hold more than 4096 rows, or the record
 * ends, a flush applies the join clauses, gathers the columns and hands them to `methods_`, and
 * the lists start empty again. The batch remembers how far it was walked, so a flush can fall in
 * its middle.
 */
#include "engine/src/plan/hashjoin/prober.h"

#include <algorithm>

#include "engine/src/async/scheduler.h"
#include "engine/src/plan/utils/projector.h"

namespace engine::plan::hashjoin {
namespace {

using column::MutableBuffer;

constexpr JoinSide::Reader FOR_JOIN_CLAUSES = &JoinSide::StoredColumn::read_by_join_clauses;
constexpr JoinSide::Reader FOR_OUTPUT = &JoinSide::StoredColumn::read_by_output;

/// How many rows ahead of its use a head is fetched.
constexpr size_t HEAD_LOOKAHEAD = 32;
/// How many links of each chain of a batch are fetched before the walk; more would not stay in the cache.
constexpr size_t CHAIN_LOOKAHEAD = 32;

// Holds for the list 0, 1, 2 and so on, in that order. With a count of 3, {0, 2, 1} leaves 3 in
// `differences` and fails, since passing the columns on unpermuted would lose the order of the
// list.
bool lists_each_row_once(const MutableBuffer<RowId>& rows, size_t count) {
  if (rows.size() != count) return false;
  RowId differences = 0;
  for (RowId i = 0; i < count; ++i) differences |= rows[i] ^ i;
  return differences == 0;
}

}  // namespace

HashTableProber::HashTableProber(HashTableProberBuilder builder, HJProbeMethods& methods)
    : table_(builder.table),
      chains_(builder.chains),
      pin_(std::move(builder.pin)),
      methods_(methods),
      plan_(methods.plan()) {
  // Pairs are needed if inner columns are output or the join clauses must see both rows. Otherwise
  // the first equal key settles an outer row, and the walk stays `RowOnly`.
  if (plan_.emits_inner() || plan_.join_clauses)
    walk_ = table_.has_unique_hashes() ? Walk::OnePair : Walk::AllPairs;
}

Async<Result<void>> HashTableProber::probe(BucketRecord record) {
  record_ = std::move(record);
  // No other reset is needed: a record that was finished leaves its last batch walked to the end
  // and the lists cleared.
  cursor_ = 0;
  for (bool block_done = false; !block_done; co_await async::yield()) {
    CO_TRY(methods_.context().check_cancelled());
    block_done = CO_TRY(probe_step());
    CO_TRY(co_await methods_.sink());
  }
  co_return {};
}

Result<bool> HashTableProber::probe_step() {
  bool block_done = false;
  // The walk comes first because the previous step may have stopped inside a batch, and looking up
  // a new one would overwrite the rows still to be walked.
  while (!block_done && !walk_batch()) {
    block_done = cursor_ == record_.key.len();
    if (!block_done) look_up_batch();
  }
  TRY(flush());
  return block_done;
}

/// Takes each of the next rows to its first link with an equal hash. No step has a branch that depends on a
/// single row.
void HashTableProber::look_up_batch() {
  const size_t count = std::min(BATCH_ROWS, record_.key.len() - cursor_);
  find_chains(cursor_, count);
  cursor_ += count;
  // Rows without a link can give nothing unless the join emits unmatched rows; then they stay, at
  // link 0.
  if (!plan_.emits_unmatched()) keep_rows_with_links();
  seek_equal_hashes();
  if (walk_ == Walk::AllPairs) prefetch_chains();
}

void HashTableProber::find_chains(size_t first_row, size_t count) {
  const Chains chains = chains_;
  const std::span hashes(batch_.hashes.data(), count);
  hash_keys(record_.key, first_row, hashes);
  for (size_t i = 0; i < std::min(count, HEAD_LOOKAHEAD); ++i) __builtin_prefetch(&chains.head(hashes[i]));
  for (size_t i = 0; i < count; ++i) {
    if (i + HEAD_LOOKAHEAD < count) __builtin_prefetch(&chains.head(hashes[i + HEAD_LOOKAHEAD]));
    const LinkId link = chains.first(hashes[i]);
    __builtin_prefetch(chains.links + link);
    batch_.links[i] = link;
    batch_.rows[i] = static_cast<RowId>(first_row + i);
  }
  // A NULL key has a hash like the others and may have met a chain, so its link is cleared. The
  // row is then dropped or listed as unmatched.
  if (const column::Validity& valid = record_.key.validity())
    valid->slice(first_row, count).for_each_zero([&](size_t i) { batch_.links[i] = 0; });
  batch_.size = count;
  batch_.walked = 0;
}

void HashTableProber::keep_rows_with_links() {
  size_t kept = 0;
  for (size_t i = 0, count = batch_.size; i < count; ++i) {
    const LinkId link = batch_.links[i];
    // Written without a test, and overwritten by the next row if this one has no link: links 7, 0,
    // 9 become 7, 9 with a size of 2.
    batch_.hashes[kept] = batch_.hashes[i];
    batch_.links[kept] = link;
    batch_.rows[kept] = batch_.rows[i];
    kept += link != 0 ? 1 : 0;
  }
  batch_.size = kept;
}

/// Moves all rows on by one link a round, until each stands at an equal hash or at the end of its chain.
void HashTableProber::seek_equal_hashes() {
  const HashTableLink* const links = chains_.links;
  std::array<uint32_t, BATCH_ROWS> open;
  size_t still_open = 0;
  auto step = [&](uint32_t i) {
    const LinkId at = batch_.links[i];
    // All ones if the hashes differ, else 0. A row at link 5 with an equal hash stays at 5 and
    // leaves `open`; with another hash and a next link of 9 it moves to 9 and stays open. Rows at
    // link 0 are stepped as well, so entry 0 must be readable and have 0 as its `next`.
    const LinkId differs = -static_cast<LinkId>(links[at].hash != batch_.hashes[i]);
    const LinkId next = links[at].next & differs;
    __builtin_prefetch(links + next);
    batch_.links[i] = next | (at & ~differs);
    open[still_open] = i;
    still_open += next != 0 ? 1 : 0;
  };
  for (uint32_t i = 0; i < batch_.size; ++i) step(i);
  while (const size_t count = std::exchange(still_open, 0)) {
    for (size_t i = 0; i < count; ++i) step(open[i]);
  }
}

/// Follows the rest of the chains side by side. The walk must go row by row, and would wait for every link.
void HashTableProber::prefetch_chains() const {
  const HashTableLink* links = chains_.links;
  std::array<LinkId, BATCH_ROWS> open = batch_.links;
  size_t count = batch_.size;
  for (size_t depth = 1; count != 0 && depth < CHAIN_LOOKAHEAD; ++depth) {
    size_t longer = 0;
    for (size_t i = 0; i < count; ++i) {
      const LinkId next = links[open[i]].next;
      __builtin_prefetch(links + next);
      open[longer] = next;
      longer += next != 0 ? 1 : 0;
    }
    count = longer;
  }
}

/// Lists the candidates of the batch's rows. True if it stopped because the lists are full.
bool HashTableProber::walk_batch() {
  auto walk_as = [&]<Walk WALK>() {
    const bool words = record_.key.atttype() == ColumnType::INT8;
    if (plan_.emits_unmatched())
      return words ? walk_batch<WALK, true, true>() : walk_batch<WALK, true, false>();
    return words ? walk_batch<WALK, false, true>() : walk_batch<WALK, false, false>();
  };
  if (walk_ == Walk::AllPairs) return walk_as.operator()<Walk::AllPairs>();
  if (walk_ == Walk::OnePair) return walk_as.operator()<Walk::OnePair>();
  return walk_as.operator()<Walk::RowOnly>();
}

template <HashTableProber::Walk WALK, bool LIST_UNMATCHED, bool WORD_KEYS>
bool HashTableProber::walk_batch() {
  const HashTableLink* const links = chains_.links;
  const auto keys =
      WORD_KEYS ? column::BinaryArray::View{} : record_.key.as_array<column::BinaryArray>().view();

  // The lists are written through plain pointers; their sizes are set at the end, or when they must grow.
  size_t pairs = outer_indexes_.size();
  size_t unmatched = unmatched_indexes_.size();
  size_t room = 0;
  RowId* outer = nullptr;
  SourceRow* inner = nullptr;
  auto set_sizes = [&] {
    outer_indexes_.set_size(pairs);
    if (WALK != Walk::RowOnly) inner_indexes_.set_size(pairs);
    unmatched_indexes_.set_size(unmatched);
  };
  auto make_room = [&] {
    outer_indexes_.reserve(FLUSH_ROWS);
    inner_indexes_.reserve(FLUSH_ROWS);
    outer = outer_indexes_.data();
    inner = inner_indexes_.data();
    room = pairs + FLUSH_ROWS;
  };
  make_room();
  unmatched_indexes_.reserve(BATCH_ROWS);
  RowId* const unmatched_rows = unmatched_indexes_.data();

  size_t i = batch_.walked;
  // Fullness is tested between rows, so a row's pairs stay in one flush even if they overshoot.
  // With 4000 pairs listed, a row with 5000 candidates takes the list to 9000 before the loop
  // stops.
  for (const size_t end = batch_.size; i < end && pairs + unmatched <= FLUSH_ROWS; ++i) {
    const RowId row = batch_.rows[i];
    const uint64_t hash = batch_.hashes[i];
    auto is_candidate = [&](LinkId link) {
      return links[link].hash == hash &&
             (WORD_KEYS || column::keys_equal(keys[row], table_.key_at(table_.location(link))));
    };
    // The lookup compared hashes, which settles it for word keys. Different BINARY keys can share
    // a hash, so the keys themselves are compared, going on to the first true match.
    LinkId link = batch_.links[i];
    while (!WORD_KEYS && link != 0 && !is_candidate(link)) link = links[link].next;
    const size_t found = link != 0 ? 1 : 0;

    if constexpr (LIST_UNMATCHED) {
      unmatched_rows[unmatched] = row;
      unmatched += 1 - found;
    }
    if constexpr (WALK == Walk::AllPairs) {
      for (; link != 0; link = links[link].next) {
        if (pairs == room) [[unlikely]] {
          set_sizes();
          make_room();
        }
        outer[pairs] = row;
        inner[pairs] = table_.location(link);
        pairs += is_candidate(link) ? 1 : 0;
      }
    } else if constexpr (WALK == Walk::OnePair || !LIST_UNMATCHED) {
      // No check of `room` here: a call adds at most one pair per row, 256 in all, and has just
      // reserved 4096. Without a candidate `pairs` stands still, and the meaningless entry is
      // overwritten or cut off.
      outer[pairs] = row;
      if (WALK == Walk::OnePair) inner[pairs] = table_.location(link);
      pairs += found;
    }
  }
  batch_.walked = i;
  set_sizes();
  return pairs + unmatched > FLUSH_ROWS;
}

Result<void> HashTableProber::flush() {
  // This goes first, as it may drop pairs and add unmatched rows, and both lists are read below.
  if (plan_.join_clauses && !outer_indexes_.empty()) TRY(apply_join_clauses());

  if (plan_.jointype != JoinType::ANTI_JOIN && !outer_indexes_.empty()) {
    std::optional<SparseDataBlock> inner;
    if (plan_.emits_inner()) {
      inner = merge(FOR_OUTPUT, inner_indexes_);
    } else {
      // A SEMI join emits an outer row once, however many pairs it has. Equal rows are adjacent,
      // so {3, 3, 5} becomes {3, 5}.
      outer_indexes_.set_size(std::unique(outer_indexes_.begin(), outer_indexes_.end()) -
                              outer_indexes_.begin());
    }
    TRY(methods_.collect(merge(FOR_OUTPUT, outer_indexes_), std::move(inner)));
  }
  if (const size_t rows = unmatched_indexes_.size(); rows != 0) {
    std::optional<SparseDataBlock> nulls;
    if (plan_.emits_inner()) {
      const std::vector<ColumnType>& types = *plan_.inner.layout.columns;
      nulls = plan_.inner.sparse_block(FOR_OUTPUT, rows,
                                       [&](size_t i) { return Column::all_null(types[i], rows); });
    }
    TRY(methods_.collect(merge(FOR_OUTPUT, unmatched_indexes_), std::move(nulls)));
  }

  outer_indexes_.clear();
  inner_indexes_.clear();
  unmatched_indexes_.clear();
  return {};
}

/// Keeps the pairs that match. An outer row that loses all of its pairs becomes unmatched.
Result<void> HashTableProber::apply_join_clauses() {
  const Column verdict =
      TRY(eval_other_quals(merge(FOR_JOIN_CLAUSES, outer_indexes_), merge(FOR_JOIN_CLAUSES, inner_indexes_)));
  const column::Bitmap matches = verdict.as_array<column::BooleanArray>().true_rows();
  if (matches.all()) return {};

  if (plan_.emits_unmatched()) {
    const size_t without_candidates = unmatched_indexes_.size();
    for (size_t pair = 0, pairs = outer_indexes_.size(); pair < pairs;) {
      // The pairs of one outer row are adjacent. Rows 4, 4, 6 with verdicts false, true, false
      // keep 4 and make 6 unmatched.
      const RowId row = outer_indexes_[pair];
      bool matched = false;
      for (; pair < pairs && outer_indexes_[pair] == row; ++pair) matched |= matches[pair];
      if (!matched) unmatched_indexes_.push(row);
    }
    // Two ascending runs become one, {2, 9} and {6} giving {2, 6, 9}. `merge` needs that order to
    // recognise a list of the whole record.
    std::inplace_merge(unmatched_indexes_.begin(), unmatched_indexes_.begin() + without_candidates,
                       unmatched_indexes_.end());
  }

  // Both lists have an entry per pair here, since having `join_clauses` rules out `Walk::RowOnly`.
  size_t kept = 0;
  matches.for_each_one([&](size_t pair) {
    outer_indexes_[kept] = outer_indexes_[pair];
    inner_indexes_[kept++] = inner_indexes_[pair];
  });
  outer_indexes_.set_size(kept);
  inner_indexes_.set_size(kept);
  return {};
}

Result<Column> HashTableProber::eval_other_quals(const SparseDataBlock& outer,
                                                 const SparseDataBlock& inner) const {
  if (!plan_.join_clauses) panic("the join has no join_clauses");
  const ScalarExecState state = methods_.context().params.exec_state(SlotJoinSparseColumns{outer, inner});
  return TRY(evaluate_all({&*plan_.join_clauses, 1}, state)).front();
}

SparseDataBlock HashTableProber::merge(JoinSide::Reader reader, const MutableBuffer<RowId>& rows) const {
  // So it is when a foreign key meets its primary key, and then the columns are passed on as they are.
  const bool whole = lists_each_row_once(rows, record_.key.len());
  return plan_.outer.sparse_block(reader, rows.size(), [&](size_t i) {
    const Column& column = record_.block.columns[i];
    return whole ? column : column.permute({rows.data(), rows.size()});
  });
}

SparseDataBlock HashTableProber::merge(JoinSide::Reader reader, const MutableBuffer<SourceRow>& rows) const {
  return plan_.inner.sparse_block(reader, rows.size(),
                                  [&](size_t i) { return table_.gather(i, {rows.data(), rows.size()}); });
}

}  // namespace engine::plan::hashjoin
