#include "engine/src/scalar/uniform.h"

#include <algorithm>

#include "engine/src/scalar/rows.h"
#include "engine/src/scalar/scalar_state.h"

namespace engine::scalar {
namespace {

// An inner node is judged by its leaves, not by its own `is_constant`.
bool has_constant_leaves(const ScalarNode& node, const ScalarExecState& state) {
  const std::span<const Expr> children = node.children();
  if (children.empty()) return node.is_constant(state);
  return std::all_of(children.begin(), children.end(),
                     [&](const Expr& child) { return has_constant_leaves(*child, state); });
}

// The outer row is carried over, so a variable that is constant because of it still finds its
// value. The block's single NULL column just gives it a length of one.
InputSlot one_row_of(const InputSlot& input) {
  [[clang::no_destroy]] static const auto ONE_ROW =
      DataBlock::from_columns({Column::all_null(ColumnType::BOOL, 1)});
  if (const auto* slot = std::get_if<SlotSemiAntiColumns>(&input)) {
    return SlotSemiAntiColumns{slot->outer, slot->outer_row, ONE_ROW};
  }
  return SlotColumns{ONE_ROW};
}

}  // namespace

bool is_uniform(const ScalarNode& node, const ScalarExecState& state) {
  // An unknown row count is taken as 1, so such a batch is not uniform; an empty batch can be.
  return has_constant_leaves(node, state) && state.tuples().value_or(1) != 1;
}

Result<Column> eval_once(const ScalarNode& node, const ScalarExecState& state, const RowMask& selection) {
  // An absent selection means all rows, so the row count decides. If no row is wanted, the one row
  // is masked out, and the expression is not computed for nobody's sake.
  const bool wanted = selection ? !selection->none() : TRY(state.tuples()) != 0;
  const ScalarExecState one_row{.input = one_row_of(state.input),
                                .exec_params = state.exec_params,
                                .extern_params = state.extern_params};
  return node.vectorized_eval(one_row, wanted ? RowMask() : Bitmap::filled(1, false));
}

Result<Column> eval_once_and_repeat(const ScalarNode& node, const ScalarExecState& state,
                                    const RowMask& selection) {
  const Column once = TRY(eval_once(node, state, selection));
  return state.broadcast(once.value_at(0), once.atttype());
}

}  // namespace engine::scalar
