/*
 * Drives a hash join from one node: it starts build workers, deals them the inner child's blocks
 * and waits, has the first table made, then deals the outer child's blocks to probe workers.
 * Joined rows do not pass back through the node's own code, as the probers send to its consumer.
 * The workers share one `HybridHashJoin`, to which their nodes hand over at once.
 */
#include "engine/src/plan/hashjoin/hashjoin.h"

#include <algorithm>

#include "engine/src/log.h"
#include "engine/src/plan/hashjoin/algorithm.h"
#include "engine/src/plan/utils/worker_group.h"
#include "engine/src/session.h"

namespace engine::plan::hashjoin {
namespace {

constexpr std::string_view NODE_LOG = "engine::plan::hashjoin::hashjoin";
constexpr size_t OUTER_CHILD = 0;
constexpr size_t INNER_CHILD = 1;

using JoinPtr = std::shared_ptr<HybridHashJoin>;

/// A failure aborts the workers, and is what their group then ends with.
Async<void> deal_child(PlanExecuteContext& ctx, size_t child, WorkerGroup& workers) {
  InputReader input = co_await InputReader::of_child(ctx, {.index = child});
  if (const Result<void> dealt = co_await workers.deal_all(input); !dealt) workers.abort(dealt.error());
}

Async<Result<void>> build_concurrent(PlanExecuteContext& ctx, const JoinPtr& join, size_t concurrency) {
  WorkerGroup workers(ctx, WorkerGroup::Output::None);
  for (size_t i = 0; i < concurrency; ++i) {
    auto node = std::make_shared<HJBuilderWorker>();
    node->worker = i;
    node->hybrid_hashjoin = join;
    workers.start(fmt::format("HJ build worker {}", i), std::move(node));
  }
  co_await deal_child(ctx, INNER_CHILD, workers);
  // Waits for the last builder, so the buckets are complete when this returns success.
  const Result<void> built = co_await workers.join();
  if (!built && ctx.session->is_canceled())
    LOG_INFO("engine::plan::hashjoin::builder", "Session is marked canceled, break loop..");
  co_return built;
}

void start_probe_workers(WorkerGroup& workers, const JoinPtr& join, size_t concurrency) {
  // Every member joins before any runs, so that none can pass the barrier while another is still to come.
  const async::Barrier barrier;
  std::vector<std::shared_ptr<HJProbeWorker>> nodes(concurrency);
  for (size_t i = 0; i < concurrency; ++i) {
    nodes[i] = std::make_shared<HJProbeWorker>();
    // The group is still empty here, so the numbers start at 0. The join relies on there being a
    // worker 0, which frees the first table.
    nodes[i]->worker = workers.size() + i;
    nodes[i]->hybrid_hashjoin = join;
    nodes[i]->barrier.emplace(barrier.join());
  }
  for (auto& node : nodes) {
    // Read before the call, since the order in which arguments are evaluated is open and `node` is
    // moved from in one of them.
    const uint64_t i = node->worker;
    workers.start(fmt::format("HJ probe worker {}", i), std::move(node));
  }
}

}  // namespace

Async<Result<void>> HashJoin::execute(PlanExecuteContext& ctx) const {
  LOG_DEBUG(NODE_LOG, "创建哈希表");
  const size_t concurrency = CO_TRY(worker_count(ctx.config->hashjoin_concurrency, "hashjoin_concurrency"));
  if (num_batches < 0) co_return fail("num_batches must not be negative, but is {}", num_batches);
  // With 4 workers, a `num_batches` of 1 gives 1 bucket, 0 or 2 gives 4, and 16 gives 16.
  const size_t buckets = num_batches == 1 ? 1 : std::max<size_t>(num_batches, concurrency);
  JoinPlan plan = CO_TRY(JoinPlan::from_state(state));
  const auto join = std::make_shared<HybridHashJoin>(std::move(plan), buckets, bucket_limit, concurrency);

  CO_TRY(co_await build_concurrent(ctx, join, concurrency));
  CO_TRY(co_await join->prepare_probe_once(ctx));
  LOG_DEBUG(NODE_LOG, "探测哈希表哈希表");

  WorkerGroup probe_workers(ctx, WorkerGroup::Output::Consumer);
  start_probe_workers(probe_workers, join, concurrency);
  co_await deal_child(ctx, OUTER_CHILD, probe_workers);
  // After a failure too: the workers' statistics must be in before the task answers a STOP.
  co_return co_await probe_workers.stop();
}

Async<Result<void>> HJBuilderWorker::execute(PlanExecuteContext& ctx) const {
  return hybrid_hashjoin->build(ctx, worker);
}

Async<Result<void>> HJProbeWorker::execute(PlanExecuteContext& ctx) const {
  if (!barrier) panic("a probe worker runs only once");
  async::Barrier::Guard member = *std::move(barrier);
  // Moving the guard out leaves the optional engaged; emptying it makes a second run panic.
  barrier.reset();
  return hybrid_hashjoin->probe(ctx, std::move(member), worker);
}

}  // namespace engine::plan::hashjoin
