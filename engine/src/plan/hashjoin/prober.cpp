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

bool lists_each_row_once(const MutableBuffer<RowId>& rows, size_t count) {
  if (rows.size() != count) return false;
  RowId differences = 0;
  for (RowId i = 0; i < count; ++i) differences |= rows[i] ^ i;
  return differences == 0;
}

}  // namespace

Async<Result<void>> HashTableProber::probe(BucketRecord record) {
  record_ = std::move(record);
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
  while (!block_done && !walk_batch()) {
    block_done = cursor_ == record_.key.len();
    if (!block_done) look_up_batch();
  }
  TRY(flush());
  return block_done;
}

/// Finds the chain of each of the next rows, without a branch that depends on the data.
void HashTableProber::look_up_batch() {
  const Chains chains = table_.chains();
  const size_t first = cursor_;
  const size_t count = std::min(BATCH_ROWS, record_.key.len() - first);
  cursor_ += count;
  auto& [hashes, links, rows, size, walked] = batch_;

  hash_keys(record_.key, first, {hashes.data(), count});
  for (size_t i = 0; i < std::min(count, HEAD_LOOKAHEAD); ++i) __builtin_prefetch(&chains.head(hashes[i]));
  for (size_t i = 0; i < count; ++i) {
    if (i + HEAD_LOOKAHEAD < count) __builtin_prefetch(&chains.head(hashes[i + HEAD_LOOKAHEAD]));
    links[i] = chains.first(hashes[i]);
    __builtin_prefetch(chains.links + links[i]);
  }
  if (const column::Validity& valid = record_.key.validity())
    valid->slice(first, count).for_each_zero([&](size_t i) { batch_.links[i] = 0; });

  const bool keep_all = plan_.emits_unmatched();
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    const LinkId link = links[i];
    hashes[kept] = hashes[i];
    links[kept] = link;
    rows[kept] = static_cast<RowId>(first + i);
    kept += static_cast<size_t>(keep_all) | static_cast<size_t>(link != 0);
  }
  size = kept;
  walked = 0;
  if (plan_.emits_inner() || plan_.join_clauses) prefetch_chains();
}

/// Follows all chains of the batch side by side. The walk must go row by row, and would wait for every link.
void HashTableProber::prefetch_chains() const {
  const HashTableLink* links = table_.chains().links;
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
  auto walk_with = [&](auto same_key) {
    if (plan_.emits_inner() || plan_.join_clauses) {
      return plan_.emits_unmatched() ? walk_batch<Walk::AllPairs, true>(same_key)
                                     : walk_batch<Walk::AllPairs, false>(same_key);
    }
    return plan_.emits_unmatched() ? walk_batch<Walk::FirstOnly, true>(same_key)
                                   : walk_batch<Walk::FirstOnly, false>(same_key);
  };
  if (record_.key.atttype() == ColumnType::INT8) return walk_with([](RowId, LinkId) { return true; });
  return walk_with(
      [&table = table_, keys = record_.key.as_array<column::BinaryArray>().view()](RowId row, LinkId link) {
        return column::keys_equal(keys[row], table.key_at(table.location(link)));
      });
}

