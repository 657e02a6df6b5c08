/*
 * Merges what several child tasks send into one stream. In a plain execution the chosen children
 * write to a bounded channel, and the parent projects their blocks and forwards them. In a batched
 * join the children write to the consumer themselves and nothing is projected, so
 * `can_execute_batch` must have agreed first. Pruning picks the children once per execution, or
 * per outer row where the join's parameters can change the outcome.
 */
#include "engine/src/plan/append/append.h"

#include <algorithm>

#include "engine/src/plan/utils/projector.h"
#include "engine/src/scalar/variable.h"

namespace engine::plan::append {
namespace {

constexpr size_t OUTPUTS_PER_CHILD = 2;

// With three child columns, variables 1, 2, 3 pass; 1, 3, 2 changes the order and 1, 2 drops a
// column, so both fail.
bool repeats_columns(const Exprs& targets, const Task& child) {
  if (targets.size() != child.resultattrs.size()) return false;
  for (size_t position = 0; position < targets.size(); ++position) {
    const auto* variable = targets[position]->as<Variable>();
    if (variable == nullptr || variable->attrno != position + 1) return false;
  }
  return true;
}

Async<void> start_children(const PlanExecuteContext& ctx, const std::vector<bool>& chosen,
                           Sender<TaskOutput> output, std::optional<NLJoinBatch> batch) {
  for (size_t child = 0; child < chosen.size(); ++child) {
    if (chosen[child])
      co_await Task::exec(ctx.child(child), {.output = output, .params = ctx.params, .nl_batch = batch});
  }
  // A coroutine's arguments last as long as its frame, and the stream must end with the children.
  output.reset();
}

}  // namespace

Async<Result<void>> Append::execute(PlanExecuteContext& ctx) const {
  const std::vector<bool> chosen = CO_TRY(choose_children(ctx));
  // `chosen` has an entry for pruned children too: 8 children of which 3 run give room for 16
  // outputs. Without any child the capacity is still 1.
  auto [sender, outputs] = async::channel<TaskOutput>(std::max<size_t>(OUTPUTS_PER_CHILD * chosen.size(), 1));
  co_await start_children(ctx, chosen, std::move(sender), std::nullopt);

  const Projector projector(std::nullopt, tlist, ctx.params);
  // Ends once the last sender is gone; if pruning left no child, that is at once.
  while (std::optional<TaskOutput> output = co_await outputs.recv()) {
    if (TaskOutput::Data* data = output->data()) {
      if (data->extra == 0) data->block = CO_TRY(projector.apply(std::move(data->block)));
      CO_TRY(co_await ctx.output.instrumented_send_extra(std::move(data->block), data->extra));
    } else {
      co_await ctx.output.sender().send(*std::move(output));
    }
  }
  co_return {};
}

SentLayout Append::sent_layout(const Task& task) const {
  SentLayout sent = SentLayout::rows(0);
  for (const auto& child : task.children) sent.add(child->plan->sent_layout(*child));
  return std::move(sent).through(tlist, task.resultattrs.size());
}

bool Append::can_execute_batch(const Task& task, JoinType jointype) const {
  return jointype == JoinType::INNER_JOIN && std::ranges::all_of(task.children, [&](const auto& child) {
           return (!tlist || repeats_columns(*tlist, *child)) &&
                  child->plan->can_execute_batch(*child, jointype);
         });
}

Async<Result<void>> Append::execute_batch(NLJoinBatch batch, PlanExecuteContext& ctx) const {
  // Without nest parameters, pruning gives the same answer for every outer row, so one choice
  // serves the whole batch.
  if (!prune_state || !batch.info->nest_params || batch.info->nest_params->empty()) {
    const std::vector<bool> chosen = CO_TRY(choose_children(ctx));
    co_await start_children(ctx, chosen, ctx.output.sender(), std::move(batch));
    co_return {};
  }

  const std::vector<std::vector<RowId>> routes = CO_TRY(route_rows(batch, ctx));
  for (size_t child = 0; child < routes.size(); ++child) {
    const std::vector<RowId>& rows = routes[child];
    if (rows.empty()) continue;
    NLJoinBatch share = batch;
    // A route holds a row at most once, so equal counts mean the whole block, and the copy is
    // spared. Of 100 outer rows, a route of 40 is copied out.
    if (rows.size() < batch.outer->num_rows())
      share.outer = std::make_shared<const DataBlock>(batch.outer->permute(rows));
    co_await Task::exec(ctx.child(child),
                        {.output = ctx.output.sender(), .params = ctx.params, .nl_batch = std::move(share)});
  }
  co_return {};
}

Result<std::vector<bool>> Append::choose_children(const PlanExecuteContext& ctx) const {
  std::vector<bool> chosen(ctx.children.size(), !prune_state);
  if (!prune_state) return chosen;
  const std::vector<size_t> subplans =
      TRY(prune_state->find_matching_subplans(ctx.params.exec_state(SlotDummy{})));
  for (const size_t child : subplans) {
    if (child < chosen.size()) chosen[child] = true;
  }
  return chosen;
}

Result<std::vector<std::vector<RowId>>> Append::route_rows(const NLJoinBatch& batch,
                                                           const PlanExecuteContext& ctx) const {
  const std::vector<NestParamColumn> nest_values = TRY(batch.eval_nest_params(ctx.params, ctx.task));
  TaskParams params = TRY(batch.info->with_nest_entries(ctx.params));
  // Made once, before the loop, and must see the values that `bind_nest_params` writes into
  // `params` for each row.
  const ScalarExecState state = params.exec_state(SlotDummy{});

  std::vector<std::vector<RowId>> routes(ctx.children.size());
  for (RowId row = 0; row < batch.outer->num_rows(); ++row) {
    bind_nest_params(nest_values, row, params);
    state.scope.reset();
    const std::vector<size_t> subplans = TRY(prune_state->find_matching_subplans(state));
    for (const size_t child : subplans) {
      // Rows come in ascending order, so a look at the last entry finds a repeat: subplans 2, 0, 2
      // for row 5 add 5 once to route 2 and once to route 0.
      if (child < routes.size() && (routes[child].empty() || routes[child].back() != row))
        routes[child].push_back(row);
    }
  }
  return routes;
}

}  // namespace engine::plan::append
