/*
 * Fits a scan key to the type of its index column, or tells where it falls when the type cannot
 * hold it. The column's type picks one of three conversions, for integers, floats or dates and
 * timestamps, and other types hand the key back. A key is first widened to a common form, int64,
 * double or microseconds, and range is tested there, before any narrowing cast.
 */
#include "engine/src/plan/indexscan/key_conversion.h"

#include <cmath>
#include <limits>

#include "engine/src/error.h"

namespace engine::plan::indexscan {
namespace {

using enum ColumnType;

template <ColumnType TYPE>
KeyConversion to_integer(Value value) {
  using Integer = typ::Native<TYPE>;
  const std::optional<int64_t> number = as_integer(value);
  // A float key for an integer column ends here too, since `as_integer` widens integers only.
  if (!number) panic("not implemented: convert {} to integer", value);
  // An INT8 key of 40000 is above an INT2 column, whose largest value is 32767.
  if (*number > std::numeric_limits<Integer>::max()) return AboveRange{};
  if (*number < std::numeric_limits<Integer>::min()) return BelowRange{};
  return Converted{Value::of<TYPE>(static_cast<Integer>(*number))};
}

template <ColumnType TYPE>
KeyConversion to_float(Value value) {
  using Float = typ::Native<TYPE>;
  constexpr Float LARGEST = std::numeric_limits<Float>::max();
  if (value.type() == TYPE) return Converted{value};
  const std::optional<double> number = as_float(value);
  if (!number) panic("not implemented: convert {} to float", value);
  if (*number > LARGEST) return AboveRange{};
  if (*number < -LARGEST) return BelowRange{};

  // The bounds tested above keep this cast defined. A NaN fails every comparison and so comes out
  // as Converted.
  const auto nearest = static_cast<Float>(*number);
  const Value rounded = Value::of<TYPE>(nearest);
  if (nearest < *number) return Inexact{rounded, Value::of<TYPE>(std::nextafter(nearest, LARGEST))};
  // A FLOAT8 of 0.1 rounds up to a FLOAT4 of about 0.1000000015, so that becomes `above` and the
  // next FLOAT4 down becomes `below`.
  if (nearest > *number) return Inexact{Value::of<TYPE>(std::nextafter(nearest, -LARGEST)), rounded};
  return Converted{rounded};
}

KeyConversion instant_to_date(int64_t micros) {
  const int64_t rest = micros % typ::MICROS_PER_DAY;
  // Division truncates toward zero, so a negative remainder takes one more day off: -1 microsecond
  // gives day -1, and lies between days -1 and 0.
  const auto day = static_cast<int32_t>(micros / typ::MICROS_PER_DAY) - (rest < 0 ? 1 : 0);
  if (rest == 0) return Converted{Value::date({day})};
  return Inexact{Value::date({day}), Value::date({day + 1})};
}

KeyConversion to_temporal(Value value, ColumnType type) {
  int64_t micros = 0;
  if (value.type() == DATE && type != TIMESTAMPTZ) {
    micros = Date{value.to_native<DATE>()}.to_timestamp().micros;
  } else if (value.type() == TIMESTAMP && type != TIMESTAMPTZ) {
    micros = value.to_native<TIMESTAMP>();
  } else if (value.type() == TIMESTAMPTZ && type == TIMESTAMPTZ) {
    micros = value.to_native<TIMESTAMPTZ>();
  } else {
    // A mix of TIMESTAMPTZ with DATE or TIMESTAMP lands here and keeps its own type.
    return Converted{value};
  }

  // No table holds an infinity.
  if (micros == Timestamp::PLUS_INFINITY) return AboveRange{};
  if (micros == Timestamp::MINUS_INFINITY) return BelowRange{};
  // A key that already has the column's type returns only now, because the infinity tests apply to
  // it as well.
  if (value.type() == type) return Converted{value};
  return type == DATE ? instant_to_date(micros) : Converted{Value::timestamp({micros})};
}

}  // namespace

KeyConversion try_convert_value(Value value, ColumnType type) {
  switch (type) {
    case INT2: return to_integer<INT2>(value);
    case INT4: return to_integer<INT4>(value);
    case INT8: return to_integer<INT8>(value);
    case FLOAT4: return to_float<FLOAT4>(value);
    case FLOAT8: return to_float<FLOAT8>(value);
    case DATE:
    case TIMESTAMP:
    case TIMESTAMPTZ: return to_temporal(value, type);
    default: return Converted{value};
  }
}

std::optional<int64_t> as_integer(Value value) {
  switch (value.type()) {
    case INT2: return value.to_native<INT2>();
    case INT4: return value.to_native<INT4>();
    case INT8: return value.to_native<INT8>();
    default: return std::nullopt;
  }
}

std::optional<double> as_float(Value value) {
  switch (value.type()) {
    case FLOAT4: return value.to_native<FLOAT4>();
    case FLOAT8: return value.to_native<FLOAT8>();
    default: return std::nullopt;
  }
}

}  // namespace engine::plan::indexscan
