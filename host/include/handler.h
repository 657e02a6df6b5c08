#pragma once

#include <cstdint>
#include <memory>

#include "host/include/base.h"

namespace host {

struct TABLE;
struct dict_table_t;

constexpr int HA_ERR_KEY_NOT_FOUND = 120;
constexpr int HA_ERR_WRONG_INDEX = 124;
constexpr int HA_ERR_WRONG_COMMAND = 131;
constexpr int HA_ERR_END_OF_FILE = 137;
constexpr int HA_ERR_INDEX_CORRUPT = 180;
constexpr int HA_ERR_QUERY_INTERRUPTED = 196;
constexpr int HA_ERR_COMPUTE_FAILED = 198;

/// Where a read starts. All orders are the index's: on a descending part, "next" leads to smaller values, and
/// NULL is below every value. A key of fewer parts than the index is compared on those alone.
enum ha_rkey_function {
  HA_READ_KEY_EXACT = 0,            ///< The first equal row; reads on forwards.
  HA_READ_KEY_OR_NEXT = 1,          ///< The first row not before the key; forwards.
  HA_READ_KEY_OR_PREV = 2,          ///< The last row not after the key; backwards.
  HA_READ_AFTER_KEY = 3,            ///< The first row after the key; forwards.
  HA_READ_BEFORE_KEY = 4,           ///< The last row before the key; backwards.
  HA_READ_PREFIX_LAST_OR_PREV = 7,  ///< As `HA_READ_KEY_OR_PREV`.
};

/// Bit i stands for key part i; the bits set must be the lowest.
using key_part_map = uint64_t;

struct key_range {
  const uchar* key = nullptr;
  uint32_t length = 0;
  key_part_map keypart_map = 0;
  ha_rkey_function flag = HA_READ_KEY_EXACT;
};

/// Reads an open table through one of its keys, a row at a time, under the read view of its session's
/// transaction (which it starts if need be). It holds no latch between calls.
///
/// A read returns 0 with the row in `buf` (`record[0]` for the range reads), or one of the errors above. The
/// row has the key's columns and those that were in the read set at positioning, and its strings last until
/// the next call. Moving against the direction of the positioning is `HA_ERR_WRONG_COMMAND`.
class handler {
 public:
  enum { NONE, INDEX } inited = NONE;

  handler(TABLE* table, dict_table_t* stored);
  ~handler();

  /// `index` is a position in `key_info`. Rows always come sorted.
  int ha_index_init(uint32_t index, bool sorted);
  int ha_index_end();
  int ha_index_or_rnd_end() { return ha_index_end(); }

  int ha_index_read_map(uchar* buf, const uchar* key, key_part_map keypart_map, ha_rkey_function find_flag);
  /// Follows a read with `HA_READ_KEY_EXACT` of the same key.
  int ha_index_next_same(uchar* buf, const uchar* key, uint32_t key_length);
  int ha_index_last(uchar* buf);
  int ha_index_prev(uchar* buf);

  /// A null end is unbounded. Rows equal to `end_key` are included unless its flag is `HA_READ_BEFORE_KEY`.
  int ha_read_range_first(const key_range* start_key, const key_range* end_key, bool eq_range, bool sorted);
  int ha_read_range_next();

  /// No column counts by itself here, so nothing is ever reserved.
  void ha_release_auto_increment() {}

 private:
  friend void set_record_buffer(TABLE* table, double expected_rows);
  class Scan;

  TABLE* table_;
  dict_table_t* stored_;
  uint32_t prefetch_rows_ = 1;
  std::unique_ptr<Scan> scan_;
};

/// Lets the table's handler fetch so many rows ahead in one visit to the index.
void set_record_buffer(TABLE* table, double expected_rows);

}  // namespace host
