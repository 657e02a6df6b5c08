/*
 * Helpers for the slot loops that need no template: they find an aggregate's argument, fetch the
 * column of partial states, word the failures and fit a result to its declared type.
 */
#include "engine/src/plan/aggregate/functions/slots.h"

#include "engine/src/column/mutable_column.h"

namespace engine::plan::aggregate {

const Expr& first_argument(const ScalarAggref& aggref) {
  if (aggref.arguments.empty()) panic("the aggregate {} has no argument", aggref.signature);
  return aggref.arguments.front();
}

Result<BinaryArray> partial_states(const AggInput& input, const Expr& argument, std::string_view complaint) {
  // Checked before evaluation, so an argument that is no plain column reference fails without
  // being computed.
  if (argument->as<Variable>() == nullptr) return fail("{}{}", complaint, wire::debug(argument));
  const Column column = TRY(input.evaluate(*argument));
  return column.as_array<BinaryArray>();
}

Failure null_partial_state() { return fail("The input aggregation partial state is NULL"); }

Failure partial_state_of_wrong_size(size_t size) {
  return fail("The input aggregation partial state has a wrong length: {} bytes", size);
}

Column as_declared(Column column, ColumnType declared) {
  // Equal types hand the column straight back; only a mismatch is rebuilt row by row.
  if (column.atttype() == declared) return column;
  MutableColumn other(declared);
  for (size_t row = 0; row < column.len(); ++row) other.push(column.value_at(row));
  return std::move(other).into_column();
}

}  // namespace engine::plan::aggregate
