/*
 * Evaluates CASE and COALESCE, for one row by returning the first operand that applies, and for a
 * batch by noting which operand's column supplies each row. The batch loops evaluate the next
 * operand on the undecided rows, `take` those it settles and stop once `done`. `merge` comes last
 * and builds the result in one go from the noted sources.
 */
#include "engine/src/scalar/case_when.h"

#include "engine/src/scalar/rows.h"
#include "engine/src/scalar/scalar_state.h"

namespace engine::scalar {
namespace {

/// Records which column supplies each row of a result, and assembles that once at the end.
class RowChoices {
 public:
  RowChoices(size_t rows, const RowMask& selection)
      : undecided_(live_rows(rows, selection, Bitmap::filled(rows, true))), picks_(rows) {}

  /// The selected rows that have no source yet.
  const RowMask& undecided() const { return undecided_; }
  bool done() const { return undecided_->none(); }

  /// `rows` are among the undecided.
  void take(const Bitmap& rows, Column source) {
    check_same_length(picks_.size(), source.len());
    sources_.push_back(std::move(source));
    // Counted after the push, so the first source is number 1 and 0 stays free for the NULL column
    // that `merge` puts in front. A source is as long as the batch, so a row keeps its own index
    // in it.
    const auto number = static_cast<uint32_t>(sources_.size());
    rows.for_each_one([&](size_t row) { picks_[row] = {number, static_cast<RowId>(row)}; });
    undecided_ = and_not(*undecided_, rows);
  }

  /// Rows without a source are NULL.
  Column merge(ColumnType type) const {
    // Source 0, row 0, which is what `picks_` starts with.
    const Column null = Column::all_null(type, 1);
    std::vector<const Column*> sources{&null};
    for (const Column& source : sources_) sources.push_back(&source);
    Column merged = Column::new_empty(type);
    merged.merge(picks_, sources);
    return merged;
  }

 private:
  RowMask undecided_;
  std::vector<column::SourceRow> picks_;
  Columns sources_;
};

}  // namespace

Result<RowValue> CaseWhenExpr::eval(const ScalarExecState& state) const {
  // `when + 1` keeps the loop to whole pairs: three operands give one pair and an ELSE at index 2,
  // four give two pairs and no ELSE.
  for (size_t when = 0; when + 1 < input.size(); when += 2) {
    const RowValue condition = TRY(input[when]->eval(state));
    if (condition && condition->as_value() == Value::boolean(true)) return input[when + 1]->eval(state);
  }
  return input.size() % 2 == 1 ? input.back()->eval(state) : RowValue();
}

Result<Column> CaseWhenExpr::vectorized_eval(const ScalarExecState& state, const RowMask& selection) const {
  RowChoices choices(TRY(state.tuples()), selection);
  for (size_t when = 0; when + 1 < input.size(); when += 2) {
    const Column condition = TRY(input[when]->vectorized_eval(state, choices.undecided()));
    // The intersection keeps to what `take` requires, whatever the condition column holds in rows
    // it was not asked for.
    const RowMask chosen = *choices.undecided() & condition.as_array<BooleanArray>().true_rows();
    choices.take(*chosen, TRY(input[when + 1]->vectorized_eval(state, chosen)));
    if (choices.done()) break;
  }
  if (input.size() % 2 == 1 && !choices.done()) {
    const RowMask rest = choices.undecided();
    choices.take(*rest, TRY(input.back()->vectorized_eval(state, rest)));
  }
  return choices.merge(ty);
}

Result<RowValue> ScalarCoalesce::eval(const ScalarExecState& state) const {
  for (const Expr& candidate : input) {
    RowValue value = TRY(candidate->eval(state));
    if (value) return value;
  }
  return RowValue();
}

Result<Column> ScalarCoalesce::vectorized_eval(const ScalarExecState& state, const RowMask& selection) const {
  RowChoices choices(TRY(state.tuples()), selection);
  for (const Expr& candidate : input) {
    Column values = TRY(candidate->vectorized_eval(state, choices.undecided()));
    // A NULL leaves its row undecided for the next candidate. This has to be worked out before
    // `values` is moved away.
    const RowMask chosen = column::both_valid(choices.undecided(), values.validity());
    choices.take(*chosen, std::move(values));
    if (choices.done()) break;
  }
  return choices.merge(typ());
}

}  // namespace engine::scalar
