#pragma once

#include <chrono>
#include <coroutine>
#include <cstddef>
#include <functional>
#include <type_traits>

#include "engine/src/async/async.h"

/// The process's one scheduler: worker threads that run coroutines, a timer, and a pool for calls that block.
/// Its threads start on first use. Any thread may call anything here.
namespace engine::async {

inline constexpr size_t WORKER_THREADS = 64;

using Clock = std::chrono::steady_clock;

/// Called first and last on every thread that the scheduler starts. Either may be null.
struct ThreadHooks {
  void (*on_start)() = nullptr;
  void (*on_stop)() = nullptr;
};

/// Starts the workers, unless they have been started. Panics if threads cannot be had.
void start(ThreadHooks hooks = {});

/// Waits for every `spawn_and_wait` in progress, then shuts down in the background, for good: nothing more
/// can be spawned and no timer fires. What is running unwinds or finishes, so that no blocked call is left
/// waiting for a frozen consumer, and then the threads exit.
void shutdown();

/// Queues a suspended coroutine for a worker: the one primitive that an awaiter of your own needs. The
/// coroutine may be running, or gone, before this returns.
void schedule(std::coroutine_handle<> coroutine);

/// Whether a coroutine is queued with no worker free to take it.
bool starved();

/// `co_await yield();` lets queued coroutines run if every worker is busy, and costs one load otherwise.
/// Channels do it by themselves; a long loop that touches none should do it once a block.
struct [[nodiscard]] Yield {
  bool await_ready() const { return !starved(); }
  void await_suspend(std::coroutine_handle<> coroutine) const { schedule(coroutine); }
  void await_resume() const {}
};
inline Yield yield() { return {}; }

/// Calls `action` on the timer thread after `delay`, unless destroyed first. Actions run one at a time, so
/// each must be brief; they may take locks and make or destroy timers.
///
/// The destructor waits for an action that has begun, unless the action itself destroys it, so its caller
/// must hold no lock that the action takes. An action that has not begun it destroys on the caller's thread,
/// with no lock of the timers held: whatever that action owns goes there.
class Timer {
 public:
  Timer(Clock::duration delay, std::function<void()> action);
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer();

 private:
  Clock::time_point deadline_;
};

Async<void> sleep(Clock::duration delay);

namespace detail {

/// Runs `call` on the blocking pool, then resumes the awaiter on a worker.
struct [[nodiscard]] BlockingCall {
  std::function<void()> call;
  std::exception_ptr exception;
  std::coroutine_handle<> caller;

  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<> coroutine);
  void await_resume() {
    if (exception) std::rethrow_exception(std::exchange(exception, nullptr));
  }
};

/// Keeps the scheduler from shutting down while it lives. Panics if that has happened.
class KeepRunning {
 public:
  KeepRunning();
  KeepRunning(const KeepRunning&) = delete;
  KeepRunning& operator=(const KeepRunning&) = delete;
  ~KeepRunning();
};

/// `schedule` for a new root: false after shutdown.
bool schedule_root(std::coroutine_handle<> coroutine);

}  // namespace detail

/// `auto read = co_await blocking([&] { return file.read(); });` runs a call that may block on a thread of
/// the blocking pool, which grows whenever no thread is idle. A panic is raised again in the awaiter, whose
/// locals the call may therefore borrow. `spawn(blocking(...))` runs it in the background.
template <class Call, class T = std::invoke_result_t<Call&>>
Async<T> blocking(Call call) {
  if constexpr (std::is_void_v<T>) {
    co_await detail::BlockingCall{.call = [&] { call(); }};
  } else {
    std::optional<T> result;
    co_await detail::BlockingCall{.call = [&] { result.emplace(call()); }};
    co_return std::move(*result);
  }
}

}  // namespace engine::async
