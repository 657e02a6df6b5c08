#pragma once

#include <chrono>

#include "host/include/trx.h"

namespace host {

/// Whether a transaction has written and not yet ended.
bool trx_is_active(trx_id_t id);

void trx_commit(trx_t* trx);
void trx_rollback(trx_t* trx);

/// Waits, holding no latch, until transaction `id` has ended, the waiter's session is killed, or its
/// `innodb_lock_wait_timeout` has passed since `since`. True if `id` has ended.
bool trx_wait_for_end(trx_id_t id, const trx_t* waiter, std::chrono::steady_clock::time_point since);

/// Makes every row lock wait look at its session's kill flag.
void wake_row_lock_waiters();

}  // namespace host
