#include "engine/src/scalar/operands.h"

#include "engine/src/scalar/scalar_state.h"
#include "engine/src/scalar/uniform.h"
#include "engine/src/typ/decimal/decimal.h"

namespace engine::scalar {
namespace {

void check_constant(Value value, ColumnType type) {
  if (type == ColumnType::DECIMAL) {
    Decimal::from_value(value);
  } else {
    typ::dispatch(type, [&]<ColumnType TYPE>(typ::TypeTag<TYPE>) { value.to_native<TYPE>(); });
  }
}

void check_column(const Operand& operand, ColumnType type) {
  if (operand.column) operand.column->check_kind(typ::traits_of(type).kind);
}

RowValue first_row_as(const Column& column, ColumnType type) {
  return typ::dispatch(type, [&]<ColumnType TYPE>(typ::TypeTag<TYPE>) {
    const auto& array = column.as_array<column::ArrayOf<typ::Native<TYPE>>>();
    return array.is_valid(0) ? row_value(Value::of<TYPE>(array[0])) : RowValue();
  });
}

}  // namespace

Result<std::optional<std::array<MatValue, 2>>> eval_both(const OperatorNode& node,
                                                         const ScalarExecState& state) {
  RowValue left = TRY(node.operand(0).eval(state));
  RowValue right = TRY(node.operand(1).eval(state));
  if (!left || !right) return std::nullopt;
  return std::array{*std::move(left), *std::move(right)};
}

Operands::Operands(const OperatorNode& node, const ScalarExecState& state, const RowMask& selection)
    : selection(selection), state_(state), left_source_(node.operand(0)), right_source_(node.operand(1)) {}

bool Operands::are_uniform() const {
  return is_uniform(left_source_, state_) && is_uniform(right_source_, state_);
}

// Where two operands are at fault, the one reported is the one that the family's own order meets first. An
// operand's `Error` ends the evaluation, so whatever follows it is never looked at. A constant is checked as
// it is loaded. A column's kind is checked once both are loaded, except that a comparison with a constant on
// the left loads the right column first and checks it at once; every family but plain arithmetic checks the
// left column before a constant on the right; and decimal arithmetic checks the left column before the right
// is evaluated at all. The checks are idempotent, so the last two catch whatever the branches left.
Result<void> Operands::evaluate(ColumnType left_type, ColumnType right_type, Order order) {
  const bool right_is_constant = right_source_.is_constant(state_);
  const bool left_is_constant = !right_is_constant && left_source_.is_constant(state_);
  const bool right_first = left_is_constant && order == Order::Comparison;
  if (right_first) TRY(load(right, right_source_, right_type, false));
  check_column(right, right_type);
  TRY(load(left, left_source_, left_type, left_is_constant));
  if (right_is_constant ? order != Order::Arithmetic : order == Order::DecimalArithmetic)
    check_column(left, left_type);
  if (!right_first) TRY(load(right, right_source_, right_type, right_is_constant));
  check_column(left, left_type);
  check_column(right, right_type);

  const Column& some_column = left.column ? *left.column : *right.column;
  rows = some_column.len();
  if (folded_) check_same_length(rows, TRY(state_.tuples()));
  if (left.column && right.column) {
    check_same_length(rows, right.column->len());
    validity = column::both_valid(left.column->validity(), right.column->validity());
  } else {
    validity = some_column.validity();
  }
  return {};
}

Result<void> Operands::load(Operand& operand, const ScalarNode& source, ColumnType type, bool is_constant) {
  if (is_constant) {
    operand.constant = TRY(source.eval(state_));
    if (operand.constant) check_constant(operand.constant->as_value(), type);
  } else if (is_uniform(source, state_)) {
    operand.constant = first_row_as(TRY(eval_once(source, state_, selection)), type);
    folded_ = true;
  } else {
    operand.column = TRY(source.vectorized_eval(state_, selection));
  }
  return {};
}

}  // namespace engine::scalar
