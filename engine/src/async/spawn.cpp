#include "engine/src/async/spawn.h"

#include "engine/src/log.h"

namespace engine::async::detail {
namespace {

/// A coroutine that nobody awaits: it frees itself when it ends.
struct Root {
  struct promise_type {
    Root get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    /// Reached only if logging a panic fails.
    void unhandled_exception() {}
  };

  std::coroutine_handle<> handle;
};

Root run_root(Async<void> operation, std::shared_ptr<RootState> state) {
  try {
    Async<void> owned = std::move(operation);
    co_await owned;
  } catch (...) {
    state->panic = std::current_exception();
    LOG_ERROR("engine::runtime", "spawned operation, catch error: {}", decorate_error(state->panic));
  }
  state->ended.set();
}

}  // namespace

Result<void> RootState::status() const {
  if (refused) return fail("the runtime has been shut down");
  if (panic) return Failure(Error(Error::Panic{decorate_error(panic)}));
  return {};
}

void launch(Async<void> operation, const std::shared_ptr<RootState>& state) {
  const Root root = run_root(std::move(operation), state);
  if (schedule_root(root.handle)) return;
  root.handle.destroy();
  state->refused = true;
  state->ended.set();
}

}  // namespace engine::async::detail
