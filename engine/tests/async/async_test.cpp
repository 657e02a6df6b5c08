/*
 * Exercises the coroutine runtime from the outside: spawned and blocking work, channels, locks, a
 * condition variable, barriers and timers. Small coroutines do one job each; the tests spawn them,
 * keep their join handles where the end matters, and wait from the plain test thread. Some tests
 * force one interleaving with latches and events, others let many tasks race and check a total at
 * the end. The runtime is started and shut down by free functions, so the test that ends it runs
 * in a child process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include "engine/src/async/barrier.h"
#include "engine/src/async/channel.h"
#include "engine/src/async/condvar.h"
#include "engine/src/async/spawn.h"
#include "engine/src/async/urgently.h"
#include "engine/src/log.h"
#include "engine/tests/support/outcome.h"

namespace engine::async {
namespace {

using namespace std::chrono_literals;
using test::error_of;
using test::must;
using testing::HasSubstr;

using Handles = std::vector<JoinHandle<void>>;

// A task's panic comes back as the error of its join, so it goes through `must` here and is not
// dropped with the handle.
void join_all(Handles& handles) {
  for (auto& handle : handles) must(spawn_and_wait(handle.join()));
}

// Holds the receiver by reference, so the receiver has to outlive the coroutine; the callers wait
// for the result in the same expression.
template <class T>
Async<std::optional<T>> receive(Receiver<T>& receiver) {
  co_return co_await receiver.recv();
}

// The sender and the item live in the coroutine's own frame, so a spawned call needs nothing of
// its caller's while it is suspended.
template <class T>
Async<bool> send_one(Sender<T> sender, T item) {
  co_return co_await sender.send(std::move(item));
}

Async<int> panics_later() {
  // Suspends first, so that the panic is raised after a resumption and not in the first run of the
  // body.
  co_await sleep(1ms);
  panic("broken");
}

TEST(Spawn, APanicReachesWhoeverWaits) {
  log::configure("off");
  EXPECT_EQ(test::panic_of([] { return spawn_and_wait(panics_later()); }), "broken");
  EXPECT_EQ(test::panic_of([] { spawn_and_wait(blocking([] { panic("blocked"); })); }), "blocked");
  // The direct waits above panic in the waiting thread. A join turns the panic into an error
  // instead, whose text also carries a backtrace.
  auto handle = spawn(panics_later());
  EXPECT_THAT(error_of(spawn_and_wait(handle.join())), HasSubstr("\nbroken, backtrace"));
}

TEST(Spawn, TheBlockingPoolGrowsForCallsThatWaitOnEachOther) {
  constexpr int CALLS = 100;
  std::latch all_running(CALLS);
  Handles handles;
  // Each call blocks its thread until all 100 have arrived, so a pool that stopped growing below
  // 100 threads would hang here.
  for (int i = 0; i < CALLS; ++i) handles.push_back(spawn(blocking([&] { all_running.arrive_and_wait(); })));
  join_all(handles);
}

// The one slot is emptied after each send, so the next send finds room and the loop has no reason
// to wait. `stop` is held by reference and has to outlive the task.
Async<void> never_waits(const std::atomic<bool>& stop) {
  auto [sender, receiver] = channel<int>(1);
  while (!stop && co_await sender.send(0)) receiver.try_recv();
}

TEST(Spawn, BusySendersOnEveryWorkerDoNotStarveATimer) {
  std::atomic<bool> stop = false;
  Handles handles;
  // Two more tasks than workers, so that there are enough to occupy all of them with some left
  // over when the timer falls due.
  for (size_t i = 0; i < WORKER_THREADS + 2; ++i) handles.push_back(spawn(never_waits(stop)));
  spawn_and_wait(sleep(5ms));
  stop = true;
  join_all(handles);
}

// The body runs on whichever worker takes the task, so a body that blocks occupies that worker.
Async<void> call(std::function<void()> body) { co_return body(); }

TEST(Spawn, UrgentWorkGoesAheadOfTheQueueAndKeepsItsOwnOrder) {
  std::latch all_busy(WORKER_THREADS), free_one(1), free_the_rest(1);
  Handles busy, queued;
  // Occupies all the workers. Later the first is let go alone, so a single worker drains the queue
  // and the letters show the order in which it took them.
  for (size_t i = 0; i < WORKER_THREADS; ++i) {
    busy.push_back(spawn(call([&, i] {
      all_busy.count_down();
      (i == 0 ? free_one : free_the_rest).wait();
    })));
  }
  all_busy.wait();

  std::string order;
  for (const char name : {'a', 'B', 'c', 'D'}) {
    // Lives until the end of this pass of the loop, so it covers just the one spawn below.
    // Capitals sort before 'a' in ASCII, which makes B and D the urgent ones and "BDac" the
    // expected order.
    std::optional<Urgently> urgently;
    if (name < 'a') urgently.emplace();
    queued.push_back(spawn(call([&, name] { order += name; })));
  }
  // Queued last and not urgent, so the other workers stay blocked until the four letters are
  // written by the free one.
  queued.push_back(spawn(call([&] { free_the_rest.count_down(); })));
  free_one.count_down();
  join_all(busy);
  join_all(queued);
  EXPECT_EQ(order, "BDac");
}

// At namespace scope because the hooks are lambdas without captures, and atomic because several
// threads count.
std::atomic<int> threads_started = 0;
std::atomic<int> threads_stopped = 0;

// Keeps the receiver in its frame, and so the channel open, until the event is set and the
// coroutine ends.
Async<void> drop_after(Event& event, Receiver<int> /*receiver*/) { co_await event.wait(); }

