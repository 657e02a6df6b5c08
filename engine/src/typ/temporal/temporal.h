#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "engine/src/wire/table.h"

/// Dates, times and intervals. Everything counts from 2000-01-01 00:00:00 in the proleptic Gregorian
/// calendar, and the smallest and largest count of a date or timestamp are minus and plus infinity.
namespace engine::typ::inline temporal {

inline constexpr int64_t NANOS_PER_MICRO = 1'000;
inline constexpr int64_t MICROS_PER_SECOND = 1'000'000;
inline constexpr int64_t MICROS_PER_MINUTE = 60 * MICROS_PER_SECOND;
inline constexpr int64_t MICROS_PER_HOUR = 60 * MICROS_PER_MINUTE;
inline constexpr int64_t MICROS_PER_DAY = 24 * MICROS_PER_HOUR;

/// An interval. Its parts are never converted into one another: a day is not 24 hours.
///
/// Adding one steps the month, then the day, then the time. The day of the month is never clamped, so
/// 2000-01-31 plus a month is 2000-03-02, and a result beyond 64 bits wraps.
struct MonthDayNano {
  int32_t month = 0;
  int32_t day = 0;
  int64_t ns = 0;

  bool operator==(const MonthDayNano&) const = default;
};

struct Timestamp {
  static constexpr int64_t MINUS_INFINITY = INT64_MIN;
  static constexpr int64_t PLUS_INFINITY = INT64_MAX;

  int64_t micros = 0;

  /// Either infinity stays. A finite instant before 4714-11-24 BC panics.
  Timestamp add_interval(MonthDayNano interval) const;
  Timestamp sub_interval(MonthDayNano interval) const;

  /// `2000-01-01 00:00:01.500000`. A finite instant before 4714-11-24 BC panics.
  std::string to_str() const;

  auto operator<=>(const Timestamp&) const = default;
};

/// A `Timestamp` counted in UTC; no zone is kept.
struct TimestampTz {
  int64_t micros = 0;

  TimestampTz add_interval(MonthDayNano interval) const {
    return {Timestamp{micros}.add_interval(interval).micros};
  }
  TimestampTz sub_interval(MonthDayNano interval) const {
    return {Timestamp{micros}.sub_interval(interval).micros};
  }

  /// `2000-01-01 00:00:00+00`.
  std::string to_str(bool omit_zone) const;

  auto operator<=>(const TimestampTz&) const = default;
};

struct Date {
  static constexpr int32_t MINUS_INFINITY = INT32_MIN;
  static constexpr int32_t PLUS_INFINITY = INT32_MAX;

  int32_t days = 0;

  /// The day's midnight, or the infinity on its side if no timestamp reaches it. Never fails.
  constexpr Timestamp to_timestamp() const {
    constexpr int64_t LAST_DAY = INT64_MAX / MICROS_PER_DAY;
    if (days > LAST_DAY) return {Timestamp::PLUS_INFINITY};
    if (days < -LAST_DAY) return {Timestamp::MINUS_INFINITY};
    return {days * MICROS_PER_DAY};
  }

  /// An infinite date gives the timestamp infinity of its sign. Never fails.
  Timestamp add_interval(MonthDayNano interval) const;
  Timestamp sub_interval(MonthDayNano interval) const;

  /// `2000-01-01`, `0001-12-31 BC`, `-infinity`.
  std::string to_str() const;

  auto operator<=>(const Date&) const = default;
};

/// Microseconds since midnight. Tables also hold negative times and times beyond a day.
struct Time {
  int64_t micros = 0;

  /// `01:02:03.000001`, `-838:59:59`.
  std::string to_str() const;

  auto operator<=>(const Time&) const = default;
};

constexpr auto describe(wire::Of<Date>) { return wire::newtype("Date", &Date::days); }
constexpr auto describe(wire::Of<Time>) { return wire::newtype("Time", &Time::micros); }
constexpr auto describe(wire::Of<Timestamp>) { return wire::newtype("Timestamp", &Timestamp::micros); }
constexpr auto describe(wire::Of<TimestampTz>) { return wire::newtype("TimestampTz", &TimestampTz::micros); }
constexpr auto describe(wire::Of<MonthDayNano>) {
  return wire::record("MonthDayNano", field("month", &MonthDayNano::month), field("day", &MonthDayNano::day),
                      field("ns", &MonthDayNano::ns));
}

}  // namespace engine::typ::inline temporal

namespace engine {
using typ::Date;
using typ::MonthDayNano;
using typ::Time;
using typ::Timestamp;
using typ::TimestampTz;
}  // namespace engine
