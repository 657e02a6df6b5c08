#include "engine/src/nl_batch.h"

#include "engine/src/task.h"

namespace engine {

Result<std::vector<NestParamColumn>> NLJoinBatch::eval_nest_params(const TaskParams& params) const {
  std::vector<NestParamColumn> columns;
  if (!info->nest_params) return columns;
  const ScalarExecState state = params.exec_state(SlotColumns{*outer});
  for (const auto& [id, expr] : *info->nest_params)
    columns.push_back({id, TRY(expr->vectorized_eval(state))});
  return columns;
}

}  // namespace engine
