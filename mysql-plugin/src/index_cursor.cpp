/*
 * Presents an InnoDB index, read through the shim, as the engine's IndexCursor. The handle is
 * opened with retries and then wrapped in the cursor object. Keys given by the engine gather in
 * two bounds, one for each end of the range, and reach the host only when a read starts. Later
 * reads go on from there until a change of keys or columns clears the position. A block read
 * converts rows on the calling thread, while a stream read hands the cursor to the parallel
 * loader.
 */
#include "mysql-plugin/src/index_cursor.h"

#include <array>
#include <climits>
#include <variant>

#include "engine/src/log.h"
#include "engine/src/typ/decimal/decimal.h"
#include "mysql-plugin/src/fill_column.h"
#include "mysql-plugin/src/parallel_load.h"
#include "mysql-plugin/src/utils.h"

namespace quillet_sn {

using namespace cshim;
using namespace engine;
using plan::indexscan::IndexCursor;
using plan::indexscan::KeyShape;
using plan::indexscan::KeyValues;
using plan::indexscan::MAX_KEY_PARTS;

namespace {

constexpr std::string_view INDEX_LOG = "quillet_sn::index_cursor";

/// A key value as the shim takes it: whatever is not a binary number goes as text.
struct FieldArg : std::variant<int64_t, double, std::string> {
  using variant::variant;

  static FieldArg from(const Value& value);
};

/// The text of what a zero date is read as names a day before the year 0, and would find no row.
bool is_zero_date(const Value& value) {
  using enum ColumnType;
  // ZERO_DATE counts days and timestamps count microseconds. Only exact midnight matches; a later
  // time on that day is converted as usual.
  constexpr int64_t MIDNIGHT = ZERO_DATE * typ::MICROS_PER_DAY;
  switch (value.type()) {
    case DATE: return value.to_native<DATE>() == ZERO_DATE;
    case TIMESTAMP: return value.to_native<TIMESTAMP>() == MIDNIGHT;
    case TIMESTAMPTZ: return value.to_native<TIMESTAMPTZ>() == MIDNIGHT;
    default: return false;
  }
}

FieldArg FieldArg::from(const Value& value) {
  using enum ColumnType;
  if (is_zero_date(value)) return std::string("0000-00-00");
  switch (value.type()) {
    case BOOL: return int64_t{value.to_native<BOOL>()};
    case INT2: return int64_t{value.to_native<INT2>()};
    case INT4: return int64_t{value.to_native<INT4>()};
    case INT8: return value.to_native<INT8>();
    case FLOAT4: return double{value.to_native<FLOAT4>()};
    case FLOAT8: return value.to_native<FLOAT8>();
    case DECIMAL: {
      // Decimals go as text, which keeps digits that a double would lose. NaN has no such number
      // to send, so it panics.
      const Decimal number = Decimal::from_value(value);
      if (number.is_nan()) panic("assertion failed: sign != NUMERIC_NAN");
      return number.to_char_vec();
    }
    case BINARY: return std::string(value.unwrap_binary());
    case DATE: return typ::Date{value.to_native<DATE>()}.to_str();
    case TIME: return typ::Time{value.to_native<TIME>()}.to_str();
    case TIMESTAMP: return typ::Timestamp{value.to_native<TIMESTAMP>()}.to_str();
    // Without the zone, the text has the same form as that of a TIMESTAMP.
    case TIMESTAMPTZ: return typ::TimestampTz{value.to_native<TIMESTAMPTZ>()}.to_str(/*omit_zone=*/true);
    case INTERVAL: break;
  }
  panic("internal error: entered unreachable code");
}

/// One end of the range, with the record that describes it to the shim.
class Bound {
 public:
  // Only the count is reset. Older entries stay in the arrays unread until they are overwritten,
  // and closed_ keeps its value until the next append.
  void clear() { size_ = 0; }

