/*
 * Answers what an expression asks of its evaluation state: the number of rows, columns, parameters
 * and aggregate results. Each query picks out the slot alternatives it can serve and turns the
 * rest into an `Error` that names what it found or missed. Columns and parameters are handed out
 * as pointers into lists and blocks that the state borrows or shares, so they must not be used
 * after those are gone.
 */
#include "engine/src/scalar/scalar_state.h"

#include "engine/src/scalar/rows.h"

namespace engine::scalar {
namespace {

/// Only these slots ever refuse a request.
std::string debug_slot(const InputSlot& input) {
  if (const auto* slot = std::get_if<SlotJoinColumns>(&input)) {
    return fmt::format("SlotJoinColumns({}, {})", slot->outer.debug(), slot->inner.debug());
  }
  if (const auto* slot = std::get_if<SlotSemiAntiColumns>(&input)) {
    return fmt::format("SlotSemiAntiColumns({}, {}, {})", slot->outer.debug(), slot->outer_row,
                       slot->inner.debug());
  }
  if (const auto* slot = std::get_if<SlotJoinSparseColumns>(&input)) {
    return fmt::format("SlotJoinSparseColumns({}, {})", slot->outer.debug(), slot->inner.debug());
  }
  return "SlotDummy";
}

Failure unexpected_slot(const InputSlot& input) {
  return fail("unexpected input slot type {}", debug_slot(input));
}

std::string debug_values(AggrefValues values) {
  std::string text;
  for (const std::optional<Value>& value : values) {
    // No entry is ever empty text, so an empty `text` marks the first one, which takes no comma.
    // The values 3 and NULL give "Some(3), None".
    if (!text.empty()) text += ", ";
    text += value ? fmt::format("Some({})", *value) : "None";
  }
  return text;
}

Result<const Column*> sparse_column(const SparseDataBlock& block, size_t index) {
  const std::optional<Column>& column = block.column(index);
  // A sparse block may lack a column at a valid position, and that is an error, not a NULL column.
  if (!column) return fail("missing column ({}) in sparse datablock", index);
  return &*column;
}

const ParamVal* param_at(const ParamList& params, uint32_t id) {
  const std::optional<ParamVal>& entry = checked_at(params, id);
  return entry ? &*entry : nullptr;
}

}  // namespace

Failure no_tuple_interface() {
  return Failure(
      Error(Error::Panic{"The tuple interface has been deprecated, please use a vectorized interface."}));
}

Result<size_t> ScalarExecState::tuples() const {
  if (const auto* slot = std::get_if<SlotColumns>(&input)) return slot->block.num_rows();
  if (const auto* slot = std::get_if<SlotJoinColumns>(&input)) return slot->outer.num_rows();
  // The single outer row is paired with every inner row, so the inner side sets the count.
  if (const auto* slot = std::get_if<SlotSemiAntiColumns>(&input)) return slot->inner.num_rows();
  if (const auto* slot = std::get_if<SlotSparseColumns>(&input)) return slot->block.tuples;
  if (const auto* slot = std::get_if<SlotJoinSparseColumns>(&input)) return slot->outer.tuples;
  // A `SlotDummy` has no rows of its own, so the aggregate results decide. Without those there is
  // no answer.
  if (!aggref_slot) return unexpected_slot(input);
  const auto* columns = std::get_if<AggrefColumns>(&*aggref_slot);
  // The first column's length stands for all: three columns of 5 rows give 5. The values of one
  // group give 1, and so does an empty list of columns.
  return columns == nullptr || columns->empty() ? 1 : columns->front().len();
}

Result<Column> ScalarExecState::broadcast(const std::optional<Value>& value, ColumnType type) const {
  return Column::repeat(type, value, TRY(tuples()));
}

Result<const Column*> ScalarExecState::column(size_t index) const {
  if (const auto* slot = std::get_if<SlotColumns>(&input)) return &slot->block.column(index);
  if (const auto* slot = std::get_if<SlotSparseColumns>(&input)) return sparse_column(slot->block, index);
  return unexpected_slot(input);
}

Result<const Column*> ScalarExecState::inner_column(size_t index) const {
  if (const auto* slot = std::get_if<SlotJoinColumns>(&input)) return &slot->inner.column(index);
  if (const auto* slot = std::get_if<SlotSemiAntiColumns>(&input)) return &slot->inner.column(index);
  if (const auto* slot = std::get_if<SlotJoinSparseColumns>(&input)) return sparse_column(slot->inner, index);
  // Slots with a single input end up here, so the same expression works above a join and above a
  // plain scan.
  return column(index);
}

Result<const Column*> ScalarExecState::outer_column(size_t index) const {
  if (const auto* slot = std::get_if<SlotJoinColumns>(&input)) return &slot->outer.column(index);
  if (const auto* slot = std::get_if<SlotJoinSparseColumns>(&input)) return sparse_column(slot->outer, index);
  // A `SlotSemiAntiColumns` is refused by this call: its outer side is one row, which `outer_var`
  // reads as a value.
  return column(index);
}

Result<std::optional<Value>> ScalarExecState::outer_var(size_t index) const {
  const auto* slot = std::get_if<SlotSemiAntiColumns>(&input);
  if (slot == nullptr) return no_tuple_interface();
  return slot->outer.column(index).value_at(slot->outer_row);
}

Result<const ParamVal*> ScalarExecState::param(uint32_t id) const {
  // A state without a list is an error, whereas an unset entry in a list is a null pointer.
  if (exec_params == nullptr) return fail("missing param: {}", id);
  return param_at(*exec_params, id);
}

Result<const ParamVal*> ScalarExecState::extern_param(uint32_t id) const {
  if (extern_params == nullptr) return fail("missing extern param: {}", id);
  return param_at(*extern_params, id);
}

Result<std::optional<Value>> ScalarExecState::aggref(size_t aggno) const {
  if (!aggref_slot) return std::nullopt;
  if (const auto* values = std::get_if<AggrefValues>(&*aggref_slot)) return checked_at(*values, aggno);
  return fail("The aggref slot should be VALUE, but got COLUMN");
}

Result<const Column*> ScalarExecState::aggref_column(size_t aggno) const {
  if (!aggref_slot) return fail("The aggref slot should be COLUMN, but got None");
  if (const auto* columns = std::get_if<AggrefColumns>(&*aggref_slot)) return &checked_at(*columns, aggno);
  // The variant has two alternatives and the columns were ruled out above, so this `get` cannot
  // throw.
  return fail("The aggref slot should be COLUMN, but got Some(VALUES([{}]))",
              debug_values(std::get<AggrefValues>(*aggref_slot)));
}

}  // namespace engine::scalar
