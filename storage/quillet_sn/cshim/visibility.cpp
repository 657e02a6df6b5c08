#include "storage/quillet_sn/cshim/visibility.h"

#include <stdexcept>

#include "host/include/btree.h"
#include "host/include/row.h"

namespace cshim {

using namespace host;

namespace {

/// The most bytes of a column that an index can hold.
constexpr uint32_t MAX_INDEXED_PREFIX = 3072;

/// What a clustered record has for the column of an index field; of a value stored off the page, at least as
/// much as the field is made from.
dfield_t stored_value(const rec_t* rec, const dict_index_t* clust_index, const dict_field_t& field,
                      mem_heap_t* heap) {
  const uint32_t n = clust_index->get_col_pos(field.col);
  const rec_offs_t* offsets = rec_get_offsets(rec, clust_index);
  dfield_t value;
  if (rec_offs_nth_default(rec, offsets, n)) {
    value.data = rec_get_instant_default(clust_index, n, &value.len);
    return value;
  }
  value.data = rec_get_nth_field(rec, offsets, n, &value.len);
  if (value.is_null() || !rec_offs_nth_extern(rec, offsets, n)) return value;

  if (field.prefix_len == 0) {
    value.data = lob::btr_copy_externally_stored_field_func(&value.len, value.data, heap);
  } else {
    uchar* prefix = heap->alloc(MAX_INDEXED_PREFIX);
    value.set(prefix,
              lob::btr_copy_externally_stored_field_prefix_func(prefix, MAX_INDEXED_PREFIX, value.data));
  }
  return value;
}

/// Whether `entry`, field `n` of a secondary record, is what the index makes of a column's `value`.
bool is_entry_for(const dict_index_t* index, uint32_t n, const dfield_t& entry, dfield_t value) {
  const dict_field_t& field = *index->get_field(n);
  if (entry.is_null() || value.is_null()) return entry.is_null() == value.is_null();
  if (index->spatial && n == 0) {
    const auto indexed = read_as<rtr_mbr_t>(entry.data);
    const rtr_mbr_t actual = get_mbr_from_store(value.data, value.len);
    return mbr_equal_cmp(&indexed, &actual);
  }
  if (field.is_multi_value())
    return multi_value_contains(&field.type, value.data, value.len, entry.data, entry.len);
  if (field.prefix_len != 0) {
    value.len = dtype_get_at_most_n_mbchars(&field.type, field.prefix_len, value.data, value.len);
  }
  return cmp_data_data(&field.type, true, entry.data, entry.len, value.data, value.len) == 0;
}

}  // namespace

const rec_t* check_visibility(const rec_t* rec, const dict_index_t* index, const ReadView* view) {
  if (view != nullptr && !view->changes_visible(rec_get_trx_id(rec, index))) {
    if (row_vers_build_for_consistent_read(rec, index, view, &rec) != DB_SUCCESS) {
      throw std::runtime_error("an old version of a row cannot be built");
    }
  }
  return rec != nullptr && !rec_get_deleted_flag(rec) ? rec : nullptr;
}

const rec_t* lookup_cluster_rec(const rec_t* sec_rec, const dict_index_t* sec_index,
                                const dtuple_t* clust_ref, const ReadView* view, mem_heap_t* heap,
                                mtr_t* mtr) {
  const dict_index_t* clust_index = sec_index->table->first_index();
  btr_cur_t cursor;
  if (sec_index->table->is_intrinsic()) {
    btr_cur_search_to_nth_level_with_no_latch(clust_index, 0, clust_ref, PAGE_CUR_LE, &cursor);
  } else {
    btr_cur_search_to_nth_level(clust_index, 0, clust_ref, PAGE_CUR_LE, BTR_SEARCH_LEAF, &cursor, mtr);
  }
  if (!cursor.exact) return nullptr;
  const rec_t* version = check_visibility(cursor.page_cur.rec, clust_index, view);
  if (version == nullptr) return nullptr;

  // A page with recent changes may hold the entry of a version that is just being written or rolled back.
  const bool is_settled = version == cursor.page_cur.rec && !rec_get_deleted_flag(sec_rec) &&
                          (view == nullptr || lock_sec_rec_cons_read_sees(sec_rec, sec_index, view));
  if (is_settled) return version;
  bool is_equal = false;
  const dberr_t err =
      row_sel_sec_rec_is_for_clust_rec(sec_rec, sec_index, version, clust_index, heap, &is_equal);
  return err == DB_SUCCESS && is_equal ? version : nullptr;
}

dberr_t row_sel_sec_rec_is_for_clust_rec(const rec_t* sec_rec, const dict_index_t* sec_index,
                                         const rec_t* clust_rec, const dict_index_t* clust_index,
                                         mem_heap_t* heap, bool* is_equal) {
  *is_equal = !rec_get_deleted_flag(clust_rec);
  for (uint32_t n = 0; *is_equal && n < sec_index->n_user_defined_cols; ++n) {
    const dict_field_t& field = *sec_index->get_field(n);
    dfield_t value;
    if (field.col->is_virtual()) {
      const dfield_t* computed =
          innobase_get_computed_value(row_build(clust_index, clust_rec, heap), field.col, heap);
      if (computed == nullptr) return DB_COMPUTE_VALUE_FAILED;
      value = *computed;
    } else {
      value = stored_value(clust_rec, clust_index, field, heap);
    }
    *is_equal = is_entry_for(sec_index, n, rec_get_value(sec_rec, sec_index, n), value);
  }
  return DB_SUCCESS;
}

}  // namespace cshim
