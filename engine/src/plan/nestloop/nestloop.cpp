/*
 * Runs a nested loop join in one of two ways, chosen at each execution. By row, the parameter
 * expressions are evaluated once for a whole outer block; each row then binds its values, starts
 * the inner side afresh and tests the inner blocks through a result tool, which has to be flushed
 * at the end. By batch, outer blocks are dealt out in rounds to copies of the inner task, whose
 * joined blocks come back through one channel per round and go on to the node's output. The copies
 * outlive a successful execution in the node's reusable state.
 */
#include "engine/src/plan/nestloop/nestloop.h"

#include <algorithm>

#include "engine/src/log.h"
#include "engine/src/plan/nestloop/result_tool.h"
#include "engine/src/plan/utils/input.h"
#include "engine/src/plan/utils/worker_group.h"

namespace engine::plan::nestloop {
namespace {

constexpr std::string_view ROW_LOG = "engine::plan::nestloop::normal_nl";
constexpr std::string_view BATCH_LOG = "engine::plan::nestloop::batch_nl";

constexpr size_t OUTER_CHILD = 0;
constexpr size_t INNER_CHILD = 1;

using JoinInfo = std::shared_ptr<const NLJoinInfo>;

/// The consumer wants only some of the rows, so little should be done ahead of it.
bool is_bounded(const PlanExecuteContext& ctx) { return ctx.bound && *ctx.bound != UINT64_MAX; }

// With a bound of 10 a producer gets one slot; with no bound, or UINT64_MAX, it gets the
// configured channel size.
size_t channel_capacity(const PlanExecuteContext& ctx) {
  return is_bounded(ctx) ? 1 : ctx.config->channel_size;
}

Async<Receiver<TaskOutput>> start_side(const PlanExecuteContext& ctx, size_t child,
                                       const TaskParams& params) {
  return start_child(ctx, {.index = child, .capacity = channel_capacity(ctx), .params = &params});
}

// By row.

/// Joins one outer row with a run of the inner side. A SEMI or ANTI join abandons the run at its first match.
Async<Result<void>> join_row(const NLJoinBatch& batch, size_t row, Receiver<TaskOutput> inner_run,
                             NlJoinResultTool& tool) {
  const DataBlock& outer = *batch.outer;
  // The tool serves all outer rows, so a match left from the row before would cost a LEFT or ANTI
  // join this row's result.
  tool.matched = false;
  while (std::optional<TaskOutput> item = co_await inner_run.recv()) {
    DataBlock inner = CO_TRY(std::move(*item).into_data()).block;
    if (batch.info->is_semi_or_anti()) {
      CO_TRY(tool.check_any(outer, row, inner));
      // One match settles the row: SEMI will emit it and ANTI will not, whatever the remaining
      // inner blocks hold.
      if (tool.matched) break;
    } else {
      // For row 3 and an inner block of four rows the index is {3, 3, 3, 3}, so that row i of both
      // blocks forms a pair.
      DataBlock repeated = outer.permute(OuterIndex(inner.num_rows(), row));
      CO_TRY(co_await tool.check_and_cache(std::move(repeated), std::move(inner)));
    }
  }
  // Only now, with the run read or abandoned, is it known whether the row stayed unmatched.
  co_return co_await tool.finish_inner_scan(outer, row);
}

// The inner column types come from the task, not from a block, because a LEFT join needs them even
// if the inner side yields no block at all.
NlJoinResultTool create_result_tool(PlanExecuteContext& ctx, const NLJoinInfo& join) {
  return {ctx, join, ctx.child_task(INNER_CHILD).resultattrs};
}

Async<Result<void>> normal_exec(PlanExecuteContext& ctx, JoinInfo join) {
  // One parameter set serves the whole execution. Each outer row overwrites its nest entries,
  // which is why `join_row` is awaited before the next row is bound.
  TaskParams inner_params = CO_TRY(join->with_nest_entries(ctx.params));
  NlJoinResultTool tool = create_result_tool(ctx, *join);

  Receiver<TaskOutput> outer = co_await start_side(ctx, OUTER_CHILD, ctx.params);
  while (std::optional<TaskOutput> item = co_await outer.recv()) {
    DataBlock block = CO_TRY(std::move(*item).into_data()).block;
    LOG_DEBUG(ROW_LOG, "fetch data from outer: {}", block.debug());
    const NLJoinBatch batch{join, std::make_shared<const DataBlock>(std::move(block))};
    const std::vector<NestParamColumn> nest_values =
        CO_TRY(batch.eval_nest_params(ctx.params, ctx.child_task(INNER_CHILD)));
    for (size_t row = 0; row < batch.outer->num_rows(); ++row) {
      bind_nest_params(nest_values, row, inner_params);
      LOG_DEBUG(ROW_LOG, "fetch data from inner, nest_params({}): {}", row, wire::debug(inner_params));
      Receiver<TaskOutput> inner_run = co_await start_side(ctx, INNER_CHILD, inner_params);
      CO_TRY(co_await join_row(batch, row, std::move(inner_run), tool));
    }
  }
  // Up to `FLUSH_ROWS` rows may still be waiting in the tool, and a small result is sent here
  // alone.
  co_return co_await tool.flush();
}

// By batch.

/// The running copies of the inner task. The first is the node's own child; each of the others ends when its
/// channel is dropped.
using InnerCopies = std::vector<Sender<TaskCmd>>;

struct NestloopBatchExecState final : PlanResuableState {
  InnerCopies copies;
};

/// Takes the copies that an earlier execution left, however many they are, or else makes them.
InnerCopies open_inner_tasks(PlanExecuteContext& ctx, size_t wanted) {
  // The state is left empty while the copies are in use. If the execution fails, they are not put
  // back, and the next one makes new ones.
  InnerCopies copies = std::exchange(ctx.state.get_or_emplace<NestloopBatchExecState>().copies, {});
  if (!copies.empty()) return copies;
  copies.push_back(ctx.child(INNER_CHILD));
  // The node's own child counts as one, so a `wanted` of 4 spawns three more, and 0 or 1 spawns
  // none.
  while (copies.size() < wanted)
    copies.push_back(Task::spawn(ctx.task.children[INNER_CHILD], ctx.config, ctx.session));
  return copies;
}

// Relies on the state that `open_inner_tasks` created, and comes after the last round is drained.
void close_inner_tasks(PlanExecuteContext& ctx, InnerCopies copies) {
  ctx.state.get<NestloopBatchExecState>()->copies = std::move(copies);
}

/// Forwards the joined rows of a round, until all of its copies have finished.
Async<Result<void>> flush_nl_batch(PlanExecuteContext& ctx, Receiver<TaskOutput> results) {
  while (std::optional<TaskOutput> item = co_await results.recv()) {
    DataBlock block = CO_TRY(std::move(*item).into_data()).block;
    if (const Result<void> sent = co_await ctx.output.instrumented_send(std::move(block)); !sent)
      co_return fail("{}", sent.error());
  }
  co_return {};
}

Async<Result<void>> batch_execute(PlanExecuteContext& ctx, JoinInfo join, uint64_t parallelism) {
  TaskParams params = CO_TRY(join->with_nest_entries(ctx.params));
  if (params.exec_params.empty()) params.exec_params.emplace_back();

  InputReader outer(ctx, co_await start_side(ctx, OUTER_CHILD, params));
  InnerCopies copies =
      open_inner_tasks(ctx, is_bounded(ctx) ? 1 : std::min<uint64_t>(parallelism, MAX_WORKERS));
  // The copies share the channel, so 4 copies at a channel size of 8 get 32 slots. Dividing
  // `SIZE_MAX` first keeps the product from overflowing.
  const size_t capacity = std::min(channel_capacity(ctx), SIZE_MAX / MAX_WORKERS) * copies.size();

  // A round gives each copy one block, and is drained before the next begins.
  for (bool outer_ended = false; !outer_ended;) {
    auto [sender, results] = async::channel<TaskOutput>(capacity);
    for (const Sender<TaskCmd>& copy : copies) {
      std::optional<TaskOutput::Data> data = CO_TRY(co_await outer.next());
      // With 4 copies and 6 outer blocks, the second round starts two copies and ends here, but is
      // still drained below. With 8 blocks, a third round starts none and drains at once.
      outer_ended = !data;
      if (outer_ended) break;
      LOG_DEBUG(BATCH_LOG, "fetch data from outer: {}", data->block.debug());
      NLJoinBatch batch{join, std::make_shared<const DataBlock>(std::move(data->block))};
      co_await Task::exec(copy, {.output = sender, .params = params, .nl_batch = std::move(batch)});
    }
    // The channel ends when its last sender is gone. If this one were kept, the drain would wait
    // for ever after the copies had finished.
    sender.reset();
    CO_TRY(co_await flush_nl_batch(ctx, std::move(results)));
  }
  close_inner_tasks(ctx, std::move(copies));
  co_return {};
}

}  // namespace

// An unknown join type fails here, before either child is started.
Result<JoinInfo> Nestloop::create_nlinfo() const {
  return std::make_shared<const NLJoinInfo>(TRY(join_type_of(jointype)), join_clauses, other_clauses,
                                            target_list, nest_params, semianti_batch_size);
}

Async<Result<void>> Nestloop::execute(PlanExecuteContext& ctx) const {
  JoinInfo join = CO_TRY(create_nlinfo());
  const Task& inner = ctx.child_task(INNER_CHILD);
  if (batch_mode && inner.plan->can_execute_batch(inner, join->jointype))
    co_return co_await batch_execute(ctx, std::move(join), parallelism);
  co_return co_await normal_exec(ctx, std::move(join));
}

}  // namespace engine::plan::nestloop
