#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "engine/src/async/async.h"
#include "engine/src/async/event.h"
#include "engine/src/async/scheduler.h"

/// A bounded first-in, first-out channel with many senders and one receiver.
///
///     auto [sender, receiver] = async::channel<int>(10);
///     if (!co_await sender.send(1)) ...              // The receiver has gone.
///     while (auto item = co_await receiver.recv())   // Until the last sender has gone.
///
/// Either end may move between threads. An end must outlive the operation that it is waiting in.
namespace engine::async {

enum class TrySend { Sent, Full, Closed };

namespace detail {

/// The part of a channel that does not depend on what it carries.
class ChannelBase {
 public:
  explicit ChannelBase(size_t capacity);

  void add_sender() { senders_.fetch_add(1, std::memory_order_relaxed); }
  void drop_sender();
  void close();
  bool is_closed() const;

  /// Suspends the receiver, unless `recv` need not wait.
  bool park_receiver(std::coroutine_handle<> coroutine);
  /// Waits until `recv` need not. False if `timeout` passes first.
  Async<bool> ready_within(Clock::duration timeout);

 protected:
  bool ready() const { return size_ > 0 || closed_ || ended_; }
  /// Unlocks, and wakes the receiver if it waits.
  void notify_receiver(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  const size_t capacity_;
  size_t size_ = 0;
  WaitList blocked_senders_;
  std::coroutine_handle<> receiver_;
  std::atomic<size_t> senders_ = 1;
  bool ended_ = false;   ///< No sender is left.
  bool closed_ = false;  ///< The receiver takes no more.
  bool timed_out_ = false;
};

/// A sender's item on its way in. When room appears, the receiver itself moves the item of the longest
/// waiting sender, so no sender is overtaken and none wakes in vain.
template <class T>
struct Offer : Waiter {
  T item;
  bool accepted = false;
};

template <class T>
class Channel : public ChannelBase {
 public:
  using ChannelBase::ChannelBase;

  /// Moves `item` in if there is room. Otherwise enlists `waiter`, if one is given.
  TrySend push(T& item, Offer<T>* waiter = nullptr) {
    std::unique_lock lock(mutex_);
    if (closed_) return TrySend::Closed;
    if (size_ == capacity_) {
      if (waiter != nullptr) blocked_senders_.push(waiter);
      return TrySend::Full;
    }
    items_.push_back(std::move(item));
    ++size_;
    notify_receiver(lock);
    return TrySend::Sent;
  }

  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    if (size_ == 0) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    --size_;
    if (auto* offer = static_cast<Offer<T>*>(blocked_senders_.front())) {
      items_.push_back(std::move(offer->item));
      ++size_;
      offer->accepted = true;
      blocked_senders_.pop();
      lock.unlock();
      offer->wake();
    }
    return item;
  }

 private:
  std::deque<T> items_;
};

/// For an awaiter that did not have to wait: suspends it all the same if others lack a worker.
bool yield_if_starved(std::coroutine_handle<> coroutine);

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;

/// A channel that holds at most `capacity` items, and allocates only for those it holds. Panics on 0.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(size_t capacity) {
  auto shared = std::make_shared<detail::Channel<T>>(capacity);
  return {Sender<T>(shared), Receiver<T>(shared)};
}

/// The sending end. Each copy keeps the stream open, and several threads may send through one at once.
template <class T>
class Sender {
 public:
  class [[nodiscard]] Send {
   public:
    Send(detail::Channel<T>& channel, T item) : channel_(channel), offer_{{}, std::move(item)} {}

    bool await_ready() const { return false; }
    bool await_suspend(std::coroutine_handle<> coroutine) {
      offer_.coroutine = coroutine;
      const TrySend outcome = channel_.push(offer_.item, &offer_);
      if (outcome == TrySend::Full) return true;
      offer_.accepted = outcome == TrySend::Sent;
      return detail::yield_if_starved(coroutine);
    }
    bool await_resume() const { return offer_.accepted; }

   private:
    detail::Channel<T>& channel_;
    detail::Offer<T> offer_;
  };

  /// Belongs to no channel, like one that was moved from or reset, and must not be sent on.
  Sender() = default;
  Sender(const Sender& other) : channel_(other.channel_) {
    if (channel_) channel_->add_sender();
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    channel_.swap(other.channel_);
    return *this;
  }
  ~Sender() { reset(); }

  explicit operator bool() const { return channel_ != nullptr; }
  void reset() {
    if (const auto channel = std::move(channel_)) channel->drop_sender();
  }

  /// Waits for room. Gives false, and drops the item, if the receiver has gone.
  Send send(T item) const { return Send(*channel_, std::move(item)); }

  /// Never waits. `item` is moved from only if it was sent.
  TrySend try_send(T& item) const { return channel_->push(item); }

  /// `send` for threads other than the workers.
  bool blocking_send(T item) const {
    Parker parker;
    detail::Offer<T> offer{{.thread = &parker}, std::move(item)};
    const TrySend outcome = channel_->push(offer.item, &offer);
    if (outcome != TrySend::Full) return outcome == TrySend::Sent;
    parker.park();
    return offer.accepted;
  }

  /// Whether the receiver has gone.
  bool is_closed() const { return channel_->is_closed(); }

 private:
  friend std::pair<Sender, Receiver<T>> channel<T>(size_t);
  explicit Sender(std::shared_ptr<detail::Channel<T>> channel) : channel_(std::move(channel)) {}

  std::shared_ptr<detail::Channel<T>> channel_;
};

/// The receiving end. Dropping it fails every send, waiting or later, and destroys the queued items.
template <class T>
class Receiver {
 public:
  struct [[nodiscard]] Recv {
    detail::Channel<T>& channel;

    bool await_ready() const { return false; }
    bool await_suspend(std::coroutine_handle<> coroutine) const {
      return channel.park_receiver(coroutine) || detail::yield_if_starved(coroutine);
    }
    std::optional<T> await_resume() const { return channel.pop(); }
  };

  /// Belongs to no channel, like one that was moved from or reset, and must not be received from.
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver other) noexcept {
    channel_.swap(other.channel_);
    return *this;
  }
  ~Receiver() { reset(); }

  explicit operator bool() const { return channel_ != nullptr; }
  void reset() {
    if (const auto channel = std::move(channel_)) {
      channel->close();
      while (channel->pop()) continue;
    }
  }

  /// The next item, or nothing once the queue is empty and every sender has gone.
  Recv recv() { return {*channel_}; }

  /// The timed receive: true as soon as `recv` would not wait, false if `timeout` passes first. It takes no
  /// item, so it can lose none.
  Async<bool> ready_within(Clock::duration timeout) { return channel_->ready_within(timeout); }

  /// The next item, if one is queued.
  std::optional<T> try_recv() { return channel_->pop(); }

  /// Fails every send, waiting or later, and ends the stream after the queued items. Another thread may call
  /// it while `recv` waits.
  void close() const { channel_->close(); }

 private:
  friend std::pair<Sender<T>, Receiver> channel<T>(size_t);
  explicit Receiver(std::shared_ptr<detail::Channel<T>> channel) : channel_(std::move(channel)) {}

  std::shared_ptr<detail::Channel<T>> channel_;
};

}  // namespace engine::async

namespace engine {
using async::Receiver;
using async::Sender;
}  // namespace engine
