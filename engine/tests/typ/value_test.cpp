/*
 * Checks how a single typed value is shown, compared, written to plan text and read back. Value
 * gives its debug form and its payload, MatValue is the form that owns its bytes and travels
 * through wire, and from_value and as_value lead from one to the other. Refusals are compared by
 * message alone, because wire::parse keeps the position apart from it.
 */
#include "engine/src/typ/value.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/src/typ/temporal/date_token.h"
#include "engine/src/wire/wire.h"
#include "engine/tests/support/outcome.h"

namespace engine::test {
namespace {

using namespace std::string_view_literals;

TEST(Value, HasADebugFormAndAPlanTextThatReadsBack) {
  // Each row goes from Value to MatValue to text and back, and must end equal to its start. The
  // byte strings need the sv suffix: without it their length would stop at the first zero byte. A
  // date is tagged DATA in plan text but DATE in the debug form of Value.
  const struct {
    Value value;
    std::string_view debug, json;
  } cases[] = {
      {Value::boolean(true), "BOOL(true)", R"({"BOOL":true})"},
      {Value::int2(-32768), "INT2(-32768)", R"({"INT2":-32768})"},
      {Value::int4(5), "INT4(5)", R"({"INT4":5})"},
      {Value::int8(INT64_MIN), "INT8(-9223372036854775808)", R"({"INT8":-9223372036854775808})"},
      {Value::float4(0.1F), "FLOAT4(0.1)", R"({"FLOAT4":0.1})"},
      {Value::float8(2), "FLOAT8(2.0)", R"({"FLOAT8":2.0})"},
      {Value::decimal("\1\0\0\0\2\0"sv), "DECIMAL([1, 0, 0, 0, 2, 0])", R"({"DECIMAL":[1,0,0,0,2,0]})"},
      {Value::binary("a\0\xff"sv), "BINARY([97, 0, 255])", R"({"BINARY":[97,0,255]})"},
      {Value::binary({}), "BINARY([])", R"({"BINARY":[]})"},
      {Value::date({-1}), "DATE(Date(-1))", R"({"DATA":-1})"},
      {Value::time({1}), "TIME(Time(1))", R"({"TIME":1})"},
      {Value::timestamp({2}), "TIMESTAMP(Timestamp(2))", R"({"TIMESTAMP":2})"},
      {Value::timestamptz({3}), "TIMESTAMPTZ(TimestampTz(3))", R"({"TIMESTAMPTZ":3})"},
      {Value::interval({1, 2, 3}), "INTERVAL(MonthDayNano { month: 1, day: 2, ns: 3 })",
       R"({"INTERVAL":{"month":1,"day":2,"ns":3}})"},
  };
  for (const auto& [value, debug, json] : cases) {
    EXPECT_EQ(value.debug(), debug);
    EXPECT_EQ(must(wire::to_json(MatValue::from_value(value))), json);
    const auto read = must(wire::from_json<MatValue>(json));
    EXPECT_TRUE(read.as_value() == value) << json;
  }
  // The debug form of MatValue uses the plan text's tag, DATA, unlike that of Value.
  EXPECT_EQ(wire::debug(std::optional(MatValue::of<ColumnType::DATE>(0))), "Some(DATA(Date(0)))");
}

TEST(Value, ShowsFloatsByTheirShortestDigits) {
  // Digits are written out from 0.0001 up to below 1e16 and take an exponent outside that range.
  // Whole numbers keep a .0, and the sign of a negative zero survives.
  const std::pair<double, std::string> cases[] = {
      {-0.0, "-0.0"}, {0.25, "0.25"}, {1e-4, "0.0001"},    {2.5e-5, "2.5e-5"}, {-120, "-120.0"},
      {1e16, "1e16"}, {NAN, "NaN"},   {-INFINITY, "-inf"}, {12.5, "12.5"},     {9e15, "9000000000000000.0"},
  };
  for (const auto& [number, text] : cases) {
    EXPECT_EQ(Value::float8(number).debug(), "FLOAT8(" + text + ")");
    // The float is formatted by its own shortest digits. Widened to double first, 2.5e-5 would
    // show a longer tail.
    EXPECT_EQ(Value::float4(number).debug(), "FLOAT4(" + text + ")");
  }
}

TEST(Value, GivesItsPayloadOnlyAsItsOwnType) {
  EXPECT_EQ(panic_of([] { return Value::int4(5).unwrap_binary(); }), "Got unexpected value:INT4(5)");
  // Binary and decimal both carry bytes, yet neither is handed out as the other.
  EXPECT_EQ(panic_of([] { return Value::binary("").unwrap_decimal(); }), "Got unexpected value:BINARY([])");
  EXPECT_EQ(panic_of([] { return Value::int4(5).to_native<ColumnType::DATE>(); }),
            "unexpected value type: INT4(5)");
}

TEST(MatValue, OwnsItsBytesAndComparesByTypeAndPayload) {
  std::string bytes = "abc";
  const MatValue owned = MatValue::from_value(Value::binary(bytes));
  // Had from_value kept a view of the string, this assignment would change or invalidate what
  // owned holds.
  bytes = "xyz";
  EXPECT_TRUE(owned == MatValue::of<ColumnType::BINARY>("abc"));
  EXPECT_FALSE(owned == MatValue::of<ColumnType::DECIMAL>("abc"));
  // Floats compare as numbers, not as bits: the two zeros are equal, and a NaN differs even from
  // itself.
  EXPECT_TRUE(MatValue::of<ColumnType::FLOAT8>(0.0) == MatValue::of<ColumnType::FLOAT8>(-0.0));
  EXPECT_FALSE(MatValue::of<ColumnType::FLOAT8>(NAN) == MatValue::of<ColumnType::FLOAT8>(NAN));
}

TEST(MatValue, RefusesBadPlanText) {
  // A wrong tag, a wrong kind of payload and a number beyond its type each have their own message.
  // The limits are tight: 32768 is one more than an INT2 holds, and 256 one more than a byte.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"DATE":0})",
       "unknown variant `DATE`, expected one of `BOOL`, `INT2`, `INT4`, `INT8`, `FLOAT4`, `FLOAT8`, "
       "`DECIMAL`, "
       "`BINARY`, `DATA`, `TIME`, `TIMESTAMP`, `TIMESTAMPTZ`, `INTERVAL`"},
      {R"("INT4")", "invalid type: unit variant, expected newtype variant"},
      {R"({"INT2":32768})", "invalid value: integer `32768`, expected i16"},
      {R"({"FLOAT8":null})", "invalid type: null, expected f64"},
      {R"({"FLOAT4":1e39})", "number out of range"},
      {R"({"DECIMAL":[256]})", "invalid value: integer `256`, expected u8"},
      {R"({"DATA":[5]})", "invalid type: sequence, expected i32"},
      {R"({"INTERVAL":{"month":1,"ns":3}})", "missing field `day`"},
      {R"({"INTERVAL":[1,2]})", "invalid length 2, expected struct MonthDayNano with 3 elements"},
  };
  for (const auto& [json, message] : cases) {
    const auto read = wire::parse<MatValue>(json);
    EXPECT_EQ(read ? "no error" : read.error().message, message);
  }
}

