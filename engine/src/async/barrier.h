#pragma once

#include <memory>

#include "engine/src/async/async.h"
#include "engine/src/error.h"

namespace engine::async {

/// Lets a varying number of coroutines leave a phase together. Once the last member has left, the next `join`
/// begins a new phase. A member leaves by `detach_and_wait`; one that is dropped without it, because it
/// failed, panicked or never ran, poisons the barrier for good. That counts it as left and fails the others
/// at once instead of keeping them waiting. Copies are one barrier, and any thread may use it.
///
/// A fixed group, such as the probe workers of a join, joins all its members before any of them runs.
class Barrier {
  struct State;

 public:
  /// One membership.
  class [[nodiscard]] Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    /// Poisons the barrier unless this has left, or has been moved from.
    ~Guard();

    /// Whether the barrier had no other member when this one joined.
    bool is_first() const { return first_; }

    /// Leaves, and waits until every member has. Fails with "Barrier was poisoned" if the barrier is
    /// poisoned, now or by the time the last member leaves.
    Async<Result<void>> detach_and_wait();

   private:
    friend class Barrier;
    Guard(std::shared_ptr<State> state, bool first) : state_(std::move(state)), first_(first) {}

    std::shared_ptr<State> state_;  ///< Null once it has left.
    bool first_;
  };

  Barrier();

  /// Adds a member. Panics if the barrier is poisoned.
  Guard join() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace engine::async
