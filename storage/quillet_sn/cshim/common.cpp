/*
 * Gives the shim host sessions that have no client connection, and does the table, lock and
 * snapshot work on them. A session comes from a pool or is newly made, opens and locks a table,
 * may take over another session's read view, and goes back to the pool after the table has been
 * unlocked and closed. One mutex guards the pool and its closed flag, another the shutdown
 * callbacks. Initialization opens the pool, and deinitialization empties it and makes later closes
 * delete their sessions.
 */
#include "storage/quillet_sn/cshim/common.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "host/include/handler.h"
#include "host/include/plugin.h"
#include "storage/quillet_sn/cshim/thread_pool.h"

namespace cshim {

using namespace host;

// get_last_error copies this many bytes however short the text is, so the caller's buffer and the
// host's message must have the same size.
static_assert(MESSAGE_SIZE == MYSQL_ERRMSG_SIZE);

namespace {

// Never destroyed: a scan that the runtime has abandoned may close its cursor while the process exits.
std::mutex thd_pool_mutex;
[[clang::no_destroy]] std::vector<std::unique_ptr<THD>> thd_pool;
// Guarded by thd_pool_mutex, like the pool itself.
bool thd_pool_closed = false;

std::mutex shutdown_observer_mutex;
std::vector<Shutdown_observer_func> shutdown_cbs;

std::unique_ptr<THD> take_idle_thd() {
  const std::lock_guard lock(thd_pool_mutex);
  if (thd_pool.empty()) return nullptr;
  std::unique_ptr<THD> thd = std::move(thd_pool.back());
  thd_pool.pop_back();
  return thd;
}

// Of the three modes only HDL_WRITE, 2, is even. HDL_FLUSH, 3, counts as a read here, although
// open_table asks for an exclusive metadata lock for it.
bool is_write(QuilletLockMode mode) { return mode % 2 == 0; }

/// Does nothing unless `donor` is active and has a view.
void clone_read_view(trx_t* trx, trx_t* donor) {
  // The locks are taken in the order lock system, transaction system, donor. The donor's state and
  // view are checked and copied under its mutex, so they cannot change in between.
  const std::lock_guard no_commits(lock_sys->latch);
  const std::lock_guard views(trx_sys->mutex);
  std::unique_lock donor_lock(donor->mutex);
  const ReadView* original = donor->read_view;
  if (donor->state != TRX_STATE_ACTIVE || !MVCC::is_view_active(original)) return;
  original->clone(trx->read_view, donor);
  donor_lock.unlock();
  // The list of views is shared by all transactions, so the transaction system's mutex is still
  // held here.
  trx_sys->mvcc->view_insert_after(original, trx->read_view);
}

int marvolen_before_server_shutdown(Server_state_param*) {
  const std::lock_guard lock(shutdown_observer_mutex);
  // The list is emptied as it is taken, so a second notification finds nothing to call.
  for (const Shutdown_observer_func callback : std::exchange(shutdown_cbs, {})) callback();
  return 0;
}

int marvolen_observer_dummy(Server_state_param*) { return 0; }

}  // namespace

void CommonApi::init_common_api() {
  ThreadPool::initialize();
  const std::lock_guard lock(thd_pool_mutex);
  // So that closing a session never allocates.
  thd_pool.reserve(THD_POOL_MAX_SIZE);
  // Lets sessions be pooled again when initialization follows an earlier deinitialization.
  thd_pool_closed = false;
}

void CommonApi::deinit_common_api() {
  ThreadPool::shutdown();
  const std::lock_guard lock(thd_pool_mutex);
  // Closing and clearing share one lock. A concurrent close_thd either pools its session before
  // this, and it is cleared below, or finds the pool closed.
  thd_pool_closed = true;
  thd_pool.clear();
}

THD* CommonApi::create_thd() {
  std::unique_ptr<THD> thd = take_idle_thd();
  if (!thd) {
    try {
      thd = std::make_unique<THD>(/*enable_plugins=*/true);
      // Only a new session needs an id; a pooled one keeps its own.
      thd->set_new_thread_id();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  // The host measures stack use from this address, and a pooled session may last have run on
  // another thread.
  thd->thread_stack = static_cast<const char*>(__builtin_frame_address(0));
  thd->store_globals();
  // Without this, get_last_error could report an error left by the session's previous user.
  thd->get_stmt_da()->reset_diagnostics_area();
  // A kill was meant for the scan that last had this session.
  thd->killed = false;
  return thd.release();
}

void CommonApi::thd_attach(THD* thd, THD** original_thd) {
  // Read before the switch, so that the caller can attach the former session again.
  if (original_thd != nullptr) *original_thd = current_thd();
  if (current_thd() != thd) thd->store_globals();
}

void CommonApi::close_thd(THD* thd) {
  // Declared before the lock and so destroyed after it: a session that is not pooled is deleted
  // once the mutex is free.
  std::unique_ptr<THD> owned(thd);
  thd->mdl_context.release_transactional_locks();
  const std::lock_guard lock(thd_pool_mutex);
  if (!thd_pool_closed && thd_pool.size() < THD_POOL_MAX_SIZE) thd_pool.push_back(std::move(owned));
}

unsigned CommonApi::get_last_error(THD* thd, char* message) {
  const Diagnostics_area* diagnostics = thd->get_stmt_da();
  // In this case `message` is left untouched.
  if (diagnostics->status() == Diagnostics_area::DA_EMPTY) return 0;
  std::memcpy(message, diagnostics->message_text(), MESSAGE_SIZE);
  return diagnostics->mysql_errno();
}

TABLE* CommonApi::open_table(THD* thd, const char* db_name, const char* table_name,
                             QuilletLockMode lock_type) {
  TABLE_LIST list{.db = db_name, .table_name = table_name};
  if (lower_case_table_names != 0) {
    my_casedn_name(&list.db);
    my_casedn_name(&list.table_name);
  }
  // Set after the names have been lowered, so that the alias agrees with the table name.
  list.alias = list.table_name;
  list.lock_type = lock_type == HDL_READ ? TL_READ : TL_WRITE;
  const enum_mdl_type shared = lock_type == HDL_READ ? MDL_SHARED_READ : MDL_SHARED_WRITE;
  // The metadata lock lasts for the transaction, and close_thd releases what is left of it.
  list.mdl_request.init(list.db, list.table_name, lock_type == HDL_FLUSH ? MDL_EXCLUSIVE : shared,
                        MDL_TRANSACTION);
  if (host::open_table(thd, &list)) return nullptr;
  bitmap_set_all(list.table->read_set);
  return list.table;
}

bool CommonApi::lock_table(THD* thd, TABLE* table, QuilletLockMode mode) {
  thd->sql_command = SQLCOM_SELECT;
  table->reginfo.lock_type = is_write(mode) ? TL_WRITE : TL_READ;
  // The lock is kept in the session, where unlock_table finds it.
  thd->lock = mysql_lock_tables(thd, &table, 1, 0);
  return thd->lock == nullptr;
}

int CommonApi::unlock_table(THD* thd, TABLE* table, QuilletLockMode mode) {
  // Undoes a narrower set from set_readset before the table goes back to the host.
  bitmap_set_all(table->read_set);
  if (is_write(mode)) table->file->ha_release_auto_increment();
  const int result = trans_commit_stmt(thd);
  // The lock is null if lock_table failed or was not called. Clearing the pointer keeps a pooled
  // session from carrying a lock that is gone.
  if (thd->lock != nullptr) mysql_unlock_tables(thd, std::exchange(thd->lock, nullptr));
  close_mysql_tables(thd);
  return result;
}

void CommonApi::set_readset(TABLE* table, std::span<const uint32_t> fields) {
  bitmap_clear_all(table->read_set);
  for (const uint32_t field : fields) {
    // Positions count from 0, and those beyond the table are ignored: {0, 7} on a table with three
    // fields marks only field 0.
    if (field < table->s->fields) bitmap_set_bit(table->read_set, field);
  }
}

Names CommonApi::get_table_field_names(const TABLE* table) {
  Names names;
  // The names are pointers into the table, not copies.
  for (const auto& field : table->field) names.push_back(field->field_name);
  return names;
}

Names CommonApi::get_index_field_names(const KEY* key) {
  Names names;
  // For a unique InnoDB index the names come from the engine's own dictionary, limited to the
  // columns that the user defined. Other indexes, and one that is not found there, use the host's
  // key parts.
  if (key->table->s->db_type == DB_TYPE_INNODB && (key->flags & HA_NOSAME) != 0) {
    const StoredTable stored = open_stored_table(key->table);
    if (const dict_index_t* index = stored ? find_index(*stored, key->name) : nullptr) {
      for (uint32_t i = 0; i < index->n_user_defined_cols; ++i) names.push_back(index->get_field(i)->name());
    }
  }
  if (names.empty()) {
    for (uint32_t i = 0; i < key->actual_key_parts; ++i) names.push_back(key->key_part[i].field->field_name);
  }
  return names;
}

const KEY* CommonApi::find_key(const TABLE* table, const char* name) {
  for (const KEY& key : table->key_info) {
    if (innobase_strcasecmp(key.name, name) == 0) return &key;
  }
  return nullptr;
}

bool CommonApi::copy_or_assign_read_view(trx_t* trx, uint64_t snapshot_donor) {
  trx_start_if_not_started_xa(trx, /*read_write=*/false);
  if (snapshot_donor != 0 && !srv_read_only_mode && !MVCC::is_view_active(trx->read_view)) {
    THD* donor = Global_THD_manager::get_instance()->find_thd(snapshot_donor);
    if (donor == nullptr) {
      my_error(ER_NO_SUCH_THREAD, std::to_string(snapshot_donor));
      return false;
    }
    // find_thd returns with this mutex already locked, so it is adopted, not locked again. Holding
    // it keeps the donor from ending while its view is copied.
    const std::lock_guard donor_stays(donor->LOCK_thd_data, std::adopt_lock);
    clone_read_view(trx, thd_to_trx(donor));
  }
  // Keeps a view that was just cloned or already active, and opens a fresh one otherwise.
  trx_assign_read_view(trx);
  return true;
}

void CommonApi::register_shutdown_observer(void* plugin, Shutdown_observer_func func) {
  // Static because the host keeps the pointer after this call returns.
  static Server_state_observer observer{
      .len = sizeof(Server_state_observer),
      .before_handle_connection = marvolen_observer_dummy,
      .before_recovery = marvolen_observer_dummy,
      .after_engine_recovery = marvolen_observer_dummy,
      .after_recovery = marvolen_observer_dummy,
      .before_server_shutdown = marvolen_before_server_shutdown,
      .after_server_shutdown = marvolen_observer_dummy,
      .after_dd_upgrade_from_57 = marvolen_observer_dummy,
  };
  static bool registered = false;

  const std::lock_guard lock(shutdown_observer_mutex);
  // Registering the same function twice still gives one call at shutdown.
  if (std::ranges::find(shutdown_cbs, func) == shutdown_cbs.end()) shutdown_cbs.push_back(func);
  // The host gets the observer once, under the first caller's plugin; later callbacks only join
  // the list.
  if (!std::exchange(registered, true)) register_server_state_observer(&observer, plugin);
}

StoredTable open_stored_table(const TABLE* table) {
  char name[FN_REFLEN];
  // The engine looks tables up by its own form of the name, which is derived from the table's
  // path.
  create_table_info_t::normalize_table_name(name, table->s->path.c_str());
  return StoredTable(dd_table_open_on_name(name));
}

const dict_index_t* find_index(const dict_table_t& table, const char* name) {
  for (const auto& index : table.indexes) {
    if (name == nullptr ? index->is_clustered() : innobase_strcasecmp(index->name.c_str(), name) == 0) {
      return index.get();
    }
  }
  return nullptr;
}

}  // namespace cshim
