#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/src/error.h"
#include "engine/src/wire/table.h"

namespace engine::typ::inline temporal {

/// The units and fields of dates and times. Peers rely on this order.
enum class DateToken : uint8_t {
  DtkNumber,
  DtkString,
  DtkDate,
  DtkTime,
  DtkTz,
  DtkAgo,
  DtkSpecial,
  DtkInvalid,
  DtkCurrent,
  DtkEarly,
  DtkLate,
  DtkEpoch,
  DtkNow,
  DtkYesterday,
  DtkToday,
  DtkTomorrow,
  DtkZULU,
  DtkDelta,
  DtkSecond,
  DtkMinute,
  DtkHour,
  DtkDay,
  DtkWeek,
  DtkMonth,
  DtkQuarter,
  DtkYear,
  DtkDecade,
  DtkCentury,
  DtkMillennium,
  DtkMillisec,
  DtkMicrosec,
  DtkJulian,
  DtkDow,
  DtkDoy,
  DtkTzHour,
  DtkTzMinute,
  DtkISOYear,
  DtkISODow,
};

inline constexpr std::array<std::string_view, 38> DATE_TOKEN_NAMES{
    "DtkNumber",     "DtkString",   "DtkDate",     "DtkTime",    "DtkTz",     "DtkAgo",    "DtkSpecial",
    "DtkInvalid",    "DtkCurrent",  "DtkEarly",    "DtkLate",    "DtkEpoch",  "DtkNow",    "DtkYesterday",
    "DtkToday",      "DtkTomorrow", "DtkZULU",     "DtkDelta",   "DtkSecond", "DtkMinute", "DtkHour",
    "DtkDay",        "DtkWeek",     "DtkMonth",    "DtkQuarter", "DtkYear",   "DtkDecade", "DtkCentury",
    "DtkMillennium", "DtkMillisec", "DtkMicrosec", "DtkJulian",  "DtkDow",    "DtkDoy",    "DtkTzHour",
    "DtkTzMinute",   "DtkISOYear",  "DtkISODow",
};

constexpr std::string_view name_of(DateToken token) { return DATE_TOKEN_NAMES[static_cast<size_t>(token)]; }
constexpr auto describe(wire::Of<DateToken>) {
  return wire::Enumeration<DATE_TOKEN_NAMES.size()>{DATE_TOKEN_NAMES};
}

/// The token of a unit word such as "year" or "MS". Case is ignored, but nothing is trimmed.
std::optional<DateToken> date_token_from_str(std::string_view word);

/// A field of a timestamp of either kind. A timestamp without a day of the calendar, such as either infinity,
/// has no fields: "Timestamp out of range.". The zone fields, the epoch and tokens that name no field panic
/// with "not yet implemented".
Result<double> timestamp_part(int64_t micros, DateToken token);

/// The hour, minute, second, millisecond or microsecond field of a `Time`; any other token panics as above.
double time_part(int64_t micros, DateToken token);

}  // namespace engine::typ::inline temporal

namespace engine {
using typ::DateToken;
}  // namespace engine
