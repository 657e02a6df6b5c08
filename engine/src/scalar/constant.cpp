/*
 * Checks a literal's value against its declared type and spreads it over a batch.
 */
#include "engine/src/scalar/constant.h"

#include "engine/src/scalar/rows.h"
#include "engine/src/scalar/scalar_state.h"

namespace engine::scalar {

Constant::Constant(const std::optional<Value>& value, ColumnType type) : val(row_value(value)), type(type) {
  // NULL and BINARY pass with any type, but an INT8 value declared BOOL panics.
  if (value && value->type() != type && value->type() != ColumnType::BINARY) {
    panic("not implemented: create constant for value {} with type {}", *value, type);
  }
}

Result<Column> Constant::vectorized_eval(const ScalarExecState& state, const RowMask& /*selection*/) const {
  return state.broadcast(value(), type);
}

}  // namespace engine::scalar
