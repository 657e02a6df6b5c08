#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "engine/src/typ/value.h"

namespace engine::plan::indexscan {

/// The column's type has this very value.
struct Converted {
  Value value;
};
/// The value lies between two neighbouring values of the type.
struct Inexact {
  Value below;
  Value above;
};
/// The value is greater, or less, than any that the column can hold.
struct AboveRange {};
struct BelowRange {};

using KeyConversion = std::variant<Converted, Inexact, AboveRange, BelowRange>;

/// Brings a key value to the type of its column. Integers convert among themselves, as do floats, and dates
/// with timestamps. Any other value is a panic for an integer or float column, and otherwise stays as it is.
KeyConversion try_convert_value(Value value, ColumnType type);

/// The number, widened, or nothing for a value of another kind.
std::optional<int64_t> as_integer(Value value);
std::optional<double> as_float(Value value);

}  // namespace engine::plan::indexscan
