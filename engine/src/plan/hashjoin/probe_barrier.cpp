/*
 * Lets a fixed number of workers meet once over a shared countdown. Arriving takes one from it,
 * and whoever finds it at 1 sets the event that the waiters sleep on. Waiting and being dropped
 * both arrive; a drop also marks the barrier as poisoned, which turns the waiters' result into a
 * failure.
 */
#include "engine/src/plan/hashjoin/probe_barrier.h"

#include <atomic>

#include "engine/src/async/event.h"
#include "engine/src/log.h"

namespace engine::plan::hashjoin {
namespace {

constexpr std::string_view BARRIER_LOG = "engine::plan::hashjoin::utils";

}  // namespace

struct ProbeBarrierInner {
  std::atomic<size_t> remaining;
  std::atomic<bool> poisoned = false;
  async::Event released;

  /// Gives the number that had not arrived, the caller included.
  size_t arrive() {
    const size_t before = remaining--;
    if (before == 1) released.set();
    return before;
  }

  void poison() {
    // The flag is set before the arrival: if this is the last one, the waiters it wakes must
    // already see it.
    poisoned = true;
    const size_t before = arrive();
    LOG_ERROR(BARRIER_LOG, "poison the probe barrier, the remain of paricipants = {}", before);
  }
};

std::vector<ProbeBarrier> ProbeBarrier::create(size_t participants) {
  const auto inner = std::make_shared<ProbeBarrierInner>(participants);
  std::vector<ProbeBarrier> handles(participants);
  for (ProbeBarrier& handle : handles) handle.inner_ = inner;
  return handles;
}

ProbeBarrier::~ProbeBarrier() {
  if (inner_) inner_->poison();
}

Async<Result<void>> ProbeBarrier::wait() {
  // Emptying the handle keeps its destructor from arriving a second time.
  const std::shared_ptr<ProbeBarrierInner> inner = std::exchange(inner_, nullptr);
  if (!inner) panic("assertion failed: !self.consumed.load(Ordering::SeqCst)");
  const size_t remaining = inner->arrive();
  LOG_DEBUG(BARRIER_LOG, "waiting for probe barrier, the remain of paricipants = {}", remaining);
  if (!inner->poisoned) co_await inner->released.wait();
  if (inner->poisoned) co_return fail("Probe barrier was poisoned");
  co_return {};
}

}  // namespace engine::plan::hashjoin
