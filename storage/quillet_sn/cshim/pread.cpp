// The readers that the callback of a parallel read has for its batch.

#include <functional>
#include <span>

#include "storage/quillet_sn/cshim/conversions.h"
#include "storage/quillet_sn/cshim/cshim.h"
#include "storage/quillet_sn/cshim/row_batch.h"

namespace cshim {

using namespace host;

namespace {

// `ctx` is the address of a `ThreadCtx`, which `send_batch` turns into an integer for the
// callback. The cast back is not checked, so any other value is undefined behaviour.
ThreadCtx& batch(uintptr_t ctx) { return *reinterpret_cast<ThreadCtx*>(ctx); }

// A range of rows or a field that the batch does not have gives an image whose `type` is null. The
// column readers test for that and answer false, so a bad index reaches no memory.
ColumnImage image_of(const BatchColumn& column) {
  return batch(column.ctx).column(column.field_idx, column.first, column.count);
}

/// Writes `read(address)` for each value, and returns true. The slot of a NULL is never read.
template <class T, class Read>
bool read_each(const ColumnImage column, T* __restrict values, Read read, T null_value = {}) {
  const uchar* value = column.value;
  // A mask of zero means that the column is not nullable, so this loop can leave out the test for
  // each row.
  if (column.null_mask == 0) {
#pragma clang loop unroll_count(4)
    for (size_t i = 0; i < column.count; ++i, value += column.stride) values[i] = read(value);
  } else {
    // The null test comes before `read`, because the slot of a NULL need not hold a valid value.
    // Its place in `values` still gets `null_value`, so the rows and the output stay aligned.
    for (size_t i = 0; i < column.count; ++i, value += column.stride) {
      values[i] = column.is_null(i) ? null_value : read(value);
    }
  }
  return true;
}

/// Converts every value, and returns true, if the column is of `type`, which is held as a `Stored`.
template <class Stored, class T, class Convert = std::identity>
bool read_if(const ColumnImage& column, enum_field_types type, T* values, Convert convert = {}) {
  // The type is tested first, so on a mismatch `values` is untouched and the caller can try the
  // next type with `||`. At most one link of such a chain can match.
  return column.type != nullptr && column.type->mtype == type &&
         read_each(column, values,
                   [convert](const uchar* value) -> T { return convert(read_as<Stored>(value)); });
}

/// For a column of any type that has a date: `convert` takes its packed date-times.
template <class T, class Convert>
bool read_dated(const ColumnImage& column, T* values, Convert convert) {
  // A DATE is held in 32 bits and the other two types in 64. Packing the date first lets one
  // `convert` serve all three.
  const auto convert_date = [convert](int32_t date) { return convert(date_to_packed(date)); };
  return read_if<int32_t>(column, MYSQL_TYPE_DATE, values, convert_date) ||
         read_if<int64_t>(column, MYSQL_TYPE_DATETIME, values, convert) ||
         read_if<int64_t>(column, MYSQL_TYPE_TIMESTAMP, values, convert);
}

}  // namespace

uint64_t pread_n_tuples(uintptr_t ctx) { return batch(ctx).n_rows(); }

// Here true is the answer for a row or field that the batch lacks, where `field` returns null.
// That is the reverse of `pread_column_int`, whose true means that the values were written.
bool pread_field_int(uintptr_t ctx, unsigned field_idx, unsigned nr, long long* val) {
  return read_field_int(batch(ctx).field(field_idx, nr), val);
}

bool pread_field_real(uintptr_t ctx, unsigned field_idx, unsigned nr, double* val) {
  return read_field_real(batch(ctx).field(field_idx, nr), val);
}

// The buffer belongs to the batch and is shared with `pread_field_decimal`, so take what is needed
// from one result before asking for the next on the same `ctx`.
bool pread_field_str(uintptr_t ctx, unsigned field_idx, unsigned nr, char** str, size_t* size) {
  return read_field_str(batch(ctx).field(field_idx, nr), batch(ctx).field_buffer(), str, size);
}

bool pread_field_decimal(uintptr_t ctx, unsigned field_idx, unsigned nr, bool* neg, int32_t* intg,
                         int32_t* frac, int32_t** data) {
  return read_field_decimal(batch(ctx).field(field_idx, nr), batch(ctx).field_buffer(), neg, intg, frac,
                            data);
}

bool pread_field_date(uintptr_t ctx, unsigned field_idx, unsigned nr, int32_t* date) {
  return read_field_date(batch(ctx).field(field_idx, nr), date);
}

bool pread_field_time(uintptr_t ctx, unsigned field_idx, unsigned nr, int64_t* time) {
  return read_field_time(batch(ctx).field(field_idx, nr), time);
}

bool pread_field_datetime(uintptr_t ctx, unsigned field_idx, unsigned nr, int64_t* datetime) {
  return read_field_datetime(batch(ctx).field(field_idx, nr), datetime);
}

bool pread_column_int(const BatchColumn& column, int64_t* values) {
  const ColumnImage image = image_of(column);
  // Each width is read as a signed number and widened, so a TINY of -128 arrives as -128. A NULL
  // arrives as 0, which `pread_column_null` tells from a real zero. Other types give false.
  return read_if<int8_t>(image, MYSQL_TYPE_TINY, values) ||
         read_if<int16_t>(image, MYSQL_TYPE_SHORT, values) ||
         read_if<int32_t>(image, MYSQL_TYPE_LONG, values) ||
         read_if<int64_t>(image, MYSQL_TYPE_LONGLONG, values);
}

bool pread_column_real(const BatchColumn& column, double* values) {
  const ColumnImage image = image_of(column);
  return read_if<float>(image, MYSQL_TYPE_FLOAT, values) || read_if<double>(image, MYSQL_TYPE_DOUBLE, values);
}

bool pread_column_str(const BatchColumn& column, std::string_view* values) {
  const ColumnImage image = image_of(column);
  if (image.type == nullptr || !image.type->is_string()) return false;
  static_assert(SHORT_STRING_SIZE <= IMAGE_STRING_INLINE);
  // A NULL becomes a view of length zero, as the first byte ends the string, but its data pointer
  // is not null and has `SHORT_STRING_SIZE` readable bytes behind it. The assertion above keeps
  // that size within the inline part of a slot.
  static constexpr char NO_BYTES[SHORT_STRING_SIZE] = {};
  const auto read = [](const uchar* slot) { return image_string(slot); };
  return read_each(image, values, read, std::string_view(NO_BYTES));
}

bool pread_column_decimal(const BatchColumn& column, int64_t* values, unsigned* scale) {
  const ColumnImage image = image_of(column);
  // `scale` is written only once the column is known to be a short decimal. The values are the
  // stored integers as they stand, so they mean nothing without it.
  if (image.type == nullptr || !image.type->is_short_decimal()) return false;
  *scale = image.type->scale;
  return read_if<int64_t>(image, MYSQL_TYPE_NEWDECIMAL, values);
}

bool pread_column_date(const BatchColumn& column, int32_t* values) {
  const ColumnImage image = image_of(column);
  // The two passes are for a DATE column without NULLs. With NULLs, the second pass would also
  // convert the zero put in a NULL's place, so those columns go through `read_dated`, which
  // converts row by row and leaves that zero alone. DATETIME and TIMESTAMP fail `read_if` and go
  // the same way.
  if (image.null_mask != 0 || !read_if<int32_t>(image, MYSQL_TYPE_DATE, values))
    return read_dated(image, values, [](int64_t packed) { return date_of_packed(packed); });
  // Once they lie side by side, the dates are converted with vectors.
  for (int32_t& date : std::span(values, image.count)) date = date_of_packed(date_to_packed(date));
  return true;
}

bool pread_column_time(const BatchColumn& column, int64_t* values) {
  return read_if<int64_t>(image_of(column), MYSQL_TYPE_TIME, values,
                          [](int64_t packed) { return time_of_packed(packed); });
}

bool pread_column_datetime(const BatchColumn& column, int64_t* values) {
  return read_dated(image_of(column), values, [](int64_t packed) { return datetime_of_packed(packed); });
}

bool pread_column_null(const BatchColumn& column, bool* nulls) {
  const ColumnImage image = image_of(column);
  // False means that `nulls` was not written, either because the column cannot be NULL or because
  // the batch has no such column. A caller has to treat it as "no NULLs" only after a reader of
  // the values has succeeded.
  if (image.null_mask == 0) return false;
  for (size_t i = 0; i < image.count; ++i) nulls[i] = image.is_null(i);
  return true;
}

}  // namespace cshim
