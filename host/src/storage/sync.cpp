/*
 * Implements a reader-writer lock on one atomic word, and an event on a mutex with a condition
 * variable. The word is 0 when free, `EXCLUSIVE` under a writer, and otherwise the number of
 * readers.
 */
#include "host/include/sync.h"

namespace host {
namespace {

/// Sleeps until the state is no longer `seen`. Whoever changes it afterwards finds `waiters` raised.
void wait_for_change(rw_lock_t* lock, uint32_t seen) {
  // Raised before the wait compares the state, while an unlocker changes the state before it looks
  // here, so one of them notices the other.
  ++lock->waiters;
  lock->state.wait(seen);
  --lock->waiters;
}

void wake_waiters(rw_lock_t* lock) {
  if (lock->waiters != 0) lock->state.notify_all();
}

}  // namespace

void rw_lock_s_lock(rw_lock_t* lock) {
  for (uint32_t seen = lock->state.load(std::memory_order_relaxed);;) {
    if (seen == rw_lock_t::EXCLUSIVE) {
      wait_for_change(lock, seen);
      seen = 0;
    }
    if (lock->state.compare_exchange_weak(seen, seen + 1)) return;
  }
}

void rw_lock_s_unlock(rw_lock_t* lock) {
  if (--lock->state == 0) wake_waiters(lock);
}

void rw_lock_x_lock(rw_lock_t* lock) {
  // The strong form matters: a spurious failure would leave `seen` at 0 and sleep on a free lock.
  for (uint32_t seen = 0; !lock->state.compare_exchange_strong(seen, rw_lock_t::EXCLUSIVE); seen = 0) {
    wait_for_change(lock, seen);
  }
}

bool rw_lock_x_lock_nowait(rw_lock_t* lock) {
  uint32_t free = 0;
  return lock->state.compare_exchange_strong(free, rw_lock_t::EXCLUSIVE);
}

void rw_lock_x_unlock(rw_lock_t* lock) {
  lock->state = 0;
  wake_waiters(lock);
}

void os_event_set(os_event_t event) {
  const std::lock_guard lock(event->mutex);
  if (event->is_set) return;
  event->is_set = true;
  ++event->signal_count;
  event->changed.notify_all();
}

int64_t os_event_reset(os_event_t event) {
  const std::lock_guard lock(event->mutex);
  event->is_set = false;
  return event->signal_count;
}

// `signal_count` comes from `os_event_reset`. A set after that reset ends the wait even if another
// reset has followed.
void os_event_wait_low(os_event_t event, int64_t signal_count) {
  std::unique_lock lock(event->mutex);
  event->changed.wait(lock, [&] { return event->is_set || event->signal_count != signal_count; });
}

}  // namespace host
