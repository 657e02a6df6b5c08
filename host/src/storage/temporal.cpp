/*
 * Turns date and time texts into the packed integers that columns hold, and formats unpacked times
 * as text. `TemporalText` reads a text into microseconds, which are rounded to the column's
 * precision, clamped to its range and then packed. Dates go through microseconds since 1970 in
 * UTC, so a zone offset or a rounding carries into the next day or year by plain arithmetic. The
 * result says whether the value fitted and, if not, on which side of it the stored one lies.
 */
#include <fmt/core.h>

#include <algorithm>
#include <chrono>

#include "host/src/storage/value.h"

namespace host {
namespace {

constexpr int64_t SECOND = 1'000'000;
constexpr int64_t MINUTE = 60 * SECOND;
constexpr int64_t HOUR = 60 * MINUTE;
constexpr int64_t DAY = 24 * HOUR;
constexpr int64_t MAX_TIME = 838 * HOUR + 59 * MINUTE + 59 * SECOND;

constexpr std::chrono::year_month_day calendar_day(int year, unsigned month, unsigned day) {
  return std::chrono::year(year) / month / day;
}
constexpr int64_t unix_time(std::chrono::year_month_day day) {
  return std::chrono::sys_days(day).time_since_epoch().count() * DAY;
}

/// Reads the parts of a date or a time from the front of a text. Any mismatch makes `complete` false.
class TemporalText {
 public:
  explicit TemporalText(std::string_view text) : rest_(text) {}

  bool complete() const { return valid_ && rest_.empty(); }

  bool take(char c) {
    if (!rest_.starts_with(c)) return false;
    rest_.remove_prefix(1);
    return true;
  }

  void expect(char c) { valid_ &= take(c); }

  // Needs at least one digit. The value sticks at `max + 1` however many digits follow, so it
  // cannot overflow and still fails the check against `max`.
  int64_t number(int64_t max) {
    valid_ &= at_digit();
    int64_t value = 0;
    while (at_digit()) value = std::min(value * 10 + take_digit(), max + 1);
    valid_ &= value <= max;
    return value;
  }

  /// "h:m[:s[.fraction]]" in microseconds.
  int64_t clock(int64_t max_hours) {
    int64_t micros = number(max_hours) * HOUR;
    expect(':');
    micros += number(59) * MINUTE;
    if (!take(':')) return micros;
    micros += number(59) * SECOND;
    if (!take('.')) return micros;
    for (int64_t unit = SECOND / 10; unit > 0 && at_digit(); unit /= 10) micros += take_digit() * unit;
    // The seventh digit of a fraction rounds and the rest are skipped: .1234567 gives 123457.
    if (at_digit() && rest_[0] >= '5') ++micros;
    while (at_digit()) take_digit();
    return micros;
  }

  /// "+h[:m]" east of UTC in microseconds; 0 if there is none.
  int64_t zone() {
    const bool west = take('-');
    if (!west && !take('+')) return 0;
    int64_t micros = number(23) * HOUR;
    if (take(':')) micros += number(59) * MINUTE;
    return west ? -micros : micros;
  }

 private:
  bool at_digit() const { return !rest_.empty() && rest_[0] >= '0' && rest_[0] <= '9'; }
  int take_digit() {
    const int digit = rest_[0] - '0';
    rest_.remove_prefix(1);
    return digit;
  }

