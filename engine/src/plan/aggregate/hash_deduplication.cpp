/*
 * Evaluates the DISTINCT expressions over each block, has the group table tell which rows are the
 * first of their kind, and keeps copies of just those rows. Taking the values out ends the
 * object's use, as the table goes with it.
 */
#include "engine/src/plan/aggregate/hash_deduplication.h"

namespace engine::plan::aggregate {

Deduplication::Deduplication(Exprs exprs, const CollationNames& collations, uint64_t ndistinct)
    : exprs_(std::move(exprs)),
      table_(std::in_place, collations, ndistinct, "engine::plan::aggregate::hash_deduplication") {}

Result<void> Deduplication::put(const DataBlock& block, const TaskParams& params) {
  if (block.num_rows() == 0) return {};
  // The group table needs at least one key column.
  if (exprs_.empty()) return fail("DISTINCT needs at least one expression");
  const auto tuples = DataBlock::from_columns(TRY(evaluate_keys(exprs_, block, params)));
  const Grouping& grouping = table_->insert(tuples.columns);
  // With an empty table, the values 7, 7 and 8 keep rows 0 and 2. A block without new tuples adds
  // nothing, so no empty block is stored.
  if (!grouping.new_rows.empty()) values_.push_back(tuples.permute(grouping.new_rows));
  return {};
}

Result<void> Deduplication::check_tuples(const DataBlock& tuples) const {
  std::vector<ColumnType> types;
  types.reserve(exprs_.size());
  for (const Expr& expr : exprs_) types.push_back(expr->typ());
  const std::optional<column::LayoutFault> fault = column::layout_fault(tuples.columns, types);
  if (!fault) return {};
  if (fault->of_count())
    return fail("a block of DISTINCT tuples has {} columns, not {}", fault->columns, fault->expected_columns);
  return fail("column {} of a block of DISTINCT tuples is {}, not {}", fault->column, fault->type,
              fault->expected_type);
}

std::vector<DataBlock> Deduplication::values() && {
  // Frees the table before the tuples are handed on; a later `put` would have none to insert into.
  table_.reset();
  return std::move(values_);
}

}  // namespace engine::plan::aggregate
