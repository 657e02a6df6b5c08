/*
 * Runs plan nodes that hand blocks to a group of concurrent workers and checks what comes out. A
 * dealing node starts its workers, feeds them its input, and then joins, stops or detaches them; a
 * worker adds up the values it was dealt and reports the sum either through its output or through
 * a shared counter. Which worker gets a block is left open, so where there are several workers the
 * tests compare totals or sorted rows. Two sentinel values in the blocks make a worker fail or
 * panic on demand.
 */
#include "engine/src/plan/utils/worker_group.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "engine/src/log.h"
#include "engine/tests/support/plans.h"

namespace engine::test {
namespace {

using enum ColumnType;
using plan::InputReader;
using plan::WorkerGroup;

constexpr int FAILS = -1;
constexpr int PANICS = -2;

/// Sends the sum of its blocks' first values once its input is complete, as an aggregation would.
struct SumWorker final : InternalPlanNode {
  /// If set, it gets the sum and nothing is sent.
  std::shared_ptr<std::atomic<int>> total;
  /// If set, the worker reads nothing before it.
  std::shared_ptr<async::Event> gate;

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override {
    // The wait comes before the reader exists, so blocks dealt in the meantime stay queued in the
    // worker's input.
    if (gate) co_await gate->wait();
    InputReader input(ctx);
    int sum = 0;
    while (auto data = CO_TRY(co_await input.next())) {
      const int value = data->block.column(0).value_at(0)->to_native<INT4>();
      if (value == FAILS) co_return fail("disk full");
      if (value == PANICS) panic("broken");
      sum += value;
    }
    // A worker that was dealt no block still sends one row, 0, so four workers give four rows
    // however the blocks fall.
    if (!total) co_return co_await ctx.output.instrumented_send(block_of({INT4}, {{sum}}));
    *total += sum;
    co_return {};
  }
};

/// Deals its input to its workers, who may be dealers too.
struct Dealer final : InternalPlanNode {
  WorkerGroup::Output output = WorkerGroup::Output::Consumer;
  std::vector<std::shared_ptr<const PlanNode>> nodes;
  bool detaches = false;

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override {
    WorkerGroup workers(ctx, output);
    for (const auto& node : nodes) workers.start("worker", node);
    // A dealer that is itself a worker finds its blocks in ctx.input; the outermost one has none
    // there and reads its child.
    InputReader input = ctx.input ? InputReader(ctx) : co_await InputReader::of_child(ctx);
    CO_TRY(co_await workers.deal_all(input));
    if (!detaches) co_return co_await (output == WorkerGroup::Output::None ? workers.join() : workers.stop());
    // The same workers now serve a second execution. With seven ones as input the first gives 7
    // and the second 100, and detach leaves without waiting for either.
    co_await workers.restart();
    CO_TRY(co_await workers.deal(block_of({INT4}, {{100}})));
    workers.detach();
    co_return {};
  }
};

template <class Node>
Dealer dealer_of(size_t count, const Node& node) {
  Dealer dealer;
  // One node object is shared by all the workers, so a total set on it is shared as well.
  dealer.nodes.assign(count, std::make_shared<Node>(node));
  return dealer;
}

std::vector<Step> ones(size_t count) { return std::vector<Step>(count, block_of({INT4}, {{1}})); }

int sum_of(const Rows& rows) {
  int sum = 0;
  for (const std::string& row : rows) sum += std::stoi(row);
  return sum;
}

TEST(WorkerGroup, EveryBlockReachesOneWorkerWhoseRowsCountForTheNode) {
  const TaskPtr task = task_of(dealer_of(4, SumWorker()), {source(ones(500))});
  Prepared prepared(task);
  EXPECT_EQ(sum_of(prepared.execute().good_rows()), 500);
  must(prepared.stop());
  EXPECT_EQ(prepared.session().instruments().at(task->task_id).ntuples, 4);
  EXPECT_EQ(prepared.session().instruments().at(task->task_id).nloops, 5);
}

TEST(WorkerGroup, SilentWorkersHaveFinishedWhenJoinedAndRecordNothing) {
  SumWorker worker;
  worker.total = std::make_shared<std::atomic<int>>();
  Dealer dealer = dealer_of(4, worker);
  dealer.output = WorkerGroup::Output::None;
  Prepared prepared(task_of(dealer, {source(ones(100))}));
  EXPECT_EQ(prepared.execute().good_rows(), Rows{});
  // The counter is read right after execution, so the sum is complete only if join waited for the
  // last worker.
  EXPECT_EQ(*worker.total, 100);
  must(prepared.stop());
  EXPECT_EQ(prepared.session().instruments().size(), 2);
}

/// Has two workers that read nothing yet, and fills the first one's input before it deals.
struct UnevenDealer final : InternalPlanNode {
  Async<Result<void>> execute(PlanExecuteContext& ctx) const override {
    auto gated = std::make_shared<SumWorker>();
    gated->gate = std::make_shared<async::Event>();
    WorkerGroup workers(ctx, WorkerGroup::Output::Consumer);
    workers.start("full", gated);
    for (const int value : {1, 2}) CO_TRY(co_await workers.deal(block_of({INT4}, {{value}})));
    workers.start("free", gated);
    for (const int value : {10, 20}) CO_TRY(co_await workers.deal(block_of({INT4}, {{value}})));
    // Both workers are gated and hold two unread blocks by now, and the gate opens only on the
    // next line. A deal that waited for room here would never return.
    CO_TRY(co_await workers.deal(block_of({INT4}, {})));
    gated->gate->set();
    co_return co_await workers.stop();
  }
};

TEST(WorkerGroup, AFullWorkerIsSkippedAndAnEmptyBlockIsNotWaitedFor) {
  // The first worker sums 1 + 2 and the second 10 + 20. Either may finish first, hence the sort.
  EXPECT_EQ(sorted(run(task_of(UnevenDealer())).good_rows()), (Rows{"3", "30"}));
}

TEST(WorkerGroup, DetachedWorkersFinishEveryQueuedExecution) {
  Dealer dealer = dealer_of(1, SumWorker());
  dealer.detaches = true;
  EXPECT_EQ(run(task_of(dealer, {source(ones(7))})).good_rows(), (Rows{"7", "100"}));
}

TEST(WorkerGroup, AnyFailureGivesThatOneErrorAndNoPartialResult) {
  log::configure("off");
  const std::pair<Step, std::string> failures[] = {
      {report_err("bad page"), "bad page"},
      {TaskOutput::Message{"peer"}, "panic: peer"},
      {cancel_session, "Task cancel"},
      {block_of({INT4}, {{FAILS}}), "disk full"},
      {block_of({INT4}, {{PANICS}}), "panic: broken"},
  };
  Dealer silent = dealer_of(3, SumWorker());
  silent.output = WorkerGroup::Output::None;
  const Dealer dealers[] = {dealer_of(4, SumWorker()), dealer_of(2, dealer_of(2, SumWorker())), silent};
  for (const Dealer& dealer : dealers) {
    for (const auto& [failure, expected] : failures) {
      for (size_t before = 0; before < 30; ++before) {
        std::vector<Step> steps = ones(200);
        steps[before] = failure;
        // More than the channels hold, so the input cannot end while a slow worker sits on its failure.
        steps.insert(steps.end(), 100, failure);
        const Collected got = run(task_of(dealer, {source(steps)}));
        // Several workers may hit a failure at once. As the input repeats one and the same
        // failure, the expected text does not depend on which of them is first.
        ASSERT_EQ(got.error(), expected) << "dealer " << &dealer - dealers << ", after " << before;
        ASSERT_EQ(got.rows(), Rows{});
      }
    }
  }
}

TEST(WorkerGroup, ConcurrencyIsCheckedAndClamped) {
  EXPECT_EQ(error_of(plan::worker_count(0, "sort_concurrency")), "sort_concurrency must be at least 1");
  // Zero is refused, but a count that is too large is cut to 256 without an error.
  EXPECT_EQ(must(plan::worker_count(UINT64_MAX, "sort_concurrency")), 256);
}

}  // namespace
}  // namespace engine::test
