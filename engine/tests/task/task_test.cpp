#include "engine/src/task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/src/data_dir.h"
#include "engine/src/log.h"
#include "engine/src/plan/motion/motion.h"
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

/// Parameter 0 plus 1, and extern parameter 1, over one row.
constexpr std::string_view SUM_OF_PARAMETERS =
    R"({"task_id":1,"name":"sum","plan":{"type":"Projection","quals":null,"targetlist":[)"
    R"({"type":"DecimalPlus","input":[{"type":"Parameter","external":false,"paramid":0,"typ":"DECIMAL"},)"
    R"({"type":"Constant","val":{"DECIMAL":[1,0,0,0,1,0]},"typ":"DECIMAL"}]},)"
    R"({"type":"Parameter","external":true,"paramid":1,"typ":"INT4"}]},"resultattrs":["DECIMAL","INT4"],)"
    R"("children":[{"task_id":2,"name":"one","plan":{"type":"Series","from":0,"to":1,"transform":null},)"
    R"("resultattrs":["INT4"],"children":[],"paramset":[],"extern_paramset":[]}],)"
    R"("paramset":[0],"extern_paramset":[1]})";

TEST(Task, LearnsAsItIsReadTheTypeInWhichItsNodesReadEachParameter) {
  const auto sum = parse<Task>(SUM_OF_PARAMETERS);
  EXPECT_EQ(sum.param_types.exec(), (std::map<uint32_t, ColumnType>{{0, DECIMAL}}));
  EXPECT_EQ(sum.param_types.external(), (std::map<uint32_t, ColumnType>{{1, INT4}}));
  EXPECT_TRUE(sum.children.at(0)->param_types.exec().empty());

  // A child and the fragment of a `Motion` declare their own, and the lists are apart.
  const auto node = [](std::string_view fields) {
    return fmt::format(R"({{"task_id":1,"name":"","plan":{{{}}},"resultattrs":[],"children":[],)"
                       R"("paramset":[],"extern_paramset":[]}})",
                       fields);
  };
  const auto parameter = [](bool external, int id, std::string_view type) {
    return fmt::format(R"({{"type":"Parameter","external":{},"paramid":{},"typ":"{}"}})", external, id, type);
  };
  const std::string motion =
      node(fmt::format(R"("type":"Motion","target_url":"http://h:1","target_list":[{},{}],"task":{})",
                       parameter(false, 0, "INT8"), parameter(true, 0, "DATE"),
                       node(fmt::format(R"("type":"Limit","offset":{},"limit":null,"targetlist":null)",
                                        parameter(false, 0, "INT4")))));
  const auto read = parse<Task>(motion);
  EXPECT_EQ(read.param_types.exec(), (std::map<uint32_t, ColumnType>{{0, INT8}}));
  EXPECT_EQ(read.param_types.external(), (std::map<uint32_t, ColumnType>{{0, DATE}}));
  const auto& fragment = dynamic_cast<const plan::motion::Motion&>(*read.plan).task;
  EXPECT_EQ(fragment->param_types.exec(), (std::map<uint32_t, ColumnType>{{0, INT4}}));

  // Two types for one parameter in one task is the plan's fault, which its reader tells where.
  const std::string twice = node(fmt::format(R"("type":"Limit","offset":{},"limit":{},"targetlist":null)",
                                             parameter(false, 3, "INT8"), parameter(false, 3, "INT4")));
  const auto refused = wire::parse<Task>(twice);
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().to_string(),
      fmt::format("invalid value: parameter(3) read as INT4, expected INT8, as the task reads it elsewhere "
                  "at line 1 column {}",
                  twice.find(R"("typ":"INT4"})") + 13));
}

TEST_F(TaskLoop, AParameterThatItsNodesCannotReadIsOneErrorThatNamesIt) {
  const TaskPtr sum = std::make_shared<const Task>(parse<Task>(SUM_OF_PARAMETERS));
  const auto params = [](Cell exec, Cell external, ColumnType type = DECIMAL) {
    TaskParams given = params_of({{type, exec}});
    given.extern_params =
        std::make_shared<const ParamList>(params_of({{INT4, null}, {INT4, external}}).exec_params);
    return given;
  };
  const auto decimal = [](std::string_view words) { return Cell(Value::decimal(words)); };
  using namespace std::string_view_literals;
  const struct {
    TaskParams params;
    std::string outcome;
  } cases[] = {
      {params("2.5", 7), "3.5|7"},
      // A NULL is a value of every type.
      {params(null, null, INT8), "NULL|NULL"},
      {params(Value::int4(5), 7), "gets parameter(0) as INT4, where the plan reads DECIMAL"},
      {params("abc", 7, BINARY), "gets parameter(0) as BINARY, where the plan reads DECIMAL"},
      {params("2.5", Value::int8(5)), "gets extern parameter(1) as INT8, where the plan reads INT4"},
      {params(decimal("\1\6\0\x08\1\0"sv), 7),
       "gets parameter(0) as DECIMAL [1, 6, 0, 8, 1, 0], which is not a decimal"},
      {params(decimal(""), 7), "gets parameter(0) as DECIMAL [], which is not a decimal"},
      {params(decimal("\1"), 7), "gets parameter(0) as DECIMAL [1], which is not a decimal"},
      {params(decimal("\xff\3\0\0\1\0"sv), 7),
       "gets parameter(0) as DECIMAL [255, 3, 0, 0, 1, 0], which is not a decimal"},
      {params(decimal("\5\xff\0\0\1\0"sv), 7),
       "gets parameter(0) as DECIMAL [5, 255, 0, 0, 1, 0], which is not a decimal"},
      {params(decimal("\xff\xff\0\1\0"sv), 7),
       "gets parameter(0) as DECIMAL [255, 255, 0, 1, 0], which is not a decimal"},
      {{.exec_params = {column_of(INT4, {1})}},
       "gets parameter(0) as a column of INT4, where the plan reads DECIMAL"},
      {{.exec_params = {column_of(DECIMAL, {"2.5", null, decimal("\1\6\0\x08\1\0"sv)})}},
       "gets parameter(0) as a column where row 2 of a DECIMAL column holds a malformed decimal: "
       "010600080100"},
  };
  Prepared prepared(sum);
  for (const auto& [given, outcome] : cases) {
    const Collected got = prepared.execute({.params = given});
    if (outcome.starts_with("gets")) {
      EXPECT_EQ(got.error(), "Task \"sum@1\" start command " + outcome);
      EXPECT_EQ(got.rows(), Rows{});
    } else {
      EXPECT_EQ(got.good_rows(), Rows{outcome});
    }
  }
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
