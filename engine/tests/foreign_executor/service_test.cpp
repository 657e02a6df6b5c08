/*
 * Calls the executor service directly, without a network, and checks what its reply streams
 * deliver when runs are stopped, cut off, refused or stuck. Tasks come either from prepare, with a
 * generated series, or from register_task, with nodes built for the test; execute turns an id into
 * a ReplyStream, and read_to_end boils that down to a count of blocks and a final error. The
 * runtime and the session manager belong to the whole process, so a task stays there until it is
 * stopped or expires.
 */
#include "engine/src/foreign_executor/service.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <thread>

#include "engine/src/column/builder.h"
#include "engine/src/foreign_executor/heartbeat.h"
#include "engine/src/foreign_executor/server.h"
#include "engine/src/runtime.h"
#include "engine/tests/support/plans.h"
#include "engine/tests/support/requests.h"

namespace engine::foreign_executor::server {
namespace {

using namespace std::chrono_literals;
using async::spawn_and_wait;

struct Outcome {
  size_t blocks = 0;
  // The text that test::error_of gives for a success, so a stream that ends without an error keeps
  // it.
  std::string error = "no error";
};

/// Shared with whoever cuts it off meanwhile.
Async<Outcome> read_to_end(std::shared_ptr<ReplyStream> replies) {
  Outcome outcome;
  while (const auto reply = co_await replies->next()) {
    std::string_view frame = reply->body.view();
    const auto data = test::must(TaskOutput::generic_read(frame)).into_data();
    EXPECT_EQ(reply->kind, data ? ForeignResponse::DATA : ForeignResponse::ERROR);
    // Looks at the reply before this one, as the next line overwrites the error; an error must
    // therefore be the last reply of a stream.
    EXPECT_EQ(outcome.error, "no error") << "a reply follows the error";
    outcome.error = test::error_of(data);
    outcome.blocks += data.has_value();
  }
  co_return outcome;
}

Async<Outcome> read_to_end(ReplyStream replies) {
  co_return co_await read_to_end(std::make_shared<ReplyStream>(std::move(replies)));
}

// Takes a task built in the test, where prepare needs a plan as text. The runtime gives the id;
// add_task then lists it with the session, which is where the check for overdue heartbeats finds
// it.
uint64_t register_task(const test::TaskPtr& task, const std::string& uuid) {
  const auto session = SessionManger::get_instance().get_session(uuid);
  const uint64_t id = EngineRT::get_instance().spawn_task(
      *task, std::make_shared<const PlanConfig>(test::TEST_CONFIG), session);
  SessionManger::get_instance().add_task(session, id);
  return id;
}

// Three streams meet the stop in different states: one being read, one started but read only after
// the stop has answered, and one started while the stop is under way.
TEST(Service, AStopAtAnyMomentLeavesEachStreamCompleteOrFailed) {
  constexpr int BLOCKS = 30;
  std::mt19937 random(1);
  for (int round = 0; round < 100; ++round) {
    const uint64_t id =
        test::task_id_of(ForeignExecSerivce::prepare(test::prepare_series(BLOCKS * 4096, "race")));
    const auto execute = [&] { return ForeignExecSerivce::execute(test::execute_request(id)); };

    std::vector<async::JoinHandle<Outcome>> readers;
    readers.push_back(async::spawn(read_to_end(execute())));
    ReplyStream unread = execute();
    // Up to 499 microseconds, so the stop lands at varying points of the run; the fixed seed
    // repeats the same delays.
    std::this_thread::sleep_for(random() % 500 * 1us);
    auto stop = async::spawn(ForeignExecSerivce::stop({id}, {}));
    readers.push_back(async::spawn(read_to_end(execute())));
    EXPECT_EQ(test::must(spawn_and_wait(stop.join())).body.view(), "{}");
    readers.push_back(async::spawn(read_to_end(std::move(unread))));

    for (auto& reader : readers) {
      const Outcome outcome = test::must(spawn_and_wait(reader.join()));
      if (outcome.error == "no error") {
        // A stream without an error must have all 30 blocks: a stop may not pass for a normal end.
        EXPECT_EQ(outcome.blocks, BLOCKS);
      } else if (outcome.error != "Task cancel") {
        EXPECT_EQ(outcome.error, fmt::format("Cannot find prepared task({})", id));
      }
    }
  }
}

TEST(Service, AStreamCutOffAtAnyMomentEndsCompleteOrWithTheCutsReplyAlone) {
  constexpr int BLOCKS = 30;
  std::mt19937 random(2);
  for (int round = 0; round < 100; ++round) {
    const auto prepared = [](int32_t rows) {
      return test::task_id_of(ForeignExecSerivce::prepare(test::prepare_series(rows, "cut")));
    };
    const uint64_t finite = prepared(BLOCKS * 4096);
    const uint64_t endless = prepared(INT32_MAX);
    std::vector<std::shared_ptr<ReplyStream>> streams;
    // The finite task is executed twice, so the third stream waits behind the first. The endless
    // run cannot complete in time, which leaves the cut as its one possible end.
    for (const uint64_t id : {finite, endless, finite})
      streams.push_back(
          std::make_shared<ReplyStream>(ForeignExecSerivce::execute(test::execute_request(id))));
    auto read = async::spawn(read_to_end(streams[0]));
    auto endless_read = async::spawn(read_to_end(streams[1]));
    std::this_thread::sleep_for(random() % 500 * 1us);
    for (const auto& stream : streams) stream->cut_off(make_err_response("cut off"));

    const Outcome outcome = test::must(spawn_and_wait(read.join()));
    if (outcome.error == "no error") {
      EXPECT_EQ(outcome.blocks, BLOCKS);
    } else {
      EXPECT_EQ(outcome.error, "cut off");
    }
    EXPECT_EQ(test::must(spawn_and_wait(endless_read.join())).error, "cut off");
    // Queued behind the first, and unread until now: the cut comes before any of its replies.
    const Outcome unread = spawn_and_wait(read_to_end(std::move(streams[2])));
    EXPECT_EQ(unread.blocks, 0);
    EXPECT_EQ(unread.error, "cut off");
    for (const uint64_t id : {finite, endless}) spawn_and_wait(ForeignExecSerivce::stop({id}, {}));
  }
}

TEST(Service, ACutOffStreamEndsThoughItsRunProducesNothing) {
  async::Event running, release;
  const test::Action hang = [&](PlanExecuteContext&) {
    running.set();
    release.blocking_wait();
  };
  const uint64_t id = register_task(test::source({hang}), "silent");
  const auto replies = std::make_shared<ReplyStream>(ForeignExecSerivce::execute(test::execute_request(id)));
  auto read = async::spawn(read_to_end(replies));
  // Without this wait the cut could arrive before the run has begun, and the test would miss the
  // case of a run that is stuck.
  running.blocking_wait();
  replies->cut_off(make_err_response("cut off"));
  EXPECT_EQ(test::must(spawn_and_wait(read.join())).error, "cut off");
  // Set only after the stream has ended, which shows that the end did not wait for the run. The
  // action refers to both events, so it must return before they go out of scope.
  release.set();
  spawn_and_wait(ForeignExecSerivce::stop({id}, {}));
}

TEST(Service, TheDrainsBoundIsTheSettingWithinItsRangeAndElseTheDefault) {
  EXPECT_EQ(drain_bound_of(nullptr), DEFAULT_DRAIN);
  const std::pair<const char*, std::chrono::milliseconds> taken[] = {
      {"0", 0ms}, {"2500", 2500ms}, {"30000", 30s}, {"600000", 600s}};
  for (const auto& [text, bound] : taken) EXPECT_EQ(drain_bound_of(text), bound) << text;
  for (const char* refused :
       {"600001", "-1", "99999999999999999999", "", "30s", " 30000", "+30000", "30000 "})
    EXPECT_EQ(drain_bound_of(refused), DEFAULT_DRAIN) << refused;
}

TEST(Service, AStartThatCannotBeDeliveredIsAnError) {
  // Only one half of the channel is kept, so the other is gone when the stream tries to send its
  // start command. The 7 in the error comes from the request.
  const auto ended =
      std::make_shared<TaskInfo>(std::make_shared<const Task>(), async::channel<TaskCmd>(1).first, nullptr);
  EXPECT_EQ(spawn_and_wait(read_to_end(ReplyStream(ended, test::execute_request(7), {}))).error,
            "Cannot find prepared task(7)");
}

/// A DECIMAL column of these bytes, each row a value unless `null`.
Column decimals(std::vector<std::string_view> rows, const std::vector<bool>& null = {}) {
  column::BinaryBuilder builder;
  for (size_t row = 0; row < rows.size(); ++row) {
    // Rows beyond the end of `null` count as values: decimals({"", ""}, {true}) makes a NULL and
    // then an empty value.
    if (row < null.size() && null[row]) {
      builder.push_null();
    } else {
      builder.push(rows[row]);
    }
  }
  return {ColumnType::DECIMAL, builder.finish()};
}

TEST(Service, ABlockThatItsCallerWouldRefuseEndsTheRunAndNamesTheTask) {
  using enum ColumnType;
  using namespace std::string_view_literals;
  const DataBlock two = test::block_of({DECIMAL}, {{"2.5"}, {test::null}});
  // The sv suffix keeps the zero bytes; as a plain C string the text would end after its first
  // byte.
  const std::string_view nan_then_digits = "\2\0\0\0\0\0\0\0\xff\xff\xff\xff\xe8\x03"sv;
  // The messages count columns from 1 but rows from 0, so "row 1" of "column 1" is the second row
  // of the first column.
  const struct {
    std::vector<TaskOutput> sent;
    const char* error;
  } cases[] = {
      {{two, two}, "no error"},
      // What lies under a NULL is never read.
      {{DataBlock::from_columns({decimals({"", "\xff"}, {true, true})})}, "no error"},
      {{two, test::block_of({BINARY}, {{std::string("\2\0\0\0\xff\xff"sv)}})},
       "sent column 1 as BINARY where it declares DECIMAL"},
      {{test::block_of({DECIMAL, DECIMAL}, {{"1", "2"}})}, "sent a block of 2 columns where it declares 1"},
      {{DataBlock::from_columns({decimals({"\0\0\0\0"sv, nan_then_digits})})},
       "sent column 1, where row 1 of a DECIMAL column holds a malformed decimal: "
       "0200000000000000ffffffffe803"},
      // Only a first phase's partial sum may be empty.
      {{DataBlock::from_columns({decimals({"", ""}, {true})})},
       "sent column 1, where row 1 of a DECIMAL column holds an empty decimal"},
      {{TaskOutput::Data{two, 1}},
       "sent a block with the extra word 1 for a task that sends no DISTINCT tuples"},
  };
  for (const auto& [sent, error] : cases) {
    std::vector<test::Step> steps(sent.begin(), sent.end());
    const test::TaskPtr task = test::source(std::move(steps), {DECIMAL});
    const uint64_t id = register_task(task, "refused");
    const Outcome outcome =
        spawn_and_wait(read_to_end(ForeignExecSerivce::execute(test::execute_request(id))));
    const bool refused = std::string_view(error) != "no error";
    EXPECT_EQ(outcome.error, refused ? fmt::format("task {} {}", task->to_string(), error) : error);
    // Each block before the refused one leaves.
    EXPECT_EQ(outcome.blocks, sent.size() - (refused ? 1 : 0)) << error;
    spawn_and_wait(ForeignExecSerivce::stop({id}, {}));
  }
}

TEST(Service, TheBoundReachesTheNode) {
  // Optional, so that a bound of 0 differs from a node that never ran.
  std::optional<uint64_t> seen;
  const uint64_t id =
      register_task(test::source({[&](PlanExecuteContext& ctx) { seen = ctx.bound; }}), "bound");
  ForeignExecRequest request = test::execute_request(id);
  request.bound = 0;
  spawn_and_wait(read_to_end(ForeignExecSerivce::execute(request)));
  EXPECT_EQ(seen, 0);
  spawn_and_wait(ForeignExecSerivce::stop({id}, {}));
}

/// Stops only once whoever asked for the stop has gone, and notes when that one asked.
struct WaitsForItsStopper final : InternalPlanNode {
  struct Seen {
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> asked_at;
  };
  // Held by pointer, since stop is const and both tasks built from one node must write to the same
  // record.
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();

