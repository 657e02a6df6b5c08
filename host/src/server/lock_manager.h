#pragma once

#include <cstddef>

namespace host {

/// Makes every session that waits for a lock look at its kill flag.
void wake_lock_waiters();

/// How many metadata and table locks are granted now.
struct HeldLocks {
  size_t metadata = 0;
  size_t table = 0;
};
HeldLocks held_locks();

}  // namespace host
