/*
 * Builds a column by appending, in one of two forms. Normally the rows are in `builder_`, whose
 * alternative follows from the column type. A DECIMAL column may instead collect integers of one
 * scale in a nested INT8 builder, `units_`; while that exists, the rows are there and `builder_`
 * is empty. `task_as_column` hands over whichever form is in use, and `encode_units` turns the
 * integers into decimal bytes.
 */
#include "engine/src/column/mutable_column.h"

#include <algorithm>

#include "engine/src/column/column_fill.h"
#include "engine/src/column/scaled_decimals.h"

namespace engine::column {

// Chooses the alternative of `builder_` that fits the type. Later calls get at the builder by its
// type and rely on this choice.
MutableColumn::MutableColumn(ColumnType atttype) : atttype_(atttype) {
  visit_kind(typ::traits_of(atttype).kind,
             [&]<class Array>(std::type_identity<Array>) { builder_.emplace<typename Array::Builder>(); });
}

MutableColumn::MutableColumn(MutableColumn&& other) noexcept = default;
MutableColumn& MutableColumn::operator=(MutableColumn&& other) noexcept = default;
MutableColumn::~MutableColumn() = default;

MutableColumn MutableColumn::cow_into_mut(Column column) {
  // Scaled decimals are first turned into a plain array of bytes, because the code below takes the
  // stored array out by the builder's array type.
  if (column.scaled() != nullptr) column = Column(column.atttype(), column.as_array<BinaryArray>());
  MutableColumn continued(column.atttype());
  continued.visit([&]<class Builder>(Builder& builder) {
    builder = Builder(std::get<typename Builder::Array>(std::move(column.array_)));
  });
  return continued;
}

void MutableColumn::wrong_kind(ArrayKind expected) const { Column::new_empty(atttype_).wrong_kind(expected); }

// Gives the builder for integers of this scale, or null if the rows cannot be kept so. An empty
// DECIMAL builder adopts any scale, even if it had another before. Once it holds rows at scale 2,
// a request for scale 3 gets null, as does any request when the rows are already bytes.
MutableColumn* MutableColumn::units(int scale) {
  if (atttype_ == ColumnType::DECIMAL && len() == 0) {
    units_ = std::make_unique<MutableColumn>(ColumnType::INT8);
    scale_ = scale;
  }
  return scale == scale_ ? units_.get() : nullptr;
}

// Empties `units_` first, so that this builder is back to its ordinary form.
Column MutableColumn::take_units() { return Column({std::exchange(units_, {})->task_as_column(), scale_}); }

// Replacing `builder_` loses no rows, since units are begun only while there are none.
void MutableColumn::encode_units() { builder_ = BinaryBuilder(encode_decimals(*take_units().scaled())); }

size_t MutableColumn::len() const {
  if (units_ != nullptr) return units_->len();
  return std::visit([](const auto& builder) { return builder.size(); }, builder_);
}

void MutableColumn::reserve(size_t rows) {
  if (units_ != nullptr) return units_->reserve(rows);
  visit([&](auto& builder) { builder.reserve(rows); });
}

void MutableColumn::push(const std::optional<Value>& value) {
  fill_column(*this, 1, [&](size_t) { return value; });
}

void MutableColumn::push_null(size_t count) {
  visit([&](auto& builder) { builder.push_null(count); });
}

void MutableColumn::push_repeated(const std::optional<Value>& value, size_t count) {
  if (count == 0) return;
  // NULL has no element to convert, so it must branch off before the value is read.
  if (!value) return push_null(count);
  typ::dispatch(atttype_, [&]<ColumnType TYPE>(typ::TypeTag<TYPE>) {
    // The value is converted once, however often it is repeated.
    as_builder<BuilderOf<typ::Native<TYPE>>>().push_repeated(element_of<TYPE>(*value), count);
  });
}

void MutableColumn::extend_column(const Column& column) { extend_column_range(column, 0, column.len()); }

void MutableColumn::extend_column_range(const Column& column, size_t start, size_t count) {
  if (MutableColumn* units = units_for(column))
    return units->extend_column_range(column.scaled()->units, start, count);
  visit([&]<class Builder>(Builder& builder) {
    const auto& array = column.as_array<typename Builder::Array>();
    // Cuts the range to the rows there are: of 10 rows, start 7 and count 5 append 3, and a start
    // at or past the end appends nothing. Comparing with the rows left avoids adding `start` and
    // `count`, which could overflow.
    if (start < array.size()) builder.append(array, start, std::min(count, array.size() - start));
  });
}

Column MutableColumn::task_as_column() {
  // The integers leave as they are, with their scale, and no decimal bytes are made.
  if (units_ != nullptr) return take_units();
  return visit([&](auto& builder) { return Column(atttype_, builder.finish()); });
}

MutableColumns make_builders(std::span<const ColumnType> types) { return {types.begin(), types.end()}; }

Columns finish_columns(std::span<MutableColumn> builders) {
  Columns columns;
  columns.reserve(builders.size());
  for (MutableColumn& builder : builders) columns.push_back(builder.task_as_column());
  return columns;
}

}  // namespace engine::column
