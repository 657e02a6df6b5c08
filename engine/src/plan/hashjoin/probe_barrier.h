#pragma once

#include <memory>
#include <vector>

#include "engine/src/async/async.h"
#include "engine/src/error.h"

namespace engine::plan::hashjoin {

struct ProbeBarrierInner;

/// One worker's handle on the point at which all probe workers of a join meet, once. A handle that is dropped
/// without having waited counts as arrived and poisons the barrier, so a failed worker keeps nobody waiting.
class ProbeBarrier {
 public:
  /// The handles of one new barrier.
  static std::vector<ProbeBarrier> create(size_t participants);

  /// Belongs to no barrier, like one that has waited or been moved from.
  ProbeBarrier() = default;
  ProbeBarrier(ProbeBarrier&&) noexcept = default;
  ProbeBarrier& operator=(ProbeBarrier other) noexcept {
    std::swap(inner_, other.inner_);
    return *this;
  }
  ~ProbeBarrier();

  /// Waits until all have arrived, unless the barrier is poisoned already. Fails if it is poisoned by then.
  Async<Result<void>> wait();

 private:
  std::shared_ptr<ProbeBarrierInner> inner_;
};

}  // namespace engine::plan::hashjoin
