/*
 * Checks how sessions book tasks and what the process-wide manager makes of them: sums of
 * instrumentation, the heartbeats owed to remote executors, and the ages of local tasks. The
 * manager finds a session by its uuid but does not keep it alive; that is up to the pointers that
 * callers hold.
 */
#include "engine/src/session.h"

#include <gmock/gmock.h>

#include <thread>

#include "engine/tests/support/outcome.h"

namespace engine {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;
using testing::UnorderedElementsAre;

SessionManger& sessions() { return SessionManger::get_instance(); }

TEST(Session, SumsInstrumentationByTaskId) {
  Session session("sums");
  session.set_instrument(1, {.first_tuple = {1, 600'000'000}, .ntuples = 5, .nloops = 1});
  session.set_instrument(1, {.first_tuple = {0, 700'000'000}, .ntuples = 2, .nloops = 1});
  session.set_instrument(2, {.counter = {UINT64_MAX, 0}});
  EXPECT_EQ(test::panic_of([&] { session.set_instrument(2, {.counter = {1, 0}}); }),
            "overflow when adding durations");

  const Instruments stored = session.instruments();
  // The nanoseconds add up to 1,300,000,000, so one second is carried: 1 + 0 + 1 = 2.
  EXPECT_EQ(stored.at(1).first_tuple, (Duration{2, 300'000'000}));
  EXPECT_EQ(stored.at(1).ntuples, 7);
  // The sum that overflowed must leave the stored value as it was.
  EXPECT_EQ(stored.at(2).counter.secs, UINT64_MAX);
}

TEST(Session, RemoteTasksGetHeartbeatsWhileTheirSessionLives) {
  auto first = sessions().get_session("first");
  const auto second = sessions().get_session("second");
  first->add_remote_task("A", 1);
  first->add_remote_task("A", 2);
  second->add_remote_task("A", 3);
  second->add_remote_task("B", 3);
  EXPECT_EQ(test::panic_of([&] { first->add_remote_task("A", 2); }),
            "Got duplicate taskid, maybe the remote executor service reboot");
  second->remove_remote_task("B", 3);
  // B is absent altogether, as its last task has been removed.
  EXPECT_THAT(sessions().create_heartbeats(), ElementsAre(Pair("A", UnorderedElementsAre(1, 2, 3))));
  first.reset();
  EXPECT_THAT(sessions().create_heartbeats(), ElementsAre(Pair("A", ElementsAre(3))));
}

TEST(Session, ALocalTaskAgesFromItsLastHeartbeat) {
  const auto session = sessions().get_session("ages");
  const auto expired_at = [&](Session::Clock::time_point now) {
    std::vector<uint64_t> expired;
    session->check_task_timeout(6s, expired, now);
    return expired;
  };
  const auto before = Session::Clock::now();
  for (const uint64_t id : {1001, 1002, 1003}) sessions().add_task(session, id);
  EXPECT_EQ(test::panic_of([&] { sessions().add_task(session, 1001); }), "Got duplicate taskid 1001");
  EXPECT_THAT(expired_at(before + 6s), IsEmpty());

  // The extra nanosecond puts the age of 1001 beyond six seconds even if the clock has not moved
  // since it was added.
  const auto between = Session::Clock::now() + 1ns;
  sessions().remove_task(1003);
  // Ids removed or never added, here 1003 and 1004, are passed over.
  sessions().handle_heatbeats({1002, 1003, 1004});
  EXPECT_THAT(expired_at(between + 6s), ElementsAre(1001));
  EXPECT_THAT(expired_at(between + 1h), ElementsAre(1001, 1002));
}

TEST(Session, AUuidNamesOneLiveSessionWhileOthersOfItComeAndGo) {
  // The cancelled session dies with this temporary pointer, so the threads must be given a fresh
  // one, not the old one under the same uuid.
  sessions().get_session("busy")->cancel();
  std::vector<std::jthread> threads(4);
  for (std::jthread& thread : threads) {
    thread = std::jthread([] {
      for (int i = 0; i < 20'000; ++i) {
        const auto session = sessions().get_session("busy");
        ASSERT_FALSE(session->is_canceled());
        ASSERT_EQ(sessions().get_session("busy"), session);
      }
    });
  }
}

}  // namespace
}  // namespace engine
