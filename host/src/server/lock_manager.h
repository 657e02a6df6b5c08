#pragma once

#include <cstddef>

namespace host {

class MDL_context;
struct MDL_request;

/// Gives back the lock that `request` took in `context` before the transaction ends, as a statement that
/// failed, having changed nothing, may.
void release_metadata_lock(MDL_context* context, const MDL_request& request);

/// Makes every session that waits for a lock look at its kill flag.
void wake_lock_waiters();

/// How many metadata and table locks are granted now.
struct HeldLocks {
  size_t metadata = 0;
  size_t table = 0;
};
HeldLocks held_locks();

}  // namespace host
