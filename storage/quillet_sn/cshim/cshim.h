#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

/// The storage shim: plain functions over integer handles, and all that the plugin knows of the host's
/// tables.
///
/// A handle binds one pooled host session, one open table and one cursor. It belongs to one caller at a time,
/// who may change threads between calls; every such thread must be registered with the host. Field indexes
/// count the table's columns from 0.
namespace cshim {

/// The size of the buffer that receives the text of a failed open.
inline constexpr size_t MESSAGE_SIZE = 512;

/// The most rows in one batch of a parallel read.
inline constexpr size_t BATCH_SIZE = 4096;

/// The most reader threads of all parallel reads together.
inline constexpr size_t MAX_THREADS = 256;

/// The day that the zero date, 0000-00-00, is read as.
inline constexpr int32_t ZERO_DATE = -730'517;

/// What `field_arg::value` points to.
enum FieldArgType : char {
  ARG_INT = 1,      ///< A signed 64-bit integer.
  ARG_REAL = 2,     ///< A double.
  ARG_STRING = 3,   ///< `len` bytes.
  ARG_TIME = 4,     ///< The host's `MYSQL_TIME`.
  ARG_TIMEVAL = 5,  ///< A `struct timeval`.
};

/// The first `num_arg` parts of a key. A negative `len` means NULL.
struct field_arg {
  unsigned num_arg;
  const int* len;
  const void* const* value;
  const char* type;
};

/// Receives one batch of a parallel read, on reader thread number `thread`; several run at once. `ctx` is for
/// the `pread_` functions, until the call returns. True stops the whole read, which then fails.
using Parallel_load_func = bool (*)(uintptr_t ctx, size_t thread, void* argument);
using Shutdown_observer_func = void (*)();

// The process

/// Starts the reader threads.
void init_common();
/// Stops the reader threads and frees the idle sessions. Cursors that are still open may only be closed.
void deinit_common();
/// Has `f` called once before the host shuts down.
void register_shutdown_observer(void* plugin, Shutdown_observer_func f);

// Index cursors

/// Returns 0 on failure, with the host's error number and text; an unknown index leaves 0 and no text.
/// The cursor reads the snapshot of host session `snapshot_donor`, or with 0 one of its own.
/// `timeout_sec` bounds each wait for a lock.
uintptr_t open_index_cursor(const char* db_name, const char* table_name, const char* index_name,
                            bool index_only, uint32_t snapshot_donor, int timeout_sec, unsigned* error,
                            char* message);
void close_index_cursor(uintptr_t cursor);

/// The columns that the cursor can deliver. Like all names here, they are valid while the cursor is open.
uint64_t cursor_output_col_num(uintptr_t cursor);
void cursor_output_col_names(uintptr_t cursor, const char** names);
/// The key's columns: the declared ones, and for a non-unique key those of the primary key after them.
uint64_t cursor_idx_col_num(uintptr_t cursor);
void cursor_idx_col_names(uintptr_t cursor, const char** names);
uint64_t cursor_idx_user_col_num(uintptr_t cursor);
/// Bit i is set if the index holds only a prefix of its column i.
uint32_t cursor_idx_prefix_cols(uintptr_t cursor);
/// Bit i is set if its column i descends.
uint32_t cursor_idx_descending_cols(uintptr_t cursor);
/// The field index plus one, or 0 if there is no such column. Letter case is ignored.
uint32_t cursor_col_fieldnr(uintptr_t cursor, const char* name);

/// Chooses the fields that reads deliver.
void cursor_set_readset(uintptr_t cursor, size_t ncols, const uint32_t* fields);

/// Starts a range, given in the index's own order; a null bound is no bound. True if the range has a first
/// row.
bool cursor_set_read_range(uintptr_t cursor, const field_arg* begin, const field_arg* end, bool closed_begin,
                           bool closed_end, bool reverse);
/// Makes the range's next row current, beginning with its first. True if there is none.
bool cursor_advance(uintptr_t cursor);
/// The handler error that ended the current range early, or 0.
int cursor_range_error(uintptr_t cursor);

/// Readers of the current row. True means NULL or no such field, and then nothing is written. Strings and
/// decimal words are valid until the cursor's next read or move. `conversions.h` defines the values.
bool cursor_read_field_int(uintptr_t cursor, unsigned field_idx, long long* val);
bool cursor_read_field_real(uintptr_t cursor, unsigned field_idx, double* val);
bool cursor_read_field_str(uintptr_t cursor, unsigned field_idx, char** str, size_t* size);
bool cursor_read_field_decimal(uintptr_t cursor, unsigned field_idx, bool* neg, int32_t* intg, int32_t* frac,
                               int32_t** data);
bool cursor_read_field_date(uintptr_t cursor, unsigned field_idx, int32_t* time);
bool cursor_read_field_time(uintptr_t cursor, unsigned field_idx, int64_t* time);
bool cursor_read_field_datetime(uintptr_t cursor, unsigned field_idx, int64_t* time);

/// Reads the range last set with up to `nthreads` threads, in no particular order. True if every row arrived.
bool cursor_advance_parallel(uintptr_t cursor, size_t nthreads, Parallel_load_func fn, void* argument);

// Sequential cursors: like index cursors, over the whole table and only in parallel.

uintptr_t open_seqscan_cursor(const char* db_name, const char* table_name, uint32_t snapshot_donor,
                              int timeout_sec, unsigned* error, char* message);
void close_seqscan_cursor(uintptr_t cursor);
uint64_t seqscan_cursor_output_col_num(uintptr_t cursor);
void seqscan_cursor_output_col_names(uintptr_t cursor, const char** names);
void seqscan_cursor_set_readset(uintptr_t cursor, size_t ncols, const uint32_t* fields);
bool seqscan_cursor_advance_parallel(uintptr_t cursor, size_t nthreads, Parallel_load_func fn,
                                     void* argument);

// Batches, a value at a time

uint64_t pread_n_tuples(uintptr_t ctx);

/// Readers of row `nr`. True means NULL, no such row, or a field outside the read set. Strings and decimal
/// words are valid until the next read of the batch.
bool pread_field_int(uintptr_t ctx, unsigned field_idx, unsigned nr, long long* val);
bool pread_field_real(uintptr_t ctx, unsigned field_idx, unsigned nr, double* val);
bool pread_field_str(uintptr_t ctx, unsigned field_idx, unsigned nr, char** str, size_t* size);
bool pread_field_decimal(uintptr_t ctx, unsigned field_idx, unsigned nr, bool* neg, int32_t* intg,
                         int32_t* frac, int32_t** data);
bool pread_field_date(uintptr_t ctx, unsigned field_idx, unsigned nr, int32_t* date);
bool pread_field_time(uintptr_t ctx, unsigned field_idx, unsigned nr, int64_t* time);
bool pread_field_datetime(uintptr_t ctx, unsigned field_idx, unsigned nr, int64_t* datetime);

// Batches, a column at a time: the same values at a fraction of the cost

/// A string of at most this many bytes can be copied without a look at its length.
inline constexpr size_t SHORT_STRING_SIZE = 12;

/// `count` rows of one field of a batch, from row `first`.
struct BatchColumn {
  uintptr_t ctx;
  unsigned field_idx;
  unsigned first;
  unsigned count;
};

/// Each writes `count` values, zero or empty for NULL. It declines, with false and nothing written, if the
/// rows or the field are not in the batch or the values need converting from another kind.
bool pread_column_int(const BatchColumn& column, int64_t* values);
bool pread_column_real(const BatchColumn& column, double* values);
/// The bytes are valid until the callback returns, and `SHORT_STRING_SIZE` can be read from the start of
/// each.
bool pread_column_str(const BatchColumn& column, std::string_view* values);
/// Each value times 10^`scale`. Declines a field of more than 18 digits.
bool pread_column_decimal(const BatchColumn& column, int64_t* values, unsigned* scale);
bool pread_column_date(const BatchColumn& column, int32_t* values);
bool pread_column_time(const BatchColumn& column, int64_t* values);
bool pread_column_datetime(const BatchColumn& column, int64_t* values);
/// Which of the values are NULL. Also declines a field that never is.
bool pread_column_null(const BatchColumn& column, bool* nulls);

}  // namespace cshim
