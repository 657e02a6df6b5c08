/*
 * Settles the type of each parameter while a plan is read, tests given values against such types,
 * and fetches the values during evaluation. `after_read` declares the type in the reader's
 * `ParamTypes`, and `misfit` says why a value does not suit a type. Evaluation then finds the
 * value by id in one of two lists and does not test its type again, so the test has to come
 * before.
 */
#include "engine/src/scalar/param.h"

#include <fmt/format.h>

#include "engine/src/column/column_io.h"
#include "engine/src/scalar/scalar_state.h"
#include "engine/src/typ/decimal/decimal.h"

namespace engine::scalar {
namespace {

std::optional<std::string> misfit_of(const Constant& constant, ColumnType type) {
  if (!constant.val) return std::nullopt;
  const Value value = constant.val->as_value();
  if (value.type() != type) return fmt::format("as {}, where the plan reads {}", value.type(), type);
  // Follows the type check, since only a DECIMAL may be unwrapped as one.
  if (type == ColumnType::DECIMAL && !typ::Decimal::is_well_formed(value.unwrap_decimal()))
    return fmt::format("as DECIMAL {}, which is not a decimal", typ::shown_bytes(value.unwrap_decimal()));
  return std::nullopt;
}

std::optional<std::string> misfit_of(const Column& column, ColumnType type) {
  // The type goes first, so that a column of another type is reported as such and its values are
  // not looked at.
  if (column.atttype() != type)
    return fmt::format("as a column of {}, where the plan reads {}", column.atttype(), type);
  // The binary reader's own check, which refuses what it would refuse from a peer.
  const Result<void> values = column::check_values(column, false);
  if (values) return std::nullopt;
  return fmt::format("as a column where {}", values.error().detail());
}

}  // namespace

std::optional<std::string> misfit(const ParamVal& param, ColumnType type) {
  return std::visit([&](const auto& held) { return misfit_of(held, type); }, param);
}

std::optional<ColumnType> ParamTypes::of(bool external, uint32_t id) const {
  const std::map<uint32_t, ColumnType>& types = external ? external_ : exec_;
  const auto found = types.find(id);
  return found == types.end() ? std::nullopt : std::optional(found->second);
}

// `try_emplace` leaves an existing entry alone. If id 3 is declared as INT4, a second INT4 is
// accepted, and a DECIMAL is refused while INT4 stays.
bool ParamTypes::declare(bool external, uint32_t id, ColumnType type) {
  const auto [entry, added] = (external ? external_ : exec_).try_emplace(id, type);
  return added || entry->second == type;
}

// `insert` keeps the entry that is already there, so order decides: tasks adopted earlier win over
// later ones, and a task's own types over those from below it.
void ParamTypes::adopt(const ParamTypes& below) {
  for (const auto* types : {&below.exec_, &below.exec_below_})
    exec_below_.insert(types->begin(), types->end());
  for (const auto* types : {&below.external_, &below.external_below_})
    external_below_.insert(types->begin(), types->end());
}

bool Parameter::after_read(wire::Reader& reader) const {
  auto* types = dynamic_cast<ParamTypes*>(reader.notes());
  // A reader without `ParamTypes` in its notes has nothing to hold the type to, and the node is
  // accepted.
  if (types == nullptr || types->declare(external, paramid, type)) return true;
  // `of` can be dereferenced here, because `declare` refuses only if it found an entry.
  return reader.invalid_value(
      fmt::format("{}({}) read as {}", parameter_noun(external), paramid, type),
      fmt::format("{}, as the task reads it elsewhere", *types->of(external, paramid)));
}

// Gives a pointer that is never null, so the evaluators need not check: an empty parameter is an
// error here.
Result<const ParamVal*> Parameter::look_up(const ScalarExecState& state) const {
  const ParamVal* param = TRY(external ? state.extern_param(paramid) : state.param(paramid));
  if (param == nullptr) return fail("Param({}) is empty ", paramid);
  return param;
}

Result<RowValue> Parameter::eval(const ScalarExecState& state) const {
  if (const auto* constant = std::get_if<Constant>(TRY(look_up(state)))) return constant->val;
  return fail("Param ({}) was expected to be a constant, but a column was obtained.", paramid);
}

Result<Column> Parameter::vectorized_eval(const ScalarExecState& state, const RowMask& /*selection*/) const {
  const ParamVal* param = TRY(look_up(state));
  // The plan's type is passed along because a NULL constant has none of its own.
  if (const auto* constant = std::get_if<Constant>(param)) return state.broadcast(constant->value(), type);
  return std::get<Column>(*param);
}

bool Parameter::is_constant(const ScalarExecState& state) const {
  // This is also asked of operands that are never evaluated, so an unknown id must not fail here.
  const ParamList* params = external ? state.extern_params.get() : state.exec_params;
  // Tests the list and the bounds itself and does not use `look_up`, which would fail. An unset
  // parameter or a column also answers false.
  if (params == nullptr || paramid >= params->size()) return false;
  const std::optional<ParamVal>& param = (*params)[paramid];
  return param && std::holds_alternative<Constant>(*param);
}

}  // namespace engine::scalar
