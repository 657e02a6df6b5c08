#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/src/error.h"

namespace engine {

/// What a node and its workers share so that they fail together. The first error is the cause; whatever goes
/// wrong after it is a consequence, and is not reported. Any thread may use it.
class Abort {
 public:
  enum class By { Node, Worker };

  /// `outer` is that of the group in which the node is itself a worker, if both send to one consumer.
  explicit Abort(std::shared_ptr<Abort> outer = nullptr) : outer_(std::move(outer)) {}

  /// True if `error` is the first. A worker's must be the first of the outer group too.
  bool raise(const Error& error, By by) {
    const std::lock_guard lock(mutex_);
    if (cause_) return false;
    cause_ = error;
    by_ = by;
    raised_.store(true, std::memory_order_release);
    return by == By::Node || !outer_ || outer_->raise(error, by);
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
  const std::shared_ptr<Abort> outer_;
  std::mutex mutex_;
  std::atomic<bool> raised_ = false;
  std::optional<Error> cause_;
  By by_ = By::Node;
};

}  // namespace engine
