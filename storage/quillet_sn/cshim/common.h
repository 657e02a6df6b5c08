#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/include/table.h"
#include "host/include/trx.h"
#include "storage/quillet_sn/cshim/cshim.h"

namespace cshim {

enum QuilletLockMode { HDL_READ = 1, HDL_WRITE = 2, HDL_FLUSH = 3 };

using Names = std::vector<const char*>;

/// Host sessions without a connection, and the tables and snapshots that they hold. Any thread may call
/// these, but a session is current on one thread at a time.
class CommonApi {
 public:
  static constexpr size_t THD_POOL_MAX_SIZE = 1024;

  static void init_common_api();
  /// Sessions that are closed from now on are deleted instead of pooled.
  static void deinit_common_api();

  /// An idle or a new session, current on this thread. Null if memory has run out.
  static host::THD* create_thd();
  static void thd_attach(host::THD* thd, host::THD** original_thd = nullptr);
  static void close_thd(host::THD* thd);

  /// The session's error number, with its text in the `MESSAGE_SIZE` bytes of `message`; or just 0.
  static unsigned get_last_error(host::THD* thd, char* message);

  /// Opens a table with every field in its read set. Null on failure. Like `lock_table`, it waits for as long
  /// as the session's lock-wait time-out says and leaves its error in the session.
  static host::TABLE* open_table(host::THD* thd, const char* db_name, const char* table_name,
                                 QuilletLockMode lock_type);
  /// True on failure.
  static bool lock_table(host::THD* thd, host::TABLE* table, QuilletLockMode mode);
  /// Ends the statement, and with it the snapshot, and closes the table. Gives the commit's result.
  static int unlock_table(host::THD* thd, host::TABLE* table, QuilletLockMode mode);

  static void set_readset(host::TABLE* table, std::span<const uint32_t> fields);
  static Names get_table_field_names(const host::TABLE* table);
  static Names get_index_field_names(const host::KEY* key);
  /// Letter case is ignored. Null if there is none.
  static const host::KEY* find_key(const host::TABLE* table, const char* name);

  /// Starts the transaction and gives it a copy of the donor's read view, which outlives the donor's own.
  /// If the donor is 0 or has no view, it gets a fresh one. False, with an error in the current session, if
  /// there is no such donor.
  static bool copy_or_assign_read_view(host::trx_t* trx, uint64_t snapshot_donor);

  /// The callbacks run under a lock, so they must not register another.
  static void register_shutdown_observer(void* plugin, Shutdown_observer_func func);
};

/// A deleter that calls a host function.
template <auto RELEASE>
struct Releases {
  void operator()(auto* pointer) const { RELEASE(pointer); }
};

using PooledSession = std::unique_ptr<host::THD, Releases<CommonApi::close_thd>>;
using StoredTable = std::unique_ptr<host::dict_table_t, Releases<host::dd_table_close>>;

/// The storage engine's side of an open table, or null.
StoredTable open_stored_table(const host::TABLE* table);
/// Letter case is ignored, and a null name stands for the clustered index. Null if there is none.
const host::dict_index_t* find_index(const host::dict_table_t& table, const char* name);

}  // namespace cshim
