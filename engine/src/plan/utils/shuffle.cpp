/*
 * Turns key expressions into one hash per row, and sorts rows into a set of column builders per
 * destination. The hasher evaluates the keys for a block and chains their hashes. The scatter
 * takes a target per row, groups the row numbers by target, and copies each group column by
 * column; rows gather in the builders until they are taken.
 */
#include "engine/src/plan/utils/shuffle.h"

#include "engine/src/plan/utils/projector.h"

namespace engine::plan {

Collations find_collations(const CollationNames& names) {
  Collations collations;
  collations.reserve(names.size());
  for (const auto& name : names) collations.push_back(name ? Collation::get_collation(*name) : std::nullopt);
  return collations;
}

Result<Columns> evaluate_keys(const Exprs& keys, const DataBlock& block, const TaskParams& params) {
  return evaluate_all(keys, params.exec_state(SlotColumns{block}));
}

ShuffleHasher::ShuffleHasher(Exprs keys, const CollationNames& collations, uint64_t seed)
    : keys_(std::move(keys)), seed_(seed) {
  if (keys_.empty()) panic("a shuffle has no key");
  Collations found = find_collations(collations);
  // Pads a short list with no collation and cuts a long one, so found[i] exists for each key.
  found.resize(keys_.size());
  for (size_t i = 0; i < keys_.size(); ++i) {
    const ColumnType type = keys_[i]->typ();
    encoders_.emplace_back(std::span(&type, 1), std::span(&found[i], 1), column::RowKeys::Nulls::Unmarked);
  }
}

Result<std::span<uint64_t>> ShuffleHasher::hash(const DataBlock& block, const TaskParams& params) {
  const Columns parts = TRY(evaluate_keys(keys_, block, params));
  std::span<uint64_t> hashes;
  for (size_t i = 0; i < parts.size(); ++i) {
    column::RowKeys& keys = encoders_[i];
    keys.encode({&parts[i], 1});
    if (i == 0) {
      hashes = keys.hash(seed_);
    } else {
      // The hash so far is the seed for this key, so the order of the keys matters.
      for (size_t row = 0; row < hashes.size(); ++row) hashes[row] = column::hash_key(keys[row], hashes[row]);
    }
    // A NULL wipes out what the earlier keys gave: (5, NULL, 7) and (6, NULL, 7) both end as 7
    // hashed with seed 0. If the last key is NULL, the hash is 0.
    if (const column::Validity& valid = keys.validity())
      valid->for_each_zero([&](size_t row) { hashes[row] = 0; });
  }
  return hashes;
}

RowScatter::RowScatter(std::span<const ColumnType> layout, size_t destinations) {
  // rows() takes its count from the first builder, so there must be one.
  if (layout.empty()) panic("rows without columns cannot be staged");
  for (size_t i = 0; i < destinations; ++i) staged_.push_back(column::make_builders(layout));
}

void RowScatter::add(const Columns& columns, std::span<const uint64_t> targets) {
  check_width(columns);
  // A counting sort, after which each cursor stands at the end of its target's rows.
  cursors_.assign(destinations() + 1, 0);
  RowId* const cursors = cursors_.data();
  // The extra last slot counts the dropped rows. With two destinations, targets {1, 0, 1} give the
  // counts 1, 2, 0.
  for (const uint64_t target : targets) ++cursors[target];
  RowId begin = 0;
  // Replaces each count by the start of its group: 1, 2, 0 become 0, 1, 3.
  for (RowId& cursor : cursors_) begin += std::exchange(cursor, begin);
  RowId* const rows = rows_by_target_.reserve(targets.size());
  // Rows are visited in order, so each group keeps the order of arrival. In the example the list
  // becomes 1, 0, 2 and the cursors end at 1, 3, 3.
  for (size_t row = 0; row < targets.size(); ++row) rows[cursors[targets[row]]++] = static_cast<RowId>(row);

  begin = 0;
  // A group begins where the one before it ended: destination 0 gets row 1, destination 1 gets
  // rows 0 and 2. The loop stops short of the group of dropped rows.
  for (size_t target = 0; target < destinations(); begin = cursors[target++]) {
    if (begin == cursors[target]) continue;
    MutableColumns& builders = staged_[target];
    for (size_t i = 0; i < builders.size(); ++i)
      builders[i].extend_indexed_column(columns[i], {rows + begin, rows + cursors[target]});
  }
}

void RowScatter::add_all(const Columns& columns, size_t destination) {
  check_width(columns);
  MutableColumns& builders = staged_[destination];
  for (size_t i = 0; i < builders.size(); ++i) builders[i].extend_column(columns[i]);
}

Columns RowScatter::take(size_t destination) { return column::finish_columns(staged_[destination]); }

void RowScatter::check_width(const Columns& columns) const {
  if (!staged_.empty() && columns.size() < staged_.front().size())
    panic("index out of bounds: the len is {0} but the index is {0}", columns.size());
}

}  // namespace engine::plan
