#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "storage/quillet_sn/cshim/common.h"

namespace cshim {

/// Reads a whole table in parallel, as often as asked and always under the same read view. The table's
/// session must be current on the calling thread.
class SeqScanCursor {
 public:
  /// Null, with an error in the session, if there is no such donor.
  static std::unique_ptr<SeqScanCursor> open(host::TABLE* table, uint32_t snapshot_donor);

  explicit SeqScanCursor(host::TABLE* table) : table_(table), pkey_(CommonApi::find_key(table, "primary")) {}

  Names get_col_names() const { return CommonApi::get_table_field_names(table_); }
  void set_readset(std::span<const uint32_t> fields) { CommonApi::set_readset(table_, fields); }

  /// True if every row was delivered.
  bool advance_parallel(size_t nthreads, Parallel_load_func load_cb, void* argument);

 private:
  host::TABLE* table_;
  const host::KEY* pkey_;  ///< Null if the rows are clustered by a hidden id.
};

}  // namespace cshim
