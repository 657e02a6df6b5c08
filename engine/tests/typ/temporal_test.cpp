/*
 * Checks date and time arithmetic against the C library and fixed tables, from calendar conversion
 * through field extraction and printing to interval steps. Dates count days and timestamps count
 * microseconds from 2000-01-01, so tests build a day with day_of, widen it with to_timestamp and
 * compare a field or the printed text. The helpers keep two kinds of failure apart: error_of reads
 * a returned error, as timestamp_part gives for its range, while panic_of catches the panic that
 * to_str and add_interval raise with the same text.
 */
#include "engine/src/typ/temporal/temporal.h"

#include <gtest/gtest.h>

#include <ctime>

#include "engine/src/typ/temporal/calendar.h"
#include "engine/src/typ/temporal/date_token.h"
#include "engine/tests/support/outcome.h"

namespace engine::test {
namespace {

using enum DateToken;
using typ::date2julian;
using typ::EPOCH_JULIAN_DAY;
using typ::MICROS_PER_DAY;
using typ::timestamp_part;

constexpr std::string_view TIMESTAMP_OUT_OF_RANGE = "Timestamp out of range.";
// Midnight at the start of Julian day 0, printed as 4714-11-24 BC. One microsecond less is still a
// finite value but already out of range.
constexpr int64_t EARLIEST = -EPOCH_JULIAN_DAY * MICROS_PER_DAY;

// Gives the day count from 2000-01-01, which is day 0 itself. Years are astronomical: 0 is 1 BC
// and -1 is 2 BC.
Date day_of(int32_t year, int32_t month, int32_t day) {
  return {static_cast<int32_t>(date2julian(year, month, day) - EPOCH_JULIAN_DAY)};
}

std::tm libc_calendar(int32_t days) {
  // From 1970-01-01, where time_t starts, to 2000-01-01 there are 10'957 days. Widening comes
  // before the sum, which would overflow 32 bits near INT32_MAX.
  const std::time_t seconds = (int64_t{days} + 10'957) * 86'400;
  std::tm fields{};
  gmtime_r(&seconds, &fields);
  return fields;
}

TEST(Calendar, AgreesWithTheCLibraryOverAllDates) {
  // The 64-bit counter can pass INT32_MAX and so end the loop. Strides of 99'991 lead from
  // INT32_MIN to -76'932; they cannot jump over the dense window, which is wider than one stride.
  // From there single days run up to 100'000, then the strides resume.
  for (int64_t days = INT32_MIN; days <= INT32_MAX; days += std::abs(days) < 100'000 ? 1 : 99'991) {
    const std::tm expected = libc_calendar(days);
    const auto [year, month, day] = typ::julian2date(days + EPOCH_JULIAN_DAY);
    ASSERT_EQ(std::tuple(year, month, day),
              std::tuple(expected.tm_year + 1900, expected.tm_mon + 1, expected.tm_mday));
    ASSERT_EQ(day_of(year, month, day).days, days);
  }
}

TEST(DatePart, WeeksAndWeekdaysAgreeWithTheCLibrary) {
  for (int32_t days = day_of(1895, 1, 1).days; days < day_of(1935, 1, 1).days; ++days) {
    const std::tm fields = libc_calendar(days);
    char expected[32];
    ASSERT_NE(std::strftime(expected, sizeof expected, "%G %V %u %w %j", &fields), 0);
    const auto part = [&](DateToken token) {
      // One microsecond past midnight on a negative day needs rounding down: for day -1, a
      // truncating division would give day 0.
      return static_cast<int>(must(timestamp_part(days * MICROS_PER_DAY + 1, token)));
    };
    ASSERT_EQ(fmt::format("{} {:02} {} {} {:03}", part(DtkISOYear), part(DtkWeek), part(DtkISODow),
                          part(DtkDow), part(DtkDoy)),
              expected);
  }
}

TEST(DatePart, GivesEachField) {
  const int64_t at = day_of(2024, 7, 15).to_timestamp().micros + 49'530'250'000;  // 13:45:30.25
  // The smaller units include the whole seconds, so 30.25 s is 30'250 ms and not 250. The Julian
  // value adds the part of the day since midnight as a fraction.
  const std::pair<DateToken, double> cases[] = {
      {DtkMicrosec, 30'250'000},
      {DtkMillisec, 30'250},
      {DtkSecond, 30.25},
      {DtkMinute, 45},
      {DtkHour, 13},
      {DtkDay, 15},
      {DtkMonth, 7},
      {DtkQuarter, 3},
      {DtkYear, 2024},
      {DtkJulian, 2'460'507 + 49'530.25 / 86'400},
  };
  for (const auto& [token, field] : cases) EXPECT_EQ(timestamp_part(at, token), field) << name_of(token);
  for (const DateToken token : {DtkTz, DtkTzHour, DtkEpoch, DtkAgo})
    EXPECT_EQ(panic_of([&] { return timestamp_part(at, token); }), "not yet implemented");
  for (const int64_t micros : {Timestamp::MINUS_INFINITY, EARLIEST - 1, Timestamp::PLUS_INFINITY})
    EXPECT_EQ(error_of(timestamp_part(micros, DtkHour)), TIMESTAMP_OUT_OF_RANGE);
}

// There is no year 0, so astronomical 0 is reported as -1. Decades round the astronomical year
// down (-99 gives -10), while centuries count from 1 on both sides: -99 is 100 BC in century -1,
// and -100 is 101 BC in century -2.
TEST(DatePart, CountsPeriodsAcrossTheEras) {
  // Astronomical year; then year, decade, century and millennium.
  const std::pair<int32_t, std::array<double, 4>> cases[] = {
      {2001, {2001, 200, 21, 3}},  {2000, {2000, 200, 20, 2}},      {1, {1, 0, 1, 1}},
      {0, {-1, 0, -1, -1}},        {-1, {-2, -1, -1, -1}},          {-99, {-100, -10, -1, -1}},
      {-100, {-101, -10, -2, -1}}, {-1000, {-1001, -100, -11, -2}},
  };
  for (const auto& [year, fields] : cases) {
    const auto part = [&](DateToken token) {
      return must(timestamp_part(day_of(year, 6, 1).to_timestamp().micros, token));
    };
    EXPECT_EQ((std::array{part(DtkYear), part(DtkDecade), part(DtkCentury), part(DtkMillennium)}), fields);
    EXPECT_EQ(part(DtkISOYear), fields[0]);
  }
}

TEST(DateToken, IsFoundByWholeWordsInAnyCase) {
  // Case folding goes beyond ASCII: U+212A, the Kelvin sign, lowers to k.
  EXPECT_EQ(typ::date_token_from_str("MILLISECON"), DtkMillisec);
  EXPECT_EQ(typ::date_token_from_str("qrt"), DtkQuarter);
  EXPECT_EQ(typ::date_token_from_str("wee\u212A"), DtkWeek);
  for (const std::string_view word : {"", "milliseconds", "epoch", "qtr", " ms"})
    EXPECT_EQ(typ::date_token_from_str(word), std::nullopt) << word;
}

TEST(Temporal, Prints) {
  // Time does not wrap at 24 hours. INT64_MIN has no positive counterpart in 64 bits, so printing
  // it cannot rest on a plain signed negation. With true, TimestampTz::to_str leaves out the +00
  // offset.
  const std::pair<std::string, std::string_view> cases[] = {
      {Date{-1}.to_str(), "1999-12-31"},
      {Date{-730'120}.to_str(), "0001-12-31 BC"},
      {day_of(12'345, 6, 7).to_str(), "12345-06-07"},
      {Date{Date::MINUS_INFINITY}.to_str(), "-infinity"},
      {Date{Date::PLUS_INFINITY}.to_str(), "infinity"},
      {Time{3'723'000'001}.to_str(), "01:02:03.000001"},
      {Time{5 * MICROS_PER_DAY}.to_str(), "120:00:00"},
      {Time{-1'800'500'000}.to_str(), "-00:30:00.500000"},
      {Time{INT64_MIN}.to_str(), "-2562047788:00:54.775808"},
      {Timestamp{-1}.to_str(), "1999-12-31 23:59:59.999999"},
      {Timestamp{Timestamp::MINUS_INFINITY}.to_str(), "-infinity"},
      {TimestampTz{Timestamp::PLUS_INFINITY}.to_str(false), "infinity"},
      {TimestampTz{0}.to_str(true), "2000-01-01 00:00:00"},
      {TimestampTz{EARLIEST}.to_str(false), "4714-11-24 00:00:00+00 BC"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
  EXPECT_EQ(panic_of([] { return Timestamp{EARLIEST - 1}.to_str(); }), TIMESTAMP_OUT_OF_RANGE);
}

TEST(Interval, StepsMonthsThenDaysThenTimeWithoutClamping) {
  // Months move first and keep the day number, so January 31 plus a month is February 31, which
  // runs on to March 2 in 2000. For 2001-03-01 less a month and a day, taking the day first would
  // end at January 28, not 31. Nanoseconds are cut toward zero: -1'999 is -1 microsecond.
  const struct {
    Date start;
    MonthDayNano interval;
    std::string_view end;
  } cases[] = {
      {day_of(2000, 11, 15), {1, 0, 0}, "2000-12-15 00:00:00"},
      {day_of(2000, 11, 15), {14, 0, 1'999}, "2002-01-15 00:00:00.000001"},
      {day_of(2000, 11, 15), {-11, 0, -1'999}, "1999-12-14 23:59:59.999999"},
      {day_of(2000, 1, 31), {1, 0, 0}, "2000-03-02 00:00:00"},
      {day_of(2001, 3, 1), {-1, -1, 0}, "2001-01-31 00:00:00"},
      {day_of(1, 1, 1), {-13, 0, 0}, "0002-12-01 00:00:00 BC"},
      {day_of(1998, 12, 1), {0, -90, 0}, "1998-09-02 00:00:00"},
  };
  for (const auto& [start, interval, end] : cases) {
    const MonthDayNano negated{-interval.month, -interval.day, -interval.ns};
    EXPECT_EQ(start.add_interval(interval).to_str(), end);
    EXPECT_EQ(start.sub_interval(negated).to_str(), end);
    // The time of day must pass through the month and day steps unchanged, so 123 microseconds at
    // the start are 123 at the end.
    const int64_t later = start.to_timestamp().micros + 123;
    EXPECT_EQ(Timestamp{later}.add_interval(interval).micros, start.add_interval(interval).micros + 123);
    EXPECT_EQ(TimestampTz{later}.sub_interval(negated).micros, start.add_interval(interval).micros + 123);
  }
}

TEST(Interval, LeavesInfinitiesInfiniteAndWrapsFiniteResults) {
  const Timestamp last{Timestamp::PLUS_INFINITY}, first{Timestamp::MINUS_INFINITY};
  const MonthDayNano extreme{INT32_MIN, INT32_MIN, INT64_MIN};
  for (const MonthDayNano by : {extreme, MonthDayNano{}, MonthDayNano{1, 1, 1'000}}) {
    for (const Timestamp infinity : {first, last}) {
      EXPECT_EQ(infinity.add_interval(by), infinity);
      EXPECT_EQ(infinity.sub_interval(by), infinity);
      EXPECT_EQ(TimestampTz{infinity.micros}.add_interval(by).micros, infinity.micros);
      EXPECT_EQ(TimestampTz{infinity.micros}.sub_interval(by).micros, infinity.micros);
    }
    EXPECT_EQ(Date{Date::PLUS_INFINITY}.sub_interval(by), last);
    EXPECT_EQ(Date{Date::MINUS_INFINITY}.add_interval(by), first);
  }
  EXPECT_EQ(panic_of([&] { return Timestamp{EARLIEST - 1}.add_interval({}); }), TIMESTAMP_OUT_OF_RANGE);
  // The 3'000 ns are three steps of a microsecond: onto PLUS_INFINITY, around to MINUS_INFINITY,
  // and one past it.
  EXPECT_EQ(Timestamp{last.micros - 1}.add_interval({0, 0, 3'000}).micros, first.micros + 1);
  EXPECT_NO_THROW(Date{Date::PLUS_INFINITY - 1}.sub_interval(extreme));

  // This is the largest day count whose microseconds fit in 64 bits. One day further, in either
  // direction, gives an infinity instead of wrapping.
  EXPECT_EQ(Date{106'751'991}.to_timestamp().micros, 106'751'991 * MICROS_PER_DAY);
  EXPECT_EQ(Date{106'751'992}.to_timestamp(), last);
  EXPECT_EQ(Date{-106'751'992}.to_timestamp(), first);
}

}  // namespace
}  // namespace engine::test
