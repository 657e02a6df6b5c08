#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/src/column/datablock.h"

/// Columns and blocks from literals or from a seed, and their rows as text to compare:
///
///     using enum ColumnType;
///     DataBlock block = block_of({INT4, BINARY, DECIMAL}, {{1, "a", "2.50"}, {null, "", 3}});
///     EXPECT_EQ(rows_of(block), (Rows{"1|'a'|2.5", "NULL|''|3"}));
///     EXPECT_EQ(show(column_of(FLOAT8, {0.5, null})), "0.5, NULL");
namespace engine::test {

inline constexpr std::nullopt_t null = std::nullopt;

inline constexpr auto ALL_TYPES = [] {
  std::array<ColumnType, typ::COLUMN_TYPE_COUNT> types{};
  for (size_t i = 0; i < types.size(); ++i) types[i] = static_cast<ColumnType>(i);
  return types;
}();

/// A literal that takes the type of its column. Dates and times are their counts, a DECIMAL is a numeral in
/// quotes or a number, and a `Value` is taken as it is.
class Cell {
 public:
  Cell(std::nullopt_t) {}
  template <std::integral T>
  Cell(T number) : literal_(static_cast<int64_t>(number)) {}
  Cell(double number) : literal_(number) {}
  Cell(const char* text) : literal_(std::string(text)) {}
  Cell(std::string text) : literal_(std::move(text)) {}
  Cell(typ::MonthDayNano interval) : Cell(Value::interval(interval)) {}
  Cell(Value value) : literal_(MatValue::from_value(value)) {}
  template <class T>
  Cell(const std::optional<T>& cell) : Cell(cell ? Cell(*cell) : Cell(null)) {}

  std::optional<MatValue> as(ColumnType type) const;

 private:
  std::variant<std::monostate, int64_t, double, std::string, MatValue> literal_;
};
using Cells = std::vector<Cell>;

Column column_of(ColumnType type, const Cells& cells);
DataBlock block_of(const std::vector<ColumnType>& types, const std::vector<Cells>& rows);

/// A small generator that gives the same numbers everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next();
  /// From 0 to `bound - 1`.
  uint64_t below(uint64_t bound) { return next() % bound; }
  bool chance(double share) { return static_cast<double>(next() >> 11) < share * 0x1p53; }

 private:
  uint64_t state_;
};

struct RandomShape {
  double null_share = 0.2;
  /// At most this many different values, the same ones in every column of the type. With 0, integers take
  /// their whole range and their extremes. Floats are always finite and add up exactly, dates and times
  /// ordinary, decimals of two fraction digits, and texts of lower-case letters.
  uint64_t distinct = 0;
  /// A window on larger buffers, at an odd offset and with values left under its NULLs.
  bool sliced = true;
};

Column random_column(ColumnType type, size_t rows, Random& random, RandomShape shape = {});
DataBlock random_block(const std::vector<ColumnType>& types, size_t rows, Random& random,
                       RandomShape shape = {});

using Rows = std::vector<std::string>;

/// NULL, true, -5, 0.5, 12.5, 'text'; dates and times as their counts, an interval as 1m2d3ns.
std::string show(const std::optional<Value>& value);
/// All rows, with ", " between them.
std::string show(const Column& column);

Rows rows_of(const Column& column);
/// Each row's values, with "|" between them.
Rows rows_of(const DataBlock& block);
Rows rows_of(const std::vector<DataBlock>& blocks);
/// For results in no particular order.
Rows sorted(Rows rows);

}  // namespace engine::test
