/*
 * Copies chosen rows of one or more columns to the end of a builder. Callers name rows by number,
 * or by source and row; these are range-checked before any row is appended, and `gather` then
 * copies the values and the validity. Decimals held as scaled integers take a detour in which the
 * units are gathered instead, if the scales agree. The merge caches collect pairs that mean
 * positions in one batch, so they must be flushed while that batch is at hand, and before the next
 * one is pushed.
 */
#include "engine/src/column/column_merge.h"

#include <algorithm>

#include "engine/src/bounds.h"
#include "engine/src/column/mutable_column.h"
#include "engine/src/wide_vectors.h"

namespace engine::column {
namespace {

/// The one gather: appends `value(i)` for each i below `count`, or NULL where `validity` is clear.
template <class Builder, class ValueAt>
void gather(Builder& builder, size_t count, ValueAt value, const Validity& validity) {
  // Booleans are packed into a bitmap first and appended as a whole array, not slot by slot.
  if constexpr (std::is_same_v<Builder, BooleanBuilder>) {
    builder.append(BooleanArray(Bitmap::from_bits(count, value), validity), 0, count);
  } else if constexpr (std::is_same_v<Builder, BinaryBuilder>) {
    if (!validity) return builder.push_each(count, value);
    // A NULL row gets length zero, so whatever bytes lie under it are not copied. It still takes
    // up a row, which `mask_last` then marks.
    builder.push_each(count, [&](size_t i) {
      const std::string_view bytes = value(i);
      return std::string_view(bytes.data(), (*validity)[i] ? bytes.size() : 0);
    });
    builder.mask_last(*validity);
  } else {
    // Values under NULLs are copied as they stand, which spares a test per row. The mask
    // afterwards makes them NULL.
    auto* out = builder.extend(count);
#pragma clang loop vectorize(disable) unroll_count(4)
    for (size_t i = 0; i < count; ++i) out[i] = value(i);
    if (validity) builder.mask_last(*validity);
  }
}

// One maximum lets the caller check a whole list with a single comparison. It is 0 for an empty
// list, so the caller must treat that case apart.
WIDE_VECTORS RowId largest_row(const RowId* rows, size_t count) {
  RowId largest = 0;
  for (size_t i = 0; i < count; ++i) largest = std::max(largest, rows[i]);
  return largest;
}

// Looks at the source numbers alone; `gather_from_many` checks the rows. With two sources, a
// largest number of 1 passes and 2 panics. An empty list passes even without sources.
void check_sources(std::span<const SourceRow> indexes, size_t sources) {
  uint32_t largest = 0;
  for (const SourceRow& index : indexes) largest = std::max(largest, index.source);
  if (!indexes.empty() && largest >= sources) {
    panic("{}", report_err(fmt::format("Column merge indexes({}) out of bound", largest)).debug());
  }
}

/// `row(i)` is known to lie inside the array.
template <class Builder, class RowAt>
void gather_from_one(Builder& builder, const typename Builder::Array& array, size_t count, RowAt row) {
  // Stays absent if the array has no bitmap, and `gather` then takes its path without a mask.
  Validity validity;
  if (const Validity& valid = array.validity()) {
    validity = Bitmap::from_bits(count, [&](size_t i) { return (*valid)[row(i)]; });
  }
  gather(builder, count, [row, values = array.view()](size_t i) { return values[row(i)]; }, validity);
}

/// The source numbers are known to be good.
template <class Builder>
void gather_from_many(Builder& builder, std::span<const SourceRow> indexes,
                      std::span<const Column* const> columns) {
  using Array = typename Builder::Array;
  // What the loops need of a source, looked up once, so that no row has to go through the `Column`
  // again.
  struct Source {
    typename Array::View values;
    size_t size;
    const Array* array;
  };
  auto sources = MutableBuffer<Source>::uninitialized(columns.size());
  bool nullable = false;
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto& array = columns[i]->as_array<Array>();
    sources[i] = {array.view(), array.size(), &array};
    nullable |= array.validity().has_value();
  }
  // Each row is held against the size of its own source before anything is appended. The gathers
  // below index without a check and rely on this.
  for (const auto [source, row] : indexes) check_index(row, sources[source].size);

  const SourceRow* at = indexes.data();
  // The source numbers are below one, hence all 0, and the lookup by source can be dropped.
  if (sources.size() == 1) {
    return gather_from_one(builder, *sources[0].array, indexes.size(), [at](size_t i) { return at[i].row; });
  }
  const Source* from = sources.data();
  Validity validity;
  // One source with a bitmap is enough for the result to need one.
  if (nullable) {
    validity = Bitmap::from_bits(indexes.size(),
                                 [=](size_t i) { return from[at[i].source].array->is_valid(at[i].row); });
  }
  gather(builder, indexes.size(), [=](size_t i) { return from[at[i].source].values[at[i].row]; }, validity);
}

// Units can be mixed only at one scale: 1.5 is 15 at scale 1 but 150 at scale 2. Reading the scale
// of the front column is sound because `all_of` looks at that column first and stops if it is not
// scaled.
bool have_one_scale(std::span<const Column* const> columns) {
  return !columns.empty() && std::ranges::all_of(columns, [&](const Column* column) {
    return column->scaled() != nullptr && column->scaled()->scale == columns.front()->scaled()->scale;
  });
}

void gather_sources(MutableColumn& column, std::span<const SourceRow> indexes,
                    std::span<const Column* const> sources) {
  // The units builder may be refused even if the sources agree, for instance when this one already
  // holds rows at another scale. The values are then gathered in the builder's own form.
  if (MutableColumn* units = have_one_scale(sources) ? column.units_for(*sources.front()) : nullptr) {
    std::vector<const Column*> source_units(sources.size());
    std::ranges::transform(sources, source_units.begin(),
                           [](const Column* source) { return &source->scaled()->units; });
    return gather_sources(*units, indexes, source_units);
  }
  column.visit([&](auto& builder) { gather_from_many(builder, indexes, sources); });
}

}  // namespace

