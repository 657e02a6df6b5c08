/*
 * Writes scalars as debug text and compares them. Both jobs use `dispatch` to turn the type held
 * at run time into a template argument, then read the payload in its native form. The borrowing
 * and the owning value share `payload_debug` and differ only in the type name put before it, and
 * both panics quote the value in that same text.
 */
#include "engine/src/typ/value.h"

#include <fmt/ranges.h>

#include <cmath>
#include <concepts>

#include "engine/src/error.h"
#include "engine/src/typ/float_digits.h"

namespace engine::typ {
namespace {

std::string native_debug(std::integral auto number) { return fmt::format("{}", number); }

std::string native_debug(std::floating_point auto number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
  const FloatDigits shortest(number);
  // Exponents from -4 to 15 give plain digits; from 16 on, as in `1e16`, the form is scientific.
  return shortest.exponent >= -4 && shortest.exponent < 16 ? shortest.positional() : shortest.scientific();
}

std::string native_debug(MonthDayNano interval) {
  return fmt::format("MonthDayNano {{ month: {}, day: {}, ns: {} }}", interval.month, interval.day,
                     interval.ns);
}

std::string native_debug(std::string_view bytes) {
  const auto* first = reinterpret_cast<const uint8_t*>(bytes.data());
  return fmt::format("[{}]", fmt::join(first, first + bytes.size(), ", "));
}

// Temporal natives are bare numbers, so a wrapper is added: day 0 becomes `Date(0)`.
std::string payload_debug(Value value) {
  std::string native = dispatch(
      value.type(), [&]<ColumnType TYPE>(TypeTag<TYPE>) { return native_debug(value.to_native<TYPE>()); });
  switch (value.type()) {
    case ColumnType::DATE: return "Date(" + native + ')';
    case ColumnType::TIME: return "Time(" + native + ')';
    case ColumnType::TIMESTAMP: return "Timestamp(" + native + ')';
    case ColumnType::TIMESTAMPTZ: return "TimestampTz(" + native + ')';
    default: return native;
  }
}

}  // namespace

std::string Value::debug() const { return fmt::format("{}({})", type_, payload_debug(*this)); }

// The types are compared first, since `to_native` panics on any other type.
bool Value::operator==(const Value& other) const {
  return type_ == other.type_ && dispatch(type_, [&]<ColumnType TYPE>(TypeTag<TYPE>) {
           return to_native<TYPE>() == other.to_native<TYPE>();
         });
}

void Value::unexpected_type() const { panic("unexpected value type: {}", *this); }
void Value::unexpected_value() const { panic("Got unexpected value:{}", *this); }

std::string shown_bytes(std::string_view bytes) {
  constexpr size_t SHOWN = 16;
  if (bytes.size() <= SHOWN) return native_debug(bytes);
  const auto* first = reinterpret_cast<const uint8_t*>(bytes.data());
  return fmt::format("[{}, ..]", fmt::join(first, first + SHOWN, ", "));
}

MatValue MatValue::from_value(Value value) {
  MatValue owned;
  // For DECIMAL and BINARY this still views the caller's bytes, so only its type may be used;
  // `as_value` takes the bytes from `bytes_`.
  owned.fixed_ = value;
  if (value.type() == ColumnType::DECIMAL) owned.bytes_ = value.unwrap_decimal();
  if (value.type() == ColumnType::BINARY) owned.bytes_ = value.unwrap_binary();
  return owned;
}

std::string MatValue::debug() const {
  return fmt::format("{}({})", variant_name(type()), payload_debug(as_value()));
}

}  // namespace engine::typ
