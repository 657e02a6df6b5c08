#include "engine/src/task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/src/data_dir.h"
#include "engine/src/log.h"
#include "engine/src/runtime.h"
#include "engine/tests/support/plans.h"

namespace engine::test {
namespace {

using enum ColumnType;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

class TaskLoop : public testing::Test {
  void SetUp() override { log::configure("off"); }
};

/// Sends the number of its execution, and stops as it is told to.
struct Counter final : InternalPlanNode {
  struct State : PlanResuableState {
    int executions = 0;
    std::shared_ptr<async::Event> released;
    ~State() override {
      if (released) released->set();
    }
  };

  Action after_send = [](PlanExecuteContext&) {};
  std::function<Result<void>()> on_stop = [] { return Result<void>(); };
  std::shared_ptr<async::Event> released = std::make_shared<async::Event>();

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override {
    State& state = ctx.state.get_or_emplace<State>();
    state.released = released;
    CO_TRY(co_await ctx.output.instrumented_send(block_of({INT4}, {{++state.executions}})));
    after_send(ctx);
    co_return {};
  }
  Async<Result<void>> stop(const PlanConfig&, Session&, StateSlot&, const Stopper&) const override {
    co_return on_stop();
  }
};

TEST_F(TaskLoop, StateAndInstrumentationCarryOverExecutionsAndPanics) {
  Counter node;
  node.after_send = [](PlanExecuteContext& ctx) {
    if (ctx.bound) panic("broken");
  };
  const TaskPtr task = task_of(node);
  Prepared prepared(task);
  EXPECT_EQ(prepared.execute().good_rows(), Rows{"1"});
  const Collected panicked = prepared.execute({.bound = 1});
  EXPECT_EQ(panicked.error(), "panic: broken");
  EXPECT_NE(panicked.outputs.back().message(), nullptr);
  EXPECT_EQ(prepared.execute().good_rows(), Rows{"3"});

  must(prepared.stop());
  EXPECT_TRUE(node.released->is_set()) << "the state is gone when the stop returns";
  const Instrumentation stored = prepared.session().instruments().at(task->task_id);
  EXPECT_EQ(stored.nloops, 3);
  EXPECT_EQ(stored.ntuples, 3);
  EXPECT_LE(stored.first_tuple, stored.counter);
  EXPECT_EQ(error_of(prepared.stop()), "no error") << "an ended task counts as stopped";
}

TEST_F(TaskLoop, NothingIsStoredWithoutInstrumentation) {
  Prepared prepared(task_of(Counter()), {.config = {.channel_size = 1}});
  prepared.execute();
  must(prepared.stop());
  EXPECT_TRUE(prepared.session().instruments().empty());
}

TEST_F(TaskLoop, AMissingParameterIsOneErrorAndItsLogHidesPasswords) {
  Task task = *task_of(R"({"type":"Series","from":0,"to":1})");
  task.task_id = 3;
  task.name = "scan";
  task.paramset = {1, 2};
  task.children = {std::make_shared<Task>(Task{.name = "mysql://user:secret@host/db", .plan = task.plan})};
  Prepared prepared(std::make_shared<Task>(task));

  log::configure("error");
  testing::internal::CaptureStderr();
  const Collected got = prepared.execute({.params = {.exec_params = ParamList(1)}});
  EXPECT_THAT(testing::internal::GetCapturedStderr(), AllOf(HasSubstr("@host/db"), Not(HasSubstr("secret"))));
  log::configure("off");
  EXPECT_EQ(got.error(), "Task \"scan@3\" start command miss paramter(1)");
  EXPECT_EQ(got.rows(), Rows{});
  EXPECT_EQ(prepared.execute({.params = {.exec_params = ParamList(3)}}).good_rows(), Rows{"0"});

  task.plan = std::make_shared<Counter>();
  log::configure("error");
  testing::internal::CaptureStderr();
  EXPECT_THAT(run(std::make_shared<Task>(task)).error(), HasSubstr("miss paramter(1)"));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("cannot be serialized"));
}

TEST_F(TaskLoop, ABatchForANodeWithoutBatchesIsAPanic) {
  EXPECT_EQ(run(task_of(Counter()), {.nl_batch = NLJoinBatch()}).error(),
            "panic: not implemented: 'test' execute_batch(..)");
}

TEST_F(TaskLoop, AFailedStopIsReportedAndTheChildrenStillStop) {
  const std::pair<std::function<Result<void>()>, std::string> cases[] = {
      {[] { return Result<void>(fail("peer down")); }, "peer down"},
      {[] { return Result<void>(cancelled()); }, "no error"},
      {[]() -> Result<void> { panic("broken"); }, "<Panic> :# "},
  };
  for (const auto& [on_stop, expected] : cases) {
    const auto stopped = std::make_shared<async::Event>();
    Counter failing;
    failing.on_stop = on_stop;
    Counter leaf;
    leaf.on_stop = [stopped] { return stopped->set(), Result<void>(); };
    const TaskPtr middle = task_of(failing, {task_of(leaf)});
    Prepared prepared(task_of(Counter(), {middle}));
    EXPECT_THAT(error_of(prepared.stop()), StartsWith(expected));
    EXPECT_TRUE(prepared.session().instruments().contains(middle->task_id));
    stopped->blocking_wait();
  }
}

TEST_F(TaskLoop, AStartQueuedBehindTheStopGetsAnError) {
  Prepared prepared(task_of(R"({"type":"Series","from":0,"to":100000})"));
  Stream running = prepared.start();
  must(async::spawn_and_wait(Task::async_stop(prepared.commands(), true)));
  Stream late = prepared.start();
  EXPECT_EQ(running.rest().good_rows().size(), 100000) << "a run is never interrupted";
  EXPECT_EQ(late.rest().error(), "Task cancel");
}

TEST_F(TaskLoop, DroppingTheLastSenderEndsTheWholeTree) {
  const Counter leaf;
  const TaskPtr tree = task_of(R"({"type":"Projection"})", {task_of(leaf)});
  auto commands =
      Task::spawn(tree, std::make_shared<PlanConfig>(TEST_CONFIG), Session::new_with_uuid("drop"));
  auto [sender, receiver] = async::channel<TaskOutput>(1);
  async::spawn_and_wait(Task::exec(commands, {.output = std::move(sender)}));
  commands.reset();
  EXPECT_EQ(Stream(std::move(receiver)).rest().good_rows(), Rows{"1"});
  leaf.released->blocking_wait();
}

TEST_F(TaskLoop, ADetachedOperationReportsItsPanic) {
  const auto broken = []() -> Async<Result<void>> {
    co_await async::yield();
    panic("broken");
  };
  const Action spawns = [&](PlanExecuteContext& ctx) { spawn_reporting(broken(), ctx.output.sender()); };
  EXPECT_EQ(run(source({spawns})).error(), "panic: broken");
}

TEST_F(TaskLoop, EndingATaskCancelsItsSessionAndFreesARunThatNobodyReads) {
  EngineRT& runtime = EngineRT::get_instance();
  const auto session = Session::new_with_uuid("end");
  const TaskPtr endless = task_of(R"({"type":"Series","from":-2147483648,"to":2147483647})");
  const uint64_t id = runtime.spawn_task(*endless, std::make_shared<PlanConfig>(TEST_CONFIG), session);

  auto [sender, unread] = async::channel<TaskOutput>(1);
  const auto let_go = std::make_shared<const std::function<void()>>([&unread] { unread.close(); });
  must(runtime.lookup_task(id))->on_end(let_go);
  runtime.spawn_and_wait(Task::exec(must(runtime.task_cmd_channel(id)), {.output = std::move(sender)}));

  EXPECT_EQ(must(runtime.spawn_and_wait(runtime.async_task_end(id)).value()), session);
  EXPECT_TRUE(session->is_canceled());
  EXPECT_FALSE(runtime.spawn_and_wait(runtime.async_task_end(id)));
  EXPECT_EQ(error_of(runtime.task_cmd_channel(id)), fmt::format("invalid task id: {}", id));
}

TEST_F(TaskLoop, UnderRacingStopsEveryStreamIsCompleteOrSaysWhyNot) {
  const TaskPtr series = task_of(R"({"type":"Series","from":0,"to":40960})");
  const TaskPtr tree = task_of(R"({"type":"Limit"})", {task_of(R"({"type":"Projection"})", {series})});
  const auto client = [&](uint64_t seed) {
    EngineRT& runtime = EngineRT::get_instance();
    Random random(seed);
    for (int round = 0; round < 40; ++round) {
      const auto config = std::make_shared<PlanConfig>(PlanConfig{.channel_size = 1 + random.below(3)});
      const uint64_t id = runtime.spawn_task(*tree, config, Session::new_with_uuid("race"));
      const Sender<TaskCmd> commands = must(runtime.task_cmd_channel(id));
      std::optional<decltype(runtime.spawn(runtime.async_task_end(id)))> ending;
      for (uint64_t run = 0, end_at = random.below(3); run < 3; ++run) {
        if (run == end_at) ending = runtime.spawn(runtime.async_task_end(id));
        auto [sender, receiver] = async::channel<TaskOutput>(1);
        if (!commands.blocking_send({TaskCmd::START{{.output = std::move(sender)}}})) break;
        if (random.chance(0.3)) continue;
        const Collected got = Stream(std::move(receiver)).rest();
        EXPECT_EQ(got.error(), got.blocks().size() == 10 ? "no error" : "Task cancel") << "seed " << seed;
      }
      must(must(runtime.spawn_and_wait(ending->join())).value());
    }
  };
  std::vector<std::jthread> clients;
  clients.reserve(6);
  for (uint64_t seed = 1; seed <= 6; ++seed) clients.emplace_back(client, seed);
}

TEST(DataDir, TakesOnlyAPathThatExists) {
  EXPECT_FALSE(set_engine_datadir("/no/such/place"));
  EXPECT_FALSE(set_engine_datadir("/\xFF"));
  EXPECT_EQ(engine_datadir(), "/tmp");
  EXPECT_TRUE(set_engine_datadir("/proc/self/exe"));
  EXPECT_EQ(engine_datadir(), "/proc/self/exe");
  EXPECT_TRUE(set_engine_datadir("/tmp"));
}

}  // namespace
}  // namespace engine::test
