/*
 * Grants the lock in order of arrival; a release hands it over before waking, so a woken coroutine
 * already holds it.
 */
#include "engine/src/async/lock.h"

namespace engine::async {

bool RwLock::acquire_or_enlist(Acquire& request) {
  const std::lock_guard lock(mutex_);
  if (waiters_.empty() && try_grant(request)) return true;
  waiters_.push(&request);
  return false;
}

bool RwLock::try_grant(const Acquire& request) {
  if (holders_ > 0 && (exclusive_ || request.exclusive)) return false;
  ++holders_;
  exclusive_ = request.exclusive;
  return true;
}

void RwLock::release() {
  WaitList granted;
  std::unique_lock lock(mutex_);
  --holders_;
  // With two readers queued before a writer, both readers enter and the writer ends the loop.
  while (!waiters_.empty() && try_grant(*static_cast<Acquire*>(waiters_.front())))
    granted.push(waiters_.pop());
  lock.unlock();
  granted.wake_all();
}

}  // namespace engine::async
