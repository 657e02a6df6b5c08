#pragma once

#include <cstddef>
#include <functional>

namespace host {

/// Runs `work(0)` to `work(n - 1)` on all cores. If some throw, the exception of the lowest is rethrown, so a
/// failure does not depend on timing.
void parallel_for(size_t n, const std::function<void(size_t)>& work);

}  // namespace host
