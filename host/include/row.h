#pragma once

#include <cstdint>
#include <vector>

#include "host/include/record.h"

/// From records to rows: search tuples, old versions and row images.
namespace host {

class ReadView;
struct TABLE;
struct trx_t;

/// Where one column goes in a row image. Storing obeys only the members marked "*", so a template may pack
/// its columns more tightly than the table's own row image does.
struct mysql_row_templ_t {
  uint32_t col_no = 0;
  uint32_t rec_field_no = 0;
  uint32_t clust_rec_field_no = 0;      ///< *
  uint32_t mysql_col_offset = 0;        ///< *
  uint32_t mysql_col_len = 0;           ///< `Field::pack_length`
  uint32_t mysql_null_byte_offset = 0;  ///< *
  uint32_t mysql_null_bit_mask = 0;     ///< * 0 when the column is not nullable.
  dtype_t type{};
  bool is_virtual = false;  ///< * Such an entry is passed over.
  bool is_multi_val = false;
};

/// The row descriptor of one read. Once filled, any number of threads may store rows by it.
struct row_prebuilt_t {
  dict_table_t* table = nullptr;
  const dict_index_t* index = nullptr;
  TABLE* m_mysql_table = nullptr;
  trx_t* trx = nullptr;
  bool read_just_key = false;
  bool need_to_access_clustered = false;
  bool templ_contains_blob = false;
  std::vector<mysql_row_templ_t> mysql_template;
  uint32_t mysql_row_len = 0;  ///< The distance between row images.
  uint32_t mysql_prefix_len = 0;

  /// Each has room for the fields of any index of the table.
  dtuple_t* search_tuple = nullptr;
  dtuple_t* m_stop_tuple = nullptr;
  /// Each is `srch_key_val_len` bytes, enough for any key image.
  uchar* srch_key_val1 = nullptr;
  uchar* srch_key_val2 = nullptr;
  uint32_t srch_key_val_len = 0;
  mem_heap_t heap;
};

/// The caller keeps the table open meanwhile; freeing the descriptor does not close it.
row_prebuilt_t* row_create_prebuilt(dict_table_t* table, uint32_t mysql_row_len);
void row_prebuilt_free(row_prebuilt_t* prebuilt);

/// Makes `tuple` the parts of a key image, typed, all compared. Their bytes are copied into `buf`.
void row_sel_convert_mysql_key_to_innobase(dtuple_t* tuple, uchar* buf, uint32_t buf_len,
                                           const dict_index_t* index, const uchar* key, uint32_t key_len);

/// Stores `n_recs` neighbouring records of one page (or any single record) of `rec_index` as consecutive row
/// images, a column at a time: far cheaper per row than one call a record. Long strings are copied into
/// `blob_heap`, so the images need no latch. False when `rec_index` lacks the whole of a column of the
/// template.
bool row_sel_store_mysql_recs_with_template(uchar* mysql_recs, const row_prebuilt_t* prebuilt,
                                            const rec_t* first, uint32_t n_recs,
                                            const dict_index_t* rec_index, mem_heap_t* blob_heap);

inline bool row_sel_store_mysql_rec_with_template(uchar* mysql_rec, const row_prebuilt_t* prebuilt,
                                                  const rec_t* rec, const dict_index_t* rec_index,
                                                  mem_heap_t* blob_heap) {
  return row_sel_store_mysql_recs_with_template(mysql_rec, prebuilt, rec, 1, rec_index, blob_heap);
}

/// Points `ref`, of the clustered index's `n_uniq` fields, at the clustered key within a record of `index`.
void row_build_row_ref_in_tuple(dtuple_t* ref, const rec_t* rec, const dict_index_t* index);

/// A tuple of all the fields of a leaf record. It points into the record.
dtuple_t* row_rec_to_index_entry_low(const rec_t* rec, const dict_index_t* index, mem_heap_t* heap);

/// Sets `*old_vers` to the newest earlier version of a clustered record that the view sees, or to null if the
/// row did not exist for it. That version may carry a delete mark. It needs no latch and lasts as long as the
/// table.
dberr_t row_vers_build_for_consistent_read(const rec_t* rec, const dict_index_t* index, const ReadView* view,
                                           const rec_t** old_vers);

/// The row of a clustered record, by server field index, its virtual columns NULL. It points into the record.
dtuple_t* row_build(const dict_index_t* index, const rec_t* rec, mem_heap_t* heap);

/// A virtual column's value for a row from `row_build`; null when the base value does not fit its type.
const dfield_t* innobase_get_computed_value(const dtuple_t* row, const dict_col_t* col, mem_heap_t* heap);

/// A geometry is a blob of points, each two doubles. A spatial index holds the bytes of its `rtr_mbr_t`.
struct rtr_mbr_t {
  double xmin, xmax, ymin, ymax;
};
rtr_mbr_t get_mbr_from_store(const uchar* geometry, uint32_t len);
bool mbr_equal_cmp(const rtr_mbr_t* a, const rtr_mbr_t* b);

/// A multi-valued index has a record for each member of a comma-separated string.
bool multi_value_contains(const dtype_t* type, const uchar* list, uint32_t list_len, const uchar* member,
                          uint32_t member_len);

}  // namespace host
