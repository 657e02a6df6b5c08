#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace engine::async {
namespace detail {

/// How a computation ended: with a value or with an exception.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr exception;

  template <class U = T>
  void return_value(U&& result) {
    value.emplace(std::forward<U>(result));
  }
  T take() {
    if (exception) std::rethrow_exception(std::exchange(exception, nullptr));
    return std::move(*value);
  }
};

template <>
struct Outcome<void> {
  std::exception_ptr exception;

  void return_void() {}
  void take() {
    if (exception) std::rethrow_exception(std::exchange(exception, nullptr));
  }
};

/// Passes control from a finished coroutine to the one that awaits it.
struct Continuation : std::suspend_always {
  std::coroutine_handle<> caller;

  std::coroutine_handle<> await_suspend(std::coroutine_handle<>) const noexcept { return caller; }
};

}  // namespace detail

/// What a coroutine returns: an operation that does nothing until it is awaited or spawned, once. A panic
/// inside it is raised again in the awaiter.
///
/// A coroutine that is awaited at once may take references. One that is spawned must own all that it touches.
/// It may resume on another thread after any `co_await`. It is never destroyed while suspended: an operation
/// is cancelled by closing the channels that it waits on.
template <class T = void>
class [[nodiscard]] Async {
 public:
  struct promise_type : detail::Outcome<T> {
    std::coroutine_handle<> caller;

    Async get_return_object() { return Async(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    detail::Continuation final_suspend() noexcept { return {.caller = caller}; }
    void unhandled_exception() { this->exception = std::current_exception(); }
  };

  Async(Async&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Async& operator=(Async other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~Async() {
    if (handle_) handle_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept {
    handle_.promise().caller = caller;
    return handle_;
  }
  T await_resume() { return handle_.promise().take(); }

 private:
  using Handle = std::coroutine_handle<promise_type>;

  explicit Async(Handle handle) : handle_(handle) {}

  Handle handle_;
};

}  // namespace engine::async

namespace engine {
using async::Async;
}
