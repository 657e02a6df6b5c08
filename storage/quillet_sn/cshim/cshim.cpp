// The handles of the shim's interface.

#include "storage/quillet_sn/cshim/cshim.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "host/include/plugin.h"
#include "storage/quillet_sn/cshim/common.h"
#include "storage/quillet_sn/cshim/conversions.h"
#include "storage/quillet_sn/cshim/cursor.h"
#include "storage/quillet_sn/cshim/seqscan.h"

namespace cshim {
namespace {

/// What a handle points to. However far opening got, destroying it undoes that.
template <class Cursor>
struct CursorWrapper {
  // Declared first and so destroyed last: the session returns to the pool only after the
  // destructor has closed the cursor and the table.
  PooledSession thd;
  host::TABLE* table = nullptr;
  std::unique_ptr<Cursor> cursor;
  /// The row that positioning found has not been returned yet.
  bool first_read = false;

  ~CursorWrapper() {
    // Without a table there is no cursor either, and only the session, if there is one, has to go
    // back.
    if (table == nullptr) return;
    // A handle may be closed on another thread than the one that last used it, and the cleanup
    // needs its session to be current.
    CommonApi::thd_attach(thd.get());
    // The cursor works on the table, so it has to go before the table is unlocked and closed.
    cursor.reset();
    CommonApi::unlock_table(thd.get(), table, HDL_READ);
  }

  // The handle is the wrapper's address and the cast is unchecked, so it must come from the open
  // function for the same kind of cursor and must not be closed yet.
  static CursorWrapper& of(uintptr_t handle) { return *reinterpret_cast<CursorWrapper*>(handle); }

