// Arithmetic on dates, times and timestamps. Finite results wrap, and a shifted infinity stays what it is.
//
// Only what may panic runs on the selected rows alone: differences of infinities, and timestamps that leave
// the calendar. The rest cannot fail, and runs on every slot.

#include "engine/src/scalar/operator_binary.h"

namespace engine::scalar {
namespace {

using typ::MICROS_PER_DAY;
using typ::NANOS_PER_MICRO;

// Infinities are stored as ordinary integers, so arithmetic has to test for them first. Otherwise
// adding a day to one would make it a finite date or wrap it around.
bool is_infinite(int32_t days) { return days == Date::MINUS_INFINITY || days == Date::PLUS_INFINITY; }
bool is_infinite(int64_t micros) {
  return micros == Timestamp::MINUS_INFINITY || micros == Timestamp::PLUS_INFINITY;
}

int32_t date_plus_days(int32_t date, int32_t days) {
  return is_infinite(date) ? date : wrapping_add(date, days);
}
int32_t date_minus_days(int32_t date, int32_t days) {
  return is_infinite(date) ? date : wrapping_sub(date, days);
}

// Panics on an infinity, so it must be registered with `GUARDED_KERNEL`: a slot that is NULL or
// not selected may hold one.
int32_t date_minus_date(int32_t left, int32_t right) {
  if (is_infinite(left) || is_infinite(right)) panic("cannot subtract infinite dates");
  return wrapping_sub(left, right);
}

// The infinity test is made on the timestamp, after the conversion, so any date that converts to
// an infinite timestamp stays infinite whatever the time is.
int64_t date_plus_time(int32_t date, int64_t time) {
  const int64_t midnight = Date{date}.to_timestamp().micros;
  return is_infinite(midnight) ? midnight : wrapping_add(midnight, time);
}
// Only swaps the arguments, since a kernel passes its operands in the order of the signature.
int64_t time_plus_date(int64_t time, int32_t date) { return date_plus_time(date, time); }

int64_t date_plus_interval(int32_t date, MonthDayNano by) { return Date{date}.add_interval(by).micros; }
int64_t date_minus_interval(int32_t date, MonthDayNano by) { return Date{date}.sub_interval(by).micros; }

int64_t timestamp_plus_interval(int64_t at, MonthDayNano by) { return Timestamp{at}.add_interval(by).micros; }
int64_t timestamp_minus_interval(int64_t at, MonthDayNano by) {
  return Timestamp{at}.sub_interval(by).micros;
}

// Division truncates toward zero, so days and nanoseconds have the same sign. A difference of
// 129,600,000,000 microseconds, a day and a half, gives 1 day and 43,200,000,000,000 ns; the
// opposite difference gives -1 and the negative of that. The cast cannot overflow, as 64 bits of
// microseconds hold fewer than 107 million days either way.
MonthDayNano timestamp_minus_timestamp(int64_t left, int64_t right) {
  if (is_infinite(left) || is_infinite(right)) panic("cannot subtract infinite timestamps");
  const int64_t micros = wrapping_sub(left, right);
  return {.day = static_cast<int32_t>(micros / MICROS_PER_DAY),
          .ns = micros % MICROS_PER_DAY * NANOS_PER_MICRO};
}

// Stays in nanoseconds and never carries into days: 10:00 minus 12:00 is -7,200,000,000,000 ns.
MonthDayNano time_minus_time(int64_t left, int64_t right) {
  return {.ns = wrapping_mul(wrapping_sub(left, right), NANOS_PER_MICRO)};
}

// Brings any count into the range from 0 up to, but not including, a full day. The remainder of a
// negative number is negative in C++, hence the correction: -3,600,000,000 becomes 82,800,000,000,
// which is 23:00.
int64_t within_a_day(int64_t micros) {
  const int64_t rest = micros % MICROS_PER_DAY;
  return rest < 0 ? rest + MICROS_PER_DAY : rest;
}
// Only the nanoseconds of the interval count; its months and days do not move a time of day. Less
// than a microsecond is dropped. 23:00 plus two hours is 90,000,000,000 microseconds and comes out
// as 3,600,000,000, or 01:00.
int64_t time_plus_interval(int64_t time, MonthDayNano by) {
  return within_a_day(wrapping_add(time, by.ns / NANOS_PER_MICRO));
}
int64_t time_minus_interval(int64_t time, MonthDayNano by) {
  return within_a_day(wrapping_sub(time, by.ns / NANOS_PER_MICRO));
}

}  // namespace

void add_temporal_arithmetic(Catalog& catalog) {
  using enum ColumnType;
  add_operator(catalog, "PlusDateDays", "+(date,i32)", {DATE, INT4, DATE, MAP_KERNEL<date_plus_days>});
  add_operator(catalog, "SubDateDays", "-(date,i32)", {DATE, INT4, DATE, MAP_KERNEL<date_minus_days>});

  // A function that may panic must have a `GUARDED_KERNEL`, because a `MAP_KERNEL` also runs on
  // slots that are NULL or not selected. The TIMESTAMPTZ rows share the functions of TIMESTAMP, so
  // a change to one of those affects both.
  static constexpr struct {
    std::string_view tag, symbol;
    BinaryOperator op;
  } OPERATORS[] = {
      {"SubDate", "-", {DATE, DATE, INT4, GUARDED_KERNEL<date_minus_date>}},
      {"AddDateTime", "+", {DATE, TIME, TIMESTAMP, MAP_KERNEL<date_plus_time>}},
      {"AddTimeDate", "+", {TIME, DATE, TIMESTAMP, MAP_KERNEL<time_plus_date>}},
      {"PlusDateInterval", "+", {DATE, INTERVAL, TIMESTAMP, MAP_KERNEL<date_plus_interval>}},
      {"SubDateInterval", "-", {DATE, INTERVAL, TIMESTAMP, MAP_KERNEL<date_minus_interval>}},
      {"AddTimestampInterval",
       "+",
       {TIMESTAMP, INTERVAL, TIMESTAMP, GUARDED_KERNEL<timestamp_plus_interval>}},
      {"SubTimestampInterval",
       "-",
       {TIMESTAMP, INTERVAL, TIMESTAMP, GUARDED_KERNEL<timestamp_minus_interval>}},
      {"SubTimestamp", "-", {TIMESTAMP, TIMESTAMP, INTERVAL, GUARDED_KERNEL<timestamp_minus_timestamp>}},
      {"AddTimestampTzInterval",
       "+",
       {TIMESTAMPTZ, INTERVAL, TIMESTAMPTZ, GUARDED_KERNEL<timestamp_plus_interval>}},
      {"SubTimestampTzInterval",
       "-",
       {TIMESTAMPTZ, INTERVAL, TIMESTAMPTZ, GUARDED_KERNEL<timestamp_minus_interval>}},
      {"SubTimestampTz",
       "-",
       {TIMESTAMPTZ, TIMESTAMPTZ, INTERVAL, GUARDED_KERNEL<timestamp_minus_timestamp>}},
      {"SubTime", "-", {TIME, TIME, INTERVAL, MAP_KERNEL<time_minus_time>}},
      {"AddTimeInterval", "+", {TIME, INTERVAL, TIME, MAP_KERNEL<time_plus_interval>}},
      {"SubTimeInterval", "-", {TIME, INTERVAL, TIME, MAP_KERNEL<time_minus_interval>}},
  };
  for (const auto& [tag, symbol, op] : OPERATORS) {
    add_operator(catalog, std::string(tag), operator_signature(symbol, op.left, op.right), op);
  }
}

}  // namespace engine::scalar
