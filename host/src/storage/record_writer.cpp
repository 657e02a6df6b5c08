/*
 * Encodes rows as index records and lays records out on pages. A record is a fixed part with a
 * slot for each field, followed by the strings too long for their slot, which then holds a length
 * and an offset from the record's start. Long strings outside the key can move to the table's
 * store and leave a reference. `parse_value` turns texts into values, `encode_record` turns values
 * into bytes, and `relocate` copies a record and sets its offsets anew. On a page, the fixed parts
 * grow upwards and the strings grow downwards to meet them.
 */
#include "host/src/storage/record_writer.h"

#include <fmt/core.h>

#include <algorithm>

#include "host/include/row.h"
#include "host/src/storage/row_store.h"
#include "host/src/storage/value.h"

namespace host {
namespace {

/// What is left for records beside the head, the infimum, the supremum and the slack at the end.
constexpr uint32_t PAGE_CAPACITY = srv_page_size - sizeof(page_t) - 2 - REC_READ_SLACK;
// With room for only one node pointer on a page, each level would be as wide as the one below it,
// and the tree would never narrow to a root.
static_assert(2 * (MAX_RECORD_SIZE + sizeof(page_no_t)) <= PAGE_CAPACITY);

/// The bytes that a string takes outside the fixed part, by the length in its field.
uint32_t outside_size(uint32_t length) {
  // This length is a mark, not a size: the bytes outside the slot are then a reference to the
  // store.
  if (length == REC_STRING_EXTERN) return sizeof(rec_extern_ref_t);
  return length <= REC_STRING_INLINE ? 0 : length;
}

/// Visits the offsets of the string fields that lie before `end`.
template <class Visit>
void for_each_string(const dict_index_t* index, uint32_t end, Visit visit) {
  for (const dict_field_t& field : index->fields) {
    // Relies on the fields standing in order of their offsets. With `key_size` as the end, only
    // the strings of the key are visited.
    if (field.offset >= end) break;
    if (field.fixed_len == 0) visit(field.offset);
  }
}

uint32_t strings_size(const rec_t* rec, const dict_index_t* index, uint32_t end) {
  uint32_t size = 0;
  for_each_string(index, end,
                  [&](uint32_t offset) { size += outside_size(read_as<uint16_t>(rec + offset)); });
  return size;
}

/// Copies the first `end` bytes of a record to `to`, and the strings among them to `strings`.
void relocate(const rec_t* rec, const dict_index_t* index, uint32_t end, rec_t* to, uchar* strings) {
  // This also copies the old string offsets, which are wrong at the new place until the loop below
  // replaces them.
  std::memcpy(to, rec, end);
  for_each_string(index, end, [&](uint32_t offset) {
    const uint32_t size = outside_size(read_as<uint16_t>(rec + offset));
    if (size == 0) return;
    std::memcpy(strings, rec + read_as<uint16_t>(rec + offset + 2), size);
    write_as<uint16_t>(to + offset + 2, strings - to);
    strings += size;
  });
}

/// A copy of the first `end` bytes, as a record of `fixed_size`.
rec_t* copy_leading(const rec_t* rec, const dict_index_t* index, uint32_t end, uint32_t fixed_size,
                    mem_heap_t* heap) {
  // When `fixed_size` exceeds `end`, the bytes between them are left unset for the caller to fill.
  rec_t* copy = heap->alloc(fixed_size + strings_size(rec, index, end) + REC_READ_SLACK);
  relocate(rec, index, end, copy, copy + fixed_size);
  return copy;
}

/// The longest string that a record can keep if it is to fit; keys are always kept.
uint32_t longest_kept_string(const dict_index_t* index, const dtuple_t& entry, uint32_t* record_size) {
  // Each round halves the limit, so the longest strings leave the record first: after 1000 comes
  // 500, which moves out strings of 501 bytes and more. Below the size of a reference, moving a
  // string out would save nothing. The fixed part and the key must fit without help, as nothing
  // else ends the loop.
  for (uint32_t limit = MAX_RECORD_SIZE;; limit = std::max<uint32_t>(limit / 2, sizeof(rec_extern_ref_t))) {
    *record_size = index->rec_size;
    for (uint32_t i = 0; i < entry.n_fields; ++i) {
      const dfield_t& value = entry.fields[i];
      if (index->fields[i].fixed_len != 0 || value.is_null()) continue;
      *record_size += outside_size(i >= index->n_uniq && value.len > limit ? REC_STRING_EXTERN : value.len);
    }
    if (*record_size <= MAX_RECORD_SIZE) return limit;
  }
}

rec_t* encode_record(const dict_index_t* index, const dtuple_t& entry, uchar info, mem_heap_t* heap) {
  uint32_t size = 0;
  const uint32_t limit = longest_kept_string(index, entry, &size);
  rec_t* rec = heap->alloc(size + REC_READ_SLACK);
  // A NULL string must read as length 0, or `for_each_string` would lead to a copy of bytes that
  // are not there.
  std::memset(rec, 0, index->rec_size);
  *rec = info;
  uchar* strings = rec + index->rec_size;
  for (uint32_t i = 0; i < entry.n_fields; ++i) {
    const dict_field_t& field = index->fields[i];
    const dfield_t& value = entry.fields[i];
    uchar* slot = rec + field.offset;
    if (value.is_null()) {
      rec[field.null_offset] |= field.null_mask;
    } else if (field.fixed_len != 0) {
      // Copies the full width whatever `value.len` says, so the value must have that many bytes.
      std::memcpy(slot, value.data, field.fixed_len);
    } else if (value.len <= REC_STRING_INLINE) {
      write_as<uint16_t>(slot, value.len);
      std::copy_n(value.data, value.len, slot + 2);
    } else {
      // Must be the same test as in `longest_kept_string`, which counted the bytes allocated for
      // this record.
      const bool external = i >= index->n_uniq && value.len > limit;
      write_as<uint16_t>(slot, external ? REC_STRING_EXTERN : value.len);
      write_as<uint16_t>(slot + 2, strings - rec);
      if (external) {
        // Copies of the record share these stored bytes, because `relocate` copies only the
        // reference.
        write_as(strings, rec_extern_ref_t{index->table->store->keep_value(value.bytes()), value.len});
      } else {
        std::memcpy(strings, value.data, value.len);
      }
      strings += external ? sizeof(rec_extern_ref_t) : value.len;
    }
  }
  return rec;
}

dfield_t column_value(const dict_col_t* col, const rec_t* clust_rec, const dict_index_t* clustered,
                      mem_heap_t* heap) {
  // The clustered record does not hold a virtual column, so its value is computed from the rebuilt
  // row.
  if (!col->is_virtual()) return rec_get_value(clust_rec, clustered, clustered->get_col_pos(col));
  const dfield_t* value = innobase_get_computed_value(row_build(clustered, clust_rec, heap), col, heap);
  if (value == nullptr)
    throw BadInput(fmt::format("column '{}' cannot be computed", escape_controls(col->name)));
  return *value;
}

uint32_t widest(const dict_index_t* index, std::span<const rec_t* const> records) {
  // Starting from the key size gives a page with no records a width too.
  uint32_t size = index->key_size;
  for (const rec_t* rec : records) size = std::max(size, rec_fixed_size(rec, index));
  return size;
}

std::string_view without_padding(std::string_view text) {
  // For a text of blanks alone the search finds nothing and returns `npos`; adding 1 wraps to 0
  // and leaves an empty text.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

}  // namespace

std::string escape_controls(std::string_view text) {
  constexpr std::string_view SPECIAL = "\n\r\t";
  constexpr std::string_view ESCAPED = "nrt";
  std::string shown;
  shown.reserve(text.size());
  for (const char byte : text) {
    if (const size_t special = SPECIAL.find(byte); special != std::string_view::npos) {
      shown += {'\\', ESCAPED[special]};
    } else if (const auto code = static_cast<uchar>(byte); code < ' ' || code == 0x7f) {
      shown += fmt::format("\\x{:02x}", code);
    } else {
      shown += byte;
    }
  }
  return shown;
}

std::string excerpt(std::string_view text, size_t longest) {
  std::string shown(text.substr(0, longest));
  // The cut may fall inside a character of several bytes, so each byte beyond ASCII becomes a
  // question mark.
  std::ranges::replace_if(shown, [](uchar c) { return c >= 0x80; }, '?');
  shown = escape_controls(shown);
  return text.size() > longest ? shown + "..." : shown;
}

// A string value points into the text given, not into the heap, unless `fit_string` moves it; the
// text must therefore outlive the value.
dfield_t parse_value(const dict_col_t& col, Text text, mem_heap_t* heap) {
  dfield_t value{.type = &col.type};
  if (!text) {
    if (!col.nullable) throw BadInput(fmt::format("column '{}' cannot be NULL", escape_controls(col.name)));
    return value;
  }
  store_result result;
  if (col.type.is_string()) {
    std::string_view kept = *text;
    if (col.type.mtype == MYSQL_TYPE_STRING) kept = without_padding(kept);
    result = fit_string(col.type, &kept);
    value.set(kept.data(), kept.size());
  } else {
    uchar* bytes = heap->alloc(MAX_FIXED_SIZE);
    result = store_text(col.type, *text, bytes);
    value.set(bytes, col.type.fixed_size());
  }
  if (result.fit == store_result::EXACT || result.fit == store_result::ROUNDED) return value;
  const char* excess = col.type.is_string() ? "too long" : "out of range";
  throw BadInput(fmt::format("'{}' is {} for column '{}'", excerpt(*text),
                             result.fit == store_result::INVALID ? "not valid" : excess,
                             escape_controls(col.name)));
}

dfield_t cut_to_prefix(const dict_field_t& field, dfield_t value) {
  if (field.prefix_len != 0) {
    value.len = dtype_get_at_most_n_mbchars(&field.type, field.prefix_len, value.data, value.len);
  }
  return value;
}

rec_t* make_clustered_record(const dict_table_t* table, std::span<const Text> texts, int64_t row_id,
                             bool pre_instant, mem_heap_t* heap) {
  const auto is_given = [&](const dict_col_t& col) {
    return !col.is_virtual() && !(pre_instant && col.is_instant);
  };
  // Virtual columns take no text, and neither do instant columns in a record made as if before
  // they were added.
  if (const size_t n_given = std::ranges::count_if(table->cols, is_given); texts.size() != n_given) {
    throw BadInput(fmt::format("expected {} values, found {}", n_given, texts.size()));
  }
  const dict_index_t* index = table->first_index();
  dtuple_t* entry = dtuple_create(heap, index->n_fields());
  for (uint32_t i = 0; i < entry->n_fields; ++i) {
    const dict_field_t& field = index->fields[i];
    if (field.col->field_index == ULINT_UNDEFINED) {
      // Points at the parameter, which lasts until `encode_record` has copied it below. Such a
      // field outside the key stays NULL.
      if (i < index->n_uniq) entry->fields[i].set(&row_id, sizeof row_id);
    } else if (is_given(*field.col)) {
      entry->fields[i] = cut_to_prefix(field, parse_value(*field.col, texts[field.col->ind], heap));
    }
  }
  // The flag makes `rec_fixed_size` answer `old_rec_size`, so copies leave out the columns that
  // the record lacks.
  const bool lacks_columns = pre_instant && index->old_rec_size < index->rec_size;
  return encode_record(index, *entry, lacks_columns ? REC_INFO_PRE_INSTANT_FLAG : 0, heap);
}

void make_secondary_records(const dict_index_t* index, const rec_t* clust_rec, mem_heap_t* heap,
                            std::vector<rec_t*>* records) {
  const dict_index_t* clustered = index->table->first_index();
  dtuple_t* entry = dtuple_create(heap, index->n_fields());
  // The clustered key leads from the secondary record back to its row. Where one of its fields is
  // also a user column, the next loop sets it again.
  for (uint32_t i = 0; i < clustered->n_uniq; ++i) {
    entry->fields[index->pos_of_clust_field[i]] = rec_get_value(clust_rec, clustered, i);
  }
  for (uint32_t i = 0; i < index->n_user_defined_cols; ++i) {
    const dict_field_t& field = index->fields[i];
    entry->fields[i] = cut_to_prefix(field, column_value(field.col, clust_rec, clustered, heap));
  }

  dfield_t& first = entry->fields[0];
  if (index->fields[0].is_multi_value() && !first.is_null()) {
    // A copy, because `first` is reused for each element while the whole list is still being read.
    const dfield_t list = first;
    // Makes one record for each distinct element. For "a,b,a" the starts are 0, 2 and 4; the third
    // finds "a" in the part before it and is skipped, and 6 is past the length 5. An empty list
    // still gives one record, with an empty element.
    for (uint32_t start = 0; start <= list.len; start += first.len + 1) {
      first.set(list.data + start, std::min<size_t>(list.bytes().find(',', start), list.len) - start);
      const bool repeated = start > 0 && multi_value_contains(&index->fields[0].type, list.data, start - 1,
                                                              first.data, first.len);
      if (!repeated) records->push_back(encode_record(index, *entry, 0, heap));
    }
    return;
  }
  if (index->spatial && !first.is_null()) {
    const rtr_mbr_t box = get_mbr_from_store(first.data, first.len);
    // The box is copied to the heap because the local one is gone when the record is encoded.
    first.set(heap->dup(&box, sizeof box), sizeof box);
  }
  records->push_back(encode_record(index, *entry, 0, heap));
}

// The child must hold a record, since its first one supplies the key. The copied info byte is
// replaced, so a deleted mark on that record does not reach the pointer. The leftmost page of a
// level gets the minimum flag.
rec_t* make_node_pointer(const dict_index_t* index, const page_t* child, mem_heap_t* heap) {
  const uint32_t key_size = index->key_size;
  rec_t* pointer =
      copy_leading(page_get_nth_rec(child, 0), index, key_size, key_size + sizeof(page_no_t), heap);
  *pointer = REC_STATUS_NODE_PTR | (child->prev == FIL_NULL ? REC_INFO_MIN_REC_FLAG : 0);
  write_as(pointer + key_size, child->page_no);
  return pointer;
}

// The values point into `rec` or the bytes it refers to, so the key must not outlive them.
dtuple_t* record_key(const dict_index_t* index, const rec_t* rec, mem_heap_t* heap) {
  dtuple_t* key = dtuple_create(heap, index->n_uniq);
  for (uint32_t i = 0; i < index->n_uniq; ++i) key->fields[i] = rec_get_value(rec, index, i);
  return key;
}

rec_t* rec_copy(const rec_t* rec, const dict_index_t* index, mem_heap_t* heap) {
  const uint32_t size = rec_fixed_size(rec, index);
  return copy_leading(rec, index, size, size, heap);
}

uint32_t rec_fixed_size(const rec_t* rec, const dict_index_t* index) {
  if ((*rec & REC_STATUS_NODE_PTR) != 0) return index->key_size + sizeof(page_no_t);
  return (*rec & REC_INFO_PRE_INSTANT_FLAG) != 0 ? index->old_rec_size : index->rec_size;
}

bool fit_on_one_page(const dict_index_t* index, std::span<const rec_t* const> records) {
  // Every record takes the width of the widest, as a page has a single `rec_size`. Three records
  // of at most 40 bytes with strings of 10, 0 and 25 need 120 + 35 = 155.
  size_t size = records.size() * widest(index, records);
  for (const rec_t* rec : records) size += strings_size(rec, index, rec_fixed_size(rec, index));
  return records.size() <= index->fan_out && size <= PAGE_CAPACITY;
}

// Empties the page at once and overwrites the start of its first record, so the records to append
// must not lie on this page.
PageWriter::PageWriter(const dict_index_t* index, page_t* page, uint32_t rec_size)
    : index_(index),
      page_(page),
      supremum_(reinterpret_cast<uchar*>(page + 1) + 1),
      strings_(supremum_ + 1 + PAGE_CAPACITY) {
  ++page->modify_clock;
  page->n_recs = page->n_deleted = 0;
  page->rec_size = rec_size;
  supremum_[-1] = REC_STATUS_INFIMUM;
  supremum_[0] = REC_STATUS_SUPREMUM;
}

const rec_t* PageWriter::append(const rec_t* rec) {
  const uint32_t fixed = rec_fixed_size(rec, index_);
  const uint32_t strings = strings_size(rec, index_, fixed);
  // The two ends start `PAGE_CAPACITY + 1` apart, and refusing equality keeps that one byte for
  // the supremum. This accepts exactly what `fit_on_one_page` accepts.
  if (page_->n_recs == index_->fan_out || page_->rec_size + strings >= strings_ - supremum_) return nullptr;
  // The new record takes the place of the supremum, which moves up behind it.
  rec_t* copy = supremum_;
  strings_ -= strings;
  relocate(rec, index_, fixed, copy, strings_);
  // Moves by the width of the page, not of the record, so that the nth record can be found by
  // multiplication.
  supremum_ += page_->rec_size;
  *supremum_ = REC_STATUS_SUPREMUM;
  ++page_->n_recs;
  page_->n_deleted += rec_get_deleted_flag(rec);
  return copy;
}

void fill_page(const dict_index_t* index, page_t* page, std::span<const rec_t* const> records) {
  PageWriter writer(index, page, widest(index, records));
  // A record that does not fit would be dropped without notice, so callers check `fit_on_one_page`
  // first.
  for (const rec_t* rec : records) writer.append(rec);
}

}  // namespace host
