#pragma once

#include "host/include/record.h"
#include "host/src/storage/value.h"

namespace host {

/// `cmp_data_data`, with the usual keys inline.
inline int compare_field(const dict_field_t& field, const uchar* a, uint32_t a_len, const uchar* b,
                         uint32_t b_len) {
  if (field.is_ascending && a_len != UNIV_SQL_NULL && b_len != UNIV_SQL_NULL) {
    if (field.type.mtype == MYSQL_TYPE_LONG) return three_way(read_as<int32_t>(a), read_as<int32_t>(b));
    if (field.type.mtype == MYSQL_TYPE_LONGLONG) return three_way(read_as<int64_t>(a), read_as<int64_t>(b));
  }
  return cmp_data_data(&field.type, field.is_ascending, a, a_len, b, b_len);
}

/// Two records of an index, on its first `n_fields` fields, which are at most its `n_uniq`.
inline int compare_records(const dict_index_t* index, const rec_t* a, const rec_t* b, uint32_t n_fields) {
  for (uint32_t i = 0; i < n_fields; ++i) {
    uint32_t a_len = 0, b_len = 0;
    const uchar* a_data = rec_get_nth_field(a, index, i, &a_len);
    const uchar* b_data = rec_get_nth_field(b, index, i, &b_len);
    if (const int order = compare_field(index->fields[i], a_data, a_len, b_data, b_len)) return order;
  }
  return 0;
}

/// Whether a unique index forbids the two records to stand side by side. NULL equals nothing here.
inline bool is_duplicate(const dict_index_t* index, const rec_t* a, const rec_t* b) {
  if (!index->unique || compare_records(index, a, b, index->n_user_defined_cols) != 0) return false;
  for (uint32_t i = 0; i < index->n_user_defined_cols; ++i) {
    if (rec_get_value(a, index, i).is_null()) return false;
  }
  return true;
}

}  // namespace host