  // Calls add up to one composite key, and the last `closed` holds for the whole bound: appending
  // 5 as closed and then 10 as open gives the open bound (5, 10).
  void append(KeyValues keys, bool closed) {
    closed_ = closed;
    for (const std::optional<Value>& key : keys) {
      if (size_ == MAX_KEY_PARTS) {
        panic("index out of bounds: the len is {} but the index is {}", MAX_KEY_PARTS, size_);
      }
      if (key) {
        // The value is stored before it is described, because describe keeps a pointer into keys_
        // rather than to a temporary.
        keys_[size_] = FieldArg::from(*key);
        std::visit([this](const auto& value) { describe(value); }, keys_[size_]);
      } else {
        // NULL is a null pointer with length -1, which keeps it apart from an empty string, whose
        // length is 0.
        describe(ARG_STRING, nullptr, -1);
      }
    }
  }

  bool closed() const { return closed_; }

  /// Null when unbounded.
  const field_arg* arg() {
    // The record is rebuilt for each call because num_arg changes as keys are appended. It points
    // into this object, so a copied Bound must not reuse the original's record.
    arg_ = {.num_arg = size_, .len = len_.data(), .value = value_.data(), .type = type_.data()};
    return size_ > 0 ? &arg_ : nullptr;
  }

 private:
  // The parameter has to be a reference: its address is kept, and that of a by-value copy would
  // dangle after the call.
  void describe(const int64_t& number) { describe(ARG_INT, &number, sizeof number); }
  void describe(const double& number) { describe(ARG_REAL, &number, sizeof number); }
  void describe(const std::string& bytes) {
    describe(ARG_STRING, bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), INT_MAX)));
  }
  void describe(char type, const void* value, int len) {
    type_[size_] = type;
    value_[size_] = value;
    // The count moves on last, since the type, value and length of a part share one slot with its
    // entry in keys_.
    len_[size_++] = len;
  }

  unsigned size_ = 0;
  bool closed_ = true;
  std::array<FieldArg, MAX_KEY_PARTS> keys_;
  std::array<int, MAX_KEY_PARTS> len_{};
  std::array<const void*, MAX_KEY_PARTS> value_{};
  std::array<char, MAX_KEY_PARTS> type_{};
  field_arg arg_{};
};

class InnodbIndexCursor final : public IndexCursor {
 public:
  // handle_ is declared before output_names_ and so is initialised first, which the lookup of the
  // names relies on.
  explicit InnodbIndexCursor(CursorHandle handle)
      : handle_(std::move(handle)),
        output_names_(names_of(handle_.get(), cursor_output_col_num, cursor_output_col_names)) {}
  ~InnodbIndexCursor() override { LOG_INFO(INDEX_LOG, "drop index cursor"); }

  uint64_t idx_user_col_num() const override { return cursor_idx_user_col_num(handle_.get()); }

  KeyShape idx_key_shape() const override {
    return {cursor_idx_prefix_cols(handle_.get()), cursor_idx_descending_cols(handle_.get())};
  }

  std::vector<std::string> idx_col_namess() const override {
    return names_of(handle_.get(), cursor_idx_col_num, cursor_idx_col_names);
  }

  // Without this, the keys of the next lookup would be appended to those of the last one.
  void reset_position() override {
    positioned_ = false;
    start_.clear();
    end_.clear();
  }

  void move_to(KeyValues keys, bool closed) override {
    positioned_ = false;
    start_.append(keys, closed);
  }

  void set_end_quals(KeyValues keys, bool closed) override {
    positioned_ = false;
    end_.append(keys, closed);
  }