/// The exit code of a process that shuts down while a blocked call waits for a coroutine.
int shut_down_under_load() {
  start({.on_start = [] { ++threads_started; }, .on_stop = [] { ++threads_stopped; }});
  auto [sender, receiver] = channel<int>(1);
  Event sending;
  Event shut_down;
  // Nothing is ever received, so the first send fills the channel and the second blocks until the
  // receiver is destroyed. Then it returns false and the loop ends.
  spawn(blocking([&sending, sender = std::move(sender)] {
    while (sender.blocking_send(0)) sending.set();
  }));
  spawn(drop_after(shut_down, std::move(receiver)));
  sending.blocking_wait();
  shutdown();
  // Set only after the shutdown: the waiting coroutine has to be resumed even now, or its receiver
  // would stay and the blocked call could not end.
  shut_down.set();
  while (threads_stopped < static_cast<int>(WORKER_THREADS) + 1) std::this_thread::sleep_for(1ms);

  // The event is already set, so the receiver goes whether the late coroutine is run or discarded;
  // `is_closed` looks for that below.
  auto [late, late_receiver] = channel<int>(1);
  spawn(drop_after(shut_down, std::move(late_receiver)));
  const bool refused = test::panic_of([] { spawn_and_wait(sleep(0ms)); }) != "no panic";
  return late.is_closed() && refused && threads_started == threads_stopped ? 0 : 1;
}

TEST(SpawnDeathTest, ShutdownLetsWorkUnwindRunsTheHooksAndRefusesMore) {
  // In this style the child runs the test binary anew, so it does not begin as a fork of a process
  // whose threads are already running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(shut_down_under_load()), testing::ExitedWithCode(0), "");
}

TEST(Channel, TrySendTellsFullFromClosedAndKeepsTheItem) {
  auto [sender, receiver] = channel<std::shared_ptr<int>>(1);
  const auto token = std::make_shared<int>();
  auto first = token;
  auto second = token;
  EXPECT_EQ(sender.try_send(first), TrySend::Sent);
  EXPECT_EQ(sender.try_send(second), TrySend::Full);
  // `first` fills the channel, so this send cannot finish. Whether it waits already or has yet to
  // begin when the receiver goes, it has to give false.
  auto waiting = spawn(send_one(sender, token));

  receiver.reset();
  EXPECT_FALSE(must(spawn_and_wait(waiting.join())));
  EXPECT_EQ(sender.try_send(second), TrySend::Closed);
  EXPECT_EQ(second, token);
  // The two that remain are `token` itself and `second`, which both refused calls left in place.
  EXPECT_EQ(token.use_count(), 2) << "the queued and the waiting item are destroyed";
}

TEST(Channel, EndsAfterTheQueuedItemsWhenClosedOrWithoutSenders) {
  for (const bool close : {false, true}) {
    auto [sender, receiver] = channel<int>(SIZE_MAX);
    Sender<int> copy = sender;
    sender.reset();
    // `copy` still holds the channel open and nothing is queued, so this runs into its timeout.
    EXPECT_FALSE(spawn_and_wait(receiver.ready_within(1ms)));
    EXPECT_TRUE(copy.blocking_send(7));
    close ? receiver.close() : copy.reset();
    EXPECT_EQ(spawn_and_wait(receive(receiver)), 7);
    // The end counts as ready. If it did not, this would wait for the whole hour.
    EXPECT_TRUE(spawn_and_wait(receiver.ready_within(1h)));
    EXPECT_EQ(spawn_and_wait(receive(receiver)), std::nullopt);
  }
}

