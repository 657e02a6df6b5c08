/*
 * Runs the hash aggregation nodes of a plan, from a single task up to a spread over workers and
 * buckets. The simple and final nodes aggregate their child's rows themselves. The partial node
 * deals blocks to workers that each keep their own groups, while the partitioned node puts a
 * shuffle by group key in between, so that a group belongs to one aggregator. The huge node first
 * scatters its input into buckets by the same keys and then executes a partitioned aggregation for
 * one bucket at a time. Worker counts and the state are checked before any worker starts.
 */
#include "engine/src/plan/aggregate/hashagg.h"

#include <algorithm>

#include "engine/src/log.h"
#include "engine/src/plan/aggregate/distinct.h"
#include "engine/src/plan/bucketsshuffle.h"
#include "engine/src/plan/hashshuffle.h"
#include "engine/src/plan/utils/worker_group.h"

namespace engine::plan::aggregate {
namespace {

constexpr std::string_view HASHAGG_LOG = "engine::plan::aggregate::hashagg";
constexpr uint64_t FEWEST_GROUPS_A_WORKER = 100;

// Serves the simple and the final node alike; what sets them apart lies in `state`.
Async<Result<void>> aggregate_child(const AggState& state, PlanExecuteContext& ctx) {
  ctx.input = co_await start_child(ctx);
  co_return co_await HashAggWorker::execute_body(state, ctx, state.num_groups, nullptr);
}

/// How many workers a node deals its blocks to, if it can.
Result<size_t> dealing_workers(const AggState& state, const PlanConfig& config) {
  // Comes first, so that nothing below reads a state that is not in order.
  TRY(state.check());
  // Dealing drops the extra word, and with it the difference between DISTINCT tuples and partial states.
  if (state.aggkind == AggSplitKind::Final && state.has_distinct())
    return fail("the final phase of a DISTINCT aggregate cannot be spread over workers");
  return worker_count(config.aggregation_concurrency, "aggregation_concurrency");
}

Result<size_t> partitioning_workers(const AggState& state, const PlanConfig& config) {
  // Rows are assigned to aggregators by their keys, so without keys there is nothing to divide
  // them by.
  if (state.keys().empty()) return fail("a partitioned aggregation needs a group column");
  return dealing_workers(state, config);
}

void start_each(WorkerGroup& workers, size_t count, std::string_view name,
                const std::shared_ptr<const PlanNode>& node) {
  // The workers share one node, and differ only in the number in their names, which counts from 0.
  for (size_t i = 0; i < count; ++i) workers.start(fmt::format("{} {}", name, i), node);
}

std::shared_ptr<const PlanNode> make_aggregator(std::shared_ptr<const AggState> state, size_t workers,
                                                std::optional<uint64_t> num_groups) {
  auto node = std::make_shared<HashAggWorker>();
  node->state = std::move(state);
  node->num_groups = num_groups;
  // One object shared by the workers that run this node, made for exactly that many, so
  // `start_each` has to get the same count.
  node->peers = std::make_shared<InputsRead>(workers);
  return node;
}

Async<Result<void>> fill_buckets(const AggState& state, PlanExecuteContext& ctx, size_t count,
                                 const std::shared_ptr<ElasticBuckets>& buckets) {
  WorkerGroup shuffles(ctx, WorkerGroup::Output::Consumer);
  start_each(
      shuffles, count, "buckets shuffle worker",
      std::make_shared<const bucketsshuffle::BucketsShuffle>(state.keys(), *state.collations, buckets));
  InputReader input = co_await InputReader::of_child(ctx, {.consumers = count});
  CO_TRY(co_await shuffles.deal_all(input));
  co_return co_await shuffles.stop();
}

/// Executes `run` once for each bucket, one after the other.
Async<Result<void>> aggregate_buckets(std::shared_ptr<const PlanNode> run, PlanExecuteContext& ctx,
                                      const ElasticBuckets& buckets) {
  // One group of workers serves the buckets in turn. A key's rows lie in one bucket, so the groups
  // of a run are complete and need no merging with those of another.
  WorkerGroup runner(ctx, WorkerGroup::Output::Consumer);
  runner.start("Partitioned aggregation worker", std::move(run));
  for (size_t i = 0; i < buckets.count(); ++i) {
    // `start` has already begun the run for bucket 0, so only later buckets need a new one. An
    // empty bucket gets its run too, and that gives no rows because there are group columns.
    if (i > 0) co_await runner.restart();
    Bucket& bucket = buckets.bucket(i);
    bucket.mark_readonly();
    // Asked here as well as after each block, so that a cancellation is noticed even along a row
    // of empty buckets.
    CO_TRY(ctx.check_cancelled());
    while (auto record = CO_TRY(co_await bucket.take_record())) {
      CO_TRY(co_await runner.deal(std::move(record->block)));
      CO_TRY(ctx.check_cancelled());
    }
  }
  runner.detach();
  co_return {};
}

/// What a node of `state` sends as the root of `task`: a first phase may send the DISTINCT tuples, and an
/// empty partial sum in a column whose target is a bare aggregate that has them.
SentLayout sent_by(const AggState& state, const Task& task) {
  SentLayout layout = SentLayout::rows(task.resultattrs.size());
  // Other phases, and states that fail their check, get the plain layout; the failure is not
  // reported from here. The test also guards the uses of `targetlist` and `aggs` below.
  if (state.aggkind != AggSplitKind::Initial || !state.check() || !state.targetlist) return layout;
  layout.distinct_tuples = distinct_tuple_layouts(state);
  const Exprs& targets = *state.targetlist;
  // Stops at the shorter of the two lists, as the task's columns and the targets are counted
  // separately.
  for (size_t i = 0; i < layout.empty_decimals.size() && i < targets.size(); ++i) {
    const auto* aggref = targets[i]->as<ScalarAggref>();
    if (aggref == nullptr) continue;
    const AggregateFunction& agg = *(*state.aggs)[aggref->aggno];
    // DISTINCT aggregates are left out because the first phase puts only NULLs in their columns.
    layout.empty_decimals[i] = !agg.aggref().distinct && agg.empty_partial_states();
  }
  return layout;
}

}  // namespace

Async<Result<void>> SimpleHashAggregation::execute(PlanExecuteContext& ctx) const {
  return aggregate_child(*state, ctx);
}

Async<Result<void>> FinalHashAggregation::execute(PlanExecuteContext& ctx) const {
  return aggregate_child(*state, ctx);
}

Async<Result<void>> PartialHashAggregation::execute(PlanExecuteContext& ctx) const {
  const size_t count = CO_TRY(dealing_workers(*state, *ctx.config));
  LOG_DEBUG(HASHAGG_LOG, "start partial aggregation worker tasks");
  WorkerGroup workers(ctx, WorkerGroup::Output::Consumer);
  // Blocks are dealt without regard to keys, so a group may turn up in several workers. That rules
  // out dividing the estimated groups among them, and none is passed on.
  start_each(workers, count, "aggregation worker", make_aggregator(state, count, std::nullopt));

  InputReader input = co_await InputReader::of_child(ctx, {.consumers = count});
  CO_TRY(co_await workers.deal_all(input));
  co_return co_await workers.stop();
}

Async<Result<void>> PartitionedHashAggregation::execute(PlanExecuteContext& ctx) const {
  constexpr std::string_view WORKER_NAME = "partitioned aggregation worker";
  const size_t count = CO_TRY(partitioning_workers(*state, *ctx.config));
  LOG_DEBUG(HASHAGG_LOG, "start partitioned aggregation worker tasks");
  // Each group goes to one aggregator, so the estimate is divided by their number, but not below
  // the minimum: 1,000 groups over 16 workers would be 62 each, and become 100. A run over a
  // bucket brings its own `num_groups` in place of the state's total.
  const uint64_t share = std::max(num_groups.value_or(state->num_groups) / count, FEWEST_GROUPS_A_WORKER);
  WorkerGroup aggregators(ctx, WorkerGroup::Output::Consumer);
  // The aggregators start before the shuffles, whose node takes over their inputs.
  start_each(aggregators, count, WORKER_NAME, make_aggregator(state, count, share));

  // The aggregators' inputs belong to the shuffles' node, so they end when the last shuffle has stopped.
  WorkerGroup shuffles = aggregators.sibling();
  start_each(shuffles, count, WORKER_NAME,
             std::make_shared<const hashshuffle::HashShuffle>(state->keys(), *state->collations, input_layout,
                                                              aggregators.take_inputs()));

  // A run over a bucket may have its input already, dealt by `aggregate_buckets`; the child is
  // started only if there is none.
  if (!ctx.input) ctx.input = co_await start_child(ctx, {.consumers = count});
  InputReader input(ctx);
  CO_TRY(co_await shuffles.deal_all(input));
  // The order matters: the aggregators can finish only once their inputs have ended, and that
  // takes the end of the shuffles.
  CO_TRY(co_await shuffles.stop());
  co_return co_await aggregators.stop();
}

Async<Result<void>> HugePartitionedHashAggregation::execute(PlanExecuteContext& ctx) const {
  const size_t count = CO_TRY(partitioning_workers(*state, *ctx.config));
  const std::vector<ColumnType>& layout = ctx.child_task(0).resultattrs;
  // A larger value would become negative in an int64_t, 2^63 for example the smallest one, so it
  // counts as no limit.
  const int64_t limit = work_mem > INT64_MAX ? ElasticBuckets::NO_LIMIT : static_cast<int64_t>(work_mem);
  const auto buckets =
      std::make_shared<ElasticBuckets>(nbuckets, limit, count, BucketLayout{column::make_meta(layout)});
  // The shuffles have stopped when this returns, so nothing writes to a bucket any more when it is
  // marked read-only.
  CO_TRY(co_await fill_buckets(*state, ctx, count, buckets));

  auto run = std::make_shared<PartitionedHashAggregation>();
  run->state = state;
  run->input_layout = layout;
  // Uses the buckets' own `count()` after filling, not the `nbuckets` they were made with. With
  // 1,000,000 groups in 32 buckets a run expects 31,250, which it divides again among its workers,
  // 3,906 each for 8.
  run->num_groups = state->num_groups / buckets->count();
  co_return co_await aggregate_buckets(std::move(run), ctx, *buckets);
}

SentLayout SimpleHashAggregation::sent_layout(const Task& task) const { return sent_by(*state, task); }

SentLayout FinalHashAggregation::sent_layout(const Task& task) const { return sent_by(*state, task); }

SentLayout PartialHashAggregation::sent_layout(const Task& task) const { return sent_by(*state, task); }

SentLayout PartitionedHashAggregation::sent_layout(const Task& task) const { return sent_by(*state, task); }

SentLayout HugePartitionedHashAggregation::sent_layout(const Task& task) const {
  return sent_by(*state, task);
}

}  // namespace engine::plan::aggregate
