/*
 * Evaluates expressions over blocks, to filter their rows and to compute new columns. Both apply
 * paths evaluate the condition on the full input first, shrink by the result, and only then
 * project what is left. The constructor works out which columns the target list reads, so that a
 * filtered block need not carry the others through the shrink.
 */
#include "engine/src/plan/utils/projector.h"

#include "engine/src/scalar/variable.h"

namespace engine::plan {

Result<Columns> evaluate_all(std::span<const Expr> exprs, const ScalarExecState& state) {
  const size_t rows = TRY(state.tuples());
  Columns columns;
  columns.reserve(exprs.size());
  for (const Expr& expr : exprs) {
    Column column = TRY(expr->vectorized_eval(state));
    if (column.len() != rows) return fail("an expression gave {} rows for a block of {}", column.len(), rows);
    columns.push_back(std::move(column));
  }
  return columns;
}

Projector::Projector(std::optional<Expr> quals, std::optional<Exprs> targetlist, TaskParams params)
    : quals_(std::move(quals)), targetlist_(std::move(targetlist)), params_(std::move(params)) {
  // The set serves only the path that both filters and projects; otherwise it stays empty.
  if (!quals_ || !targetlist_) return;
  for (const Expr& target : *targetlist_) {
    scalar::scalar_tree_walk(*target, [&](const ScalarNode& node) {
      // Attribute numbers start at 1 and positions at 0: attrno 3 is position 2.
      if (const auto* variable = node.as<Variable>()) read_columns_.insert(variable->attrno - 1);
    });
  }
}

Result<DataBlock> Projector::apply(DataBlock block, const TaskParams& params) const {
  if (!quals_) return targetlist_ ? project(SlotColumns{block}, params) : std::move(block);

  // This must come before columns_read, which moves columns out of the block and drops those that
  // only the condition reads.
  const Column filter = TRY((*quals_)->vectorized_eval(params.exec_state(SlotColumns{block})));
  if (!targetlist_) {
    block.shrink(filter);
    return block;
  }
  SparseDataBlock kept = columns_read(std::move(block));
  kept.shrink(filter);
  return project(SlotSparseColumns{kept}, params);
}

Result<DataBlock> Projector::apply_to_pairs(DataBlock outer, DataBlock inner) const {
  if (quals_) {
    // One filter shrinks both sides, so row i of the outer block still pairs with row i of the
    // inner one.
    const Column filter = TRY((*quals_)->vectorized_eval(params_.exec_state(SlotJoinColumns{outer, inner})));
    outer.shrink(filter);
    inner.shrink(filter);
  }
  if (targetlist_) return project(SlotJoinColumns{outer, inner}, params_);
  return DataBlock::from_join(std::move(outer), std::move(inner));
}

SparseDataBlock Projector::columns_read(DataBlock block) const {
  // The row count is kept apart from the columns, since a list of constants reads none of them and
  // still needs a length. The columns keep their positions, so the variables' numbers still fit.
  SparseDataBlock sparse{.tuples = block.num_rows()};
  sparse.columns.resize(block.columns.size());
  for (const size_t position : read_columns_) {
    // A position that the block lacks is for the variable to refuse.
    if (position < block.columns.size()) sparse.columns[position] = std::move(block.columns[position]);
  }
  return sparse;
}

Result<DataBlock> Projector::project(InputSlot input, const TaskParams& params) const {
  return DataBlock::from_columns(TRY(evaluate_all(*targetlist_, params.exec_state(input))));
}

}  // namespace engine::plan
