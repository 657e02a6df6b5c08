/*
 * Turns stored records into the tuples, versions and values that a reader works with. A reader
 * gets one prebuilt struct with its search buffers, then follows a secondary entry to its
 * clustered key, steps back to a version its view may see, and builds a row from it. Most results
 * point into the record or the caller's heap, so they last no longer than those.
 */
#include "host/include/row.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "host/src/storage/record_writer.h"
#include "host/src/storage/row_store.h"
#include "host/src/storage/value.h"

namespace host {

// The caller owns the result and ends it with `row_prebuilt_free`. Buffers and tuples take the
// size of the table's largest index, so one struct serves whichever index is read later.
row_prebuilt_t* row_create_prebuilt(dict_table_t* table, uint32_t mysql_row_len) {
  auto prebuilt = std::make_unique<row_prebuilt_t>();
  prebuilt->table = table;
  prebuilt->index = table->first_index();
  prebuilt->mysql_row_len = mysql_row_len;
  uint32_t n_fields = 0;
  for (const auto& index : table->indexes) {
    uint32_t key_len = 0;
    // A key part needs at most a null byte, a two-byte length and its longest value: 1 + 2 + 4 = 7
    // bytes for a four-byte integer.
    for (uint32_t i = 0; i < index->n_uniq; ++i)
      key_len += 1 + sizeof(uint16_t) + max_key_field_size(index->fields[i]);
    prebuilt->srch_key_val_len = std::max(prebuilt->srch_key_val_len, key_len);
    n_fields = std::max(n_fields, index->n_fields());
  }
  prebuilt->search_tuple = dtuple_create(&prebuilt->heap, n_fields);
  prebuilt->m_stop_tuple = dtuple_create(&prebuilt->heap, n_fields);
  prebuilt->srch_key_val1 = prebuilt->heap.alloc(prebuilt->srch_key_val_len);
  prebuilt->srch_key_val2 = prebuilt->heap.alloc(prebuilt->srch_key_val_len);
  return prebuilt.release();
}

void row_prebuilt_free(row_prebuilt_t* prebuilt) { delete prebuilt; }

void row_build_row_ref_in_tuple(dtuple_t* ref, const rec_t* rec, const dict_index_t* index) {
  for (uint32_t i = 0; i < ref->n_fields; ++i) {
    // `i` counts fields of the clustered index; the map tells where this index keeps the same
    // field.
    const uint32_t n = index->pos_of_clust_field[i];
    ref->fields[i].data = rec_get_nth_field(rec, index, n, &ref->fields[i].len);
    ref->fields[i].type = &index->fields[n].type;
  }
}

dtuple_t* row_rec_to_index_entry_low(const rec_t* rec, const dict_index_t* index, mem_heap_t* heap) {
  dtuple_t* entry = dtuple_create(heap, index->n_fields());
  for (uint32_t i = 0; i < entry->n_fields; ++i) entry->fields[i] = rec_get_value(rec, index, i);
  return entry;
}

dberr_t row_vers_build_for_consistent_read(const rec_t* rec, const dict_index_t* index, const ReadView* view,
                                           const rec_t** old_vers) {
  // The step back comes before the test, so `rec` itself is taken to be invisible already. A roll
  // pointer of 0 yields null, which ends the walk: the view sees no such row.
  do {
    rec = index->table->store->version(rec_get_roll_ptr(rec, index));
  } while (rec != nullptr && !view->changes_visible(rec_get_trx_id(rec, index)));
  *old_vers = rec;
  return DB_SUCCESS;
}

dtuple_t* row_build(const dict_index_t* index, const rec_t* rec, mem_heap_t* heap) {
  dtuple_t* row = dtuple_create(heap, index->table->cols.size());
  for (const dict_col_t& col : index->table->cols) {
    row->fields[col.field_index] =
        col.is_virtual() ? dfield_t{.type = &col.type} : rec_get_value(rec, index, index->get_col_pos(&col));
  }
  return row;
}

const dfield_t* innobase_get_computed_value(const dtuple_t* row, const dict_col_t* col, mem_heap_t* heap) {
  dfield_t base = row->fields[col->base->field_index];
  // `parse_value` reads text, so a base that is no string is formatted first: the integer 42
  // becomes "42".
  if (!base.is_null() && !col->base->type.is_string()) {
    const std::string text = format_value(col->base->type, base.data);
    base.set(heap->dup(text.data(), text.size()), text.size());
  }
  dfield_t* value = dtuple_create(heap, 1)->fields;
  try {
    *value = parse_value(*col, base.is_null() ? Text() : base.bytes(), heap);
  } catch (const BadInput&) {
    // Null means the value cannot be computed; a computed NULL is a field that is null.
    return nullptr;
  }
  return value;
}

rtr_mbr_t get_mbr_from_store(const uchar* geometry, uint32_t len) {
  constexpr double FAR = std::numeric_limits<double>::max();
  // The box starts inside out, so the first point sets all four sides; without a point it stays
  // so.
  rtr_mbr_t box{FAR, -FAR, FAR, -FAR};
  for (size_t at = 0; at + 2 * sizeof(double) <= len; at += 2 * sizeof(double)) {
    const auto x = read_as<double>(geometry + at), y = read_as<double>(geometry + at + sizeof(double));
    box = {std::min(box.xmin, x), std::max(box.xmax, x), std::min(box.ymin, y), std::max(box.ymax, y)};
  }
  return box;
}

bool mbr_equal_cmp(const rtr_mbr_t* a, const rtr_mbr_t* b) {
  return a->xmin == b->xmin && a->xmax == b->xmax && a->ymin == b->ymin && a->ymax == b->ymax;
}

bool multi_value_contains(const dtype_t* type, const uchar* list, uint32_t list_len, const uchar* member,
                          uint32_t member_len) {
  if (list_len == UNIV_SQL_NULL || member_len == UNIV_SQL_NULL) return list_len == member_len;
  // For "a,bc" the first round compares "a" and stops at the comma, which `++list` skips before
  // "bc". An empty list has one empty member.
  for (const uchar* end = list + list_len;; ++list) {
    const uchar* start = list;
    list = std::find(start, end, ',');
    if (cmp_data_data(type, true, start, list - start, member, member_len) == 0) return true;
    if (list == end) return false;
  }
}

}  // namespace host
