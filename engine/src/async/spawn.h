#pragma once

#include <memory>
#include <type_traits>

#include "engine/src/async/async.h"
#include "engine/src/async/event.h"
#include "engine/src/async/scheduler.h"
#include "engine/src/error.h"

/// Starting an operation as a root of its own, from any thread.
namespace engine::async {
namespace detail {

/// How a root ended, for whoever waits for it.
struct RootState {
  Event ended;
  bool refused = false;
  std::exception_ptr panic;

  /// Once it has ended: the panic or the refusal, as an error.
  Result<void> status() const;
};

template <class T>
struct RootValue : RootState {
  std::optional<T> value;
};
template <>
struct RootValue<void> : RootState {};

template <class T>
Async<void> store_value(Async<T> operation, std::optional<T>* value) {
  value->emplace(co_await operation);
}

void launch(Async<void> operation, const std::shared_ptr<RootState>& state);

template <class T>
std::shared_ptr<RootValue<T>> launch(Async<T> operation) {
  auto state = std::make_shared<RootValue<T>>();
  if constexpr (std::is_void_v<T>) {
    launch(std::move(operation), state);
  } else {
    launch(store_value(std::move(operation), &state->value), state);
  }
  return state;
}

}  // namespace detail

/// The right to wait for a spawned operation. Dropping it leaves the operation running, detached.
template <class T>
class JoinHandle {
 public:
  explicit JoinHandle(std::shared_ptr<detail::RootValue<T>> state) : state_(std::move(state)) {}

  /// The operation's value, once it has ended and its arguments are destroyed. A panic in it gives
  /// `Error::Panic`, and a spawn after shutdown an `InternalErr`. Call it once.
  Async<Result<T>> join() {
    co_await state_->ended.wait();
    CO_TRY(state_->status());
    if constexpr (std::is_void_v<T>) {
      co_return {};
    } else {
      co_return Result<T>(std::in_place, std::move(*state_->value));
    }
  }

  /// Blocks the calling thread, which must not be a worker, until the operation has ended, and says how it
  /// ended, as `join` does; the value stays. Unlike `spawn_and_wait(join())` it works after shutdown too.
  Result<void> blocking_wait() const {
    state_->ended.blocking_wait();
    return state_->status();
  }

 private:
  std::shared_ptr<detail::RootValue<T>> state_;
};

/// Runs `operation` concurrently; it must own all that it touches. A panic in it is caught and logged. After
/// shutdown it is destroyed without having run.
template <class T>
JoinHandle<T> spawn(Async<T> operation) {
  return JoinHandle<T>(detail::launch(std::move(operation)));
}

/// Runs `operation` while the calling thread, which must not be a worker, sleeps. A panic in it is raised
/// again here; a call after shutdown is one too.
template <class T>
T spawn_and_wait(Async<T> operation) {
  const detail::KeepRunning running;
  const auto state = detail::launch(std::move(operation));
  state->ended.blocking_wait();
  if (state->panic) std::rethrow_exception(std::exchange(state->panic, nullptr));
  if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

}  // namespace engine::async
