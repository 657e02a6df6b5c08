/*
 * Orders column values by type, compares a search tuple with a record field by field, and builds
 * or copies tuples in a memory heap.
 */
#include "host/include/tuple.h"

#include <memory>

#include "host/src/storage/charset.h"
#include "host/src/storage/compare.h"

namespace host {
namespace {

template <class T>
int compare_as(const uchar* a, const uchar* b) {
  return three_way(read_as<T>(a), read_as<T>(b));
}

int compare_ascending(const dtype_t& type, const dfield_t& a, const dfield_t& b) {
  // NULL sorts before values: NULL against 7 gives 0 - 1 = -1, and two NULLs are equal.
  if (a.is_null() || b.is_null()) return b.is_null() - a.is_null();
  if (type.is_string()) return compare_strings(type.charset, a.bytes(), b.bytes());
  if (type.mtype == MYSQL_TYPE_FLOAT) return compare_as<float>(a.data, b.data);
  if (type.mtype == MYSQL_TYPE_DOUBLE) return compare_as<double>(a.data, b.data);
  if (type.mtype == MYSQL_TYPE_NEWDECIMAL && !type.is_short_decimal()) {
    // Each nonzero word carries the number's sign, so the first pair that differs decides, from
    // the most significant on.
    for (uint32_t at = 0; at < a.len; at += sizeof(int32_t)) {
      if (const int order = compare_as<int32_t>(a.data + at, b.data + at)) return order;
    }
    return 0;
  }
  // What is left is held as signed integers, short decimals and packed times included, so the size
  // alone picks the comparison.
  switch (a.len) {
    case 1: return compare_as<int8_t>(a.data, b.data);
    case 2: return compare_as<int16_t>(a.data, b.data);
    case 4: return compare_as<int32_t>(a.data, b.data);
    default: return compare_as<int64_t>(a.data, b.data);
  }
}

}  // namespace

int cmp_data_data(const dtype_t* type, bool is_ascending, const uchar* a, uint32_t a_len, const uchar* b,
                  uint32_t b_len) {
  const int order = compare_ascending(*type, {a, a_len}, {b, b_len});
  // Negating the whole order also puts NULL last in a descending field.
  return is_ascending ? order : -order;
}

int dtuple_t::compare(const rec_t* rec, const dict_index_t* index) const {
  // The flagged record counts as lower than the tuple, whatever its fields hold.
  if ((*rec & REC_INFO_MIN_REC_FLAG) != 0) return 1;
  // Fields beyond `n_fields_cmp` are ignored, so a tuple set to compare 2 of 3 key fields equals
  // each record that starts with those two.
  for (uint32_t i = 0; i < n_fields_cmp && i < index->n_uniq; ++i) {
    uint32_t len = 0;
    const uchar* data = rec_get_nth_field(rec, index, i, &len);
    if (const int order = compare_field(index->fields[i], fields[i].data, fields[i].len, data, len))
      return order;
  }
  return 0;
}

dtuple_t* dtuple_create(mem_heap_t* heap, uint32_t n_fields) {
  auto* fields = reinterpret_cast<dfield_t*>(heap->alloc(n_fields * sizeof(dfield_t)));
  std::uninitialized_value_construct_n(fields, n_fields);
  return new (heap->alloc(sizeof(dtuple_t))) dtuple_t{fields, n_fields, n_fields};
}

dtuple_t* dtuple_deep_copy(const dtuple_t* tuple, mem_heap_t* heap) {
  dtuple_t* copy = dtuple_create(heap, tuple->n_fields);
  copy->n_fields_cmp = tuple->n_fields_cmp;
  for (uint32_t i = 0; i < tuple->n_fields; ++i) {
    dfield_t& field = copy->fields[i] = tuple->fields[i];
    // The field still points at the original's bytes until this gives it its own. A NULL has none
    // to copy.
    if (!field.is_null()) field.data = heap->dup(field.data, field.len);
  }
  return copy;
}

uint32_t dtype_get_at_most_n_mbchars(const dtype_t* type, uint32_t n_chars, const uchar* data, uint32_t len) {
  // The NULL marker is kept in the length and passes through unchanged.
  return len == UNIV_SQL_NULL ? len
                              : leading_chars(type->charset, dfield_t{data, len}.bytes(), n_chars).size();
}

}  // namespace host
