/*
 * Fetches an input column by position, after turning the 1-based `attrno` into an index. The
 * column path picks the side by `varno`, while the row path serves outer variables alone.
 */
#include "engine/src/scalar/variable.h"

#include "engine/src/scalar/rows.h"
#include "engine/src/scalar/scalar_state.h"

namespace engine::scalar {

Result<RowValue> Variable::eval(const ScalarExecState& state) const {
  if (varno != VarKind::OuterVar) return no_tuple_interface();
  return row_value(TRY(state.outer_var(attrno - 1)));
}

Result<Column> Variable::vectorized_eval(const ScalarExecState& state, const RowMask& /*selection*/) const {
  // An `attrno` of 0 wraps to a position that every block refuses.
  const size_t index = attrno - 1;
  if (varno == VarKind::InnerVar) return *TRY(state.inner_column(index));
  if (varno == VarKind::DirectVar) return *TRY(state.column(index));
  // With a single outer row there is one value, which is repeated to the length of the inner
  // batch.
  if (is_constant(state)) return state.broadcast(TRY(state.outer_var(index)), ty);
  return *TRY(state.outer_column(index));
}

bool Variable::is_constant(const ScalarExecState& state) const {
  return varno == VarKind::OuterVar && std::holds_alternative<SlotSemiAntiColumns>(state.input);
}

}  // namespace engine::scalar
