#include "engine/src/async/barrier.h"

#include <atomic>

#include "engine/src/async/event.h"

namespace engine::async {

struct Barrier::State {
  std::mutex mutex;
  size_t members = 0;
  std::shared_ptr<Event> all_left;  ///< Of the current phase.
  std::atomic<bool> poisoned = false;

  bool enter() {
    const std::lock_guard lock(mutex);
    if (members == 0) all_left = std::make_shared<Event>();
    return ++members == 1;
  }

  std::shared_ptr<Event> leave() {
    const std::lock_guard lock(mutex);
    if (--members == 0) all_left->set();
    return all_left;
  }
};

Barrier::Barrier() : state_(std::make_shared<State>()) {}

Barrier::Guard Barrier::join() const {
  if (state_->poisoned) panic("Barrier was poisoned");
  return {state_, state_->enter()};
}

Barrier::Guard::~Guard() {
  if (!state_) return;
  if (std::uncaught_exceptions() > 0) state_->poisoned = true;
  state_->leave();
}

Async<Result<void>> Barrier::Guard::detach_and_wait() {
  const std::shared_ptr<State> state = std::move(state_);
  if (!state) panic("left a barrier twice");
  const std::shared_ptr<Event> all_left = state->leave();
  co_await all_left->wait();
  if (state->poisoned) co_return fail("Barrier was poisoned");
  co_return {};
}

}  // namespace engine::async
