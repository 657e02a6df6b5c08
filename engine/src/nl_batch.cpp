/*
 * Gives the inner side of a nested loop its parameters for each outer row. `with_nest_entries`
 * first makes room for them, `eval_nest_params` computes each one as a column over the whole outer
 * block, and `bind_nest_params` then sets the values of one row. Binding without the first step
 * throws from `at` if an entry is absent.
 */
#include "engine/src/nl_batch.h"

#include <utility>

#include "engine/src/task.h"

namespace engine {

Result<JoinType> join_type_of(uint64_t code) {
  // Compared at 64 bits before the cast, since the enum has only 8: code 256 would otherwise wrap
  // to 0 and pass for an inner join.
  if (code > std::to_underlying(JoinType::ANTI_JOIN)) return fail("unknown join type {}", code);
  return static_cast<JoinType>(code);
}

Result<TaskParams> NLJoinInfo::with_nest_entries(TaskParams params) const {
  constexpr uint32_t MAX_ID = 65'535;
  if (!nest_params) return params;
  // The map is ordered, so its last key is the highest id. For ids 2 and 5, three entries grow to
  // six.
  const uint32_t last = nest_params->empty() ? 0 : nest_params->rbegin()->first;
  // Checked before the resize, so a plan cannot ask for a huge vector and `last + 1` cannot wrap.
  if (last > MAX_ID) return fail("nest parameter id {} is above {}", last, MAX_ID);
  if (params.exec_params.size() <= last) params.exec_params.resize(last + 1);
  return params;
}

void bind_nest_params(std::span<const NestParamColumn> columns, size_t row, TaskParams& params) {
  for (const auto& [id, values] : columns)
    params.exec_params.at(id).emplace(std::in_place_type<Constant>, values.value_at(row), values.atttype());
}

Result<std::vector<NestParamColumn>> NLJoinBatch::eval_nest_params(const TaskParams& params,
                                                                   const Task& reader) const {
  std::vector<NestParamColumn> columns;
  if (!info->nest_params) return columns;
  const ScalarExecState state = params.exec_state(SlotColumns{*outer});
  for (const auto& [id, expr] : *info->nest_params) {
    const ParamVal values(std::in_place_type<Column>, TRY(expr->vectorized_eval(state)));
    // Of the expression's own type too, for the index scan builds its columns of that.
    std::optional<std::string> misfit = scalar::misfit(values, expr->typ());
    // If the reader records no type for this id, the check against the expression's own type is
    // the only one.
    const std::optional<ColumnType> read_as = reader.param_types.of(false, id);
    if (!misfit && read_as && *read_as != expr->typ()) misfit = scalar::misfit(values, *read_as);
    if (misfit) return fail("Task \"{}\" gets nest parameter({}) {}", reader.to_string(), id, *misfit);
    columns.push_back({id, std::get<Column>(values)});
  }
  return columns;
}

}  // namespace engine
