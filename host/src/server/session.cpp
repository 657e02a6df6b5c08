/*
 * Covers the life of a session, from its registration under an id to the release of all it holds,
 * together with its errors, its kill flag and the end of its transactions. The manager's mutex
 * guards the list of sessions, and `LOCK_thd_data` keeps a session that was found from being torn
 * down. `release_resources` therefore leaves the list first and takes that lock afterwards.
 */
#include "host/include/session.h"

#include <fmt/core.h>

#include <algorithm>
#include <utility>

#include "host/include/table.h"
#include "host/src/server/lock_manager.h"
#include "host/src/storage/transaction.h"

namespace host {
namespace {

thread_local THD* thread_session = nullptr;

std::string error_text(unsigned error, std::string_view subject) {
  switch (error) {
    case ER_NO_SUCH_THREAD: return fmt::format("Unknown thread id: {}", subject);
    case ER_NO_SUCH_TABLE: return fmt::format("Table '{}' doesn't exist", subject);
    case ER_LOCK_WAIT_TIMEOUT: return "Lock wait timeout exceeded; try restarting transaction";
    case ER_QUERY_INTERRUPTED: return "Query execution was interrupted";
    case ER_INDEX_CORRUPT: return fmt::format("Index {} is corrupted", subject);
    case ER_SERVER_ISNT_AVAILABLE: return "Server isn't available";
    case ER_OOM: return "Out of memory";
    default: return std::string(subject);
  }
}

}  // namespace

std::atomic<enum_tx_isolation> global_tx_isolation = ISO_REPEATABLE_READ;
std::atomic<unsigned long> global_innodb_lock_wait_timeout = 50;

void Diagnostics_area::set_error_status(unsigned error, std::string_view subject) {
  // The first error is kept, as later ones usually follow from it.
  if (status() != DA_EMPTY) return;
  errno_ = error;
  // `copy` adds no terminator, so the last byte is left out and longer texts are cut.
  error_text(error, subject).copy(message_, sizeof message_ - 1);
}

THD::THD(bool) : trx(std::make_unique<trx_t>(this)) {}

THD::~THD() {
  release_resources();
  // The thread may meanwhile serve another session, whose pointer must stay.
  if (thread_session == this) thread_session = nullptr;
}

void THD::set_new_thread_id() {
  Global_THD_manager& manager = *Global_THD_manager::get_instance();
  const std::lock_guard guard(manager.mutex_);
  // An id of 0 marks a session that is not listed, so a second call changes the id without adding
  // another entry.
  if (thread_id_ == 0) manager.sessions_.push_back(this);
  thread_id_ = ++manager.last_id_;
}

void THD::store_globals() { thread_session = this; }

void THD::release_resources() {
  {
    Global_THD_manager& manager = *Global_THD_manager::get_instance();
    const std::lock_guard guard(manager.mutex_);
    std::erase(manager.sessions_, this);
    thread_id_ = 0;
  }
  // Nobody can find the session any more; whoever has found it holds this.
  const std::lock_guard found(LOCK_thd_data);
  // Changes are undone while the locks still keep others away, and tables are closed before the
  // metadata locks that protect their definitions are given back. A second call is harmless to the
  // table lock, as `exchange` has cleared it.
  trans_rollback(this);
  if (lock != nullptr) mysql_unlock_tables(this, std::exchange(lock, nullptr));
  close_mysql_tables(this);
  mdl_context.release_transactional_locks();
}

void THD::awake() {
  // The flag must be set before the waiters wake, because they look at it then and would otherwise
  // sleep on.
  killed = true;
  wake_lock_waiters();
  wake_row_lock_waiters();
}

THD* current_thd() { return thread_session; }

void my_error(unsigned error, std::string_view subject) {
  // Without a session on this thread the error is dropped.
  if (thread_session != nullptr) thread_session->get_stmt_da()->set_error_status(error, subject);
}

Global_THD_manager* Global_THD_manager::get_instance() {
  static auto* const instance = new Global_THD_manager;
  return instance;
}

THD* Global_THD_manager::find_thd(uint64_t id) {
  // Returns the session with `LOCK_thd_data` held, and the caller must unlock it. It is taken
  // while the list is still locked, so the session cannot be removed in between.
  const std::lock_guard guard(mutex_);
  const auto found = std::ranges::find(sessions_, id, &THD::thread_id);
  if (found == sessions_.end()) return nullptr;
  (*found)->LOCK_thd_data.lock();
  return *found;
}

void trans_begin(THD* thd) { thd->in_multi_stmt_transaction = true; }

bool trans_commit_stmt(THD* thd) {
  trx_t* trx = thd_to_trx(thd);
  // Outside an explicit transaction each statement commits by itself. Inside one, READ COMMITTED
  // and below close the view, so the next statement sees newer commits, while higher levels keep
  // theirs.
  if (!thd->in_multi_stmt_transaction) {
    trx_commit(trx);
  } else if (trx->isolation_level <= trx_t::READ_COMMITTED) {
    trx_sys->mvcc->view_close(trx->read_view, false);
  }
  return false;
}

void trans_commit(THD* thd) {
  thd->in_multi_stmt_transaction = false;
  trx_commit(thd_to_trx(thd));
}

void trans_rollback(THD* thd) {
  thd->in_multi_stmt_transaction = false;
  trx_rollback(thd_to_trx(thd));
}

}  // namespace host
