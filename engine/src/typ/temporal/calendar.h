#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/src/typ/temporal/temporal.h"

/// Julian day numbers and calendar days. Years are astronomical: year 0 is 1 BC.
namespace engine::typ::inline temporal {

/// The Julian day of 2000-01-01. Julian day 0 is 4714-11-24 BC.
inline constexpr int64_t EPOCH_JULIAN_DAY = 2'451'545;

struct YearMonthDay {
  int32_t year;
  int32_t month;
  int32_t day;

  bool operator==(const YearMonthDay&) const = default;
};

/// Exact for the Julian day of every `Date`.
YearMonthDay julian2date(int64_t julian_day);

/// Month 0 is December of the year before, and a day past its month's end runs on into the next.
int64_t date2julian(int32_t year, int32_t month, int32_t day);

int32_t date2isoweek(int32_t year, int32_t month, int32_t day);
int32_t date2isoyear(int32_t year, int32_t month, int32_t day);

struct DayAndTime {
  int32_t days;
  /// Microseconds since midnight, never negative.
  int64_t time;
};

/// Whether the instant has a day of the calendar: it is finite and falls on Julian day 0 or later.
bool has_calendar_day(int64_t micros);

/// Panics with "Timestamp out of range." where the instant has no day of the calendar.
DayAndTime split_timestamp(int64_t micros);

/// The text of a finite timestamp, with `zone` between the time and the era.
std::string print_datetime(int64_t micros, std::string_view zone);

}  // namespace engine::typ::inline temporal
