#pragma once

#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "engine/src/column/builder.h"
#include "engine/src/column/column.h"

namespace engine::column {

/// Builds one column of any type. It has one owner.
///
/// A value must be of exactly the builder's type, but a source column only of its kind: a DATE builder takes
/// an INT4 column and no INT4 value. A wrong type, kind or row is a panic, as is passing
/// `BinaryArray::MAX_BYTES`. A hot loop takes the typed builder once, with `as_builder` or `visit`, and
/// keeps it no longer than until it next appends in another way.
///
/// While a DECIMAL builder gets only `ScaledDecimals` of one scale, it keeps them so.
class MutableColumn {
 public:
  explicit MutableColumn(ColumnType atttype);
  MutableColumn(MutableColumn&& other) noexcept;
  MutableColumn& operator=(MutableColumn&& other) noexcept;
  ~MutableColumn();

  /// Continues a column. Its buffers are taken over if nobody else holds them, and else copied.
  static MutableColumn cow_into_mut(Column column);

  ColumnType atttype() const { return atttype_; }
  size_t len() const;
  void reserve(size_t rows);

  /// `column.as_builder<PrimitiveBuilder<int64_t>>()`
  template <class Builder>
  Builder& as_builder() {
    if constexpr (std::is_same_v<Builder, BinaryBuilder>) {
      if (units_ != nullptr) encode_units();
    }
    Builder* builder = std::get_if<Builder>(&builder_);
    if (builder == nullptr) [[unlikely]]
      wrong_kind(kind_of<typename Builder::Array>());
    return *builder;
  }

  /// Calls `visit(builder)` with the typed builder.
  template <class Visit>
  decltype(auto) visit(Visit&& visit) {
    return visit_kind(typ::traits_of(atttype_).kind, [&]<class Array>(std::type_identity<Array>) {
      return visit(as_builder<typename Array::Builder>());
    });
  }

  /// The INT8 builder that takes decimals of this scale as their units. Null unless this is a DECIMAL builder
  /// that has no other rows.
  MutableColumn* units(int scale);
  /// The same for the rows of a column, if it is scaled.
  MutableColumn* units_for(const Column& column) {
    return column.scaled() != nullptr ? units(column.scaled()->scale) : nullptr;
  }

  void push(const std::optional<Value>& value);
  void push_null(size_t count = 1);
  /// The value's type matters only if `count` is above 0.
  void push_repeated(const std::optional<Value>& value, size_t count);

  void extend_column(const Column& column);
  /// At most `count` rows from `start`: the range is cut at the column's end.
  void extend_column_range(const Column& column, size_t start, size_t count);
  /// The listed rows, in that order.
  void extend_indexed_column(const Column& column, std::span<const RowId> rows);
  /// The listed rows of several sources, in that order.
  void extend_merged(std::span<const SourceRow> indexes, std::span<const Column* const> sources);
  /// A row for each entry of `order`: the next of `left` for a non-zero entry, else the next of `right`.
  void merge_column(const Column& left, size_t left_start, const Column& right, size_t right_start,
                    std::span<const uint8_t> order);

  /// Hands the rows over, without copying them, and leaves the builder empty and usable.
  Column task_as_column();
  Column into_column() && { return task_as_column(); }

 private:
  [[noreturn]] void wrong_kind(ArrayKind expected) const;
  Column take_units();
  void encode_units();

  ColumnType atttype_;
  std::variant<BooleanBuilder, PrimitiveBuilder<int16_t>, PrimitiveBuilder<int32_t>,
               PrimitiveBuilder<int64_t>, PrimitiveBuilder<float>, PrimitiveBuilder<double>,
               PrimitiveBuilder<MonthDayNano>, BinaryBuilder>
      builder_;
  /// If not null it has all the rows, and `builder_` none.
  std::unique_ptr<MutableColumn> units_;
  int scale_ = 0;
};

using MutableColumns = std::vector<MutableColumn>;

/// An empty builder for each type.
MutableColumns make_builders(std::span<const ColumnType> types);
/// Finishes each builder, in order, and leaves it empty and usable.
Columns finish_columns(std::span<MutableColumn> builders);

}  // namespace engine::column

namespace engine {
using column::MutableColumn;
using column::MutableColumns;
}  // namespace engine
