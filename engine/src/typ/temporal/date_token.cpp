/*
 * Turns unit words into tokens and reads the field that a token names out of a timestamp or a
 * time. A timestamp is first split into a Julian day and the time since midnight. The calendar
 * fields get the first try at the token, and what they do not know goes to the clock fields, which
 * panic on the rest.
 */
#include "engine/src/typ/temporal/date_token.h"

#include <string>

#include "engine/src/error.h"
#include "engine/src/typ/temporal/calendar.h"

namespace engine::typ::inline temporal {
namespace {

using enum DateToken;

struct UnitWords {
  DateToken token;
  // Rows with fewer than six words are padded with empty views.
  std::array<std::string_view, 6> words;
};

constexpr UnitWords DATETOKEN_MAP[] = {
    {DtkAgo, {"ago"}},
    {DtkCentury, {"c", "cent", "centuries", "century"}},
    {DtkDay, {"d", "day", "days"}},
    {DtkDecade, {"dec", "decade", "decades", "decs"}},
    {DtkHour, {"h", "hour", "hours", "hr", "hrs"}},
    {DtkMinute, {"m", "min", "mins", "minute", "minutes"}},
    {DtkMicrosec, {"microsecon", "us", "usec", "usecs", "usecond", "useconds"}},
    {DtkMillennium, {"mil", "mils", "millennia", "millennium"}},
    {DtkMillisec, {"millisecon", "ms", "msec", "msecs", "msecond", "mseconds"}},
    {DtkMonth, {"mon", "mons", "month", "months"}},
    {DtkQuarter, {"qrt", "quarter"}},
    {DtkSecond, {"s", "sec", "secs", "second", "seconds"}},
    {DtkTz, {"timezone"}},
    {DtkTzHour, {"timezone_h"}},
    {DtkTzMinute, {"timezone_m"}},
    {DtkWeek, {"w", "week", "weeks"}},
    {DtkYear, {"y", "year", "years", "yr", "yrs"}},
    {DtkISOYear, {"isoyear"}},
    {DtkDow, {"dow"}},
    {DtkISODow, {"isodow"}},
    {DtkDoy, {"doy"}},
};

/// Enough of Unicode's lower-casing for ASCII words: beyond ASCII, only the Kelvin sign lowers to one of its
/// letters.
std::string lower_case(std::string_view word) {
  constexpr std::string_view KELVIN_SIGN = "\u212A";
  std::string lower;
  while (!word.empty()) {
    const bool kelvin = word.starts_with(KELVIN_SIGN);
    const char c = kelvin ? 'K' : word.front();
    // Other bytes beyond ASCII pass unchanged and so match no known word.
    lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    word.remove_prefix(kelvin ? KELVIN_SIGN.size() : 1);
  }
  return lower;
}

/// The number of the century or millennium that holds an astronomical year. Neither era has a number 0.
int32_t period_of(int32_t year, int32_t length) {
  // With length 100, year 2000 gives 20 and 2001 gives 21; years 0 to -99 give -1, and -100 gives
  // -2. A length of 1 just renumbers year 0 as -1.
  return year > 0 ? (year + length - 1) / length : -((length - year) / length);
}

/// Nothing for a token that is no field of the calendar.
std::optional<int64_t> calendar_part(int64_t julian_day, DateToken token) {
  const auto [year, month, day] = julian2date(julian_day);
  switch (token) {
    case DtkDay: return day;
    case DtkWeek: return date2isoweek(year, month, day);
    case DtkMonth: return month;
    case DtkQuarter: return (month - 1) / 3 + 1;
    case DtkYear: return period_of(year, 1);
    // Rounds down, unlike the century, so there is a decade 0: years 0 to 9 give 0, and -1 to -10
    // give -1.
    case DtkDecade: return year > 0 ? year / 10 : -((9 - year) / 10);
    case DtkCentury: return period_of(year, 100);
    case DtkMillennium: return period_of(year, 1'000);
    // Julian day 0 is a Monday, and callers pass no negative day. 2000-01-01 is day 2,451,545,
    // with remainder 5: Saturday is 6 both here and in the ISO count, while Sunday is 0 here and 7
    // there.
    case DtkDow: return (julian_day + 1) % 7;
    case DtkDoy: return julian_day - date2julian(year, 1, 1) + 1;
    // This can differ from the calendar year around New Year: 2000-01-01 lies in week 52 of ISO
    // year 1999.
    case DtkISOYear: return period_of(date2isoyear(year, month, day), 1);
    case DtkISODow: return julian_day % 7 + 1;
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<DateToken> date_token_from_str(std::string_view word) {
  // An empty word would match the padding of the first row and come out as `DtkAgo`.
  if (word.empty()) return std::nullopt;
  const std::string lower = lower_case(word);
  for (const auto& [token, words] : DATETOKEN_MAP)
    for (const std::string_view known : words)
      if (known == lower) return token;
  return std::nullopt;
}

double time_part(int64_t micros, DateToken token) {
  // Hours do not wrap at 24, because a `Time` may exceed a day. Division truncates toward zero, so
  // no field of a negative time is positive.
  const int64_t hour = micros / MICROS_PER_HOUR;
  const int64_t minute = micros / MICROS_PER_MINUTE % 60;
  const int64_t second = micros / MICROS_PER_SECOND % 60;
  const int64_t micro = micros % MICROS_PER_SECOND;
  switch (token) {
    case DtkHour: return hour;
    case DtkMinute: return minute;
    case DtkSecond: return second + micro / 1e6;
    // Milliseconds and microseconds include the whole seconds of the minute: 61.5 seconds give
    // 1,500 and 1,500,000.
    case DtkMillisec: return second * 1e3 + micro / 1e3;
    case DtkMicrosec: return second * 1e6 + micro;
    default: panic("not yet implemented");
  }
}

Result<double> timestamp_part(int64_t micros, DateToken token) {
  // Must come before the split, which panics on such an instant instead of returning an error.
  if (!has_calendar_day(micros)) return fail("Timestamp out of range.");
  const auto [days, time] = split_timestamp(micros);
  const int64_t julian_day = days + EPOCH_JULIAN_DAY;
  if (token == DtkJulian) {
    const int64_t seconds = time / MICROS_PER_SECOND;
    // The fraction counts from midnight, not noon: 2000-01-01 12:00 gives 2451545.5.
    return julian_day + (seconds + time % MICROS_PER_SECOND / 1e6) / 86'400.0;
  }
  if (const auto field = calendar_part(julian_day, token)) return *field;
  return time_part(time, token);
}

}  // namespace engine::typ::inline temporal