  /// For the calls that reach the host's storage.
  static CursorWrapper& attach(uintptr_t handle) {
    CommonApi::thd_attach(of(handle).thd.get());
    return of(handle);
  }
};
using IndexCursorWrapper = CursorWrapper<IndexCursor>;
using SeqCursorWrapper = CursorWrapper<SeqScanCursor>;

// Does not make the session current, which is enough for calls that only look at the cursor or at
// the row it already holds.
IndexCursor& index_cursor(uintptr_t handle) { return *IndexCursorWrapper::of(handle).cursor; }
SeqScanCursor& seqscan_cursor(uintptr_t handle) { return *SeqCursorWrapper::of(handle).cursor; }

// Opens session, table, lock and cursor in that order and stops at the first failure. The result
// is then 0, and the wrapper's destructor undoes the steps already taken.
template <class Cursor, class... Args>
uintptr_t open_cursor(const char* db_name, const char* table_name, int timeout_sec, unsigned* error,
                      char* message, Args... cursor_args) {
  const auto refuse = [&](unsigned number, const char* text) -> uintptr_t {
    *error = number;
    // Cuts a long text to the buffer and always ends it with a NUL.
    std::snprintf(message, MESSAGE_SIZE, "%s", text);
    return 0;
  };
  *error = 0;
  if (!host::mysqld_server_started) return refuse(host::ER_SERVER_ISNT_AVAILABLE, "Server isn't available");

  auto wrapper = std::make_unique<CursorWrapper<Cursor>>();
  wrapper->thd.reset(CommonApi::create_thd());
  host::THD* thd = wrapper->thd.get();
  if (thd == nullptr) return refuse(host::ER_OOM, "Out of memory");

  // Opening waits for a lock too.
  thd->variables.lock_wait_timeout = std::max(timeout_sec, 0);
  wrapper->table = CommonApi::open_table(thd, db_name, table_name, HDL_READ);
  // lock_table gives true on failure, hence the negation.
  if (wrapper->table != nullptr && !CommonApi::lock_table(thd, wrapper->table, HDL_READ)) {
    wrapper->cursor = Cursor::open(wrapper->table, cursor_args...);
  }
  // The handle now owns the wrapper until the matching close function deletes it. On failure the
  // error is read while the wrapper still exists, because its destructor ends the statement and
  // gives the session away.
  if (wrapper->cursor) return reinterpret_cast<uintptr_t>(wrapper.release());
  *error = CommonApi::get_last_error(thd, message);
  return 0;
}

}  // namespace

void init_common() { CommonApi::init_common_api(); }

void deinit_common() { CommonApi::deinit_common_api(); }

void register_shutdown_observer(void* plugin, Shutdown_observer_func f) {
  CommonApi::register_shutdown_observer(plugin, f);
}

uintptr_t open_index_cursor(const char* db_name, const char* table_name, const char* index_name,
                            bool index_only, uint32_t snapshot_donor, int timeout_sec, unsigned* error,
                            char* message) {
  return open_cursor<IndexCursor>(db_name, table_name, timeout_sec, error, message, index_name, index_only,
                                  snapshot_donor);
}

// Deleting the wrapper closes the cursor, unlocks the table and returns the session.
void close_index_cursor(uintptr_t cursor) { delete &IndexCursorWrapper::of(cursor); }

uint64_t cursor_output_col_num(uintptr_t cursor) {
  return index_cursor(cursor).cursor_output_col_names_names().size();
}

// The caller provides the array, with room for as many names as cursor_output_col_num gives; no
// length is checked here.
void cursor_output_col_names(uintptr_t cursor, const char** names) {
  std::ranges::copy(index_cursor(cursor).cursor_output_col_names_names(), names);
}

uint64_t cursor_idx_col_num(uintptr_t cursor) { return index_cursor(cursor).get_key_col_names().size(); }

void cursor_idx_col_names(uintptr_t cursor, const char** names) {
  std::ranges::copy(index_cursor(cursor).get_key_col_names(), names);
}

uint64_t cursor_idx_user_col_num(uintptr_t cursor) { return index_cursor(cursor).get_key_user_cols(); }

uint32_t cursor_idx_prefix_cols(uintptr_t cursor) {
  return index_cursor(cursor).get_key_cols_with(host::HA_PART_KEY_SEG);
}

uint32_t cursor_idx_descending_cols(uintptr_t cursor) {
  return index_cursor(cursor).get_key_cols_with(host::HA_REVERSE_SORT);
}

uint32_t cursor_col_fieldnr(uintptr_t cursor, const char* name) {
  return index_cursor(cursor).get_col_fieldnr(name);
}

void cursor_set_readset(uintptr_t cursor, size_t ncols, const uint32_t* fields) {
  index_cursor(cursor).set_readset({fields, ncols});
}

bool cursor_set_read_range(uintptr_t cursor, const field_arg* begin, const field_arg* end, bool closed_begin,
                           bool closed_end, bool reverse) {
  IndexCursorWrapper& wrapper = IndexCursorWrapper::attach(cursor);
  // The cursor's true means that it found no row, so the result is turned round: this function
  // gives true if the range starts with a row, which stays pending in first_read.
  wrapper.first_read = !wrapper.cursor->set_read_range(begin, end, closed_begin, closed_end, reverse);
  return wrapper.first_read;
}

bool cursor_advance(uintptr_t cursor) {
  IndexCursorWrapper& wrapper = IndexCursorWrapper::attach(cursor);
  // False means that a row is in place. For a range of two rows, the first call only clears
  // first_read and gives false, the second moves on and gives false, and the third gives true.
  return !std::exchange(wrapper.first_read, false) && wrapper.cursor->advance();
}

int cursor_range_error(uintptr_t cursor) { return index_cursor(cursor).range_error(); }

bool cursor_read_field_int(uintptr_t cursor, unsigned field_idx, long long* val) {
  return read_field_int(index_cursor(cursor).field(field_idx), val);
}

bool cursor_read_field_real(uintptr_t cursor, unsigned field_idx, double* val) {
  return read_field_real(index_cursor(cursor).field(field_idx), val);
}

bool cursor_read_field_str(uintptr_t cursor, unsigned field_idx, char** str, size_t* size) {
  // The cursor lends its own buffer, so the caller must copy the string before it reads another
  // through this cursor.
  return read_field_str(index_cursor(cursor).field(field_idx), index_cursor(cursor).buffer(), str, size);
}

bool cursor_read_field_decimal(uintptr_t cursor, unsigned field_idx, bool* neg, int32_t* intg, int32_t* frac,
                               int32_t** data) {
  // `data` may point into the cursor's buffer as well and has to be used before the next decimal
  // is read.
  return read_field_decimal(index_cursor(cursor).field(field_idx), index_cursor(cursor).buffer(), neg, intg,
                            frac, data);
}

bool cursor_read_field_date(uintptr_t cursor, unsigned field_idx, int32_t* time) {
  // 2000-01-02 gives 1 and 1999-12-31 gives -1.
  return read_field_date(index_cursor(cursor).field(field_idx), time);
}

bool cursor_read_field_time(uintptr_t cursor, unsigned field_idx, int64_t* time) {
  // The sign covers the whole value: minus one hour gives -3,600,000,000.
  return read_field_time(index_cursor(cursor).field(field_idx), time);
}

bool cursor_read_field_datetime(uintptr_t cursor, unsigned field_idx, int64_t* time) {
  // One second past midnight on 2000-01-02 gives 86,400,000,000 + 1,000,000 = 86,401,000,000.
  return read_field_datetime(index_cursor(cursor).field(field_idx), time);
}

bool cursor_advance_parallel(uintptr_t cursor, size_t nthreads, Parallel_load_func fn, void* argument) {
  // The session is made current on the calling thread first. A row pending in first_read stays
  // pending, since this call does not look at it.
  return IndexCursorWrapper::attach(cursor).cursor->advance_parallel(nthreads, fn, argument);
}

uintptr_t open_seqscan_cursor(const char* db_name, const char* table_name, uint32_t snapshot_donor,
                              int timeout_sec, unsigned* error, char* message) {
  return open_cursor<SeqScanCursor>(db_name, table_name, timeout_sec, error, message, snapshot_donor);
}

// Takes only handles from open_seqscan_cursor; an index cursor's handle would be deleted as the
// wrong type.
void close_seqscan_cursor(uintptr_t cursor) { delete &SeqCursorWrapper::of(cursor); }

uint64_t seqscan_cursor_output_col_num(uintptr_t cursor) {
  return seqscan_cursor(cursor).get_col_names().size();
}

// As with the index cursor, the caller sizes the array, here by seqscan_cursor_output_col_num.
void seqscan_cursor_output_col_names(uintptr_t cursor, const char** names) {
  std::ranges::copy(seqscan_cursor(cursor).get_col_names(), names);
}

void seqscan_cursor_set_readset(uintptr_t cursor, size_t ncols, const uint32_t* fields) {
  seqscan_cursor(cursor).set_readset({fields, ncols});
}

bool seqscan_cursor_advance_parallel(uintptr_t cursor, size_t nthreads, Parallel_load_func fn,
                                     void* argument) {
  // A sequential cursor has no call that moves row by row, so first_read plays no part here.
  return SeqCursorWrapper::attach(cursor).cursor->advance_parallel(nthreads, fn, argument);
}

}  // namespace cshim
