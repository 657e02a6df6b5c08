#pragma once

#include <memory>

#include "engine/src/async/async.h"
#include "engine/src/error.h"

namespace engine::async {

/// Lets a varying number of coroutines leave a phase together. Once the last member has left, the next `join`
/// begins a new phase. A member that panics poisons the barrier for good, which fails the others instead of
/// keeping them waiting. Copies are one barrier, and any thread may use it.
class Barrier {
  struct State;

 public:
  /// One membership. Dropping it leaves without waiting.
  class [[nodiscard]] Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard();

    /// Whether the barrier had no other member when this one joined.
    bool is_first() const { return first_; }

    /// Leaves, and waits until every member has. Fails if the barrier is poisoned.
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