  Result<void> set_output_cols(const plan::ReadFields& cols) override {
    // The host settles which fields it reads when it positions.
    positioned_ = false;
    output_.clear();
    for (const auto& [name, type] : cols) {
      TRY(find_output_column(output_names_, name));
      const uint32_t fieldnr = cursor_col_fieldnr(handle_.get(), TRY(to_cstring(name)));
      // The shim counts fields from 1 and uses 0 for not found, while reads take indexes from 0:
      // field number 3 is stored as 2.
      if (fieldnr == 0) return fail("cannot get the fieldnr of column \"{}\"", name);
      output_.push_back({fieldnr - 1, type});
    }
    cursor_set_readset(handle_.get(), output_.size(), read_set_of(output_).data());
    return {};
  }

  Result<uint64_t> read_block(std::span<MutableColumn> columns, uint64_t max_rows) override {
    if (columns.size() < output_.size()) {
      panic("index out of bounds: the len is {} but the index is {}", columns.size(), columns.size());
    }
    appenders_.clear();
    // The appender follows the type of the builder passed in, and is looked up once per block
    // rather than for each row.
    for (size_t i = 0; i < output_.size(); ++i) appenders_.push_back(field_appender(columns[i].atttype()));
    set_scan_range();

    const uintptr_t cursor = handle_.get();
    uint64_t rows = 0;
    // The row limit is tested first, because advancing with a full block would step onto a row
    // that nobody reads. A true result from cursor_advance ends the loop, and the error check
    // below tells a failure from the end of the range.
    for (; rows < max_rows && !cursor_advance(cursor); ++rows) {
      for (size_t i = 0; i < output_.size(); ++i)
        appenders_[i](columns[i], scope_, cursor, output_[i].field_idx);
    }
    if (const int error = cursor_range_error(cursor)) return fail("got error while scan index :{}", error);
    return rows;
  }

  Async<void> read_stream(uint64_t parallelism, plan::ScanSender sender) override {
    // This runs as soon as read_stream is called, not when the returned Async is awaited.
    set_scan_range();
    return load_in_parallel(handle_, cursor_advance_parallel, output_, parallelism, std::move(sender));
  }

 private:
  /// The shim remembers whether a first row is waiting, or an error.
  void set_scan_range() {
    // A position that still holds is kept, so reads continue where the last one stopped: a range
    // of 10 rows read with max_rows 4 gives 4, 4 and 2.
    if (positioned_) return;
    cursor_set_read_range(handle_.get(), start_.arg(), end_.arg(), start_.closed(), end_.closed(),
                          /*reverse=*/false);
    positioned_ = true;
  }

  CursorHandle handle_;
  std::vector<std::string> output_names_;
  OutputColumns output_;
  Bound start_;
  Bound end_;
  bool positioned_ = false;

  // Kept between reads, as a join may look up a few rows at a time.
  std::vector<AppendField> appenders_;
  Scope scope_;
};

}  // namespace

Async<Result<std::unique_ptr<IndexCursor>>> open_innodb_index_cursor(std::shared_ptr<Session> session,
                                                                     std::string schema, std::string table,
                                                                     std::string index, bool index_only,
                                                                     uint32_t snapshot_donor) {
  LOG_INFO(INDEX_LOG, "open index cursor: {}.{} {}", schema, table, index);
  // The pointers refer to by-value parameters, which live in the coroutine's frame and so outlast
  // the wait below.
  const char* db_name = CO_TRY(to_cstring(schema));
  const char* table_name = CO_TRY(to_cstring(table));
  const char* index_name = CO_TRY(to_cstring(index));
  const OpenAttempt opened =
      co_await open_with_retries(*session, [=](int timeout, unsigned* error, char* message) {
        return open_index_cursor(db_name, table_name, index_name, index_only, snapshot_donor, timeout, error,
                                 message);
      });
  // Handle 0 means that no cursor was opened; the error number and text then come from the
  // attempt.
  if (opened.handle == 0) {
    co_return fail("failed to open cursor of index {}.{}, errno: {}, message:{}", table, index, opened.error,
                   opened.text());
  }
  co_return std::make_unique<InnodbIndexCursor>(CursorHandle(opened.handle, close_index_cursor));
}

}  // namespace quillet_sn
