#pragma once

#include "engine/src/column/mutable_column.h"

namespace engine::column {

/// The element that a column of `TYPE` stores for a value. A value of any other type is a panic.
template <ColumnType TYPE>
typ::Native<TYPE> element_of(const Value& value) {
  if constexpr (TYPE == ColumnType::DECIMAL) {
    return value.unwrap_decimal();
  } else if constexpr (TYPE == ColumnType::BINARY) {
    return value.unwrap_binary();
  } else {
    return value.to_native<TYPE>();
  }
}

/// Appends `item(0)` to `item(count - 1)`, each an optional `Value`, after one reservation and one dispatch
/// on the column's type. Where `item` makes values of a fixed type, their check compiles away.
template <class Item>
void fill_column(MutableColumn& column, size_t count, Item item) {
  typ::dispatch(column.atttype(), [&]<ColumnType TYPE>(typ::TypeTag<TYPE>) {
    auto& builder = column.as_builder<BuilderOf<typ::Native<TYPE>>>();
    builder.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      if (const std::optional<Value>& value = item(i)) {
        builder.push(element_of<TYPE>(*value));
      } else {
        builder.push_null();
      }
    }
  });
}

}  // namespace engine::column
