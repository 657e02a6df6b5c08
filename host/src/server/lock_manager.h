#pragma once

namespace host {

/// Makes every session that waits for a lock look at its kill flag.
void wake_lock_waiters();

}  // namespace host
