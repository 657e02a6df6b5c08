#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/src/plan/utils/buckets.h"
#include "engine/src/plan/utils/shuffle.h"

namespace engine::plan::hashjoin {

/// A join as the plan describes it. The inner side is built into hash tables, and the outer side probes them.
struct HashJoinState {
  uint64_t jointype = 0;
  /// The keys of the inner and of the outer rows, pair by pair, and the collation of each pair.
  Exprs hashclauses;
  Exprs probeclauses;
  CollationNames collations;
  /// Decides whether two rows with equal keys match.
  std::optional<Expr> join_clauses;
  /// Filters the joined rows, those extended with NULLs too.
  std::optional<Expr> other_clauses;
  /// Without it, a row is the outer columns and then, unless the join is SEMI or ANTI, the inner ones.
  std::optional<Exprs> target_list;
  std::vector<ColumnType> outerattrs;
  std::vector<ColumnType> innerattrs;
  std::vector<ColumnType> resultattrs;

  static constexpr auto record = wire::record(
      "HashJoinState", field("jointype", &HashJoinState::jointype),
      field("hashclauses", &HashJoinState::hashclauses), field("probeclauses", &HashJoinState::probeclauses),
      field("collations", &HashJoinState::collations), field("join_clauses", &HashJoinState::join_clauses),
      field("other_clauses", &HashJoinState::other_clauses),
      field("target_list", &HashJoinState::target_list), field("outerattrs", &HashJoinState::outerattrs),
      field("innerattrs", &HashJoinState::innerattrs), field("resultattrs", &HashJoinState::resultattrs));
};

/// What the join needs of one input. Only the columns that it will read are stored, spilled and gathered.
struct JoinSide {
  struct StoredColumn {
    /// In the input.
    size_t position;
    bool read_by_join_clauses;
    bool read_by_output;
  };
  /// Which of the two readers a gather serves.
  using Reader = bool StoredColumn::*;

  Exprs keys;
  std::vector<ColumnType> attrs;
  /// The columns of a record, in order.
  std::vector<StoredColumn> stored;
  BucketLayout layout;

  /// A block of the input's shape, in which the columns of `reader` are `gather(index in the record)`.
  template <class Gather>
  SparseDataBlock sparse_block(Reader reader, size_t rows, Gather gather) const {
    SparseDataBlock block{.columns = std::vector<std::optional<Column>>(attrs.size()), .tuples = rows};
    for (size_t i = 0; i < stored.size(); ++i) {
      if (stored[i].*reader) block.columns[stored[i].position] = gather(i);
    }
    return block;
  }
};

/// A `HashJoinState` that has been checked, and what follows from it. All workers share it, read-only.
struct JoinPlan {
  JoinType jointype;
  Collations collations;
  std::optional<Expr> join_clauses;
  std::optional<Expr> other_clauses;
  std::optional<Exprs> target_list;
  JoinSide outer;
  JoinSide inner;

  static Result<JoinPlan> from_state(const HashJoinState& state);

  bool emits_inner() const { return jointype == JoinType::INNER_JOIN || jointype == JoinType::LEFT_JOIN; }
  bool emits_unmatched() const { return jointype == JoinType::LEFT_JOIN || jointype == JoinType::ANTI_JOIN; }
};

/// Turns the blocks of one side into records. Keys of the two sides are equal exactly when their values are,
/// and a key with a NULL part is NULL. One worker owns it.
class KeyFormer {
 public:
  KeyFormer(const JoinSide& side, const Collations& collations, const TaskParams& params);

  Result<BucketRecord> form(const DataBlock& block);

 private:
  Column key_column() const;

  const JoinSide& side_;
  const TaskParams& params_;
  column::RowKeys keys_;
};

}  // namespace engine::plan::hashjoin