TEST(MatValue, RefusesBytesThatAreNotADecimal) {
  // The bytes are 16-bit words, low byte first: the sign, the power of 10000 of the first digit,
  // then digits from 0 to 9999. So 16,39 is 16 + 39 * 256 = 10000, one too many. An odd count of
  // bytes or a missing header is refused too, and the message shows at most 16 bytes before it
  // cuts off.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[1,6,0,8,1,0]", "[1, 6, 0, 8, 1, 0]"},            // the sign 1537
      {"[255,3,0,0,1,0]", "[255, 3, 0, 0, 1, 0]"},        // 1023
      {"[5,255,0,0,1,0]", "[5, 255, 0, 0, 1, 0]"},        // -251
      {"[1,0,0,0,16,39]", "[1, 0, 0, 0, 16, 39]"},        // the digit 10000
      {"[1,0,0,0,0,0,1,0]", "[1, 0, 0, 0, 0, 0, 1, 0]"},  // a first digit of 0
      {"[255,255,0,0]", "[255, 255, 0, 0]"},              // -1 without a digit
      {"[255,255,0,1,0]", "[255, 255, 0, 1, 0]"},
      {"[1]", "[1]"},
      {"[]", "[]"},
      {"[1,0,0,0,0,0,1,0,2,0,3,0,4,0,5,0,6,0]", "[1, 0, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, ..]"},
  };
  for (const auto& [words, shown] : cases) {
    const auto read = wire::parse<MatValue>(fmt::format(R"({{"DECIMAL":{}}})", words));
    EXPECT_EQ(read ? "no error" : read.error().message,
              fmt::format("invalid value: sequence `{}`, expected a decimal", shown));
  }
}

TEST(MatValue, TakesEveryWellFormedDecimal) {
  // In the third row the sign is -1, the power -1 and the digit 244 + 256 = 500, so the value is
  // -500 / 10000. The trailing zero digit of 19999 must come back as it was, since the text is
  // compared whole.
  const std::string_view cases[] = {
      R"({"DECIMAL":[0,0,0,0]})",                // 0
      R"({"DECIMAL":[2,0,0,0]})",                // NaN
      R"({"DECIMAL":[255,255,255,255,244,1]})",  // -0.05
      R"({"DECIMAL":[1,0,1,0,1,0,15,39,0,0]})",  // 19999, with a zero digit at the end
      R"({"DECIMAL":[1,0,0,0,2,0]})",            // 2
  };
  for (const std::string_view json : cases) {
    const auto read = wire::parse<MatValue>(json);
    EXPECT_TRUE(read && must(wire::to_json(*read)) == json) << json;
  }
}

TEST(PlanText, NamesTypesAndTokensAndWritesDatesBare) {
  // As a column type the date is named DATE, although a date value is tagged DATA. A name without
  // a payload may also be read as an object that maps it to null.
  const std::vector types = {ColumnType::BOOL, ColumnType::DATE, ColumnType::BINARY};
  EXPECT_EQ(must(wire::to_json(types)), R"(["BOOL","DATE","BINARY"])");
  EXPECT_EQ(must(wire::from_json<ColumnType>(R"({"TIMESTAMPTZ":null})")), ColumnType::TIMESTAMPTZ);
  EXPECT_EQ(must(wire::to_json(DateToken::DtkZULU)), R"("DtkZULU")");
  EXPECT_EQ(must(wire::from_json<DateToken>(R"("DtkISODow")")), DateToken::DtkISODow);
  EXPECT_EQ(must(wire::to_json(std::pair(Date{-1}, Time{1'500'000}))), "[-1,1500000]");
  EXPECT_EQ(must(wire::from_json<Timestamp>("7")), Timestamp{7});
}

}  // namespace
}  // namespace engine::test
