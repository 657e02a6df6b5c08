#include "engine/src/async/event.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

#include "engine/src/async/scheduler.h"

namespace engine::async {

// A bare futex. A condition variable would have to be notified under its lock, for the sleeper to be free to
// destroy it, and the sleeper would often wake only to wait again for that lock.

void Parker::park() {
  State seen = IDLE;
  if (state_.compare_exchange_strong(seen, ASLEEP)) {
    while (state_ == ASLEEP) syscall(SYS_futex, &state_, FUTEX_WAIT_PRIVATE, ASLEEP, nullptr);
  }
  state_.exchange(IDLE);
}

void Parker::unpark() {
  // The kernel uses only the address, and whoever waits there next must bear a wake-up in vain.
  if (state_.exchange(PERMITTED) == ASLEEP) syscall(SYS_futex, &state_, FUTEX_WAKE_PRIVATE, 1);
}

void Waiter::wake() const {
  if (thread != nullptr) {
    thread->unpark();
  } else {
    schedule(coroutine);
  }
}

void WaitList::push(Waiter* waiter) {
  waiter->next = nullptr;
  (empty() ? head_ : tail_->next) = waiter;
  tail_ = waiter;
}

Waiter* WaitList::pop() { return empty() ? nullptr : std::exchange(head_, head_->next); }

WaitList WaitList::take() { return std::exchange(*this, {}); }

void WaitList::wake_all() {
  while (const Waiter* waiter = pop()) waiter->wake();
}

void Event::set() {
  std::unique_lock lock(mutex_);
  set_ = true;
  WaitList woken = waiters_.take();
  lock.unlock();
  woken.wake_all();
}

bool Event::is_set() const {
  const std::lock_guard lock(mutex_);
  return set_;
}

void Event::blocking_wait() {
  Parker parker;
  Waiter waiter{.thread = &parker};
  if (enlist(waiter)) parker.park();
}

bool Event::enlist(Waiter& waiter) {
  const std::lock_guard lock(mutex_);
  if (!set_) waiters_.push(&waiter);
  return !set_;
}

}  // namespace engine::async
