/*
 * Shifts dates and timestamps by intervals and prints them. Both kinds of start are reduced to a
 * day and a time within it, so one `shifted` does the arithmetic for adding and subtracting alike.
 * Printing splits an instant the same way and joins the text of the day and the clock. Infinities
 * are dealt with before either, since they have no calendar day.
 */
#include "engine/src/typ/temporal/temporal.h"

#include <fmt/core.h>

#include "engine/src/typ/temporal/calendar.h"

namespace engine::typ::inline temporal {
namespace {

int64_t add_months(int32_t days, int64_t months) {
  if (months == 0) return days;
  const auto [year, month, day] = julian2date(days + EPOCH_JULIAN_DAY);
  const int64_t target = int64_t{year} * 12 + (month - 1) + months;
  // `%` keeps the sign of its left side, so the remainder is lifted into 0..11. A month before
  // January of year 0 has target -1, which gives month 11 and year -1: December.
  const int64_t target_month = (target % 12 + 12) % 12;
  return date2julian((target - target_month) / 12, target_month + 1, day) - EPOCH_JULIAN_DAY;
}

/// start + direction × interval, where `direction` is ±1.
Timestamp shifted(DayAndTime start, int64_t direction, MonthDayNano interval) {
  // Unsigned, so that an overflow wraps.
  const uint64_t days = add_months(start.days, direction * interval.month) + direction * interval.day;
  // Nanoseconds are cut toward zero before the direction applies, so adding and subtracting 1,500
  // ns both move by 1 microsecond.
  const uint64_t micros = start.time + direction * (interval.ns / NANOS_PER_MICRO);
  return {static_cast<int64_t>(days * MICROS_PER_DAY + micros)};
}

Timestamp shifted(Timestamp start, int64_t direction, MonthDayNano interval) {
  if (start.micros == Timestamp::MINUS_INFINITY || start.micros == Timestamp::PLUS_INFINITY) return start;
  return shifted(split_timestamp(start.micros), direction, interval);
}

Timestamp shifted(Date start, int64_t direction, MonthDayNano interval) {
  if (start.days == Date::MINUS_INFINITY || start.days == Date::PLUS_INFINITY) return start.to_timestamp();
  // Skips the timestamp form, so a date before Julian day 0 or beyond the timestamp range does not
  // panic here.
  return shifted(DayAndTime{start.days, 0}, direction, interval);
}

std::string print_clock(uint64_t micros) {
  // Two places are a minimum: the hours of a long `Time` print in full, as in 838:59:59.
  std::string text = fmt::format("{:02}:{:02}:{:02}", micros / MICROS_PER_HOUR,
                                 micros / MICROS_PER_MINUTE % 60, micros / MICROS_PER_SECOND % 60);
  if (const uint64_t fraction = micros % MICROS_PER_SECOND; fraction != 0)
    text += fmt::format(".{:06}", fraction);
  return text;
}

std::string print_day(int32_t days, std::string_view before_era) {
  // Takes finite days only; an infinity would print as an ordinary date.
  const auto [year, month, day] = julian2date(days + EPOCH_JULIAN_DAY);
  const bool bc = year <= 0;
  // Year 0 prints as 0001 BC. The clock and zone come in through `before_era`, because the era
  // stands last: `0001-12-31 00:00:00+00 BC`.
  return fmt::format("{:04}-{:02}-{:02}{}{}", bc ? 1 - year : year, month, day, before_era, bc ? " BC" : "");
}

std::string print_instant(int64_t micros, std::string_view zone) {
  // Both tests must precede `print_datetime`, whose split panics on an infinity.
  if (micros == Timestamp::MINUS_INFINITY) return "-infinity";
  if (micros == Timestamp::PLUS_INFINITY) return "infinity";
  return print_datetime(micros, zone);
}

}  // namespace

Timestamp Timestamp::add_interval(MonthDayNano interval) const { return shifted(*this, 1, interval); }
Timestamp Timestamp::sub_interval(MonthDayNano interval) const { return shifted(*this, -1, interval); }
Timestamp Date::add_interval(MonthDayNano interval) const { return shifted(*this, 1, interval); }
Timestamp Date::sub_interval(MonthDayNano interval) const { return shifted(*this, -1, interval); }

std::string print_datetime(int64_t micros, std::string_view zone) {
  const auto [days, time] = split_timestamp(micros);
  return print_day(days, fmt::format(" {}{}", print_clock(time), zone));
}

std::string Timestamp::to_str() const { return print_instant(micros, ""); }
std::string TimestampTz::to_str(bool omit_zone) const {
  return print_instant(micros, omit_zone ? "" : "+00");
}

std::string Date::to_str() const {
  if (days == MINUS_INFINITY) return "-infinity";
  if (days == PLUS_INFINITY) return "infinity";
  return print_day(days, "");
}

std::string Time::to_str() const {
  const auto bits = static_cast<uint64_t>(micros);
  // The sign is taken off first, so that the fields divide a magnitude. Negating as unsigned also
  // works for the smallest 64-bit value.
  return micros < 0 ? '-' + print_clock(-bits) : print_clock(bits);
}

}  // namespace engine::typ::inline temporal
