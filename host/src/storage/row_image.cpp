/*
 * Copies records into the server's row images and reads key images back into tuples. A batch of
 * neighbouring records is handled column by column: one template entry picks the field, and one
 * tight loop moves it for the whole run. Meanwhile the following leaf is fetched into the cache, a
 * slice per column. Long strings go to a heap of the caller, to which the images then point.
 */
#include "host/src/storage/row_image.h"

#include <algorithm>

#include "host/include/page.h"
#include "host/src/storage/schema.h"
#include "host/src/storage/space.h"

namespace host {
namespace {

/// The same field of neighbouring records, and its place in as many row images.
struct ColumnRun {
  // Record `i` starts at `recs + i * rec_size`, so the run has to be contiguous and of one record
  // size.
  const rec_t* recs;
  size_t rec_size;
  uchar* images;
  size_t image_size;
  uint32_t n;

  template <class Store>
  void each(Store store) const {
    const ColumnRun run = *this;  // The stores could alias the members.
#pragma clang loop unroll_count(4)
    for (uint32_t i = 0; i < run.n; ++i) store(run.recs + i * run.rec_size, run.images + i * run.image_size);
  }
};

// The size is a template argument so that `memcpy` has a constant length, which a compiler can
// turn into a plain load and store.
template <size_t SIZE>
void copy_fixed(const ColumnRun& run, size_t from, size_t to) {
  run.each([=](const rec_t* rec, uchar* image) { std::memcpy(image + to, rec + from, SIZE); });
}

void copy_strings(const ColumnRun& run, size_t from, size_t to, mem_heap_t* blob_heap) {
  static_assert(IMAGE_STRING_INLINE <= REC_READ_SLACK);
  run.each([=](const rec_t* rec, uchar* image) {
    // A short string follows its two-byte length directly; for a longer one those next two bytes
    // hold its offset from the start of the record.
    size_t length = read_as<uint16_t>(rec + from);
    const uchar* bytes = rec + (length <= REC_STRING_INLINE ? from + 2 : read_as<uint16_t>(rec + from + 2));
    if (length <= IMAGE_STRING_INLINE) {
      // The copy has a constant size whatever the length, so it may read beyond the string's end.
      // The slack asserted above has to cover that.
      std::memcpy(image + to + 4, bytes, IMAGE_STRING_INLINE);
    } else {
      // Here the length is a marker, and the bytes found are a reference with the true address and
      // length. The marker must exceed `IMAGE_STRING_INLINE`, or this branch would not be reached.
      if (length == REC_STRING_EXTERN) [[unlikely]] {
        const auto ref = read_as<rec_extern_ref_t>(bytes);
        bytes = ref.data;
        length = ref.len;
      }
      write_as(image + to + 4, blob_heap->dup(bytes, length));
    }
    // Written last, since an external reference replaces the length read at first.
    write_as<uint32_t>(image + to, length);
  });
}

void copy_null_bits(const ColumnRun& run, const dict_field_t& field, const mysql_row_templ_t& templ) {
  const size_t from = field.null_offset, to = templ.mysql_null_byte_offset;
  const uchar from_mask = field.null_mask, to_mask = templ.mysql_null_bit_mask;
  run.each([=](const rec_t* rec, uchar* image) {
    // Columns share this byte, so only one bit changes, and it is cleared as well as set. With
    // mask 0x02, an image byte of 0x05 becomes 0x07 for NULL and stays 0x05 otherwise.
    image[to] = (image[to] & ~to_mask) | ((rec[from] & from_mask) != 0 ? to_mask : 0);
  });
}

void copy_column(const ColumnRun& run, const dict_field_t& field, const mysql_row_templ_t& templ,
                 mem_heap_t* blob_heap) {
  const size_t from = field.offset, to = templ.mysql_col_offset, size = field.fixed_len;
  // A fixed length of 0 denotes a string. The common widths get loops of constant size.
  switch (size) {
    case 0: copy_strings(run, from, to, blob_heap); break;
    case 1: copy_fixed<1>(run, from, to); break;
    case 2: copy_fixed<2>(run, from, to); break;
    case 4: copy_fixed<4>(run, from, to); break;
    case 8: copy_fixed<8>(run, from, to); break;
    default: run.each([=](const rec_t* rec, uchar* image) { std::memcpy(image + to, rec + from, size); });
  }
  if (templ.mysql_null_bit_mask != 0) copy_null_bits(run, field, templ);
}

/// Fetches the next leaf's records into the cache, a slice with each column of this one. The processor cannot
/// guess where a leaf's successor lies, and would otherwise wait for all of it during the first column.
class NextLeafPrefetch {
 public:
  NextLeafPrefetch(const ColumnRun& run, const dict_index_t* index, size_t n_slices) {
    // The test for one record comes first: such a run has `rec_size` 0 and need not lie on a page.
    // Otherwise the prefetch pays only if the run reaches the supremum, as the next leaf is then
    // wanted soon.
    if (run.n < 2 || n_slices < 2 || !page_rec_is_supremum(run.recs + run.n * run.rec_size)) return;
    const page_t* page = page_align(run.recs);
    if (page->next == FIL_NULL) return;
    next_ = reinterpret_cast<const uchar*>(index->space->page(page->next));
    // Whole cache lines, rounded down: 16000 bytes are 250 lines, and four columns fetch 62 each,
    // leaving two.
    slice_ = (sizeof(page_t) + page->n_recs * run.rec_size) / CACHE_LINE / n_slices;
  }

