/*
 * Waiters enlist under the mutex and queue for it again once woken, so the condition may have
 * changed by then.
 */
#include "engine/src/async/condvar.h"

namespace engine::async {

Async<Mutex::Guard> Condvar::wait(Mutex::Guard guard) {
  struct UnlockAndWait : std::suspend_always {
    WaitList& waiters;
    Mutex::Guard& guard;
    Waiter waiter;

    void await_suspend(std::coroutine_handle<> coroutine) {
      waiter.coroutine = coroutine;
      // Enlisted before unlocking, or a notification in between would be missed.
      waiters.push(&waiter);
      guard.unlock();
    }
  };
  RwLock& lock = *guard.lock_;
  co_await UnlockAndWait{.waiters = waiters_, .guard = guard};
  co_return co_await lock.write();
}

void Condvar::notify_all(Mutex::Guard guard) {
  WaitList woken = waiters_.take();
  guard.unlock();
  woken.wake_all();
}

}  // namespace engine::async