void MutableColumn::extend_indexed_column(const Column& column, std::span<const RowId> rows) {
  if (MutableColumn* units = units_for(column))
    return units->extend_indexed_column(column.scaled()->units, rows);
  visit([&]<class Builder>(Builder& builder) {
    const auto& array = column.as_array<typename Builder::Array>();
    // Must come before the check: the largest row of an empty list is 0, which an empty column
    // would refuse.
    if (rows.empty()) return;
    check_index(largest_row(rows.data(), rows.size()), array.size());
    gather_from_one(builder, array, rows.size(), [at = rows.data()](size_t i) { return at[i]; });
  });
}

void MutableColumn::extend_merged(std::span<const SourceRow> indexes,
                                  std::span<const Column* const> sources) {
  check_sources(indexes, sources.size());
  gather_sources(*this, indexes, sources);
}

// Each nonzero entry of `order` takes the next row of `left`, each zero the next of `right`. With
// starts 0 and 5, the order 1, 0, 0, 1 gives the pairs (0, 0), (1, 5), (1, 6), (0, 1).
void MutableColumn::merge_column(const Column& left, size_t left_start, const Column& right,
                                 size_t right_start, std::span<const uint8_t> order) {
  auto indexes = MutableBuffer<SourceRow>::uninitialized(order.size());
  SourceRow* out = indexes.data();
  // A start past the end must stay past it as a `RowId`, for the gather to refuse.
  auto next_left = static_cast<RowId>(std::min(left_start, left.len()));
  auto next_right = static_cast<RowId>(std::min(right_start, right.len()));
  for (const uint8_t entry : order) {
    // Is 0 or 1, so its negation is all zeros or all ones. As a mask, that picks the left or the
    // right position without a branch.
    const uint32_t from_right = entry == 0;
    *out++ = {from_right, next_left + ((next_right - next_left) & -from_right)};
    next_left += 1 - from_right;
    next_right += from_right;
  }
  const Column* const sources[] = {&left, &right};
  // The source numbers are 0 and 1 by construction, so `check_sources` is not needed.
  gather_sources(*this, {indexes.data(), indexes.size()}, sources);
}

// Rows may repeat and come in any order; the result is as long as the list.
Column Column::permute(std::span<const RowId> rows) const {
  MutableColumn builder(atttype_);
  builder.extend_indexed_column(*this, rows);
  return builder.task_as_column();
}

// Appends to the rows already here. They are taken out before the gather, so this column must not
// be one of the sources. The source numbers are checked first, while it is still whole.
void Column::merge(std::span<const SourceRow> indexes, std::span<const Column* const> sources) {
  check_sources(indexes, sources.size());
  // Noted before `take` empties the column. A BOOL column that came with a bitmap leaves with one,
  // all ones if there is no NULL.
  const bool keeps_bitmap = atttype_ == ColumnType::BOOL && validity();
  MutableColumn builder = MutableColumn::cow_into_mut(take());
  gather_sources(builder, indexes, sources);
  *this = builder.task_as_column();
  if (keeps_bitmap && !validity()) *this = with_validity(Bitmap::filled(len(), true));
}

void ColumnMergeCache::flush(std::span<const Column* const> sources) {
  if (indexes.empty()) return;
  column.merge(indexes, sources);
  indexes.clear();
}

Column ColumnMergeCache::take() {
  if (!indexes.empty()) panic("assertion failed: self.indexes.is_empty()");
  return column.take();
}

// The one list of pairs is replayed for each column position, so every source needs a column at
// each position of the block. It is cleared only after the last column.
void DataBlockMergeCache::flush(std::span<const DataBlock> sources) {
  if (indexes.empty()) return;
  std::vector<const Column*> columns(sources.size());
  for (size_t position = 0; position < block.columns.size(); ++position) {
    for (size_t i = 0; i < sources.size(); ++i) columns[i] = &sources[i].column(position);
    block.columns[position].merge(indexes, columns);
  }
  indexes.clear();
}

// The empty successor is built from the old block's types before the old block is moved out. Pairs
// not yet flushed stay in the list.
DataBlock DataBlockMergeCache::take() { return std::exchange(block, DataBlock::new_empty(block.meta)); }

}  // namespace engine::column
