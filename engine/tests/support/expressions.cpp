/*
 * Builds expression nodes directly and evaluates them by row or by column, with the outcome as
 * text. Both evaluations run inside outcome_text, which turns a value, a returned error or a panic
 * into a string to compare. Building happens outside it, so an unknown signature in `call` throws
 * to the caller instead of becoming text.
 */
#include "engine/tests/support/expressions.h"

#include "engine/src/scalar/function_register.h"
#include "engine/tests/support/outcome.h"

namespace engine::test {
namespace {

template <class Evaluate, class Show>
std::string outcome_text(Evaluate evaluate, Show show_result) {
  // Rendering is inside the try as well, so a panic while showing the result is also reported as
  // text. Exceptions of other types pass through.
  try {
    const auto result = evaluate();
    return result ? show_result(*result) : "error: " + error_of(result);
  } catch (const PanicException& panic) {
    return "panic: " + panic.message();
  }
}

}  // namespace

Expr literal(ColumnType type, const Cell& value) {
  auto constant = std::make_shared<Constant>();
  // A null cell leaves the value empty, but the type is still set, so a NULL literal stays typed.
  constant->val = value.as(type);
  constant->type = type;
  return constant;
}

Expr input_column(size_t attrno, ColumnType type) {
  return std::make_shared<Variable>(type, VarKind::DirectVar, attrno);
}

Expr call(std::string_view signature, Exprs arguments, ColumnType type, std::string_view collation) {
  for (const scalar::ScalarFunc& function : scalar::scalar_funcs()) {
    // The first match wins, and the arguments are moved only then.
    if (function.signature == signature) return function.constructor(std::move(arguments), type, collation);
  }
  throw std::invalid_argument(fmt::format("no signature {}", signature));
}

Expr connect(scalar::BoolType connective, Exprs operands) {
  return std::make_shared<scalar::ScalarBool>(connective, std::move(operands));
}

std::string by_row(const Expr& expression, const ScalarExecState& state) {
  // There are two layers here: the evaluation may return an error, and a successful one may still
  // hold NULL.
  return outcome_text([&] { return expression->eval(state); },
                      [](const scalar::RowValue& value) { return value ? show(value->as_value()) : "NULL"; });
}

std::string by_column(const Expr& expression, const ScalarExecState& state,
                      const scalar::RowMask& selection) {
  return outcome_text([&] { return expression->vectorized_eval(state, selection); },
                      [](const Column& column) { return show(column); });
}

std::string by_column(const Expr& expression, const DataBlock& block, const scalar::RowMask& selection) {
  return by_column(expression, {.input = SlotColumns{block}}, selection);
}

}  // namespace engine::test