constexpr int PRODUCERS = 12;
constexpr int ITEMS = 1500;
using Numbered = std::pair<int, int>;

Async<void> produce(Sender<Numbered> sender, int producer) {
  for (int i = 0; i < ITEMS; ++i) {
    Numbered item(producer, i);
    // Even items use the waiting send and odd ones try first. A refused item is left intact, so
    // the fallback sends the same one.
    if (i % 2 == 0 || sender.try_send(item) != TrySend::Sent) co_await sender.send(item);
  }
}

/// How many items came in order from each producer. Its short timeouts race with the senders.
Async<std::vector<int>> consume(Receiver<Numbered> receiver) {
  std::vector<int> next(PRODUCERS);
  for (int round = 0;; ++round) {
    // Rounds 0, 4, 8 and so on wait first. A timeout moves on to the next round, which goes
    // straight to `recv`.
    if (round % 4 == 0 && !co_await receiver.ready_within(1us)) continue;
    const auto item = co_await receiver.recv();
    if (!item) co_return next;
    // The number is both the count so far and the item expected next. If item 5 is lost or comes
    // after item 6, the count sticks below ITEMS for good.
    if (next[item->first] == item->second) ++next[item->first];
  }
}

TEST(Channel, CoroutinesAndThreadsLoseAndReorderNothing) {
  for (const size_t capacity : {1, 16}) {
    auto [sender, receiver] = channel<Numbered>(capacity);
    for (int producer = 0; producer < PRODUCERS; producer += 2) {
      spawn(produce(sender, producer));
      spawn(blocking([sender, producer] {
        for (int i = 0; i < ITEMS; ++i) sender.blocking_send({producer + 1, i});
      }));
    }
    // The consumer ends when the last sender is gone, so the test must give up its own. The
    // producers' copies go as they finish, which is why nobody joins them.
    sender.reset();
    EXPECT_THAT(spawn_and_wait(consume(std::move(receiver))), testing::Each(ITEMS));
  }
}

// `left` and `right` are equal whenever nobody holds the lock for writing.
struct Accounts {
  RwLock lock;
  int left = 0;
  int right = 0;
};

Async<void> transfer_and_audit(Accounts& accounts) {
  for (int i = 0; i < 200; ++i) {
    if (i % 4 == 0) {
      const auto guard = co_await accounts.lock.write();
      ++accounts.left;
      // Suspends with the write lock held and `left` one ahead, so a reader let in now would see
      // the two differ.
      co_await blocking([] {});
      ++accounts.right;
    } else {
      const auto guard = co_await accounts.lock.read();
      EXPECT_EQ(accounts.left, accounts.right);
    }
  }
}

Async<void> read_twice(RwLock& lock) {
  const auto first = co_await lock.read();
  const auto second = co_await lock.read();
}

TEST(RwLock, ReadersShareAndAWriterExcludesAcrossSuspensions) {
  Accounts accounts;
  spawn_and_wait(read_twice(accounts.lock));
  Handles handles;
  for (int i = 0; i < 8; ++i) handles.push_back(spawn(transfer_and_audit(accounts)));
  join_all(handles);
  // Each of the 8 tasks writes in rounds 0, 4, up to 196, which makes 50 times.
  EXPECT_EQ(accounts.right, 8 * 50);
}

struct Turns {
  Mutex mutex;
  Condvar changed;
  int turn = 0;
};

Async<void> take_turns(Turns& turns, int player, int players) {
  for (int round = 0; round < 100; ++round) {
    // The wait takes the guard and gives one back, so `turn` is read under the mutex on each pass.
    auto guard = co_await turns.mutex.lock();
    while (turns.turn % players != player) guard = co_await turns.changed.wait(std::move(guard));
    ++turns.turn;
    // Wakes all of them, because just one of the waiting players can go on, and waking a wrong one
    // alone would stall the game.
    turns.changed.notify_all(std::move(guard));
  }
}

TEST(Condvar, NoWakeUpIsLost) {
  Turns turns;
  Handles handles;
  for (int player = 0; player < 5; ++player) handles.push_back(spawn(take_turns(turns, player, 5)));
  join_all(handles);
  EXPECT_EQ(turns.turn, 500);
}

