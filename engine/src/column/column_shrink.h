#pragma once

#include "engine/src/column/column.h"

namespace engine::column {

/// The positions of the set bits, in order.
MutableBuffer<RowId> selected_rows(const Bitmap& bits);

/// The rows that a filter keeps, worked out once and then applied to any number of columns.
class Selection {
 public:
  /// The rows where a BOOL column is true and not NULL.
  explicit Selection(const Column& filter);
  explicit Selection(Bitmap keep);

  const Bitmap& keep() const { return keep_; }
  /// How many rows are kept.
  size_t size() const { return size_; }
  bool keeps_all() const { return size_ == keep_.size(); }

  /// Panics unless the filter has this many rows.
  void check_length(size_t rows) const;
  /// The kept rows, in order, of a column as long as the filter.
  Column apply(const Column& column) const;

 private:
  struct Run {
    size_t start;
    size_t count;
  };

  void find_runs();

  Bitmap keep_;
  size_t size_;
  // Where few rows are dropped, the stretches between them are copied whole. Otherwise the rows are gathered.
  MutableBuffer<Run> runs_;
  MutableBuffer<RowId> rows_;
};

}  // namespace engine::column
