/*
 * Shares the indexes below n between the calling thread and its helpers, which draw them from one
 * atomic counter, and rethrows the lowest failure once all have finished.
 */
#include "host/src/load/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace host {

void parallel_for(size_t n, const std::function<void(size_t)>& work) {
  std::vector<std::exception_ptr> failures(n);
  std::atomic<size_t> next = 0;
  const auto take_work = [&] {
    for (size_t i = next++; i < n; i = next++) {
      try {
        work(i);
      } catch (...) {
        failures[i] = std::current_exception();
        // No further index is drawn after a failure. Every lower one has been drawn already and
        // still runs to its end, which is why the lowest failure is always found.
        next = n;
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    // The caller counts as one worker, and does all the work if the number of cores is unknown and
    // given as 0. The helpers are joined at the end of this block, before the failures are read.
    for (size_t i = 1; i < std::min<size_t>(n, std::thread::hardware_concurrency()); ++i)
      helpers.emplace_back(take_work);
    take_work();
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace host