Async<void> arrive(Barrier::Guard guard, std::atomic<int>& arrived, int members) {
  // Counted before leaving, so whoever is released must find the full number.
  ++arrived;
  EXPECT_TRUE(co_await guard.detach_and_wait());
  EXPECT_EQ(arrived, members);
}

TEST(Barrier, ReleasesEachPhaseWhenItsLastMemberLeaves) {
  const Barrier barrier;
  // One barrier serves all 19 phases, so each has to begin afresh once the one before is released.
  for (int members = 1; members < 20; ++members) {
    std::vector<Barrier::Guard> guards;
    guards.reserve(members);
    for (int i = 0; i < members; ++i) guards.push_back(barrier.join());
    EXPECT_TRUE(guards.front().is_first());
    EXPECT_EQ(guards.back().is_first(), members == 1);
    std::atomic<int> arrived = 0;
    Handles handles;
    for (Barrier::Guard& guard : guards) handles.push_back(spawn(arrive(std::move(guard), arrived, members)));
    join_all(handles);
  }
}

Async<Result<void>> leave(Barrier::Guard guard) { co_return co_await guard.detach_and_wait(); }

TEST(Barrier, AMemberThatFailsOrPanicsReleasesTheOthersWithAnError) {
  // Two ways to lose a guard without detaching it: plain destruction, and unwinding past it in a
  // panic.
  const std::function<void(std::optional<Barrier::Guard>&)> faults[] = {
      [](std::optional<Barrier::Guard>& guard) { guard.reset(); },
      [](std::optional<Barrier::Guard>& guard) {
        test::panic_of([&] {
          const Barrier::Guard held = *std::move(guard);
          panic("broken");
        });
      },
  };
  for (const auto& fault : faults) {
    // A poisoned barrier stays so and even refuses to be joined, hence a new one for each fault.
    const Barrier barrier;
    // Every member joins before the first one leaves, or it could end the phase alone.
    Barrier::Guard first = barrier.join();
    std::optional<Barrier::Guard> faulty = barrier.join();
    Barrier::Guard late = barrier.join();
    auto waiting = spawn(leave(std::move(first)));
    fault(faulty);
    EXPECT_EQ(error_of(must(spawn_and_wait(waiting.join()))), "Barrier was poisoned");
    EXPECT_EQ(error_of(spawn_and_wait(late.detach_and_wait())), "Barrier was poisoned");
    EXPECT_EQ(test::panic_of([&] { return barrier.join(); }), "Barrier was poisoned");
  }
}

TEST(Timer, AnActionMayMakeAndDestroyTimers) {
  Event fired;
  std::optional<Timer> pending(std::in_place, 1h, [] {});
  std::optional<Timer> next;
  // Declared last and so destroyed first: its destructor waits for an action that may still be at
  // work on `pending` and `next`.
  const Timer first(0ms, [&] {
    pending.reset();
    next.emplace(0ms, [&] { fired.set(); });
  });
  fired.blocking_wait();
}

TEST(Timer, AnActionMayDestroyItsOwnTimerAndOneThatHasNotBegunMayOwnATimer) {
  std::latch made(1);
  Event fired;
  std::optional<Timer> timer;
  timer.emplace(0ms, [&] {
    // Waits until `emplace` has returned, because the action is about to reset the very optional
    // being filled.
    made.wait();
    // A destructor that waited for the running action would hang here. The action still uses its
    // captures afterwards, so they have to outlive the timer.
    timer.reset();
    fired.set();
  });
  made.count_down();
  fired.blocking_wait();
  EXPECT_FALSE(timer.has_value());
  // Its action goes unfired, and the timer's destructor runs inside the owner's.
  const Timer owner(1h, [owned = std::make_shared<Timer>(1h, [] {})] {});
}

TEST(Timer, TheDestructorWaitsForTheActionThatHasBegun) {
  std::latch began(1), resetting(1);
  std::atomic<bool> returned = false, returned_while_running = false, ended = false;
  std::optional<Timer> timer(std::in_place, 0ms, [&] {
    began.count_down();
    resetting.wait();
    // A destructor that does not wait returns while this looks.
    for (int look = 0; look < 50 && !returned; ++look) std::this_thread::sleep_for(1ms);
    returned_while_running = returned.load();
    ended = true;
  });
  // Without this the timer could be destroyed before its action begins, and then there is nothing
  // to wait for.
  began.wait();
  std::thread destroyer([&] {
    resetting.count_down();
    timer.reset();
    returned = true;
  });
  destroyer.join();
  EXPECT_FALSE(returned_while_running);
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace engine::async
