/*
 * Tests the thread pool, the pooled sessions and the shutdown callbacks that cursors rest on.
 * Several tests change state of the whole process, such as the server-started flag or the case
 * setting for table names, and put it back before they end. Others shut down the pool or the
 * sessions and check what those still in use may do. Cursors and clients each act as a session of
 * their own, so the order in which they open, write and commit is what these tests are about.
 */
#include "storage/quillet_sn/cshim/common.h"

#include <gmock/gmock.h>

#include <latch>

#include "host/include/plugin.h"
#include "storage/quillet_sn/cshim/tests/support.h"
#include "storage/quillet_sn/cshim/thread_pool.h"

namespace cshim::test {
namespace {

using testing::HasSubstr;

using Pool = ShimTest;
using Sessions = ShimTest;

TEST_F(Pool, NoJobWaitsForAnother) {
  // Eight more jobs than the pool's size, and the latch lets none go on until all are running. A
  // pool that queued the surplus would hang here.
  constexpr int JOBS = ThreadPool::PROCESS_POOL_SIZE + 8;
  for (int round = 0; round < 5; ++round) {
    std::latch all_running(JOBS);
    std::vector<std::future<void>> jobs(JOBS);
    for (auto& job : jobs) {
      job = ThreadPool::get_instance()->submit([&] {
        EXPECT_TRUE(host::my_thread_is_inited());
        all_running.arrive_and_wait();
      });
    }
    // The jobs use the latch by reference, so they must be done before it goes out of scope.
    for (auto& job : jobs) job.get();
  }
}

TEST_F(Pool, SurvivesAThrowAndRunsWhatItAcceptedBeforeItStops) {
  std::shared_ptr<ThreadPool> pool = ThreadPool::get_instance();
  const std::shared_future<void> thrown = pool->submit([] { throw 7; });
  EXPECT_THROW(thrown.get(), int);

  std::atomic<int> ran = 0;
  for (int i = 0; i < 20; ++i) pool->submit([&] { ++ran; });
  ThreadPool::shutdown();
  EXPECT_EQ(ThreadPool::get_instance(), nullptr);
  // A caller may still hold the pool after `shutdown`, so `submit` has to refuse with an exception
  // and not accept a job that would not run.
  EXPECT_THAT([&] { pool->submit([] {}); },
              testing::ThrowsMessage<std::runtime_error>("ThreadPool has been stopped."));
  // The count is read after our reference has gone, by which time all 20 accepted jobs must have
  // run. They write to `ran`, so none may outlive it.
  pool.reset();
  EXPECT_EQ(ran, 20);
}

TEST_F(Sessions, AFailedOpenSaysWhyAndHoldsNothing) {
  const TestTable table("t", keyed_table());
  const auto failure = [](const char* name, const char* index, OpenOptions options = {}) {
    const Cursor cursor(name, index, options);
    EXPECT_EQ(cursor.handle, 0);
    return std::to_string(cursor.error) + ": " + cursor.message;
  };
  for (const char* index : {"by_k", static_cast<const char*>(nullptr)}) {
    EXPECT_THAT(failure("missing", index), testing::MatchesRegex("1146: .*missing.*"));
    EXPECT_THAT(failure("t", index, {.donor = 999'999}), testing::MatchesRegex("1094: .*999999.*"));
    // `other` lives for one pass, so the metadata lock is gone before the table lock is tried.
    for (const auto lock : {&Client::lock_metadata, &Client::lock_table}) {
      Client other;
      (other.*lock)(table);
      EXPECT_THAT(failure("t", index), HasSubstr("1205: "));
    }
    host::mysqld_server_started = false;
    EXPECT_EQ(failure("t", index), "3168: Server isn't available");
    host::mysqld_server_started = true;
  }
  EXPECT_EQ(failure("t", "by_nothing"), "1176: Key 'by_nothing' doesn't exist in table 't'");
  // The mark is not taken back, so this check comes last.
  table.index("by_k")->corrupted = true;
  EXPECT_THAT(failure("t", "by_k"), HasSubstr("1712: "));
}

TEST_F(Sessions, NamesAreFoldedAsTheHostFoldsThem) {
  const TestTable table("t", keyed_table());
  // The index name matches in any case under both settings. The table name `T` finds `t` only
  // while the host folds table names.
  EXPECT_EQ(Cursor("T", "BY_K").handle, 0);
  host::lower_case_table_names = 1;
  EXPECT_NE(Cursor("T", "BY_K").handle, 0);
  host::lower_case_table_names = 0;
}

TEST_F(Sessions, ScansOfOneDonorShareItsSnapshotBeyondItsCommit) {
  const TestTable table("t", keyed_table(), {{"1", "1", "a"}, {"2", "2", "b"}});
  Client donor;
  Client writer;
  donor.snapshot();
  ASSERT_EQ(donor.insert(table, {"3", "3", "own"}), host::DB_SUCCESS);
  // The first scan opens before the writer's delete and the second after its commit. Both must
  // show row 1, and also row 3, which the donor had inserted but not committed.
  Cursor first(table, nullptr, {.donor = donor.id()});
  ASSERT_EQ(writer.remove(table, {"1"}), host::DB_SUCCESS);
  writer.commit();
  Cursor second(table, "by_k", {.donor = donor.id()});
  donor.commit();

  const Rows snapshot{"1|1|a", "2|2|b", "3|3|own"};
  EXPECT_EQ(first.read_parallel(2), snapshot);
  EXPECT_EQ(second.read(), snapshot);

  // An idle donor has no view to share, and a pooled session keeps none from its last scan.
  ASSERT_EQ(writer.insert(table, {"4", "4", "uncommitted"}), host::DB_SUCCESS);
  // The donor has committed, so this scan takes a view of its own: row 1 is deleted by now, and
  // row 4 is not yet committed.
  EXPECT_EQ(Cursor(table, nullptr, {.donor = donor.id()}).read_parallel(2), (Rows{"2|2|b", "3|3|own"}));
  writer.commit();
  EXPECT_EQ(Cursor(table, nullptr).read_parallel(2).size(), 3);
}

TEST_F(Sessions, ThePoolIsBoundedAndClosesForGood) {
  const auto is_alive = [](host::my_thread_id id) {
    host::THD* thd = host::Global_THD_manager::get_instance()->find_thd(id);
    // `find_thd` returns a session with this mutex held, so it has to be released here.
    if (thd != nullptr) thd->LOCK_thd_data.unlock();
    return thd != nullptr;
  };
  std::vector<host::my_thread_id> ids;
  std::vector<PooledSession> sessions(CommonApi::THD_POOL_MAX_SIZE + 1);
  for (PooledSession& session : sessions) {
    session.reset(CommonApi::create_thd());
    ids.push_back(session->thread_id());
  }
  for (PooledSession& session : sessions) session.reset();
  // The sessions are given back in order. The pool is full when the last one comes, so that one is
  // closed.
  EXPECT_FALSE(is_alive(ids.back()));
  ids.pop_back();

  const TestTable table("t", keyed_table(), keyed_rows(3));
  {
    Cursor late(table, nullptr);
    // The session given back last is the first to be reused, and after the `pop_back` that is the
    // last of `ids`.
    EXPECT_EQ(host::current_thd()->thread_id(), ids.back());
    deinit_common();
    // `deinit_common` closes the idle sessions at once. The one that `late` holds survives until
    // its cursor closes, but its reads fail.
    EXPECT_FALSE(is_alive(ids.front()));
    EXPECT_EQ(late.read_parallel(2), Rows{"failed"});
  }
  EXPECT_FALSE(is_alive(ids.back()));
}

TEST_F(Sessions, AShutdownCallbackRunsOnce) {
  static int calls;
  // The callback is a plain function pointer and cannot capture, hence the static counter, which
  // is set back in case the test is repeated.
  calls = 0;
  const Shutdown_observer_func count = [] { ++calls; };
  register_shutdown_observer(nullptr, count);
  register_shutdown_observer(nullptr, count);
  host::notify_server_state(&host::Server_state_observer::after_recovery);
  EXPECT_EQ(calls, 0);
  // Two registrations and two notices of a shutdown must still make one call.
  for (int i = 0; i < 2; ++i) host::notify_server_state(&host::Server_state_observer::before_server_shutdown);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace cshim::test
