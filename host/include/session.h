#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "host/include/lock.h"

namespace host {

struct MYSQL_LOCK;
struct TABLE;
struct trx_t;

using my_thread_id = uint32_t;

constexpr size_t MYSQL_ERRMSG_SIZE = 512;

constexpr unsigned ER_NO_SUCH_THREAD = 1094;
constexpr unsigned ER_KEY_DOES_NOT_EXITS = 1176;
constexpr unsigned ER_NO_SUCH_TABLE = 1146;
constexpr unsigned ER_LOCK_WAIT_TIMEOUT = 1205;
constexpr unsigned ER_QUERY_INTERRUPTED = 1317;
constexpr unsigned ER_XA_RBTIMEOUT = 1613;
constexpr unsigned ER_INDEX_CORRUPT = 1712;
constexpr unsigned ER_SERVER_ISNT_AVAILABLE = 3168;
constexpr unsigned ER_OOM = 10134;

enum enum_tx_isolation { ISO_READ_UNCOMMITTED, ISO_READ_COMMITTED, ISO_REPEATABLE_READ, ISO_SERIALIZABLE };
enum enum_sql_command { SQLCOM_SELECT, SQLCOM_END };

/// The isolation level that a new session starts with.
extern std::atomic<enum_tx_isolation> global_tx_isolation;
/// How long a new session's writes wait for a row that another transaction has written, in seconds.
extern std::atomic<unsigned long> global_innodb_lock_wait_timeout;

/// The first error that a session has met since the last reset.
class Diagnostics_area {
 public:
  enum enum_diagnostics_status { DA_EMPTY, DA_ERROR };

  enum_diagnostics_status status() const { return errno_ == 0 ? DA_EMPTY : DA_ERROR; }
  unsigned mysql_errno() const { return errno_; }
  /// `MYSQL_ERRMSG_SIZE` bytes, NUL-terminated.
  const char* message_text() const { return message_; }

  /// `subject` completes the error's text: a session id, or the name of a table or an index. An error that
  /// has no text here takes `subject` as its whole text.
  void set_error_status(unsigned error, std::string_view subject = {});
  void reset_diagnostics_area() { *this = {}; }

 private:
  unsigned errno_ = 0;
  char message_[MYSQL_ERRMSG_SIZE] = {};
};

/// A session. There are no client connections, so there is no network protocol to start or end.
/// One thread uses it at a time; others may only `awake` it or reach it through `find_thd`.
class THD {
 public:
  explicit THD(bool enable_plugins = true);
  THD(const THD&) = delete;
  THD& operator=(const THD&) = delete;
  ~THD();

  /// Draws an id, above 0, by which `find_thd` knows the session from now on.
  void set_new_thread_id();
  my_thread_id thread_id() const { return thread_id_; }

  /// Makes this the calling thread's `current_thd`.
  void store_globals();

  /// Rolls back, closes the tables, frees the locks and gives up the id. The destructor does so too.
  void release_resources();

  /// Sets `killed` and ends a lock wait, a row lock's too.
  void awake();

  Diagnostics_area* get_stmt_da() { return &diagnostics_; }

  struct {
    unsigned long lock_wait_timeout = 31536000;  ///< Seconds, for metadata and table locks.
    unsigned long innodb_lock_wait_timeout = global_innodb_lock_wait_timeout;  ///< Seconds, for row locks.
  } variables;
  enum_tx_isolation tx_isolation = global_tx_isolation;  ///< Read when a transaction starts.
  enum_sql_command sql_command = SQLCOM_END;
  bool in_multi_stmt_transaction = false;
  const char* thread_stack = nullptr;
  std::atomic<bool> killed = false;
  std::mutex LOCK_thd_data;  ///< Its holder keeps the session from ending.
  MDL_context mdl_context{this};
  MYSQL_LOCK* lock = nullptr;
  std::vector<std::unique_ptr<TABLE>> open_tables;
  const std::unique_ptr<trx_t> trx;

 private:
  my_thread_id thread_id_ = 0;
  Diagnostics_area diagnostics_;
};

/// The calling thread's session, or null.
THD* current_thd();

/// Raises an error in the current session's diagnostics.
void my_error(unsigned error, std::string_view subject = {});

/// Knows every session that has an id.
class Global_THD_manager {
 public:
  static Global_THD_manager* get_instance();

  /// The session with its `LOCK_thd_data` held, for the caller to unlock; or null.
  THD* find_thd(uint64_t id);

 private:
  friend class THD;
  std::mutex mutex_;
  std::vector<THD*> sessions_;
  my_thread_id last_id_ = 0;
};

/// Begins a transaction of several statements.
void trans_begin(THD* thd);
/// Ends a statement. Outside `trans_begin` that commits the transaction and closes its read view. False on
/// success.
bool trans_commit_stmt(THD* thd);
void trans_commit(THD* thd);
void trans_rollback(THD* thd);

}  // namespace host