  std::string_view rest_;
  bool valid_ = true;
};

// Rounds towards minus infinity, unlike a plain division: -1 with a unit of 10 gives -10.
int64_t floor_to(int64_t value, int64_t unit) { return value - (value % unit + unit) % unit; }
int64_t unit_of(const dtype_t& type) { return POWERS_OF_TEN[6 - type.scale]; }

// Hours start at bit 32, minutes at 26 and seconds at 20, above the microseconds, so packed values
// sort as the times do. Takes no negative time: callers keep the sign apart or pass the time since
// midnight.
int64_t pack_clock(int64_t micros) {
  return micros / HOUR << 32 | micros / MINUTE % 60 << 26 | micros / SECOND % 60 << 20 | micros % SECOND;
}

int64_t pack_unix_time(int64_t micros) {
  // One microsecond before 1970 must become 1969-12-31 with a clock of 23:59:59.999999, hence the
  // floor.
  const int64_t midnight = floor_to(micros, DAY);
  const std::chrono::year_month_day day{std::chrono::sys_days(std::chrono::days(midnight / DAY))};
  const int32_t date = int{day.year()} << 9 | unsigned{day.month()} << 5 | unsigned{day.day()};
  return date_to_packed(date) | pack_clock(micros - midnight);
}

store_result outcome(int64_t stored, int64_t wanted, bool in_range) {
  const auto fit = stored == wanted ? store_result::EXACT : store_result::ROUNDED;
  return {in_range ? fit : store_result::OUT_OF_RANGE, three_way(stored, wanted)};
}

void write_packed(const dtype_t& type, int64_t packed, uchar* to) {
  if (type.mtype == MYSQL_TYPE_DATE) return write_as<int32_t>(to, packed >> PACKED_CLOCK_BITS);
  write_as(to, packed);
}

store_result store_unix_time(const dtype_t& type, int64_t wanted, uchar* to) {
  const bool is_date = type.mtype == MYSQL_TYPE_DATE, is_timestamp = type.mtype == MYSQL_TYPE_TIMESTAMP;
  const int64_t unit = is_date ? DAY : unit_of(type);
  // A timestamp runs from second 1 to just below second 2^31, the other types from year 0 through
  // 9999.
  const int64_t first = is_timestamp ? SECOND : unix_time(calendar_day(0, 1, 1));
  const int64_t end = is_timestamp ? (int64_t{1} << 31) * SECOND : unix_time(calendar_day(10000, 1, 1));
  // A date drops its clock; the other types round half up. Rounding can reach `end`, which the
  // clamp turns into the last value and an out-of-range result.
  const int64_t nearest = is_date ? floor_to(wanted, DAY) : floor_to(wanted + unit / 2, unit);
  const int64_t stored = std::clamp(nearest, first, end - unit);
  write_packed(type, pack_unix_time(stored), to);
  return outcome(stored, wanted, stored == nearest);
}

}  // namespace

store_result store_time_text(const dtype_t& type, std::string_view text, uchar* to) {
  TemporalText parts(text);
  const int64_t sign = parts.take('-') ? -1 : 1;
  // With hours up to `INT32_MAX` the sum stays near 7.7e18 microseconds, which an int64 holds. The
  // sign is applied last, so halves round away from zero.
  const int64_t wanted = parts.clock(INT32_MAX);
  if (!parts.complete()) return {store_result::INVALID};
  const int64_t nearest = floor_to(wanted + unit_of(type) / 2, unit_of(type));
  const int64_t stored = std::min(nearest, MAX_TIME);
  write_as(to, sign * pack_clock(stored));
  return outcome(sign * stored, sign * wanted, stored == nearest);
}

store_result store_date_text(const dtype_t& type, std::string_view text, uchar* to) {
  const auto beyond_all = [&](bool early) {
    // Lies past the end of each type, so it is clamped to the last value. Half the maximum leaves
    // room for what the rounding adds.
    if (!early) return store_unix_time(type, INT64_MAX / 2, to);
    // The zero date sorts below every other.
    write_packed(type, 0, to);
    return store_result{store_result::OUT_OF_RANGE, 1};
  };
  if (text == "infinity" || text == "-infinity") return beyond_all(text[0] == '-');

  const bool before_christ = text.ends_with(" BC");
  TemporalText parts(text.substr(0, text.size() - (before_christ ? 3 : 0)));
  const bool negative = parts.take('-');
  int64_t year = parts.number(INT32_MAX);
  parts.expect('-');
  const int64_t month = parts.number(12);
  parts.expect('-');
  const int64_t day = parts.number(31);
  int64_t clock = 0;
  if (parts.take(' ') || parts.take('T')) {
    clock = parts.clock(23);
    // An offset east of UTC is subtracted: 01:00+02 becomes -1 hour, which lands on the day
    // before.
    clock -= parts.zone();
  }
  if (!parts.complete()) return {store_result::INVALID};

  // 1 BC is year 0 here and 2 BC is year -1.
  if (negative || before_christ) year = negative ? -year : 1 - year;
  // Year 10000 passes because its zone may bring it back into 9999. Chrono years end at 32767, so
  // larger ones must be caught before `calendar_day`.
  if (year < 0 || year > 10000) return beyond_all(year < 0);
  if (year == 0 && month == 0 && day == 0 && clock == 0) {
    write_packed(type, 0, to);
    return {};
  }
  const auto date = calendar_day(year, month, day);
  return date.ok() ? store_unix_time(type, unix_time(date) + clock, to) : store_result{store_result::INVALID};
}

MYSQL_TIME time_from_unix(int64_t microseconds) {
  MYSQL_TIME time;
  TIME_from_longlong_datetime_packed(&time, pack_unix_time(microseconds));
  return time;
}

std::string format_time(const MYSQL_TIME& time, uint32_t decimals) {
  std::string text = time.neg ? "-" : "";
  if (time.time_type != MYSQL_TIMESTAMP_TIME) {
    text = fmt::format("{:04}-{:02}-{:02}", time.year, time.month, time.day);
    if (time.time_type == MYSQL_TIMESTAMP_DATE) return text;
    text += ' ';
  }
  text += fmt::format("{:02}:{:02}:{:02}", time.hour, time.minute, time.second);
  // Cuts digits off without rounding: 3 decimals of 123987 microseconds give .123.
  if (decimals > 0) text += fmt::format(".{:06}", time.second_part).substr(0, 1 + decimals);
  return text;
}

}  // namespace host
