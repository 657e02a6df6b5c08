#include "engine/src/typ/temporal/calendar.h"

#include "engine/src/error.h"

namespace engine::typ::inline temporal {
namespace {

// The calendar repeats every 400 years. Both conversions count from so many cycles back that no 32-bit year
// makes anything negative, and begin the year in March, which puts the leap day last.
constexpr uint64_t DAYS_PER_CYCLE = 146'097;
constexpr uint64_t DAYS_PER_FOUR_YEARS = 1'461;
constexpr int64_t CYCLES_BACK = 6'000'000;
/// The first instant of Julian day 0.
constexpr int64_t EARLIEST = -EPOCH_JULIAN_DAY * MICROS_PER_DAY;
constexpr int64_t YEAR_SHIFT = 400 * CYCLES_BACK;
constexpr int64_t JULIAN_DAY_OF_MARCH_0000 = 1'721'120;
constexpr int64_t DAY_SHIFT = DAYS_PER_CYCLE * CYCLES_BACK - JULIAN_DAY_OF_MARCH_0000;

/// From March on, every five months have 153 days.
constexpr uint32_t days_before(uint32_t months_since_march) { return (153 * months_since_march + 2) / 5; }

/// The Julian day of the Monday that begins ISO week 1: the week of January 4.
int64_t iso_year_start(int32_t year) {
  const int64_t fourth = date2julian(year, 1, 4);
  return fourth - (fourth % 7 + 7) % 7;
}

}  // namespace

YearMonthDay julian2date(int64_t julian_day) {
  const uint64_t quarter_days = 4 * static_cast<uint64_t>(julian_day + DAY_SHIFT) + 3;
  const uint64_t century = quarter_days / DAYS_PER_CYCLE;
  const uint32_t in_century = quarter_days % DAYS_PER_CYCLE | 3;
  const auto year = static_cast<int64_t>(100 * century + in_century / DAYS_PER_FOUR_YEARS) - YEAR_SHIFT;
  const uint32_t day_of_year = in_century % DAYS_PER_FOUR_YEARS / 4;
  const uint32_t months = (5 * day_of_year + 2) / 153;
  const bool next_year = months >= 10;
  return {static_cast<int32_t>(next_year ? year + 1 : year),
          static_cast<int32_t>(next_year ? months - 9 : months + 3),
          static_cast<int32_t>(day_of_year - days_before(months) + 1)};
}

int64_t date2julian(int32_t year, int32_t month, int32_t day) {
  const bool before_march = month < 3;
  const uint64_t years = year + YEAR_SHIFT - (before_march ? 1 : 0);
  const uint64_t days =
      years * 365 + years / 4 - years / 100 + years / 400 + days_before(before_march ? month + 9 : month - 3);
  return static_cast<int64_t>(days) - DAY_SHIFT + day - 1;
}

int32_t date2isoyear(int32_t year, int32_t month, int32_t day) {
  const int64_t julian_day = date2julian(year, month, day);
  if (julian_day < iso_year_start(year)) return year - 1;
  return julian_day < iso_year_start(year + 1) ? year : year + 1;
}

int32_t date2isoweek(int32_t year, int32_t month, int32_t day) {
  return (date2julian(year, month, day) - iso_year_start(date2isoyear(year, month, day))) / 7 + 1;
}

bool has_calendar_day(int64_t micros) { return micros >= EARLIEST && micros != Timestamp::PLUS_INFINITY; }

DayAndTime split_timestamp(int64_t micros) {
  if (!has_calendar_day(micros)) panic("Timestamp out of range.");
  const uint64_t since_earliest = static_cast<uint64_t>(micros) - EARLIEST;
  return {static_cast<int32_t>(since_earliest / MICROS_PER_DAY - EPOCH_JULIAN_DAY),
          static_cast<int64_t>(since_earliest % MICROS_PER_DAY)};
}

}  // namespace engine::typ::inline temporal
