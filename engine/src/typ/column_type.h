#pragma once

#include <fmt/core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "engine/src/typ/temporal/temporal.h"
#include "engine/src/wire/table.h"

namespace engine::typ {

/// The type of a column, of a value and of an expression's result. Peers rely on this order.
enum class ColumnType : uint8_t {
  BOOL,
  INT2,
  INT4,
  INT8,
  FLOAT4,
  FLOAT8,
  DECIMAL,
  DATE,
  TIME,
  TIMESTAMP,
  TIMESTAMPTZ,
  INTERVAL,
  BINARY,
};
inline constexpr size_t COLUMN_TYPE_COUNT = 13;

/// How an array lays its rows out: a bit each, `width` bytes each, or offsets into a run of bytes.
enum class ArrayShape : uint8_t { Bits, Fixed, Bytes };

/// What an array's elements are. Types of one kind (INT4 and DATE, say) can share a kernel.
enum class ArrayKind : uint8_t { Boolean, Int16, Int32, Int64, Float32, Float64, Interval, Binary };

/// A kind with its meaning. It tells DATE from INT4, but not TIMESTAMPTZ from TIMESTAMP nor DECIMAL from
/// BINARY.
enum class DataType : uint8_t {
  Boolean,
  Int16,
  Int32,
  Int64,
  Float32,
  Float64,
  Date32,
  Time64,
  Timestamp,
  Interval,
  Binary,
};

struct TypeTraits {
  std::string_view name;
  ArrayShape shape;
  ArrayKind kind;
  DataType data_type;
  /// The bytes of one element of a `Fixed` array; 0 for the other shapes.
  uint8_t width;
};

inline constexpr std::array<TypeTraits, COLUMN_TYPE_COUNT> TYPE_TRAITS{{
    {"BOOL", ArrayShape::Bits, ArrayKind::Boolean, DataType::Boolean, 0},
    {"INT2", ArrayShape::Fixed, ArrayKind::Int16, DataType::Int16, 2},
    {"INT4", ArrayShape::Fixed, ArrayKind::Int32, DataType::Int32, 4},
    {"INT8", ArrayShape::Fixed, ArrayKind::Int64, DataType::Int64, 8},
    {"FLOAT4", ArrayShape::Fixed, ArrayKind::Float32, DataType::Float32, 4},
    {"FLOAT8", ArrayShape::Fixed, ArrayKind::Float64, DataType::Float64, 8},
    {"DECIMAL", ArrayShape::Bytes, ArrayKind::Binary, DataType::Binary, 0},
    {"DATE", ArrayShape::Fixed, ArrayKind::Int32, DataType::Date32, 4},
    {"TIME", ArrayShape::Fixed, ArrayKind::Int64, DataType::Time64, 8},
    {"TIMESTAMP", ArrayShape::Fixed, ArrayKind::Int64, DataType::Timestamp, 8},
    {"TIMESTAMPTZ", ArrayShape::Fixed, ArrayKind::Int64, DataType::Timestamp, 8},
    {"INTERVAL", ArrayShape::Fixed, ArrayKind::Interval, DataType::Interval, 16},
    {"BINARY", ArrayShape::Bytes, ArrayKind::Binary, DataType::Binary, 0},
}};

constexpr size_t index_of(ColumnType type) { return static_cast<size_t>(type); }
constexpr const TypeTraits& traits_of(ColumnType type) { return TYPE_TRAITS[index_of(type)]; }
constexpr std::string_view name_of(ColumnType type) { return traits_of(type).name; }
constexpr DataType array_type_of(ColumnType type) { return traits_of(type).data_type; }

constexpr auto describe(wire::Of<ColumnType>) {
  wire::Enumeration<COLUMN_TYPE_COUNT> table;
  for (size_t i = 0; i < COLUMN_TYPE_COUNT; ++i) table.names[i] = TYPE_TRAITS[i].name;
  return table;
}

/// Panics on an index above 12.
ColumnType column_type_from_index(size_t index);

namespace detail {
template <ArrayKind KIND>
using ElementOf = __type_pack_element<static_cast<size_t>(KIND), bool, int16_t, int32_t, int64_t, float,
                                      double, MonthDayNano, std::string_view>;
}  // namespace detail

/// One row of a type as kernels see it: dates and times are bare counts, DECIMAL and BINARY borrowed bytes.
template <ColumnType TYPE>
using Native = detail::ElementOf<traits_of(TYPE).kind>;

template <ColumnType TYPE>
using TypeTag = std::integral_constant<ColumnType, TYPE>;

/// Lifts a type to compile time: `dispatch(type, [&]<ColumnType TYPE>(TypeTag<TYPE>) { ... })`.
template <class Visitor>
constexpr decltype(auto) dispatch(ColumnType type, Visitor&& visit) {
  using enum ColumnType;
  switch (type) {
    case BOOL: return visit(TypeTag<BOOL>{});
    case INT2: return visit(TypeTag<INT2>{});
    case INT4: return visit(TypeTag<INT4>{});
    case INT8: return visit(TypeTag<INT8>{});
    case FLOAT4: return visit(TypeTag<FLOAT4>{});
    case FLOAT8: return visit(TypeTag<FLOAT8>{});
    case DECIMAL: return visit(TypeTag<DECIMAL>{});
    case DATE: return visit(TypeTag<DATE>{});
    case TIME: return visit(TypeTag<TIME>{});
    case TIMESTAMP: return visit(TypeTag<TIMESTAMP>{});
    case TIMESTAMPTZ: return visit(TypeTag<TIMESTAMPTZ>{});
    case INTERVAL: return visit(TypeTag<INTERVAL>{});
    case BINARY: return visit(TypeTag<BINARY>{});
  }
  __builtin_unreachable();
}

}  // namespace engine::typ

namespace engine {
using typ::ColumnType;
}  // namespace engine

template <>
struct fmt::formatter<engine::ColumnType> : fmt::formatter<fmt::string_view> {
  template <class Context>
  auto format(engine::ColumnType type, Context& context) const {
    return fmt::formatter<fmt::string_view>::format(name_of(type), context);
  }
};
