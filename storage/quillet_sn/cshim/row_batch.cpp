/*
 * Lays out packed row images and collects them into batches for the callback of a parallel read.
 * `build_template` must run first, because a `ThreadCtx` sizes its buffer by the resulting row
 * length and keeps pointers into the template. `process_rows` then fills the buffer from records,
 * and `send_batch` passes the context itself to the callback, which reads back through `field` and
 * `column`. Those two see the rows counted by `n_rows_`, which returns to zero once the callback
 * has accepted the batch.
 */
#include "storage/quillet_sn/cshim/row_batch.h"

#include <algorithm>

#include "host/include/page.h"

namespace cshim {

using namespace host;

void build_template(const TABLE* table, row_prebuilt_t* prebuilt) {
  const dict_index_t* index = prebuilt->index;
  const dict_index_t* clustered = prebuilt->table->first_index();
  prebuilt->need_to_access_clustered = !prebuilt->read_just_key;

  uint32_t length = 0;
  uint32_t null_byte = 0;
  uint32_t n_nullable = 0;
  for (const auto& field : table->field) {
    if (!bitmap_is_set(table->read_set, field->field_index())) continue;
    const dict_col_t* col = prebuilt->table->col_of_field(field->field_index());
    if (prebuilt->read_just_key && !dict_index_contains_col_or_prefix(index, col)) continue;
    // A prefix is no substitute for the value.
    if (index->get_col_pos(col) == ULINT_UNDEFINED) prebuilt->need_to_access_clustered = true;
    if (field->type() == MYSQL_TYPE_BLOB) prebuilt->templ_contains_blob = true;

    uint32_t null_mask = 0;
    if (field->is_nullable()) {
      // One null byte serves eight nullable columns and is placed just before the first of them.
      // With `id` a NOT NULL int and `a` a nullable int, `id` lies at 0, the null byte at 4 and
      // `a` at 5, which makes a row of 9 bytes. The ninth nullable column opens a new byte with
      // mask 1.
      if (n_nullable % 8 == 0) null_byte = length++;
      null_mask = 1U << (n_nullable++ % 8);
    }
    const uint32_t position = clustered->get_col_pos(col);
    prebuilt->mysql_template.push_back({.col_no = col->ind,
                                        .rec_field_no = position,
                                        .clust_rec_field_no = position,
                                        .mysql_col_offset = length,
                                        .mysql_col_len = field->pack_length(),
                                        .mysql_null_byte_offset = null_byte,
                                        .mysql_null_bit_mask = null_mask,
                                        .type = field->dtype()});
    length += field->pack_length();
  }
  prebuilt->mysql_row_len = prebuilt->mysql_prefix_len = length;
}

ThreadCtx::ThreadCtx(size_t id, const row_prebuilt_t* prebuilt, Parallel_load_func fn, void* argument)
    : id_(id),
      prebuilt_(prebuilt),
      fn_(fn),
      argument_(argument),
      columns_(prebuilt->m_mysql_table->s->fields),
      buffer_(std::make_unique_for_overwrite<uchar[]>(BATCH_SIZE * prebuilt->mysql_row_len)) {
  const dict_index_t* clustered = prebuilt->table->first_index();
  for (const mysql_row_templ_t& place : prebuilt->mysql_template) {
    // `col_no` passes over virtual columns, which callers count.
    const uint32_t field_idx = clustered->get_field(place.clust_rec_field_no)->col->field_index;
    // The clone lets each worker point the field at its own buffer without disturbing the table or
    // other workers. `place` points into `mysql_template`, which must therefore not grow or move
    // while this context lives.
    columns_[field_idx] = {&place, prebuilt->m_mysql_table->field[field_idx]->clone()};
  }
}

dberr_t ThreadCtx::process_rows(const rec_t* first, uint32_t n_recs, const dict_index_t* rec_index) {
  while (true) {
    // Making room first guarantees that `count` is at least 1 when there are records, so the loop
    // advances. With a batch size of 4096, 4000 rows stored and 200 records to come, it stores 96,
    // sends the batch, and stores the other 104.
    if (const dberr_t err = make_room(); err != DB_SUCCESS) return err;
    const uint32_t count = std::min<size_t>(n_recs, BATCH_SIZE - n_rows_);
    if (!row_sel_store_mysql_recs_with_template(row(n_rows_), prebuilt_, first, count, rec_index,
                                                &blob_heap_)) {
      return DB_ERROR;
    }
    n_rows_ += count;
    n_read_ += count;
    n_recs -= count;
    if (n_recs == 0) return DB_SUCCESS;
    // The next record is found by its position on the page of `first`, so the `n_recs` records
    // must all lie on one page.
    first = page_get_nth_rec(page_align(first), page_rec_get_n_recs_before(first) + count);
  }
}

dberr_t ThreadCtx::send_batch() {
  // The callback is not called for an empty batch, so a final `send_batch` after a full one does
  // no harm.
  if (n_rows_ == 0) return DB_SUCCESS;
  if (fn_(reinterpret_cast<uintptr_t>(this), id_, argument_)) return DB_ERROR;
  n_rows_ = 0;
  // The row images may refer to strings in this heap, so it can be emptied only after the callback
  // has returned. What the callback read from the batch must not be used after that.
  blob_heap_.empty();
  return DB_SUCCESS;
}

const ThreadCtx::Column* ThreadCtx::find_column(unsigned field_idx) const {
  return field_idx < columns_.size() && columns_[field_idx].place != nullptr ? &columns_[field_idx] : nullptr;
}

const Field* ThreadCtx::field(unsigned field_idx, unsigned nr) {
  const Column* column = find_column(field_idx);
  if (column == nullptr || nr >= n_rows_) return nullptr;
  const mysql_row_templ_t& place = *column->place;
  // Each call moves the same clone, so a returned field stays on its row only until the next call
  // for that `field_idx`.
  column->field->set_field_ptr(row(nr) + place.mysql_col_offset);
  column->field->set_null_ptr(row(nr) + place.mysql_null_byte_offset, place.mysql_null_bit_mask);
  return column->field.get();
}

ColumnImage ThreadCtx::column(unsigned field_idx, unsigned first, unsigned count) const {
  const Column* column = find_column(field_idx);
  // The sum is taken as `size_t` because in 32 bits it could wrap: a `first` of 4294967295 and a
  // `count` of 2 would give 1 and pass.
  if (column == nullptr || size_t{first} + count > n_rows_) return {};
  const mysql_row_templ_t& place = *column->place;
  return {.type = &place.type,
          .value = row(first) + place.mysql_col_offset,
          .null_byte = row(first) + place.mysql_null_byte_offset,
          .null_mask = static_cast<uchar>(place.mysql_null_bit_mask),
          .stride = prebuilt_->mysql_row_len,
          .count = count};
}

}  // namespace cshim
