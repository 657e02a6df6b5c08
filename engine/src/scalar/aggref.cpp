/*
 * Stands in an expression for an aggregate's result, which it fetches from the execution state by
 * `aggno` without evaluating the arguments.
 */
#include "engine/src/scalar/aggref.h"

#include "engine/src/scalar/rows.h"
#include "engine/src/scalar/scalar_state.h"

namespace engine::scalar {

Result<RowValue> ScalarAggref::eval(const ScalarExecState& state) const {
  return row_value(TRY(state.aggref(aggno)));
}

// The selection is ignored: the aggregate's whole column is returned, unselected rows included.
Result<Column> ScalarAggref::vectorized_eval(const ScalarExecState& state,
                                             const RowMask& /*selection*/) const {
  return *TRY(state.aggref_column(aggno));
}

bool ScalarAggref::equal(const ScalarNode& other) const {
  const auto* that = other.as<ScalarAggref>();
  // `aggno` counts too, so identical calls at different result positions are not equal.
  return that != nullptr && that->signature == signature && that->aggno == aggno && that->split == split &&
         that->type == type && that->distinct == distinct && that->input_collation == input_collation &&
         equal_operands(arguments, that->arguments);
}

}  // namespace engine::scalar
