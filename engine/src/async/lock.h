#pragma once

#include <coroutine>
#include <cstddef>
#include <mutex>
#include <utility>

#include "engine/src/async/event.h"

namespace engine::async {

/// A reader-writer lock that suspends instead of blocking, and may be held across `co_await`:
///
///     const auto guard = co_await lock.read();
///
/// It is granted in order of arrival, so a waiting writer holds up later readers: never ask for a side while
/// holding one.
class RwLock {
 public:
  /// One side of the lock, held until the guard is dropped or unlocked, on any thread.
  class [[nodiscard]] Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard other) noexcept {
      std::swap(lock_, other.lock_);
      return *this;
    }
    ~Guard() { unlock(); }

    void unlock() {
      if (lock_ != nullptr) std::exchange(lock_, nullptr)->release();
    }

   private:
    friend class RwLock;
    friend class Condvar;
    explicit Guard(RwLock* lock) : lock_(lock) {}

    RwLock* lock_ = nullptr;
  };

  struct [[nodiscard]] Acquire : Waiter {
    RwLock& lock;
    bool exclusive;

    bool await_ready() const { return false; }
    bool await_suspend(std::coroutine_handle<> caller) {
      coroutine = caller;
      return !lock.acquire_or_enlist(*this);
    }
    Guard await_resume() const { return Guard(&lock); }
  };

  Acquire read() { return {{}, *this, false}; }
  Acquire write() { return {{}, *this, true}; }

 private:
  bool acquire_or_enlist(Acquire& request);
  bool try_grant(const Acquire& request);
  void release();

  std::mutex mutex_;
  WaitList waiters_;
  size_t holders_ = 0;
  bool exclusive_ = false;
};

/// A mutex that suspends instead of blocking: `auto guard = co_await mutex.lock();`.
class Mutex {
 public:
  using Guard = RwLock::Guard;

  RwLock::Acquire lock() { return lock_.write(); }

 private:
  RwLock lock_;
};

}  // namespace engine::async
