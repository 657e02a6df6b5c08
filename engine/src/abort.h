#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "engine/src/error.h"

namespace engine {

/// What a node and its workers share so that they fail together. The first error is the cause; whatever goes
/// wrong after it is a consequence, and is not reported. Any thread may use it.
class Abort {
 public:
  enum class By { Node, Worker };

  /// True if `error` is the first.
  bool raise(const Error& error, By by) {
    const std::lock_guard lock(mutex_);
    if (cause_) return false;
    cause_ = error;
    by_ = by;
    raised_.store(true, std::memory_order_release);
    return true;
  }

  bool is_raised() const { return raised_.load(std::memory_order_acquire); }
  /// Only once it is raised.
  By raised_by() const { return by_; }

  /// Fails with the cause, once there is one.
  Result<void> status() const {
    if (is_raised()) return Failure(*cause_);
    return {};
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> raised_ = false;
  std::optional<Error> cause_;
  By by_ = By::Node;
};

}  // namespace engine
