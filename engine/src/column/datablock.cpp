/*
 * Assembles blocks out of columns and carries operations on a block over to its columns one at a
 * time. The type list is either derived from the columns or shared with another block, so the
 * operations that share it must leave each column's type alone. Filtering works out one
 * `Selection` and applies it throughout, which keeps the columns at one length. A sparse block
 * works the same way but skips absent columns and tracks its row count itself.
 */
#include "engine/src/column/datablock.h"

#include "engine/src/bounds.h"
#include "engine/src/column/column_shrink.h"

namespace engine::column {
namespace {

template <class Items, class Show>
std::string debug_list(const Items& items, Show show) {
  std::string text;
  for (const auto& item : items) {
    text += text.empty() ? "" : ", ";
    text += show(item);
  }
  return "[" + text + "]";
}

// The result shares the type list of `block`, so `transform` must keep each column's type, and
// must give all of them the same length.
template <class Transform>
DataBlock transform_columns(const DataBlock& block, Transform transform) {
  DataBlock result{block.meta, {}};
  result.columns.reserve(block.columns.size());
  for (const Column& column : block.columns) result.columns.push_back(transform(column));
  return result;
}

}  // namespace

BlockMeta make_meta(std::vector<ColumnType> types) {
  return std::make_shared<const std::vector<ColumnType>>(std::move(types));
}

BlockMeta DataBlock::no_columns() {
  // Without an owner, so that threads making empty blocks share no reference count.
  static const std::vector<ColumnType> NONE;
  // Owns nothing but is not null, so the list can be read like any other. The static list it
  // points to lasts until the program ends.
  return {BlockMeta(), &NONE};
}

DataBlock DataBlock::from_columns(Columns columns) {
  std::vector<ColumnType> types;
  types.reserve(columns.size());
  for (const Column& column : columns) types.push_back(column.atttype());
  return {make_meta(std::move(types)), std::move(columns)};
}

// The type list is rebuilt from the joined columns, as neither of the old ones fits. The row
// counts are not compared here; the two blocks must already agree.
DataBlock DataBlock::from_join(DataBlock first, DataBlock second) {
  first.columns.reserve(first.columns.size() + second.columns.size());
  for (Column& column : second.columns) first.columns.push_back(std::move(column));
  return from_columns(std::move(first.columns));
}

// `meta` must not be null. The new block shares the list instead of copying it.
DataBlock DataBlock::new_empty(BlockMeta meta) {
  Columns columns;
  columns.reserve(meta->size());
  for (ColumnType type : *meta) columns.push_back(Column::new_empty(type));
  return {std::move(meta), std::move(columns)};
}

std::optional<LayoutFault> layout_fault(std::span<const Column> columns, std::span<const ColumnType> layout) {
  LayoutFault fault{.columns = columns.size(), .expected_columns = layout.size()};
  // Settles the count first, so that the loop can index both lists by one position. In this fault
  // `column` stays 0.
  if (fault.of_count()) return fault;
  for (size_t i = 0; i < layout.size(); ++i) {
    if (columns[i].atttype() == layout[i]) continue;
    // Counts from 1: BOOL, INT8 against a layout of BOOL, DECIMAL gives column 2, with INT8 found
    // and DECIMAL expected.
    fault.column = i + 1;
    fault.type = columns[i].atttype();
    fault.expected_type = layout[i];
    return fault;
  }
  return std::nullopt;
}

const Column& DataBlock::column(size_t index) const {
  check_index(index, columns.size());
  return columns[index];
}

DataBlock DataBlock::slice(size_t offset, size_t length) const {
  return transform_columns(*this, [&](const Column& column) { return column.slice(offset, length); });
}

// The row numbers are checked by each column in turn, so a block without columns accepts any list.
DataBlock DataBlock::permute(std::span<const RowId> rows) const {
  return transform_columns(*this, [&](const Column& column) { return column.permute(rows); });
}

void DataBlock::shrink(const Column& filter) {
  // Worked out before any column is replaced, and `filter` is not read afterwards. It may
  // therefore be a column of this very block.
  const Selection selection(filter);
  for (Column& column : columns) column = selection.apply(column);
}

size_t DataBlock::estimate_mem_size() const {
  size_t size = 0;
  for (const Column& column : columns) size += column.estimate_mem_size();
  return size;
}

std::string DataBlock::debug() const {
  return fmt::format("DataBlock {{ meta: {}, columns: {} }}", debug_list(*meta, typ::name_of),
                     debug_list(columns, [](const Column& column) { return column.debug(); }));
}

// The entry at a valid position may still be empty, so the caller has to test it.
const std::optional<Column>& SparseDataBlock::column(size_t index) const {
  check_index(index, columns.size());
  return columns[index];
}

void SparseDataBlock::shrink(const Column& filter) {
  const Selection selection(filter);
  // `apply` checks the length too, but it is not called for absent columns. If all are absent,
  // this is the only check.
  selection.check_length(tuples);
  for (std::optional<Column>& column : columns) {
    if (column) column = selection.apply(*column);
  }
  // Set even when no column is present, for then nothing else tells how many rows are left.
  tuples = selection.size();
}

DataBlock SparseDataBlock::into_datablock() && {
  Columns present;
  present.reserve(columns.size());
  for (std::optional<Column>& column : columns) {
    // Every earlier entry has been pushed, so the size is also the position of the absent one:
    // with entries 0 and 1 present, the message names column 2.
    if (!column) panic("column {} of a sparse block is absent", present.size());
    present.push_back(*std::move(column));
  }
  return DataBlock::from_columns(std::move(present));
}

std::string SparseDataBlock::debug() const {
  auto show = [](const std::optional<Column>& column) { return column ? column->debug() : "None"; };
  return fmt::format("SparseDataBlock {{ columns: {}, tuples: {} }}", debug_list(columns, show), tuples);
}

// A reference without columns counts as having no rows, and the result is then empty columns.
Columns null_columns(std::span<const ColumnType> types, const DataBlock& reference) {
  Columns columns;
  columns.reserve(types.size());
  for (ColumnType type : types) columns.push_back(Column::all_null(type, reference.num_rows()));
  return columns;
}

}  // namespace engine::column
