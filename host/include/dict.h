#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/include/sync.h"
#include "host/include/tuple.h"

namespace host {

class PageSpace;
class RowStore;
struct dict_table_t;

using page_no_t = uint32_t;

/// "No such position".
constexpr uint32_t ULINT_UNDEFINED = ~0U;

constexpr uint32_t srv_page_size = 16384;
struct page_size_t {
  uint32_t bytes = srv_page_size;
};

struct dict_col_t {
  std::string name;
  dtype_t type{};
  bool nullable = false;
  uint32_t field_index = ULINT_UNDEFINED;  ///< Among the server's fields; undefined for a system column.
  uint32_t ind = ULINT_UNDEFINED;          ///< Among the stored columns, or among the virtual ones.
  /// A virtual column is this column's value cast to its own type. Only secondary indexes store it.
  const dict_col_t* base = nullptr;
  /// Added after the table was filled: records written before lack it and read `instant_default`.
  bool is_instant = false;
  std::optional<std::string> instant_default{};

  bool is_virtual() const { return base != nullptr; }
};

/// A field of an index, and where every record of that index keeps it.
struct dict_field_t {
  const dict_col_t* col = nullptr;
  dtype_t type{};           ///< The column's, but for a bounding rectangle or a member of a list.
  uint32_t prefix_len = 0;  ///< In characters; 0 for the whole column.
  bool is_ascending = true;

  uint16_t offset = 0;
  uint16_t fixed_len = 0;  ///< 0 for a string.
  uint16_t null_offset = 0;
  uint8_t null_mask = 0;  ///< 0 when it cannot be NULL.

  const char* name() const { return col->name.c_str(); }
  bool is_multi_value() const { return (type.prtype & DATA_MULTI_VALUE) != 0; }
};

/// A B+tree and the layout of its records. Only `lock` and `corrupted` ever change.
///
///     clustered   the primary key (or DB_ROW_ID), DB_TRX_ID, DB_ROLL_PTR, the other stored columns
///     secondary   its own fields, then those of the clustered key that it lacks
struct dict_index_t {
  dict_index_t();
  ~dict_index_t();

  bool is_clustered() const { return clustered; }
  uint32_t n_fields() const { return fields.size(); }
  const dict_field_t* get_field(uint32_t n) const { return &fields[n]; }
  /// The field that holds the whole of a column, or `ULINT_UNDEFINED`.
  uint32_t get_col_pos(const dict_col_t* col) const;

  std::string name;
  dict_table_t* table = nullptr;
  std::vector<dict_field_t> fields;
  bool clustered = false;
  bool unique = false;
  bool spatial = false;  ///< Its first field is the bounding rectangle of a column.
  uint32_t n_user_defined_cols = 0;
  uint32_t n_uniq = 0;  ///< The fields that identify a record in the tree: a clustered key, or all.
  page_no_t page = 0;   ///< The root, for ever.

  uint16_t rec_size = 0;      ///< The fixed part of a leaf record.
  uint16_t old_rec_size = 0;  ///< The same without the instantly added columns.
  uint16_t key_size = 0;      ///< The header and `n_uniq` fields. DB_TRX_ID or a child's number follows.
  uint32_t fan_out = 0;       ///< The most records on a page.
  /// For each field of the clustered index, the field here that holds the same, or `ULINT_UNDEFINED`.
  std::vector<uint32_t> pos_of_clust_field;

  /// The tree latch. While it is held shared no page splits, though leaves still change under their own
  /// latches.
  mutable rw_lock_t lock;
  /// The handler refuses to read the index.
  std::atomic<bool> corrupted = false;
  std::unique_ptr<PageSpace> space;
};

struct dict_table_t {
  dict_table_t();
  ~dict_table_t();

  dict_index_t* first_index() const { return indexes.front().get(); }
  const dict_col_t* col_of_field(uint32_t field_index) const { return &cols[field_index]; }
  /// Private to one session and never changed while read, so it may be searched without latches.
  bool is_intrinsic() const { return intrinsic; }

  std::string name;              ///< "db/table"
  std::vector<dict_col_t> cols;  ///< In the order of the server's fields, virtual ones included.
  std::vector<std::unique_ptr<dict_index_t>> indexes;  ///< The clustered one comes first.
  bool intrinsic = false;
  std::unique_ptr<RowStore> store;
};

struct create_table_info_t {
  /// Turns a `TABLE_SHARE::path` into a `dict_table_t::name`, in a buffer of 512 bytes.
  static void normalize_table_name(char* norm_name, const char* path);
};

/// The table, which lasts until the matching `dd_table_close`; or null.
dict_table_t* dd_table_open_on_name(const char* name);
void dd_table_close(dict_table_t* table);

/// Compares names without regard to case.
int innobase_strcasecmp(const char* a, const char* b);

inline page_size_t dict_table_page_size(const dict_table_t*) { return {}; }
/// There is one record format.
inline bool dict_table_is_comp(const dict_table_t*) { return true; }

bool dict_index_contains_col_or_prefix(const dict_index_t* index, const dict_col_t* col);
bool dict_table_col_in_clustered_key(const dict_table_t* table, const dict_col_t* col);

/// Gives the tuple's first fields the types of the index's.
void dict_index_copy_types(dtuple_t* tuple, const dict_index_t* index, uint32_t n_fields);

}  // namespace host
