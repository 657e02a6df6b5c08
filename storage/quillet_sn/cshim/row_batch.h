#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/include/row.h"
#include "host/include/table.h"
#include "storage/quillet_sn/cshim/conversions.h"
#include "storage/quillet_sn/cshim/cshim.h"

namespace cshim {

/// Decides what a row image of `prebuilt` holds: the table's read set, as far as an index-only read can see
/// it. The columns are packed, so that a batch of a few stays in the cache however wide the table is.
void build_template(const host::TABLE* table, host::row_prebuilt_t* prebuilt);

/// One field of neighbouring row images.
struct ColumnImage {
  const host::dtype_t* type = nullptr;  ///< Null if the batch has no such rows or field.
  const host::uchar* value = nullptr;
  const host::uchar* null_byte = nullptr;
  host::uchar null_mask = 0;
  size_t stride = 0;
  size_t count = 0;

  bool is_null(size_t row) const { return (null_byte[row * stride] & null_mask) != 0; }
};

/// One worker's batch: it collects row images and hands them to the read's callback, `BATCH_SIZE` at a time
/// and on the worker's own thread. Its address is the `ctx` of the `pread_` functions.
class ThreadCtx {
 public:
  ThreadCtx(size_t id, const host::row_prebuilt_t* prebuilt, Parallel_load_func fn, void* argument);

  size_t id() const { return id_; }
  size_t n_read() const { return n_read_; }

  /// Stores `n_recs` neighbouring records of `rec_index`, sending the batch whenever it is in the way.
  host::dberr_t process_rows(const host::rec_t* first, uint32_t n_recs, const host::dict_index_t* rec_index);
  /// Sends the batch if it is full, so that the next row can be stored without a wait for the consumer.
  host::dberr_t make_room() { return n_rows_ == BATCH_SIZE ? send_batch() : host::DB_SUCCESS; }
  /// Sends what there is. `DB_ERROR` if the callback asks to stop.
  host::dberr_t send_batch();

  // For the callback

  size_t n_rows() const { return n_rows_; }
  /// A field of row `nr`, for the readers of `conversions.h`. Null if the batch has no such row or field.
  const host::Field* field(unsigned field_idx, unsigned nr);
  field_read_buffer& field_buffer() { return field_buffer_; }
  ColumnImage column(unsigned field_idx, unsigned first, unsigned count) const;

 private:
  struct Column {
    const host::mysql_row_templ_t* place = nullptr;  ///< Null for a field outside the template.
    std::unique_ptr<host::Field> field;              ///< Our own clone, to point at any row.
  };

  const Column* find_column(unsigned field_idx) const;
  host::uchar* row(size_t nr) const { return buffer_.get() + nr * prebuilt_->mysql_row_len; }

  const size_t id_;
  const host::row_prebuilt_t* prebuilt_;
  const Parallel_load_func fn_;
  void* const argument_;
  std::vector<Column> columns_;  ///< By field index.
  std::unique_ptr<host::uchar[]> buffer_;
  host::mem_heap_t blob_heap_{host::srv_page_size};  ///< The long strings of this batch.
  size_t n_rows_ = 0;
  size_t n_read_ = 0;
  field_read_buffer field_buffer_;
};

}  // namespace cshim