/// `same_key` is asked only about equal hashes.
template <HashTableProber::Walk WALK, bool LIST_UNMATCHED, class SameKey>
bool HashTableProber::walk_batch(SameKey same_key) {
  const HashTableLink* const links = table_.chains().links;
  // The lists are written through plain pointers; their sizes are set at the end, or when they must grow.
  size_t pairs = outer_indexes_.size();
  size_t unmatched = unmatched_indexes_.size();
  size_t room = 0;
  RowId* outer = nullptr;
  SourceRow* inner = nullptr;
  auto set_sizes = [&] {
    outer_indexes_.set_size(pairs);
    if (WALK == Walk::AllPairs) inner_indexes_.set_size(pairs);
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
  for (const size_t end = batch_.size; i < end && pairs + unmatched <= FLUSH_ROWS; ++i) {
    const RowId row = batch_.rows[i];
    const uint64_t hash = batch_.hashes[i];
    auto is_candidate = [&](LinkId link) { return links[link].hash == hash && same_key(row, link); };
    const size_t pairs_before = pairs;
    LinkId link = batch_.links[i];
    if constexpr (WALK == Walk::FirstOnly) {
      while (link != 0 && !is_candidate(link)) link = links[link].next;
      outer[pairs] = row;
      if (!LIST_UNMATCHED) pairs += link != 0 ? 1 : 0;
    } else {
      for (; link != 0; link = links[link].next) {
        if (pairs == room) [[unlikely]] {
          set_sizes();
          make_room();
        }
        outer[pairs] = row;
        inner[pairs] = table_.location(link);
        pairs += is_candidate(link) ? 1 : 0;
      }
    }
    if constexpr (LIST_UNMATCHED) {
      unmatched_rows[unmatched] = row;
      unmatched += (WALK == Walk::FirstOnly ? link == 0 : pairs == pairs_before) ? 1 : 0;
    }
  }
  batch_.walked = i;
  set_sizes();
  return pairs + unmatched > FLUSH_ROWS;
}

Result<void> HashTableProber::flush() {
  if (plan_.join_clauses && !outer_indexes_.empty()) TRY(apply_join_clauses());

  if (plan_.jointype != JoinType::ANTI_JOIN && !outer_indexes_.empty()) {
    std::optional<SparseDataBlock> inner;
    if (plan_.emits_inner()) {
      inner = gather_inner(FOR_OUTPUT);
    } else {
      outer_indexes_.set_size(std::unique(outer_indexes_.begin(), outer_indexes_.end()) -
                              outer_indexes_.begin());
    }
    TRY(methods_.collect(gather_outer(FOR_OUTPUT, outer_indexes_), std::move(inner)));
  }
  if (const size_t rows = unmatched_indexes_.size(); rows != 0) {
    std::optional<SparseDataBlock> nulls;
    if (plan_.emits_inner()) {
      const std::vector<ColumnType>& types = *plan_.inner.layout.columns;
      nulls = plan_.inner.sparse_block(FOR_OUTPUT, rows,
                                       [&](size_t i) { return Column::all_null(types[i], rows); });
    }
    TRY(methods_.collect(gather_outer(FOR_OUTPUT, unmatched_indexes_), std::move(nulls)));
  }

  outer_indexes_.clear();
  inner_indexes_.clear();
  unmatched_indexes_.clear();
  return {};
}

/// Keeps the pairs that match. An outer row that loses all of its pairs becomes unmatched.
Result<void> HashTableProber::apply_join_clauses() {
  const SparseDataBlock outer = gather_outer(FOR_JOIN_CLAUSES, outer_indexes_);
  const SparseDataBlock inner = gather_inner(FOR_JOIN_CLAUSES);
  const ScalarExecState state = methods_.context().params.exec_state(SlotJoinSparseColumns{outer, inner});
  const Columns verdict = TRY(evaluate_all({&*plan_.join_clauses, 1}, state));
  const column::Bitmap matches = verdict[0].as_array<column::BooleanArray>().true_rows();
  if (matches.all()) return {};

  if (plan_.emits_unmatched()) {
    const size_t without_candidates = unmatched_indexes_.size();
    for (size_t pair = 0; pair < outer.tuples;) {
      const RowId row = outer_indexes_[pair];
      bool matched = false;
      for (; pair < outer.tuples && outer_indexes_[pair] == row; ++pair) matched |= matches[pair];
      if (!matched) unmatched_indexes_.push(row);
    }
    std::inplace_merge(unmatched_indexes_.begin(), unmatched_indexes_.begin() + without_candidates,
                       unmatched_indexes_.end());
  }

  size_t kept = 0;
  matches.for_each_one([&](size_t pair) {
    outer_indexes_[kept] = outer_indexes_[pair];
    inner_indexes_[kept++] = inner_indexes_[pair];
  });
  outer_indexes_.set_size(kept);
  inner_indexes_.set_size(kept);
  return {};
}

SparseDataBlock HashTableProber::gather_outer(JoinSide::Reader reader,
                                              const MutableBuffer<RowId>& rows) const {
  // So it is when a foreign key meets its primary key, and then the columns are passed on as they are.
  const bool whole = lists_each_row_once(rows, record_.key.len());
  return plan_.outer.sparse_block(reader, rows.size(), [&](size_t i) {
    const Column& column = record_.block.columns[i];
    return whole ? column : column.permute({rows.data(), rows.size()});
  });
}

SparseDataBlock HashTableProber::gather_inner(JoinSide::Reader reader) const {
  const std::span rows(inner_indexes_.data(), inner_indexes_.size());
  return plan_.inner.sparse_block(reader, rows.size(), [&](size_t i) { return table_.gather(i, rows); });
}

}  // namespace engine::plan::hashjoin
