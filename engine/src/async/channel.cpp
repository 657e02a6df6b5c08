/*
 * Parks the receiver while it has nothing to take, and wakes it for an item, a close, the last
 * sender's exit or a timeout. Checking and parking share one mutex, so no wake-up falls between
 * them. Coroutines are scheduled after unlocking.
 */
#include "engine/src/async/channel.h"

#include "engine/src/error.h"

namespace engine::async::detail {

ChannelBase::ChannelBase(size_t capacity) : capacity_(capacity) {
  if (capacity == 0) panic("mpsc bounded channel requires buffer > 0");
}

void ChannelBase::drop_sender() {
  // Gives the old count: of two senders, the first to go sees 2 and returns.
  if (senders_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  std::unique_lock lock(mutex_);
  ended_ = true;
  notify_receiver(lock);
}

void ChannelBase::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  // Their offers keep `accepted` false, so these sends fail.
  WaitList refused = blocked_senders_.take();
  notify_receiver(lock);
  refused.wake_all();
}

bool ChannelBase::is_closed() const {
  const std::lock_guard lock(mutex_);
  return closed_;
}

bool ChannelBase::park_receiver(std::coroutine_handle<> coroutine) {
  const std::lock_guard lock(mutex_);
  if (ready() || timed_out_) return false;
  receiver_ = coroutine;
  return true;
}

Async<bool> ChannelBase::ready_within(Clock::duration timeout) {
  struct Park : std::suspend_always {
    ChannelBase& channel;
    bool await_suspend(std::coroutine_handle<> coroutine) const { return channel.park_receiver(coroutine); }
  };
  {
    // Destroyed before the lock below, since its destructor waits for an action that has begun,
    // and that action needs `mutex_`. No late firing can then set `timed_out_` after the reset.
    const Timer timer(timeout, [this] {
      std::unique_lock lock(mutex_);
      timed_out_ = true;
      notify_receiver(lock);
    });
    co_await Park{.channel = *this};
  }
  const std::lock_guard lock(mutex_);
  timed_out_ = false;
  co_return ready();
}

void ChannelBase::notify_receiver(std::unique_lock<std::mutex>& lock) {
  const std::coroutine_handle<> receiver = std::exchange(receiver_, nullptr);
  lock.unlock();
  if (receiver) schedule(receiver);
}

bool yield_if_starved(std::coroutine_handle<> coroutine) {
  if (!starved()) return false;
  schedule(coroutine);
  return true;
}

}  // namespace engine::async::detail
