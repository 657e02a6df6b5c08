#include "engine/src/async/barrier.h"

#include <mutex>

#include "engine/src/async/event.h"

namespace engine::async {
namespace {

constexpr std::string_view POISONED = "Barrier was poisoned";

}  // namespace

/// The poisoned flag is set before the poisoning member is counted out, under the mutex, so whoever sees the
/// last member leave also sees the flag.
struct Barrier::State {
  std::mutex mutex;
  size_t members = 0;
  bool poisoned = false;
  /// Set when the last member of the current phase has left, or when the barrier is poisoned.
  std::shared_ptr<Event> released;

  bool enter() {
    const std::lock_guard lock(mutex);
    if (poisoned) panic("{}", POISONED);
    if (members == 0) released = std::make_shared<Event>();
    return ++members == 1;
  }

  std::shared_ptr<Event> leave(bool poison) {
    const std::lock_guard lock(mutex);
    poisoned = poisoned || poison;
    if (--members == 0 || poisoned) released->set();
    return released;
  }

  bool is_poisoned() {
    const std::lock_guard lock(mutex);
    return poisoned;
  }
};

Barrier::Barrier() : state_(std::make_shared<State>()) {}

Barrier::Guard Barrier::join() const { return {state_, state_->enter()}; }

Barrier::Guard::~Guard() {
  if (state_) state_->leave(true);
}

Async<Result<void>> Barrier::Guard::detach_and_wait() {
  const std::shared_ptr<State> state = std::move(state_);
  if (!state) panic("left a barrier twice");
  co_await state->leave(false)->wait();
  if (state->is_poisoned()) co_return fail("{}", POISONED);
  co_return {};
}

}  // namespace engine::async
