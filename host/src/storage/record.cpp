/*
 * Reads field values from records, following the reference that stands in for a string kept
 * outside its record.
 */
#include "host/include/record.h"

#include <algorithm>

namespace host {

dfield_t rec_get_value(const rec_t* rec, const dict_index_t* index, uint32_t n) {
  dfield_t value{.type = &index->fields[n].type};
  // The record was written without this column, so the value comes from the index's default.
  if (rec_offs_nth_default(rec, index, n)) {
    value.data = rec_get_instant_default(index, n, &value.len);
    return value;
  }
  value.data = rec_get_nth_field(rec, index, n, &value.len);
  if (rec_offs_nth_extern(rec, index, n)) {
    const auto ref = read_as<rec_extern_ref_t>(value.data);
    // Points at the stored bytes without copying them.
    value.set(ref.data, ref.len);
  }
  return value;
}

uint32_t lob::btr_copy_externally_stored_field_prefix_func(uchar* buf, uint32_t buf_len, const uchar* field) {
  const auto ref = read_as<rec_extern_ref_t>(field);
  // Compared as 64 bits, so that no length is cut before the smaller one is chosen.
  const uint32_t len = std::min<uint64_t>(buf_len, ref.len);
  std::memcpy(buf, ref.data, len);
  return len;
}

const uchar* lob::btr_copy_externally_stored_field_func(uint32_t* len, const uchar* field, mem_heap_t* heap) {
  const auto ref = read_as<rec_extern_ref_t>(field);
  *len = ref.len;
  return heap->dup(ref.data, ref.len);
}

}  // namespace host
