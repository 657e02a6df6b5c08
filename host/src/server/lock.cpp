/*
 * Grants shared and exclusive locks on names, with one manager for metadata and another for
 * tables. A grant notes the session, which decides conflicts, and a ticket, by which it is
 * released. A request waits on one condition variable until no other session conflicts, its own
 * session is killed or its time is up. Each release and each kill wakes all waiters, which then
 * check again for themselves.
 */
#include "host/include/lock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "host/include/session.h"
#include "host/include/table.h"
#include "host/src/server/lock_manager.h"

namespace host {

/// The table locks of one `mysql_lock_tables` are granted to its address.
struct MYSQL_LOCK {};

namespace {

/// Shared and exclusive locks on names.
class LockManager {
 public:
  /// False, with the reason in the session's diagnostics, when the wait ends first.
  bool acquire(THD* session, const void* ticket, const std::string& name, bool exclusive,
               unsigned long seconds) {
    // `wait_for` adds the duration to the current time, which a huge timeout would overflow.
    constexpr unsigned long ONE_YEAR = 31536000;
    // Must run under the mutex. A session never conflicts with itself: one that holds a shared
    // lock gets the exclusive one as soon as no other session holds the name.
    const auto is_free = [&] {
      return std::ranges::none_of(granted_, [&](const Grant& held) {
        return (exclusive || held.exclusive) && held.session != session && held.name == name;
      });
    };
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(std::min(seconds, ONE_YEAR)),
                      [&] { return is_free() || session->killed; });
    // The state of the lock decides, not the reason for waking, so a killed session still gets a
    // lock that is free.
    if (!is_free()) {
      session->get_stmt_da()->set_error_status(session->killed ? ER_QUERY_INTERRUPTED : ER_LOCK_WAIT_TIMEOUT);
      return false;
    }
    // Repeated requests add separate grants; a release by ticket and name removes them all.
    granted_.push_back({session, ticket, name, exclusive});
    return true;
  }

  void release(const void* ticket) {
    const std::lock_guard lock(mutex_);
    std::erase_if(granted_, [&](const Grant& held) { return held.ticket == ticket; });
    changed_.notify_all();
  }

  void release(const void* ticket, const std::string& name) {
    const std::lock_guard lock(mutex_);
    std::erase_if(granted_, [&](const Grant& held) { return held.ticket == ticket && held.name == name; });
    changed_.notify_all();
  }

  void wake() {
    // A waiter tests `killed` under this mutex. Taking it here keeps the signal from falling
    // between that test and the sleep, where it would be lost.
    const std::lock_guard lock(mutex_);
    changed_.notify_all();
  }

  size_t size() {
    const std::lock_guard lock(mutex_);
    return granted_.size();
  }

 private:
  struct Grant {
    const THD* session;
    // The address of an `MDL_context` or a `MYSQL_LOCK`, used only for comparison.
    const void* ticket;
    std::string name;
    bool exclusive;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Grant> granted_;
};

// Never destroyed: a plugin may end its sessions while the process ends.
LockManager& metadata_locks = *new LockManager;
LockManager& table_locks = *new LockManager;

}  // namespace

bool MDL_context::acquire_lock(const MDL_request* request, unsigned long timeout_sec) {
  // The result is turned round, because true means failure here.
  return !metadata_locks.acquire(owner_, this, request->key, request->type == MDL_EXCLUSIVE, timeout_sec);
}

void MDL_context::release_transactional_locks() { metadata_locks.release(this); }

void release_metadata_lock(MDL_context* context, const MDL_request& request) {
  metadata_locks.release(context, request.key);
}

MYSQL_LOCK* mysql_lock_tables(THD* thd, TABLE** tables, size_t count, unsigned) {
  auto lock = std::make_unique<MYSQL_LOCK>();
  for (size_t i = 0; i < count; ++i) {
    const bool exclusive = tables[i]->reginfo.lock_type == TL_WRITE;
    if (!table_locks.acquire(thd, lock.get(), tables[i]->s->path, exclusive,
                             thd->variables.lock_wait_timeout)) {
      // The locks are granted all or none: those already taken share this ticket, so one call
      // returns them.
      table_locks.release(lock.get());
      return nullptr;
    }
  }
  return lock.release();
}

void mysql_unlock_tables(THD*, MYSQL_LOCK* lock) {
  // The grants must go before the memory does, since a new lock could receive the same address and
  // with it the old grants.
  table_locks.release(lock);
  delete lock;
}

void wake_lock_waiters() {
  metadata_locks.wake();
  table_locks.wake();
}

// The two counts are taken one after the other, so they need not describe the same moment.
HeldLocks held_locks() { return {.metadata = metadata_locks.size(), .table = table_locks.size()}; }

}  // namespace host
