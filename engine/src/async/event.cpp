#include "engine/src/async/event.h"

#include <utility>

#include "engine/src/async/scheduler.h"

namespace engine::async {

void Parker::park() {
  std::unique_lock lock(mutex_);
  woken_.wait(lock, [&] { return permit_; });
  permit_ = false;
}

void Parker::unpark() {
  // Notified under the lock, since the sleeper may destroy the parker as soon as it is out.
  const std::lock_guard lock(mutex_);
  permit_ = true;
  woken_.notify_one();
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
