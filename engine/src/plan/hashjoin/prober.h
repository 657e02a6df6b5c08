#pragma once

#include <array>

#include "engine/src/plan/hashjoin/hashtable.h"
#include "engine/src/plan/hashjoin/probe_methods.h"

namespace engine::plan::hashjoin {

/// Joins outer records with one table. One worker owns it, and reuses it for record after record.
///
/// It looks the keys up in batches, so that their cache misses overlap, and lists the pairs of rows with
/// equal keys. When the lists are full it flushes them: `join_clauses` decides which pairs match, and the
/// rows that the join type wants are gathered and collected. The candidates of an outer row never span two
/// flushes, so no join type needs a mark on the inner rows.
class HashTableProber {
 public:
  HashTableProber(HashTableProberBuilder builder, HJProbeMethods& methods);

  /// Sends all that the record's rows give. A row with a NULL key matches nothing.
  Async<Result<void>> probe(BucketRecord record);

 private:
  /// The lists are flushed once they hold more rows than this.
  static constexpr size_t FLUSH_ROWS = 4096;
  static constexpr size_t BATCH_ROWS = 256;

  /// What a row's walk along its chain lists.
  enum class Walk {
    AllPairs,
    /// The same, in a table where a row has one candidate at most.
    OnePair,
    /// The row alone, if it has a candidate: SEMI and ANTI without `join_clauses`.
    RowOnly,
  };

  /// Goes on to the next flush, and tells whether that was the record's last.
  Result<bool> probe_step();
  void look_up_batch();
  void find_chains(size_t first_row, size_t count);
  void keep_rows_with_links();
  void seek_equal_hashes();
  void prefetch_chains() const;
  bool walk_batch();
  template <Walk WALK, bool LIST_UNMATCHED, bool WORD_KEYS>
  bool walk_batch();

  Result<void> flush();
  Result<void> apply_join_clauses();
  Result<Column> eval_other_quals(const SparseDataBlock& outer, const SparseDataBlock& inner) const;
  /// The listed rows of the outer record, or of the table, in the columns that `reader` needs.
  SparseDataBlock merge(JoinSide::Reader reader, const column::MutableBuffer<RowId>& rows) const;
  SparseDataBlock merge(JoinSide::Reader reader, const column::MutableBuffer<SourceRow>& rows) const;

  const ConcurrentHashTable& table_;
  const Chains chains_;
  const async::RwLock::Guard pin_;
  HJProbeMethods& methods_;
  const JoinPlan& plan_;
  Walk walk_ = Walk::RowOnly;

  BucketRecord record_;
  /// The first row that no batch has taken.
  size_t cursor_ = 0;

  /// The rows of the current batch that can give output, with their hashes and their places in their chains.
  struct Batch {
    std::array<uint64_t, BATCH_ROWS> hashes;
    std::array<LinkId, BATCH_ROWS> links;
    std::array<RowId, BATCH_ROWS> rows;
    size_t size = 0;
    size_t walked = 0;
  } batch_{};

  /// The candidate pairs, by ascending outer row. `Walk::RowOnly` lists no inner rows.
  column::MutableBuffer<RowId> outer_indexes_;
  column::MutableBuffer<SourceRow> inner_indexes_;
  column::MutableBuffer<RowId> unmatched_indexes_;
};

}  // namespace engine::plan::hashjoin
