/*
 * Builds typed columns and blocks, from literals or from a seeded generator, and renders them as
 * text to compare. A literal is converted by Cell::as once its column's type is known, and random
 * cells take the same way through column_of. In the other direction, each value is rendered by the
 * single-value `show`, whose text is never empty; the joins rely on that to place their
 * separators. Random data depends on the seed and on the order of draws, so an added draw shifts
 * what follows.
 */
#include "engine/tests/support/columns.h"

#include <algorithm>

#include "engine/src/column/mutable_column.h"
#include "engine/src/typ/decimal/decimal.h"
#include "engine/tests/support/outcome.h"

namespace engine::test {
namespace {

MatValue decimal_of(const std::string& numeral) {
  Scope scope;
  return MatValue::from_value(must(Decimal::from_str(numeral, scope)).to_value());
}

Cell any_integer(ColumnType type, Random& random) {
  // Shifting by this narrows 64-bit values to the type's width: for INT2 it is 48, which turns
  // INT64_MIN into -32768 and INT64_MAX into 32767.
  const int unused_bits = 64 - 8 * typ::traits_of(type).width;
  const int64_t extremes[] = {INT64_MIN >> unused_bits, INT64_MAX >> unused_bits, 0, -1};
  if (random.chance(0.1)) return extremes[random.below(std::size(extremes))];
  // The further random shift varies the magnitude. The total stays below 64, and the signed shift
  // keeps the sign.
  return static_cast<int64_t>(random.next()) >> (unused_bits + random.below(64 - unused_bits));
}

Cell random_cell(ColumnType type, Random& random, uint64_t distinct) {
  using enum ColumnType;
  const uint64_t range = distinct != 0 ? distinct : 200'000;
  const uint64_t pick = random.below(range);
  // About a quarter of the numbers are negative: with 8 distinct values, `pick` runs from 0 to 7
  // and this from -2 to 5. The unsigned subtraction may wrap, and the cast brings back the sign.
  const auto number = static_cast<int64_t>(pick - range / 4);
  switch (type) {
    case BOOL: return pick % 2 != 0;
    case INT2:
    case INT4:
    case INT8: return distinct != 0 ? number : any_integer(type, random);
    case FLOAT4:
    // Quarters have an exact binary form, which keeps sums free of rounding while they fit the
    // mantissa.
    case FLOAT8: return static_cast<double>(number) / 4;
    case DECIMAL: return fmt::format("{:.2f}", static_cast<double>(number) * 12.37);
    case DATE: return number;
    case TIME: return pick * 400'001 % 86'400'000'000;
    case TIMESTAMP:
    case TIMESTAMPTZ: return number * 9'876'543'210;
    case INTERVAL:
      return typ::MonthDayNano{static_cast<int32_t>(number % 25), static_cast<int32_t>(number % 41),
                               number * 1000};
    case BINARY: break;
  }
  // Mostly short, some empty, and now and then longer than a few words.
  Random letters(pick);
  // The letters are seeded with `pick`, so equal picks give equal texts, also in different
  // columns.
  std::string text(pick == 0 ? 0 : letters.below(letters.chance(0.1) ? 70 : 12), ' ');
  for (char& letter : text) letter = static_cast<char>('a' + letters.below(26));
  return text;
}

}  // namespace

std::optional<MatValue> Cell::as(ColumnType type) const {
  if (std::holds_alternative<std::monostate>(literal_)) return std::nullopt;
  // A ready value is returned before the type is looked at, so matching the column is up to the
  // caller.
  if (const auto* value = std::get_if<MatValue>(&literal_)) return *value;
  const auto* integer = std::get_if<int64_t>(&literal_);
  const auto* real = std::get_if<double>(&literal_);
  const auto* text = std::get_if<std::string>(&literal_);
  return typ::dispatch(type, [&]<ColumnType TYPE>(typ::TypeTag<TYPE>) -> MatValue {
    using T = typ::Native<TYPE>;
    if constexpr (TYPE == ColumnType::DECIMAL) {
      return decimal_of(text ? *text : integer ? std::to_string(*integer) : fmt::format("{}", *real));
    } else if constexpr (TYPE == ColumnType::BINARY) {
      if (text) return MatValue::of<TYPE>(*text);
    } else if constexpr (std::is_arithmetic_v<T>) {
      if (integer) return MatValue::of<TYPE>(static_cast<T>(*integer));
      // A fraction is taken only for floating-point types: 0.5 for an INT4 reaches the panic
      // below.
      if (real && std::is_floating_point_v<T>) return MatValue::of<TYPE>(static_cast<T>(*real));
    }
    panic("this literal is no {}", type);
  });
}

Column column_of(ColumnType type, const Cells& cells) {
  MutableColumn column(type);
  for (const Cell& cell : cells) {
    const std::optional<MatValue> value = cell.as(type);
    column.push(value ? std::optional(value->as_value()) : std::nullopt);
  }
  return column.task_as_column();
}

DataBlock block_of(const std::vector<ColumnType>& types, const std::vector<Cells>& rows) {
  Columns columns;
  for (size_t i = 0; i < types.size(); ++i) {
    Cells cells;
    for (const Cells& row : rows) {
      // Checked before indexing: a short row would be read past its end, and a long one would
      // silently lose cells.
      if (row.size() != types.size()) panic("a row of {} cells for {} types", row.size(), types.size());
      cells.push_back(row[i]);
    }
    columns.push_back(column_of(types[i], cells));
  }
  return DataBlock::from_columns(std::move(columns));
}

uint64_t Random::next() {
  // The state moves only by this constant and the mixing works on a copy, so the sequence follows
  // from the seed alone.
  uint64_t bits = state_ += 0x9e3779b97f4a7c15;
  bits = (bits ^ bits >> 30) * 0xbf58476d1ce4e5b9;
  bits = (bits ^ bits >> 27) * 0x94d049bb133111eb;
  return bits ^ bits >> 31;
}

Column random_column(ColumnType type, size_t rows, Random& random, RandomShape shape) {
  // Odd, from 1 to 79, and added on both sides: with a margin of 3, 10 rows need 16 cells and the
  // slice starts at cell 3.
  const size_t margin = shape.sliced ? 1 + 2 * random.below(40) : 0;
  Cells cells;
  for (size_t row = 0; row < rows + 2 * margin; ++row) {
    const bool is_null = !shape.sliced && random.chance(shape.null_share);
    cells.push_back(is_null ? Cell(null) : random_cell(type, random, shape.distinct));
  }
  Column column = column_of(type, cells);
  // When slicing, every cell first gets a real value and the NULLs are laid over them as a bitmap,
  // so values remain beneath. The bitmap spans the margins too, so it has to be set before the
  // slice.
  if (shape.sliced && shape.null_share > 0) {
    column = column.with_validity(
        column::Bitmap::from_bits(cells.size(), [&](size_t) { return !random.chance(shape.null_share); }));
  }
  return column.slice(margin, rows);
}

DataBlock random_block(const std::vector<ColumnType>& types, size_t rows, Random& random, RandomShape shape) {
  Columns columns;
  for (ColumnType type : types) columns.push_back(random_column(type, rows, random, shape));
  return DataBlock::from_columns(std::move(columns));
}

std::string show(const std::optional<Value>& value) {
  if (!value) return "NULL";
  return typ::dispatch(value->type(), [&]<ColumnType TYPE>(typ::TypeTag<TYPE>) {
    const auto native = value->to_native<TYPE>();
    if constexpr (TYPE == ColumnType::DECIMAL) {
      return Decimal::from_stored(native).to_char_vec();
    } else if constexpr (TYPE == ColumnType::BINARY) {
      return fmt::format("'{}'", native);
    } else if constexpr (TYPE == ColumnType::INTERVAL) {
      return fmt::format("{}m{}d{}ns", native.month, native.day, native.ns);
    } else {
      return fmt::format("{}", native);
    }
  });
}

std::string show(const Column& column) {
  std::string text;
  for (const std::string& row : rows_of(column)) text += (text.empty() ? "" : ", ") + row;
  return text;
}

Rows rows_of(const Column& column) {
  Rows rows(column.len());
  for (size_t row = 0; row < rows.size(); ++row) rows[row] = show(column.value_at(row));
  return rows;
}

Rows rows_of(const DataBlock& block) {
  Rows rows(block.num_rows());
  for (const Column& column : block.columns) {
    if (column.len() != rows.size()) panic("columns of {} and of {} rows", rows.size(), column.len());
    for (size_t row = 0; row < rows.size(); ++row) {
      rows[row] += (rows[row].empty() ? "" : "|") + show(column.value_at(row));
    }
  }
  return rows;
}

Rows rows_of(const std::vector<DataBlock>& blocks) {
  Rows rows;
  for (const DataBlock& block : blocks) {
    for (std::string& row : rows_of(block)) rows.push_back(std::move(row));
  }
  return rows;
}

// The order is that of text, so "10" comes before "9"; the expected rows need the same order.
Rows sorted(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace engine::test
