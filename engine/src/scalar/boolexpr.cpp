/*
 * Evaluates AND, OR, NOT and the two null tests, either for one row or for a whole batch. For a
 * batch, AND and OR share one loop that carries a bitmap of open rows and a validity from operand
 * to operand, and builds the result column from these two alone. For one row, a loop over the
 * operands returns at the first value that decides.
 */
#include "engine/src/scalar/boolexpr.h"

#include "engine/src/scalar/rows.h"

namespace engine::scalar {
namespace {

/// The rows that one more operand could still change: all but those that are `decisive`. NULL is undecided.
Bitmap open_rows(const BooleanArray& truth, bool decisive) {
  Bitmap open = decisive ? ~truth.values() : truth.values();
  // The value bit under a NULL says nothing, so the inverted validity reopens such a row. For AND,
  // values 1, 0, 0 with the last one NULL leave rows 0 and 2 open.
  return truth.validity() ? open | ~*truth.validity() : open;
}

/// `decisive` is the value that settles a row whatever the others are: false for AND, true for OR.
Result<Column> connect(const ScalarBool& node, bool decisive, const ScalarExecState& state,
                       const RowMask& selection) {
  const Column first = TRY(node.operand(0).vectorized_eval(state, selection));
  Bitmap open = open_rows(first.as_array<BooleanArray>(), decisive);
  Validity all_known = first.validity();

  for (size_t i = 1; i < node.input.size(); ++i) {
    const RowMask wanted = live_rows(open.size(), selection, open);
    if (wanted->none()) break;
    const Column next = TRY(node.operand(i).vectorized_eval(state, wanted));
    open = open & open_rows(next.as_array<BooleanArray>(), decisive);
    all_known = column::both_valid(all_known, next.validity());
  }

  // A settled row is known even if an operand was NULL. `NULL AND false` has `all_known` 0 and
  // `open` 0, so it is a valid false; `NULL AND true` stays open and is NULL.
  Validity validity = all_known ? Validity(*all_known | ~open) : std::nullopt;
  return boolean_column(decisive ? ~open : std::move(open), std::move(validity));
}

Result<Column> negate(const ScalarBool& node, const ScalarExecState& state, const RowMask& selection) {
  const Column operand = TRY(node.operand(0).vectorized_eval(state, selection));
  const auto& truth = operand.as_array<BooleanArray>();
  if (node.input.size() > 1) {
    // An error from the second operand is returned ahead of the complaint about their number.
    TRY(node.operand(1).vectorized_eval(state, selection));
    return fail("NOT cannot have multi arguments");
  }
  return boolean_column(~truth.values(), truth.validity());
}

}  // namespace

Result<RowValue> ScalarBool::eval(const ScalarExecState& state) const {
  bool seen_null = false;
  for (const Expr& operand : input) {
    RowValue value = TRY(operand->eval(state));
    seen_null |= !value;
    if (!value || value->type() != ColumnType::BOOL) continue;
    const bool truth = value->as_value().to_native<ColumnType::BOOL>();
    if (ty == BoolType::NOT) return row_value(Value::boolean(!truth));
    // False ends AND and true ends OR, even after a NULL.
    if (truth == (ty == BoolType::OR)) return value;
  }
  return seen_null ? RowValue() : row_value(Value::boolean(ty == BoolType::AND));
}

Result<Column> ScalarBool::vectorized_eval(const ScalarExecState& state, const RowMask& selection) const {
  if (ty == BoolType::NOT) return negate(*this, state, selection);
  return connect(*this, ty == BoolType::OR, state, selection);
}

Result<RowValue> ScalarNullTest::eval(const ScalarExecState& state) const {
  const RowValue value = TRY(operand(0).eval(state));
  return row_value(Value::boolean(value.has_value() != test_isnull));
}

Result<Column> ScalarNullTest::vectorized_eval(const ScalarExecState& state, const RowMask& selection) const {
  const Column tested = TRY(operand(0).vectorized_eval(state, selection));
  const Validity& validity = tested.validity();
  // Without a validity bitmap no row is NULL.
  if (!validity) return boolean_column(Bitmap::filled(tested.len(), !test_isnull));
  return boolean_column(test_isnull ? ~*validity : *validity);
}

}  // namespace engine::scalar
