#include "engine/src/scalar/param.h"

#include "engine/src/scalar/scalar_state.h"

namespace engine::scalar {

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
  if (const auto* constant = std::get_if<Constant>(param)) return state.broadcast(constant->value(), type);
  return std::get<Column>(*param);
}

bool Parameter::is_constant(const ScalarExecState& state) const {
  // This is also asked of operands that are never evaluated, so an unknown id must not fail here.
  const ParamList* params = external ? state.extern_params.get() : state.exec_params;
  if (params == nullptr || paramid >= params->size()) return false;
  const std::optional<ParamVal>& param = (*params)[paramid];
  return param && std::holds_alternative<Constant>(*param);
}

}  // namespace engine::scalar
