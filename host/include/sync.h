#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace host {

/// The latch of a tree or a page. A shared request waits only for a writer that holds it, never for one that
/// waits, so a reader may take it again. Any thread may release it.
struct rw_lock_t {
  static constexpr uint32_t EXCLUSIVE = 1U << 31;
  std::atomic<uint32_t> state = 0;  ///< The number of readers, or `EXCLUSIVE`.
  std::atomic<uint32_t> waiters = 0;
};

void rw_lock_s_lock(rw_lock_t* lock);
void rw_lock_s_unlock(rw_lock_t* lock);
void rw_lock_x_lock(rw_lock_t* lock);
bool rw_lock_x_lock_nowait(rw_lock_t* lock);
void rw_lock_x_unlock(rw_lock_t* lock);
inline bool rw_lock_get_waiters(const rw_lock_t* lock) {
  return lock->waiters.load(std::memory_order_relaxed) != 0;
}

/// Holds a latch in shared mode for a scope; null for none.
class SharedLatch {
 public:
  explicit SharedLatch(rw_lock_t* lock) : lock_(lock) {
    if (lock_ != nullptr) rw_lock_s_lock(lock_);
  }
  SharedLatch(const SharedLatch&) = delete;
  SharedLatch& operator=(const SharedLatch&) = delete;
  ~SharedLatch() {
    if (lock_ != nullptr) rw_lock_s_unlock(lock_);
  }

 private:
  rw_lock_t* lock_;
};

using ib_mutex_t = std::mutex;

/// A flag that threads wait for. A waiter passes the count that its reset returned, so it cannot miss a set
/// that another thread has reset again since.
struct os_event {
  std::mutex mutex;
  std::condition_variable changed;
  bool is_set = false;
  int64_t signal_count = 1;
};
using os_event_t = os_event*;

inline os_event_t os_event_create() { return new os_event; }
inline void os_event_destroy(os_event_t event) { delete event; }
void os_event_set(os_event_t event);
int64_t os_event_reset(os_event_t event);
/// Returns once the event is set, or has been since the reset that returned `signal_count`.
void os_event_wait_low(os_event_t event, int64_t signal_count);

}  // namespace host
