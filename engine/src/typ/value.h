#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "engine/src/typ/column_type.h"
#include "engine/src/wire/reader.h"

namespace engine::typ {

/// One scalar of any column type; NULL is an empty `std::optional<Value>`. It owns nothing: the bytes of a
/// DECIMAL or BINARY stay with the column, `Scope` or `MatValue` that they came from. Copy it freely.
class Value {
 public:
  template <ColumnType TYPE>
  static Value of(Native<TYPE> native) {
    Value value(TYPE);
    std::memcpy(value.payload_, &native, sizeof native);
    return value;
  }

  static Value boolean(bool flag) { return of<ColumnType::BOOL>(flag); }
  static Value int2(int16_t number) { return of<ColumnType::INT2>(number); }
  static Value int4(int32_t number) { return of<ColumnType::INT4>(number); }
  static Value int8(int64_t number) { return of<ColumnType::INT8>(number); }
  static Value float4(float number) { return of<ColumnType::FLOAT4>(number); }
  static Value float8(double number) { return of<ColumnType::FLOAT8>(number); }
  static Value decimal(std::string_view encoded) { return of<ColumnType::DECIMAL>(encoded); }
  static Value binary(std::string_view bytes) { return of<ColumnType::BINARY>(bytes); }
  static Value date(Date date) { return of<ColumnType::DATE>(date.days); }
  static Value time(Time time) { return of<ColumnType::TIME>(time.micros); }
  static Value timestamp(Timestamp at) { return of<ColumnType::TIMESTAMP>(at.micros); }
  static Value timestamptz(TimestampTz at) { return of<ColumnType::TIMESTAMPTZ>(at.micros); }
  static Value interval(MonthDayNano interval) { return of<ColumnType::INTERVAL>(interval); }

  ColumnType type() const { return type_; }

  /// The payload of exactly this type. Any other panics with "unexpected value type: ".
  template <ColumnType TYPE>
  Native<TYPE> to_native() const {
    if (type_ != TYPE) [[unlikely]]
      unexpected_type();
    Native<TYPE> native;
    std::memcpy(&native, payload_, sizeof native);
    return native;
  }

  /// The bytes of exactly this type. Any other panics with "Got unexpected value:".
  std::string_view unwrap_decimal() const { return unwrap_bytes<ColumnType::DECIMAL>(); }
  std::string_view unwrap_binary() const { return unwrap_bytes<ColumnType::BINARY>(); }

  /// `INT4(-5)`, `FLOAT8(1e16)`, `BINARY([97, 98])`, `DATE(Date(0))`; `{}` formats the same.
  std::string debug() const;

  /// The same type and payload. Floats compare as numbers, decimals by their bytes.
  bool operator==(const Value& other) const;

 private:
  friend class MatValue;

  explicit Value(ColumnType type) : type_(type) {}

  template <ColumnType TYPE>
  std::string_view unwrap_bytes() const {
    if (type_ != TYPE) [[unlikely]]
      unexpected_value();
    return to_native<TYPE>();
  }
  [[noreturn]] void unexpected_type() const;
  [[noreturn]] void unexpected_value() const;

  alignas(int64_t) char payload_[16] = {};
  ColumnType type_;
};

/// A `Value` that owns its bytes: what a constant holds and what row evaluation returns.
class MatValue {
 public:
  /// BOOL false.
  MatValue() = default;

  static MatValue from_value(Value value);
  template <ColumnType TYPE>
  static MatValue of(Native<TYPE> native) {
    return from_value(Value::of<TYPE>(native));
  }

  ColumnType type() const { return fixed_.type(); }

  /// Borrows this object, so it is valid until that is changed, moved or destroyed.
  Value as_value() const [[clang::lifetimebound]] {
    if (type() == ColumnType::DECIMAL) return Value::decimal(bytes_);
    if (type() == ColumnType::BINARY) return Value::binary(bytes_);
    return fixed_;
  }

  /// The type's name, but peers spell a date "DATA".
  static constexpr std::string_view variant_name(ColumnType type) {
    return type == ColumnType::DATE ? "DATA" : name_of(type);
  }

  /// As `Value::debug`, under `variant_name`.
  std::string debug() const;

  bool operator==(const MatValue& other) const { return as_value() == other.as_value(); }

 private:
  Value fixed_{ColumnType::BOOL};
  std::string bytes_;
};

/// Bytes as the debug form writes them, `[1, 6, 0, 8]`, but only the first 16, then `..`: for an error text
/// that quotes what a plan or a caller gave.
std::string shown_bytes(std::string_view bytes);

}  // namespace engine::typ

namespace engine {
using typ::MatValue;
using typ::Value;
}  // namespace engine

namespace engine::wire {

template <class T>
struct Codec;

/// Lent to a reader, lets it take the bytes of a DECIMAL that is not one as they stand, for a caller that
/// holds each value to what reads it before anything does, and can then say which value it was: the
/// parameters of an execution.
class KeepMalformedDecimals final : public ReadNotes {};

/// `{"INT4":5}`, `{"DATA":-1}`, `{"BINARY":[97,98]}`. The bytes of a DECIMAL must be a well-formed decimal
/// (`Decimal::is_well_formed`), which an empty array is not, unless the reader's notes are
/// `KeepMalformedDecimals`.
template <>
struct Codec<MatValue> {
  static bool read(Reader& reader, MatValue& value);
  static void write(Writer& writer, const MatValue& value);
};

}  // namespace engine::wire

template <class Scalar>
  requires std::is_same_v<Scalar, engine::Value> || std::is_same_v<Scalar, engine::MatValue>
struct fmt::formatter<Scalar> : fmt::formatter<fmt::string_view> {
  template <class Context>
  auto format(const Scalar& value, Context& context) const {
    return fmt::formatter<fmt::string_view>::format(value.debug(), context);
  }
};
