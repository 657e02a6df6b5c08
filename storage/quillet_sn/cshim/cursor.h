#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "host/include/handler.h"
#include "storage/quillet_sn/cshim/common.h"
#include "storage/quillet_sn/cshim/conversions.h"

namespace cshim {

/// Reads key ranges of one index: row by row through the host's handler, or all at once in parallel. The
/// table's session must be current on the calling thread.
///
/// Bounds are in the index's order. They are exact even where a column cannot hold the value given, except
/// that an index on a column's prefix delivers every row that shares a bound's prefix.
class IndexCursor {
 public:
  /// Null if there is no such index, or else with an error in the session.
  static std::unique_ptr<IndexCursor> open(host::TABLE* table, const char* idx_name, bool index_only,
                                           uint32_t snapshot_donor);

  IndexCursor(host::TABLE* table, const host::KEY* key, bool index_only);
  IndexCursor(const IndexCursor&) = delete;
  IndexCursor& operator=(const IndexCursor&) = delete;
  ~IndexCursor();

  Names cursor_output_col_names_names() const;
  Names get_key_col_names() const { return CommonApi::get_index_field_names(key_); }
  int get_key_user_cols() const { return static_cast<int>(key_->user_defined_key_parts); }
  /// A bit for each key part that has the flag.
  uint32_t get_key_cols_with(uint32_t key_part_flag) const;
  uint32_t get_col_fieldnr(const char* name) const;
  void set_readset(std::span<const uint32_t> fields) { CommonApi::set_readset(table_, fields); }

  /// Both give false when a row is current, and true at the end of the range or on an error.
  bool set_read_range(const field_arg* begin, const field_arg* end, bool closed_begin, bool closed_end,
                      bool reverse);
  bool advance();
  /// What ended the current range early, or 0.
  int range_error() const { return error_; }

  /// A field of the current row, for the readers of `conversions.h`. Null if there is no such field.
  const host::Field* field(unsigned field_idx) const {
    return field_idx < table_->s->fields ? table_->field[field_idx].get() : nullptr;
  }
  field_read_buffer& buffer() { return buffer_; }

  /// True if every row of the current range was delivered. It leaves the position alone.
  bool advance_parallel(size_t n_threads, Parallel_load_func load_cb, void* argument);

 private:
  /// The leading key parts that an image holds of a wanted key.
  struct KeyImage {
    uint32_t parts = 0;
    uint32_t length = 0;
    /// Negative if the rows equal to the image come before the wanted key, positive if after it.
    int order = 0;
    /// Rows equal to the image may lie on either side of the wanted key.
    bool ends_in_prefix = false;
  };

  /// Nothing if the key has too many parts, or one is no value of its column's type. Its first `n_fixed`
  /// parts are the same in both bounds.
  std::optional<KeyImage> create_key(const field_arg& arg, uint32_t n_fixed, host::uchar* keybuf);
  /// These three return a handler result.
  int set_bounds(const field_arg* begin, const field_arg* end, bool closed_begin, bool closed_end);
  int read_first();
  int unless_before_start(int result) const;
  bool report(int result);

  host::TABLE* table_;
  const host::KEY* key_;
  bool index_only_;

  std::vector<host::uchar> key_images_[2];
  host::key_range rangebuf_[2];
  const host::key_range* from_ = nullptr;  ///< Null when unbounded, like `end_`.
  const host::key_range* end_ = nullptr;
  bool empty_range_ = false;  ///< No row can lie within the bounds given, whatever `from_` and `end_` say.
  bool equal_range_ = false;
  bool reverse_ = false;
  bool positioned_ = false;  ///< A row is current.
  int error_ = 0;
  field_read_buffer buffer_;
};

}  // namespace cshim
