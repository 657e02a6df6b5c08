/*
 * Converts values between the MySQL client's types and the engine's. `column_from_mysql_values`
 * builds a column from one field of many rows, choosing the conversion once by column type;
 * `to_mysql_value` turns a single value into a statement parameter. Dates and times pass through
 * days from the epoch and microseconds. A value whose kind does not suit the type is a panic,
 * whereas a decimal text that cannot be read is a failure that names the peer.
 */
#include "engine/src/plan/remotescan/mysql_value.h"

#include <algorithm>
#include <string>

#include "engine/src/column/mutable_column.h"
#include "engine/src/typ/decimal/decimal.h"
#include "engine/src/typ/temporal/calendar.h"
#include "engine/src/wire/text.h"

namespace engine::plan::remotescan {
namespace {

using enum ColumnType;
using namespace typ::temporal;

struct DebugText {
  static constexpr size_t BYTES_SHOWN = 32;

  std::string operator()(std::monostate) const { return "Null"; }
  std::string operator()(std::string_view bytes) const {
    // The cut after 32 bytes can split a character, and the bytes need not be text at all, hence
    // the lossy conversion.
    return fmt::format("Bytes({}{})", wire::debug_quoted(wire::to_utf8_lossy(bytes.substr(0, BYTES_SHOWN))),
                       bytes.size() > BYTES_SHOWN ? ".." : "");
  }
  std::string operator()(int64_t number) const { return fmt::format("Int({})", number); }
  std::string operator()(uint64_t number) const { return fmt::format("UInt({})", number); }
  std::string operator()(float number) const { return fmt::format("Float({})", wire::float_text(number)); }
  std::string operator()(double number) const { return fmt::format("Double({})", wire::float_text(number)); }
  std::string operator()(const MysqlDate& at) const {
    return fmt::format("Date({:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06})", at.year, at.month, at.day, at.hour,
                       at.minute, at.second, at.microsecond);
  }
  std::string operator()(const MysqlTime& time) const {
    return fmt::format("Time({}{:02}:{:02}:{:02}.{:06})", time.negative ? "-" : "",
                       time.days * 24ULL + time.hours, time.minutes, time.seconds, time.microseconds);
  }
};

// Results

[[noreturn, gnu::cold]] void cannot_convert(const MysqlValue& value, ColumnType type) {
  const std::string text = std::visit(DebugText{}, value);
  if (type == DECIMAL) panic("not implemented: Cannot convert {} to column with type 'DECIMAL' ", text);
  panic("not implemented: convert {} to column of '{}'", text, type);
}

int64_t micros_of(int64_t hours, int64_t minutes, int64_t seconds, int64_t micros) {
  return hours * MICROS_PER_HOUR + minutes * MICROS_PER_MINUTE + seconds * MICROS_PER_SECOND + micros;
}

int64_t days_of(const MysqlDate& at) { return date2julian(at.year, at.month, at.day) - EPOCH_JULIAN_DAY; }

int64_t time_of_day(const MysqlTime& time) {
  // A MySQL TIME is a signed duration that can exceed a day, but the column holds a time of day.
  // 24:00:00 arrives as 1 day and 0 hours, and is refused.
  if (time.negative) panic("got negative time from mysql");
  if (time.days != 0) panic("time field value out of range");
  return micros_of(time.hours, time.minutes, time.seconds, time.microseconds);
}

/// A text that does not read is an error of the server that sent it, not a broken rule of the plan.
Result<std::string_view> parse_decimal(std::string_view text, Scope& scope, std::string_view peer) {
  // Only one decimal is kept at a time, so the memory does not grow with the length of the column.
  scope.reset();
  const Result<Decimal> number = Decimal::from_str(text, scope);
  if (number) return number->encoded();
  // The encoding is examined only once parsing has failed, to choose the message.
  const std::string why =
      !wire::is_utf8(text) ? "invalid UTF-8 in the text of a decimal" : number.error().detail();
  return fail("{} sent a DECIMAL that cannot be read: {}", peer, why);
}

/// `value` is not NULL. A decimal lies in `scope` until the next call.
Result<std::string_view> decimal_from_mysql_value(const MysqlValue& value, Scope& scope,
                                                  std::string_view peer) {
  if (const auto* text = std::get_if<std::string_view>(&value)) return parse_decimal(*text, scope, peer);
  cannot_convert(value, DECIMAL);
}

/// `value` is not NULL, and `TYPE` not DECIMAL.
template <ColumnType TYPE>
typ::Native<TYPE> from_mysql_value(const MysqlValue& value) {
  using Native = typ::Native<TYPE>;
  if constexpr (TYPE == BOOL || TYPE == INT2 || TYPE == INT4 || TYPE == INT8) {
    // Numbers of unsigned fields come as `int64_t` too, as long as they fit. A `uint64_t` is thus
    // too large for these types, and ends in `cannot_convert`.
    if (const auto* number = std::get_if<int64_t>(&value)) return static_cast<Native>(*number);
  } else if constexpr (TYPE == FLOAT4 || TYPE == FLOAT8) {
    if (const auto* number = std::get_if<Native>(&value)) return *number;
    // Matters for FLOAT4, which also takes a double and rounds it. For FLOAT8 the line above has
    // already tried this type.
    if (const auto* number = std::get_if<double>(&value)) return static_cast<Native>(*number);
  } else if constexpr (TYPE == BINARY) {
    if (const auto* bytes = std::get_if<std::string_view>(&value)) return *bytes;
  } else if constexpr (TYPE == DATE) {
    // The time of day is dropped, if the field had one.
    if (const auto* at = std::get_if<MysqlDate>(&value)) return static_cast<Native>(days_of(*at));
  } else if constexpr (TYPE == TIMESTAMP || TYPE == TIMESTAMPTZ) {
    // The day counts from its midnight, also before the epoch: 23:00 on the day before is -1 day
    // plus 23 hours, or -3600000000. No time zone is applied, not even for TIMESTAMPTZ.
    if (const auto* at = std::get_if<MysqlDate>(&value))
      return days_of(*at) * MICROS_PER_DAY + micros_of(at->hour, at->minute, at->second, at->microsecond);
  } else if constexpr (TYPE == TIME) {
    if (const auto* time = std::get_if<MysqlTime>(&value)) return time_of_day(*time);
  }
  cannot_convert(value, TYPE);
}

// Parameters

MysqlValue bytes_in(Scope& scope, std::string_view bytes) {
  // The copy is needed because the text of a decimal is a temporary, to which a view must not
  // outlive the call.
  char* copy = scope.allocate_array<char>(bytes.size()).data();
  std::ranges::copy(bytes, copy);
  return std::string_view(copy, bytes.size());
}

MysqlTime to_mysql_time(int64_t micros) {
  // Negating as unsigned gives the right size even for the smallest `int64_t`. For example,
  // -90061000001 becomes negative, 1 day, 01:01:01 and 1 microsecond.
  const uint64_t size = micros < 0 ? -static_cast<uint64_t>(micros) : micros;
  return {.negative = micros < 0,
          .days = static_cast<uint32_t>(size / MICROS_PER_DAY),
          .hours = static_cast<uint8_t>(size / MICROS_PER_HOUR % 24),
          .minutes = static_cast<uint8_t>(size / MICROS_PER_MINUTE % 60),
          .seconds = static_cast<uint8_t>(size / MICROS_PER_SECOND % 60),
          .microseconds = static_cast<uint32_t>(size % MICROS_PER_SECOND)};
}

MysqlDate to_mysql_date(DayAndTime at) {
  const YearMonthDay date = julian2date(at.days + EPOCH_JULIAN_DAY);
  // Checked before the cast to 16 bits, which would turn year 65536 into 0.
  if (date.year < 0 || date.year > UINT16_MAX) panic("Timestamp out of range.");
  // Its days and sign are not used below, so `at.time` must be at least 0 and less than a day.
  const MysqlTime time = to_mysql_time(at.time);
  return {.year = static_cast<uint16_t>(date.year),
          .month = static_cast<uint8_t>(date.month),
          .day = static_cast<uint8_t>(date.day),
          .hour = time.hours,
          .minute = time.minutes,
          .second = time.seconds,
          .microsecond = time.microseconds};
}

std::string decimal_text(Decimal number) {
  if (number.is_nan()) panic("assertion failed: sign != NUMERIC_NAN");
  return number.to_char_vec();
}

}  // namespace

Result<Column> column_from_mysql_values(std::span<const MysqlValue> values, ColumnType type,
                                        std::string_view peer) {
  MutableColumn result(type);
  result.reserve(values.size());
  Scope scope;
  TRY(typ::dispatch(type, [&]<ColumnType TYPE>(typ::TypeTag<TYPE>) -> Result<void> {
    auto& builder = result.as_builder<column::BuilderOf<typ::Native<TYPE>>>();
    for (const MysqlValue& value : values) {
      // NULL is taken out first, since the conversions below would panic on it. They also panic on
      // anything else for an INTERVAL, which has no branch there.
      if (std::holds_alternative<std::monostate>(value)) {
        builder.push_null();
      } else if constexpr (TYPE == DECIMAL) {
        // A failure leaves the lambda, and the outer `TRY` hands it to the caller; the column
        // built so far is dropped.
        builder.push(TRY(decimal_from_mysql_value(value, scope, peer)));
      } else {
        builder.push(from_mysql_value<TYPE>(value));
      }
    }
    return {};
  }));
  return std::move(result).into_column();
}

// A decimal or binary result points into `scope`, which must therefore last until the statement
// has been executed. No value means NULL.
MysqlValue to_mysql_value(const std::optional<Value>& value, Scope& scope) {
  if (!value) return {};
  switch (value->type()) {
    case BOOL: return int64_t{value->to_native<BOOL>()};
    case INT2: return int64_t{value->to_native<INT2>()};
    case INT4: return int64_t{value->to_native<INT4>()};
    case INT8: return value->to_native<INT8>();
    case FLOAT4: return value->to_native<FLOAT4>();
    case FLOAT8: return value->to_native<FLOAT8>();
    case DECIMAL: return bytes_in(scope, decimal_text(Decimal::from_value(*value)));
    case BINARY: return bytes_in(scope, value->unwrap_binary());
    case DATE: return to_mysql_date({.days = value->to_native<DATE>(), .time = 0});
    case TIME: return to_mysql_time(value->to_native<TIME>());
    case TIMESTAMP: return to_mysql_date(split_timestamp(value->to_native<TIMESTAMP>()));
    case TIMESTAMPTZ: return to_mysql_date(split_timestamp(value->to_native<TIMESTAMPTZ>()));
    case INTERVAL: break;
  }
  panic("not implemented: Convert interval to mysql type");
}

}  // namespace engine::plan::remotescan