  void next_slice() {
    for (size_t i = 0; i < slice_; ++i, next_ += CACHE_LINE) __builtin_prefetch(next_, 0, 2);
  }

 private:
  static constexpr size_t CACHE_LINE = 64;

  const uchar* next_ = nullptr;
  size_t slice_ = 0;
};

}  // namespace

void store_in_image(uchar* image, const mysql_row_templ_t& templ, const dfield_t& value,
                    mem_heap_t* blob_heap) {
  uchar& null_bits = image[templ.mysql_null_byte_offset];
  null_bits = (null_bits & ~templ.mysql_null_bit_mask) | (value.is_null() ? templ.mysql_null_bit_mask : 0);
  uchar* slot = image + templ.mysql_col_offset;
  if (value.type->is_string()) {
    // A NULL string is stored as an empty one; `image` merely serves as an address that is not
    // null.
    const dfield_t kept =
        value.is_null() ? dfield_t{image, 0} : dfield_t{blob_heap->dup(value.data, value.len), value.len};
    set_image_string(slot, kept.bytes());
  } else if (value.is_null()) {
    // Zeros keep an earlier row's bytes from showing under the NULL.
    std::memset(slot, 0, value.type->fixed_size());
  } else {
    std::memcpy(slot, value.data, value.len);
  }
}

bool row_sel_store_mysql_recs_with_template(uchar* mysql_recs, const row_prebuilt_t* prebuilt,
                                            const rec_t* first, uint32_t n_recs,
                                            const dict_index_t* rec_index, mem_heap_t* blob_heap) {
  // A single record may be a copy in a heap, with no page header around it to read.
  const size_t rec_size = n_recs > 1 ? page_align(first)->rec_size : 0;
  const ColumnRun run{first, rec_size, mysql_recs, prebuilt->mysql_row_len, n_recs};
  NextLeafPrefetch prefetch(run, rec_index, prebuilt->mysql_template.size());
  for (const mysql_row_templ_t& templ : prebuilt->mysql_template) {
    prefetch.next_slice();
    if (templ.is_virtual) continue;
    const uint32_t n = rec_index->pos_of_clust_field[templ.clust_rec_field_no];
    // This index lacks the column. Columns handled before it are already written, so on false the
    // images are incomplete.
    if (n == ULINT_UNDEFINED) return false;
    // Records written before the column was added do not contain it, so each one is asked through
    // `rec_get_value` instead of being read at a fixed offset.
    if (rec_index->fields[n].col->is_instant) {
      run.each([&](const rec_t* rec, uchar* image) {
        store_in_image(image, templ, rec_get_value(rec, rec_index, n), blob_heap);
      });
    } else {
      copy_column(run, rec_index->fields[n], templ, blob_heap);
    }
  }
  return true;
}

dfield_t read_key_part(const uchar** key, const dtype_t& type, bool nullable, uint32_t max_size) {
  // The null byte exists only for nullable parts, and any value but 0 means NULL.
  const bool is_null = nullable && *(*key)++ != 0;
  uint32_t len = max_size;
  if (type.is_string()) {
    // A part fills its full width however short its value. A nullable string of at most 40 bytes
    // that holds "abc" has length 3, yet moves `*key` by 1 + 2 + 40 = 43.
    len = std::min<uint32_t>(len, read_as<uint16_t>(*key));
    *key += sizeof(uint16_t);
  }
  const dfield_t value{*key, is_null ? UNIV_SQL_NULL : len, &type};
  *key += max_size;
  return value;
}

void row_sel_convert_mysql_key_to_innobase(dtuple_t* tuple, uchar* buf, uint32_t buf_len,
                                           const dict_index_t* index, const uchar* key, uint32_t key_len) {
  key_len = std::min(key_len, buf_len);
  // The fields will point into `buf`, not `key`, so `buf` must outlive the use of the tuple.
  std::copy_n(key, key_len, buf);
  uint32_t n = 0;
  // The loop tests only where a part begins, so the key has to end at a part's end. Two parts
  // given of three leave `n` at 2, which makes a search by prefix.
  for (const uchar* at = buf; at < buf + key_len && n < index->n_uniq; ++n) {
    const dict_field_t& field = index->fields[n];
    tuple->fields[n] = read_key_part(&at, field.type, field.col->nullable, max_key_field_size(field));
  }
  tuple->n_fields = tuple->n_fields_cmp = n;
}

}  // namespace host
