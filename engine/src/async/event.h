#pragma once

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <mutex>

namespace engine::async {

/// Puts one thread to sleep until another wakes it. A wake-up that comes first is kept.
class Parker {
 public:
  void park();
  /// The sleeper may destroy the parker before this returns.
  void unpark();

 private:
  enum State : uint32_t { IDLE, ASLEEP, PERMITTED };

  std::atomic<State> state_ = IDLE;
};

/// A suspended coroutine, or else a parked thread. It lives in the frame of the one who waits.
struct Waiter {
  std::coroutine_handle<> coroutine;
  Parker* thread = nullptr;
  Waiter* next = nullptr;

  /// The waiter may be gone before this returns.
  void wake() const;
};

/// Waiters in order of arrival. Its owner guards it with a mutex, and wakes them after unlocking.
class WaitList {
 public:
  bool empty() const { return head_ == nullptr; }
  Waiter* front() const { return head_; }
  void push(Waiter* waiter);
  /// Null if empty.
  Waiter* pop();
  /// Moves every waiter to a new list.
  WaitList take();
  void wake_all();

 private:
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
};

/// Something that happens once. Any thread may set it, and any number may wait for it, before or after. A
/// waiter may destroy the event as soon as it resumes.
class Event {
 public:
  struct [[nodiscard]] Wait {
    Event& event;
    Waiter waiter;

    bool await_ready() const { return false; }
    bool await_suspend(std::coroutine_handle<> coroutine) {
      waiter.coroutine = coroutine;
      return event.enlist(waiter);
    }
    void await_resume() const {}
  };

  void set();
  bool is_set() const;
  Wait wait() { return {.event = *this}; }
  /// For threads other than the workers.
  void blocking_wait();

 private:
  bool enlist(Waiter& waiter);

  mutable std::mutex mutex_;
  WaitList waiters_;
  bool set_ = false;
};

}  // namespace engine::async
