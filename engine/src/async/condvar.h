#pragma once

#include "engine/src/async/async.h"
#include "engine/src/async/lock.h"

namespace engine::async {

/// A condition variable over one `async::Mutex`, which also guards its list of waiters.
///
///     while (!ready) guard = co_await condvar.wait(std::move(guard));
class Condvar {
 public:
  /// Unlocks, waits for a notification, and locks again.
  Async<Mutex::Guard> wait(Mutex::Guard guard);

  /// Unlocks, and wakes all who wait now. Nothing is kept for a later waiter.
  void notify_all(Mutex::Guard guard);

 private:
  WaitList waiters_;
};

}  // namespace engine::async