  Async<Result<void>> execute(PlanExecuteContext& /*ctx*/) const override { co_return {}; }
  Async<Result<void>> stop(const PlanConfig&, Session&, StateSlot&, const Stopper& stopper) const override {
    // Gives up after 6000 waits of 10 ms, about a minute, so a lost signal fails the test instead
    // of hanging it.
    for (int waits = 0; !stopper.has_gone() && waits < 6000; ++waits) co_await async::sleep(10ms);
    if (!stopper.has_gone()) co_return fail("never told");
    const std::lock_guard lock(seen->mutex);
    seen->asked_at.push_back(stopper.asked_at);
    co_return {};
  }
};

TEST(Service, ACallerWhoGivesUpAStopIsSeenByTheNodesOfTheWholeTree) {
  const WaitsForItsStopper node;
  const uint64_t id = register_task(test::task_of(node, {test::task_of(node)}), "impatient");
  const auto gone = std::make_shared<async::Event>();
  const Stopper stopper{.gone = gone};
  auto stop = async::spawn(ForeignExecSerivce::stop({id}, stopper));
  std::this_thread::sleep_for(100ms);
  {
    const std::lock_guard lock(node.seen->mutex);
    EXPECT_TRUE(node.seen->asked_at.empty());
  }

  gone->set();
  EXPECT_EQ(test::must(spawn_and_wait(stop.join())).kind, ForeignResponse::DATA);
  const std::lock_guard lock(node.seen->mutex);
  // One entry for the parent and one for its child, both with the caller's own time: the stopper
  // goes down the tree unchanged.
  EXPECT_EQ(node.seen->asked_at, (std::vector{stopper.asked_at, stopper.asked_at}));
}

TEST(Expiry, AStuckTaskDoesNotKeepOthersAlive) {
  const auto expires = [](uint64_t id) {
    for (int i = 0; i < 6000 && EngineRT::get_instance().lookup_task(id); ++i)
      std::this_thread::sleep_for(10ms);
    return !EngineRT::get_instance().lookup_task(id);
  };
  async::Event running, release;
  const test::Action hang = [&](PlanExecuteContext&) {
    running.set();
    release.blocking_wait();
  };
  const uint64_t stuck = register_task(test::source({hang}), "stuck");
  ReplyStream replies = ForeignExecSerivce::execute(test::execute_request(stuck));
  running.blocking_wait();

  // With a timeout of 0 ms, a task without a fresh heartbeat is overdue at the next check.
  auto checker = async::spawn(session::heartbeats_check_loop(0ms));
  EXPECT_TRUE(expires(stuck));
  // Registered while the first action still blocks, so the checker must not be waiting for that
  // one to stop.
  EXPECT_TRUE(expires(register_task(test::source({}), "idle")));

  // The action uses both events and must return before they go out of scope; the loop has to be
  // told to stop before its join can return.
  release.set();
  spawn_and_wait(read_to_end(std::move(replies)));
  session::shutdown_heatbeats_loop();
  test::must(spawn_and_wait(checker.join()));
}

}  // namespace
}  // namespace engine::foreign_executor::server
