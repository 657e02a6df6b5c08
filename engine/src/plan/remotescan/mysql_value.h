#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "engine/src/column/column.h"
#include "engine/src/scope.h"
#include "engine/src/typ/value.h"

/// The values of MySQL's binary protocol, and their conversions from and to the engine's. Nothing is
/// converted by guessing: a pair of kinds that does not match is a panic.
namespace engine::plan::remotescan {

struct MysqlDate {
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t microsecond = 0;

  bool operator==(const MysqlDate&) const = default;
};

struct MysqlTime {
  bool negative = false;
  uint32_t days = 0;
  uint8_t hours = 0, minutes = 0, seconds = 0;
  uint32_t microseconds = 0;

  bool operator==(const MysqlTime&) const = default;
};

/// NULL comes first. Bytes, which also carry decimals, are borrowed. An integer is a `uint64_t` only if it is
/// too large for an `int64_t`.
using MysqlValue =
    std::variant<std::monostate, std::string_view, int64_t, uint64_t, float, double, MysqlDate, MysqlTime>;

/// A column of `type` with these rows. Integers narrow by their low bits, and a TIME must lie within a day.
/// A text that cannot be read as a DECIMAL is an error that names `peer`, the server that sent it.
Result<Column> column_from_mysql_values(std::span<const MysqlValue> values, ColumnType type,
                                        std::string_view peer);

/// A statement's parameter, whose bytes lie in `scope`. An INTERVAL, a NaN decimal and a year outside 0 to
/// 65535 have no such form.
MysqlValue to_mysql_value(const std::optional<Value>& value, Scope& scope);

}  // namespace engine::plan::remotescan
