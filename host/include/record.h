#pragma once

#include <cstdint>

#include "host/include/dict.h"

/// A record is a fixed part, the same size for all records of a page, and the bytes of its strings further
/// on:
///
///     info byte | NULL bits | field 0 | field 1 | ...
///
/// A string's field is a uint16_t length and a uint16_t distance from the record to its bytes; one of two
/// bytes or fewer lies in place of the distance. So a field's address needs no look at the others, and a scan
/// of numbers never touches the text. A record on a page is valid while the page is latched.
namespace host {

using trx_id_t = uint64_t;

constexpr uchar REC_STATUS_INFIMUM = 0x01;
constexpr uchar REC_STATUS_SUPREMUM = 0x02;
constexpr uchar REC_STATUS_NODE_PTR = 0x04;
constexpr uchar REC_INFO_MIN_REC_FLAG = 0x10;  ///< The first node pointer of its level.
constexpr uchar REC_INFO_DELETED_FLAG = 0x20;
constexpr uchar REC_INFO_PRE_INSTANT_FLAG = 0x80;  ///< It lacks the instantly added columns.

constexpr uint32_t REC_STRING_SIZE = 4;
constexpr uint32_t REC_STRING_INLINE = 2;
/// In place of a string's length: it is stored off the page, and the bytes are a `rec_extern_ref_t`.
constexpr uint16_t REC_STRING_EXTERN = 0xFFFF;
/// So many bytes past the start of any string of a record can be read, which lets short ones be copied whole.
constexpr uint32_t REC_READ_SLACK = 16;

struct rec_extern_ref_t {
  const uchar* data;
  uint64_t len;
};

/// Says where a record's fields lie. As all records of an index agree on that, it is the index itself.
using rec_offs_t = dict_index_t;
inline const rec_offs_t* rec_get_offsets(const rec_t*, const dict_index_t* index) { return index; }

inline bool rec_get_deleted_flag(const rec_t* rec) { return (*rec & REC_INFO_DELETED_FLAG) != 0; }

/// DB_TRX_ID of a leaf record of a clustered index: the transaction that wrote this version.
inline trx_id_t rec_get_trx_id(const rec_t* rec, const dict_index_t* index) {
  return read_as<trx_id_t>(rec + index->key_size);
}

inline page_no_t btr_node_ptr_get_child_page_no(const rec_t* rec, const rec_offs_t* offsets) {
  return read_as<page_no_t>(rec + offsets->key_size);
}

/// The record lacks field `n`, whose value is then `rec_get_instant_default`.
inline bool rec_offs_nth_default(const rec_t* rec, const rec_offs_t* offsets, uint32_t n) {
  return (*rec & REC_INFO_PRE_INSTANT_FLAG) != 0 && offsets->fields[n].col->is_instant;
}

inline const uchar* rec_get_instant_default(const dict_index_t* index, uint32_t n, uint32_t* len) {
  const std::optional<std::string>& value = index->fields[n].col->instant_default;
  *len = value ? value->size() : UNIV_SQL_NULL;
  return value ? reinterpret_cast<const uchar*>(value->data()) : nullptr;
}

/// Field `n` refers to a value stored off the page: see namespace `lob`. No field of a key does.
inline bool rec_offs_nth_extern(const rec_t* rec, const rec_offs_t* offsets, uint32_t n) {
  const dict_field_t& field = offsets->fields[n];
  return field.fixed_len == 0 && !rec_offs_nth_default(rec, offsets, n) &&
         read_as<uint16_t>(rec + field.offset) == REC_STRING_EXTERN;
}

/// The bytes of a field that the record has. `*len` is `UNIV_SQL_NULL` for NULL.
inline const uchar* rec_get_nth_field(const rec_t* rec, const rec_offs_t* offsets, uint32_t n,
                                      uint32_t* len) {
  const dict_field_t& field = offsets->fields[n];
  const uchar* data = rec + field.offset;
  *len = field.fixed_len;
  if (field.fixed_len == 0) {
    const auto length = read_as<uint16_t>(data);
    *len = length == REC_STRING_EXTERN ? sizeof(rec_extern_ref_t) : length;
    data = length <= REC_STRING_INLINE ? data + 2 : rec + read_as<uint16_t>(data + 2);
  }
  if ((rec[field.null_offset] & field.null_mask) != 0) *len = UNIV_SQL_NULL;
  return data;
}

/// The value of field `n`, wherever it lies: in the record, off the page or in the column's default.
dfield_t rec_get_value(const rec_t* rec, const dict_index_t* index, uint32_t n);

/// A copy of a leaf record that needs no latch.
rec_t* rec_copy(const rec_t* rec, const dict_index_t* index, mem_heap_t* heap);

namespace lob {

/// Both take what `rec_get_nth_field` gave for an external field.
/// Copies at most `buf_len` leading bytes and returns their number.
uint32_t btr_copy_externally_stored_field_prefix_func(uchar* buf, uint32_t buf_len, const uchar* field);
/// Copies the whole value.
const uchar* btr_copy_externally_stored_field_func(uint32_t* len, const uchar* field, mem_heap_t* heap);

}  // namespace lob
}  // namespace host
