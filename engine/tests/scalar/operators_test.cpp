/*
 * Checks the engine's scalar operators, casts and text functions against fixed answers and against
 * each other, evaluating an expression row by row through eval and in batches through
 * vectorized_eval. The first tests pin exact results and failure messages, including the order in
 * which operands are evaluated and checked. The later ones treat the row answer as the reference
 * and compare batches with it, over boundary values, random decimals and malformed decimal bytes.
 * They run once per vector width, which the EveryWidth fixture sets in a global and puts back
 * afterwards. Random data comes from fixed seeds, so a failing case can be repeated.
 */
#include <cmath>
#include <map>

#include "engine/src/scalar/function_register.h"
#include "engine/src/scalar/vectorize.h"
#include "engine/src/typ/decimal/decimal.h"
#include "engine/tests/scalar/tags.h"

namespace engine::test {
namespace {

using column::Bitmap;
using scalar::RowMask;

constexpr int64_t DAY = typ::MICROS_PER_DAY;
// In microseconds, like DAY. Interval time is in nanoseconds, so one hour of it is 1000 * HOUR.
constexpr int64_t HOUR = typ::MICROS_PER_HOUR;

// Months, days and nanoseconds stay separate because each is applied by its own rule.
// AddTimeInterval ignores the first two: 23 hours plus interval(5, 7, 2000 * HOUR + 1999) is 23 h
// + 2 h + 1 whole microsecond, which wraps past midnight to HOUR + 1.
Typed interval(int32_t months, int32_t days, int64_t ns = 0) {
  return {INTERVAL, MonthDayNano{months, days, ns}};
}

// Integer arithmetic wraps on plus, minus and times, so INT32_MAX + 1 gives INT32_MIN, while a
// quotient that does not fit panics. Operands of mixed width are widened first: -32768 / -1 panics
// for two INT2 but gives 32768 when the divisor is INT4. Float comparisons follow IEEE, where NaN
// differs from itself, whereas a decimal NaN equals itself and is greater than 10000.
TEST(Operators, GiveTheKnownAnswersOnEveryPath) {
  const struct {
    const char* tag;
    // For dates and timestamps the extreme integers stand for the infinities, which absorb an
    // interval but cannot be subtracted from. A month step onto a day that the month lacks runs
    // over into the next: date 30 plus one month is day 61, one day more is 62, and 1500 ns adds
    // one whole microsecond, hence 62 * DAY + 1.
    std::vector<Typed> operands;
    // The second text is given where a batch answers differently from a row. That happens for a
    // zero divisor of integers or floats: 5 / 0 panics by row but is NULL in a column. A NaN
    // divisor is not zero and gives nan on both.
    std::string outcome, column_outcome;
  } cases[] = {
      {"Plusi4", {{INT4, INT32_MAX}, {INT4, 1}}, "-2147483648"},
      {"Subi2", {{INT2, -32768}, {INT2, 1}}, "32767"},
      {"Muli2", {{INT2, -1}, {INT2, -1}}, "1"},
      {"Muli8", {{INT8, INT64_MAX}, {INT8, 2}}, "-2"},
      {"Subi2i8", {{INT2, -1}, {INT8, 2}}, "-3"},
      {"Plusf4f8", {{FLOAT4, 0.1}, {FLOAT8, 0.0}}, "0.10000000149011612"},
      {"Plusf4", {{FLOAT4, 16777216.0}, {FLOAT4, 1.0}}, "16777216"},
      {"Divi4", {{INT4, -7}, {INT4, 2}}, "-3"},
      {"Remi8i2", {{INT8, -7}, {INT2, 2}}, "-1"},
      {"Remf8f4", {{FLOAT8, 7.5}, {FLOAT4, -2.0}}, "1.5"},
      {"Divi2i4", {{INT2, -32768}, {INT4, -1}}, "32768"},
      {"Divi2", {{INT2, -32768}, {INT2, -1}}, "panic: attempt to divide with overflow"},
      {"Remi8i4", {{INT8, INT64_MIN}, {INT4, -1}}, "panic: attempt to calculate the remainder with overflow"},
      {"Divi4", {{INT4, 5}, {INT4, 0}}, "panic: attempt to divide by zero", "NULL"},
      {"Remi8",
       {{INT8, 5}, {INT8, 0}},
       "panic: attempt to calculate the remainder with a divisor of zero",
       "NULL"},
      {"Divf8", {{FLOAT8, 1.0}, {FLOAT8, -0.0}}, "-inf", "NULL"},
      {"Divf8", {{FLOAT8, 1.0}, {FLOAT8, NAN}}, "nan"},
      {"Divi4", {{INT4, null}, {INT4, 0}}, "NULL"},

      {"LTi2i4", {{INT2, -1}, {INT4, 65535}}, "true"},
      {"EQi4i8", {{INT4, -1}, {INT8, UINT32_MAX}}, "false"},
      {"GTi8i2", {{INT8, -32769}, {INT2, -32768}}, "false"},
      {"GEi4i4", {{INT4, 2}, {INT4, 2}}, "true"},
      {"GTi4i4", {{INT4, 3}, {INT4, 2}}, "true"},
      {"LEi8i8", {{INT8, 2}, {INT8, 2}}, "true"},
      {"EQf8f8", {{FLOAT8, NAN}, {FLOAT8, NAN}}, "false"},
      {"NEf8f8", {{FLOAT8, NAN}, {FLOAT8, NAN}}, "true"},
      {"GEf4f4", {{FLOAT4, 1.0}, {FLOAT4, NAN}}, "false"},
      {"EQf4f4", {{FLOAT4, -0.0}, {FLOAT4, 0.0}}, "true"},
      {"LTf8f4", {{FLOAT8, 0.1}, {FLOAT4, 0.1}}, "true"},
      {"DateTimestampEQ", {{DATE, -1}, {TIMESTAMP, -DAY}}, "true"},
      {"DateTimestampLT", {{DATE, INT32_MIN}, {TIMESTAMP, INT64_MIN + 1}}, "true"},
      {"TimestampDateLT", {{TIMESTAMP, DAY}, {DATE, 200'000'000}}, "true"},

      {"PlusDateDays", {{DATE, 58}, {INT4, 1}}, "59"},
      {"SubDateDays", {{DATE, INT32_MIN}, {INT4, 5}}, "-2147483648"},
      {"SubDate", {{DATE, 60}, {DATE, 31}}, "29"},
      {"SubDate", {{DATE, 0}, {DATE, INT32_MAX}}, "panic: cannot subtract infinite dates"},
      {"AddDateTime", {{DATE, -1}, {TIME, 1}}, "-86399999999"},
      {"AddTimeDate", {{TIME, 1}, {DATE, INT32_MIN}}, std::to_string(INT64_MIN)},
      {"PlusDateInterval", {{DATE, 30}, interval(1, 1, 1500)}, std::to_string(62 * DAY + 1)},
      {"SubDateInterval", {{DATE, 90}, interval(1, 0)}, std::to_string(61 * DAY)},
      {"PlusDateInterval", {{DATE, INT32_MIN}, interval(1, 1)}, std::to_string(INT64_MIN)},
      {"SubDateInterval", {{DATE, INT32_MAX}, interval(1, 1)}, std::to_string(INT64_MAX)},
      {"AddTimestampInterval", {{TIMESTAMP, INT64_MAX}, interval(0, 1)}, std::to_string(INT64_MAX)},
      {"AddTimestampTzInterval", {{TIMESTAMPTZ, 1}, interval(0, 1)}, "86400000001"},
      {"SubTimestampTzInterval", {{TIMESTAMPTZ, 0}, interval(0, 0, 1999)}, "-1"},
      {"SubTimestampInterval", {{TIMESTAMP, INT64_MIN}, interval(0, 0)}, std::to_string(INT64_MIN)},
      {"AddTimestampInterval", {{TIMESTAMP, INT64_MIN}, interval(-1, 1, 1)}, std::to_string(INT64_MIN)},
      {"AddTimestampTzInterval", {{TIMESTAMPTZ, INT64_MIN}, interval(1, 0)}, std::to_string(INT64_MIN)},
      {"SubTimestampTzInterval", {{TIMESTAMPTZ, INT64_MIN}, interval(0, 0, 1)}, std::to_string(INT64_MIN)},
      {"SubTimestampTzInterval", {{TIMESTAMPTZ, INT64_MAX}, interval(0, 0, 1)}, std::to_string(INT64_MAX)},
      {"PlusDateInterval", {{DATE, INT32_MIN}, interval(-1, 0)}, std::to_string(INT64_MIN)},
      {"SubTimestampInterval",
       {{TIMESTAMP, -2'451'545 * DAY - 1}, interval(0, 0)},
       "panic: Timestamp out of range."},
      {"SubTimestamp", {{TIMESTAMP, 0}, {TIMESTAMP, 40 * DAY + 2}}, "0m-40d-2000ns"},
      {"SubTimestampTz",
       {{TIMESTAMPTZ, INT64_MAX}, {TIMESTAMPTZ, 0}},
       "panic: cannot subtract infinite timestamps"},
      {"SubTime", {{TIME, 0}, {TIME, 2 * DAY}}, "0m0d-172800000000000ns"},
      {"AddTimeInterval", {{TIME, 23 * HOUR}, interval(5, 7, 2000 * HOUR + 1999)}, std::to_string(HOUR + 1)},
      {"SubTimeInterval", {{TIME, 0}, interval(0, 0, 1000)}, std::to_string(DAY - 1)},

      {"DecimalPlus", {{DECIMAL, "1.5"}, {DECIMAL, "2.25"}}, "3.75"},
      {"DecimalSub", {{DECIMAL, 10}, {DECIMAL, "10.0001"}}, "-0.0001"},
      {"DecimalMul",
       {{DECIMAL, "999999999999.99"}, {DECIMAL, "-999999999999.99"}},
       "-999999999999980000000000.0001"},
      {"DecimalDiv", {{DECIMAL, 1}, {DECIMAL, 8}}, "0.125"},
      {"DecimalDiv", {{DECIMAL, 0}, {DECIMAL, 0}}, "error: division by zero"},
      {"DecimalPlus", {{DECIMAL, "nan"}, {DECIMAL, 1}}, "Nan"},
      {"DecimalEQ", {{DECIMAL, "nan"}, {DECIMAL, "nan"}}, "true"},
      {"DecimalGT", {{DECIMAL, "nan"}, {DECIMAL, 10000}}, "true"},
      {"DecimalLT", {{DECIMAL, -5}, {DECIMAL, "-4.99"}}, "true"},
      {"DecimalEQ", {{DECIMAL, Value::decimal({"\1\0\1\0\1\0\0\0", 8})}, {DECIMAL, 10000}}, "true"},

      {"Casti4toi2", {{INT4, 40000}}, "-25536"},
      {"Casti8toi4", {{INT8, int64_t{1} << 31}}, "-2147483648"},
      {"Castf8toi4", {{FLOAT8, -2.9}}, "-2"},
      {"Castf8toi4", {{FLOAT8, NAN}}, "0"},
      {"Castf8toi2", {{FLOAT8, -40000.0}}, "-32768"},
      {"Castf4toi8", {{FLOAT4, 0x1p63}}, std::to_string(INT64_MAX)},
      {"Casti8tof4",
       {{INT8, (int64_t{1} << 55) + (int64_t{1} << 31) + 1}},
       fmt::format("{}", 0x1p55F + 0x1p32F)},
      {"Castf8tof4", {{FLOAT8, 1e39}}, "inf"},
      {"Date2Timestamp", {{DATE, INT32_MIN}}, std::to_string(INT64_MIN)},
      {"Timestamp2Date", {{TIMESTAMP, -DAY - 1}}, "-2"},
      {"Timestamp2Date", {{TIMESTAMP, INT64_MAX}}, "2147483647"},
      {"DecimalFromInt8", {{INT8, INT64_MIN}}, std::to_string(INT64_MIN)},
      {"DecimalFromInt2", {{INT2, null}}, "NULL"},
      {"DecimalFromF32", {{FLOAT4, 0.1}}, "0.1"},
      {"DecimalFromF64", {{FLOAT8, INFINITY}}, "panic: cannot convert infinity to numeric"},
  };
  // Among the casts, integers wrap (40000 becomes 40000 - 65536 = -25536) while floats truncate,
  // saturate and turn NaN into 0. The Casti8tof4 case demands a single rounding: FLOAT4 values
  // near 2^55 lie 2^32 apart, so 2^55 + 2^31 + 1 is just over halfway and rounds up. Going through
  // a double would drop the 1, leave a tie and round down to 2^55.
  for (const auto& c : cases) {
    expect_on_every_path([&](Exprs operands) { return node(c.tag, std::move(operands)); }, c.operands,
                         c.outcome, c.column_outcome);
  }
}

// Pins the stored form of a converted number, not just its value, since one decimal can have
// several encodings. An integer keeps its trailing zero digits, so 10000 has the digits 1 and 0,
// and the same number from a float has the digit 1 alone.
TEST(Operators, CastsOfIntegersKeepEveryDigitAfterTheFirst) {
  const struct {
    const char* tag;
    ColumnType type;
    Cell number;
    // The sign, then the exponent in base 10000, then the base 10000 digits with the highest
    // first. 12345 is 1 * 10000 + 2345, so it reads 1, 1, 1, 2345. Zero has sign 0, exponent 0 and
    // no digits.
    std::vector<int16_t> words;
  } cases[] = {
      {"DecimalFromInt4", INT4, 0, {0, 0}},
      {"DecimalFromInt4", INT4, 12345, {1, 1, 1, 2345}},
      {"DecimalFromInt4", INT4, -7, {-1, 0, 7}},
      {"DecimalFromInt4", INT4, 10000, {1, 1, 1, 0}},
      {"DecimalFromInt4", INT4, INT32_MIN, {-1, 2, 21, 4748, 3648}},
      {"DecimalFromInt2", INT2, -32768, {-1, 1, 3, 2768}},
      {"DecimalFromInt2", INT2, 20000, {1, 1, 2, 0}},
      {"DecimalFromInt8", INT8, INT64_MIN, {-1, 4, 922, 3372, 368, 5477, 5808}},
      {"DecimalFromInt8", INT8, INT64_MAX, {1, 4, 922, 3372, 368, 5477, 5807}},
      {"DecimalFromInt8", INT8, 1'000'000'000'000'000'000, {1, 4, 100, 0, 0, 0, 0}},
      // A float goes by its text, which has no trailing zero digit: the same number, other bytes.
      {"DecimalFromF64", FLOAT8, 10000.0, {1, 1, 1}},
  };
  for (const auto& [tag, type, number, words] : cases) {
    // The words are copied in the byte order of the host, two bytes each.
    const std::string bytes(reinterpret_cast<const char*>(words.data()), 2 * words.size());
    // The second row is NULL, to see that the cast carries validity over instead of converting
    // what lies beneath.
    const DataBlock block = block_of({type}, {{number}, {null}});
    const Column column = must(node(tag, {input_column(1)})->vectorized_eval({.input = SlotColumns{block}}));
    EXPECT_EQ(column.value_at(0), Value::decimal(bytes)) << tag << " " << bytes.size();
    EXPECT_EQ(column.value_at(1), std::nullopt) << tag;
    EXPECT_EQ(must(node(tag, {literal(type, number)})->eval({})), MatValue::of<DECIMAL>(bytes)) << tag;
  }
}

// Pins which complaint comes first when a plan has too few operands, operands of the wrong type or
// operands that fail. The messages depend on the order of evaluation and checking, so reordering
// those steps in an operator shows up here.
TEST(Operators, RefuseIllFormedPlans) {
  // input_column counts from one, so column 1 is the INT4 and column 4 the BINARY.
  const DataBlock block = block_of({INT4, INT8, DATE, BINARY}, {{1, 2, 3, "odd"}, {4, 5, 6, "odd"}});
  const Expr one = literal(INT4, 1), wide = literal(INT8, 2), nothing = literal(INT4, null);
  // Evaluated without parameters, this operand reports an error. Its message in a result proves
  // that the operand was evaluated, and another message or a value proves that something else came
  // first.
  const Expr failing = std::make_shared<scalar::Parameter>(false, 0, INT4);

  EXPECT_EQ(by_row(node("Plusi4", {})), "panic: index out of bounds: the len is 0 but the index is 0");
  // The integer comparison looks for its second operand before it evaluates the first. The decimal
  // comparison on the next line evaluates the first right away and so reports the parameter
  // instead.
  EXPECT_EQ(by_row(node("LTi4i4", {failing})), "panic: index out of bounds: the len is 1 but the index is 1");
  EXPECT_EQ(by_row(node("DecimalLT", {failing})), "error: missing param: 0");
  // A surplus third operand is never evaluated, or its error would show here.
  EXPECT_EQ(by_row(node("Plusi4", {one, one, failing})), "2");
  // A NULL on the left does not stop the right operand from being evaluated, but it does stop its
  // type from being checked, as the INT8 operand on the next line shows.
  EXPECT_EQ(by_row(node("Plusi4", {nothing, failing})), "error: missing param: 0");
  EXPECT_EQ(by_row(node("Plusi4", {nothing, wide})), "NULL");
  EXPECT_EQ(by_row(node("Plusi8", {wide, one})), "panic: unexpected value type: INT4(1)");
  EXPECT_EQ(by_row(node("DecimalPlus", {one, one})), "panic: cannot convert INT4(1) to decimal");

  // A DATE column passes where INT4 is expected, giving 3 + 1 and 6 + 1, while a DATE constant in
  // the same place is refused.
  EXPECT_EQ(by_column(node("Plusi4", {input_column(3), one}), block), "4, 7");
  EXPECT_EQ(by_column(node("Plusi4", {input_column(1), literal(DATE, 1)}), block),
            "panic: unexpected value type: DATE(Date(1))");
  // A NULL constant on the right would make each row NULL, yet the type of the left column is
  // still checked.
  EXPECT_TRUE(
      by_column(node("LTi4i4", {input_column(2), nothing}), block).contains("Cast column with type INT8"));
  EXPECT_TRUE(
      by_column(node("DecimalLT", {input_column(2), nothing}), block).contains("Cast column with type"));
  EXPECT_TRUE(
      by_column(node("DecimalMul", {input_column(4), input_column(4)}), block).starts_with("panic: "));
  // Beside a constant on the left, arithmetic looks at that first and a comparison at the column.
  EXPECT_EQ(by_column(node("Subi4", {wide, failing}), block), "panic: unexpected value type: INT8(2)");
  // The comparison evaluates its right operand before it minds the type of the left constant, so
  // the parameter error wins over the INT8.
  EXPECT_EQ(by_column(node("LTi4i4", {wide, failing}), block), "error: missing param: 0");

  // True if the first complaint is about the left column, whose INT8 suits none of the operators
  // tried below. False means that the right operand was reached before the type of that column was
  // checked.
  const auto blames_left = [&](const char* tag, const Expr& right) {
    return by_column(node(tag, {input_column(2), right}), block).starts_with("panic: Cast column");
  };
  EXPECT_FALSE(blames_left("Subi4", wide));
  EXPECT_TRUE(blames_left("Divi4", wide));
  // Divi4 checks its left column before the type of a right constant, but only after both operands
  // are evaluated. A failing right operand therefore comes first here.
  EXPECT_FALSE(blames_left("Divi4", failing));
  EXPECT_FALSE(blames_left("DecimalLT", failing));
  // DecimalSub converts its left column before evaluating the right operand, the reverse of
  // DecimalLT above.
  EXPECT_TRUE(blames_left("DecimalSub", failing));
}

// Each signature stands for a kind of kernel that has to compare lengths before it reads two
// columns side by side. Without that check the shorter column would be read past its end.
TEST(Operators, RefuseColumnsOfDifferentLengths) {
  const struct {
    const char* signature;
    ColumnType left, right, result;
  } cases[] = {{"+(int4,int4)", INT4, INT4, INT4},
               {"/(int4,int4)", INT4, INT4, INT4},
               {"<(int4,int4)", INT4, INT4, BOOL},
               {"*(numeric,numeric)", DECIMAL, DECIMAL, DECIMAL},
               {"=(numeric,numeric)", DECIMAL, DECIMAL, BOOL},
               {"=(text,text)", BINARY, BINARY, BOOL},
               {"substr(text,int4)", BINARY, INT4, BINARY},
               {"btrim(text,text)", BINARY, BINARY, BINARY}};
  Random random(1);
  for (const auto& c : cases) {
    const DataBlock block = random_block({c.left}, 2, random);
    // The longer column comes in as a parameter, because the operands of a plan otherwise share
    // the row count of their block.
    const ParamList params{ParamVal(random_column(c.right, 3, random))};
    const Expr longer = std::make_shared<scalar::Parameter>(false, 0, c.right);
    EXPECT_EQ(by_column(call(c.signature, {input_column(1), longer}, c.result, "utf8mb4_0900_bin"),
                        {.input = SlotColumns{block}, .exec_params = &params}),
              "panic: operands have different lengths: 2 and 3")
        << c.signature;
  }
}

// An operand without columns can be computed once per batch, but its failure may surface only if
// some selected row needs the value.
TEST(Operators, FoldedConstantsFailOnlyWhereARowNeedsThem) {
  // INT32_MIN / -1 does not fit INT4, so this constant panics whenever it is evaluated.
  const Expr overflow = node("Divi4", {literal(INT4, INT32_MIN), literal(INT4, -1)});
  const Expr sum = node("Plusi4", {input_column(1), overflow});
  const DataBlock block = block_of({INT4}, {{1}, {2}});
  EXPECT_EQ(by_column(sum, block), "panic: attempt to divide with overflow");
  // With no row selected the panic must not appear. The values are left open, as unselected rows
  // have no defined content.
  EXPECT_FALSE(by_column(sum, block, Bitmap::filled(2, false)).starts_with("panic"));
  EXPECT_EQ(by_column(sum, block.slice(0, 0)), "");
  // A zero divisor among constants gives NULL as it does in a column, even though evaluating the
  // same division by row panics.
  EXPECT_EQ(by_column(node("Plusi4", {input_column(1), node("Divi4", {literal(INT4, 1), literal(INT4, 0)})}),
                      block),
            "NULL, NULL");

  // The list is empty, so evaluating parameter 0 would fail. The coalesce has to stop at its first
  // argument, 1, which leaves 1 + 1 and 2 + 1.
  const ParamList no_params;
  const Expr unreached = std::make_shared<scalar::Parameter>(false, 0, INT4);
  EXPECT_EQ(
      by_column(node("Plusi4", {input_column(1), node("ScalarCoalesce", {literal(INT4, 1), unreached})}),
                {.input = SlotColumns{block}, .exec_params = &no_params}),
      "2, 3");

  // The outer variable is the same for the whole batch but changes with the outer row, so it may
  // not be folded once for the expression. Outer row 0 holds 1 and gives 10 - 1 and 10 - 2, outer
  // row 1 holds 2 and gives 20 - 1 and 20 - 2.
  const Expr outer = std::make_shared<Variable>(INT4, VarKind::OuterVar, 1);
  const Expr inner = std::make_shared<Variable>(INT4, VarKind::InnerVar, 1);
  const Expr shifted = node("Subi4", {node("Muli4", {outer, literal(INT4, 10)}), inner});
  EXPECT_EQ(by_column(shifted, {.input = SlotSemiAntiColumns{block, 0, block}}), "9, 8");
  EXPECT_EQ(by_column(shifted, {.input = SlotSemiAntiColumns{block, 1, block}}), "19, 18");
}

// The tests combine these values freely, so each list holds what reaches the edge cases of its
// type: signed zeros, NaN, infinities, integer extremes and fractions of a microsecond. No text
// here may contain a colon followed by a space, because expect_sound_rows takes that for a
// failure.
Cells boundary_values(ColumnType type) {
  switch (type) {
    case INT2: return {0, 1, -1, 7, INT16_MIN, INT16_MAX};
    case INT4:
    case DATE: return {0, 1, -1, 40'000, INT32_MIN, INT32_MAX};
    case FLOAT4:
    case FLOAT8: return {0.0, -0.0, 0.1, -2.5, 3e38, NAN, -INFINITY};
    case INTERVAL:
      return {MonthDayNano{}, MonthDayNano{1, -1, 1999}, MonthDayNano{INT32_MIN, INT32_MAX, INT64_MIN}};
    case DECIMAL: return {0, "0.05", "-10000", "123.4567", "nan", "123456789012345678901234.5"};
    case BINARY:
      // Also a character cut short, a stray continuation byte and the wildcards.
      return {"", "a", "A ", "b", " h\xC3\xA9llo  ", "ab\xF0\x9F", "\200a", "%\\"};
    // The last value exceeds one day, so results that must wrap at midnight are covered as well.
    case TIME: return {0, 1, -1, DAY - 1, 3 * DAY + 5 * HOUR};
    // One microsecond before a midnight and below zero, where rounding down and truncating give
    // different days.
    default: return {0, 1, -1, DAY, -400 * DAY - 1, INT64_MIN, INT64_MAX};
  }
}

struct BinarySignature {
  std::string text;
  ColumnType left, right;
};

// Reads the operand types out of the registered signatures, so a newly registered operator is
// tested without being listed here. The count asserted by the caller then has to be raised.
std::vector<BinarySignature> binary_signatures() {
  // Names that signatures use beside those of sql_name. An unknown type name makes the at below
  // throw, so it cannot slip by untested.
  std::map<std::string, ColumnType, std::less<>> types{
      {"i32", INT4}, {"bpchar", BINARY}, {"varchar", BINARY}};
  for (const ColumnType type : ALL_TYPES) types.emplace(scalar::sql_name(type), type);
  std::vector<BinarySignature> found;
  for (const scalar::ScalarFunc& function : scalar::scalar_funcs()) {
    const std::string& text = function.signature;
    // Keeps the operators spelled with symbols. Named functions and the pattern operators, which
    // start with a tilde or an exclamation mark, have tests of their own.
    if (!std::string_view("+-*/%<>=").contains(text[0])) continue;
    // In +(int4,int4) the bracket is at 1 and the comma at 6, so the first type is the 4
    // characters from 2 and the second the 12 - 6 - 2 = 4 characters from 7.
    const size_t open = text.find('('), comma = text.find(',');
    found.push_back({text, types.at(text.substr(open + 1, comma - open - 1)),
                     types.at(text.substr(comma + 1, text.size() - comma - 2))});
  }
  return found;
}

/// A column of boundary values, as a window at an odd offset, with such values under its NULLs too.
struct PickedColumn {
  // Draws rows for a margin as well as for the window, then slices the margin off, so kernels that
  // ignore the offset of a column read the wrong rows. The margin is 1 to 70 rows when below
  // excludes its bound.
  PickedColumn(const Column& values, size_t rows, Random& random) : column(values) {
    const size_t margin = 1 + random.below(70);
    for (size_t row = 0; row < margin + rows; ++row) picks.push_back(random.below(values.len()));
    const Bitmap valid = Bitmap::from_bits(picks.size(), [&](size_t) { return random.chance(0.8); });
    column = values.permute(picks).with_validity(valid).slice(margin, rows);
    // Drops the margin here too, so that picks[row] is the index in values behind row of the
    // window. It says nothing about validity: a NULL row has a pick as well, and callers must ask
    // the column first.
    picks.erase(picks.begin(), picks.begin() + margin);
  }

  std::vector<RowId> picks;
  Column column;
};

// Runs each test with the global vector width set to the parameter. The width found at
// construction counts as the widest that the machine offers, and wider ones are skipped, which
// relies on the enumerators rising from narrow to wide.
class EveryWidth : public testing::TestWithParam<scalar::VectorWidth> {
  void SetUp() override {
    if (GetParam() > widest_) GTEST_SKIP();
    scalar::vector_width = GetParam();
  }
  // The next fixture reads the global as its widest width, so leaving a narrower one behind would
  // make later tests skip.
  void TearDown() override { scalar::vector_width = widest_; }

  scalar::VectorWidth widest_ = scalar::vector_width;
};
INSTANTIATE_TEST_SUITE_P(Operators, EveryWidth,
                         testing::Values(scalar::VectorWidth::Baseline, scalar::VectorWidth::Avx2,
                                         scalar::VectorWidth::Avx512));

// The sign of a NaN carries no meaning and may differ between scalar and vector instructions, so
// it is dropped before comparing.
std::string without_nan_sign(std::string text) { return text == "-nan" ? "nan" : std::move(text); }

/// The rows for which a failure is expected stay in the batch, but unselected.
void expect_sound_rows(const Expr& expression, const DataBlock& block, const Rows& expected) {
  // A failed row reads like panic: or error: with a message, and one such row would fail the whole
  // batch. The colon and space tell these apart from values.
  const Bitmap sound =
      Bitmap::from_bits(expected.size(), [&](size_t row) { return !expected[row].contains(": "); });
  // When all rows are sound an empty mask is passed, which also exercises evaluation without a
  // selection.
  const Column result =
      must(expression->vectorized_eval({.input = SlotColumns{block}}, sound.all() ? RowMask() : sound));
  ASSERT_EQ(result.atttype(), expression->typ()) << wire::debug(expression);
  Rows got = rows_of(result);
  for (std::string& row : got) row = without_nan_sign(row);
  // Unselected rows may hold anything, so the expected text is written over them and the vectors
  // can be compared whole.
  sound.for_each_zero([&](size_t row) { got.at(row) = expected[row]; });
  EXPECT_EQ(got, expected) << wire::debug(expression);
}

TEST_P(EveryWidth, ColumnsAgreeWithRowsForEveryOperator) {
  Random random(1);
  const std::vector<BinarySignature> signatures = binary_signatures();
  // Guards against signatures that vanish from the register or fall through the filter, which the
  // loop alone would not notice.
  ASSERT_EQ(signatures.size(), 195 + 10 + 18);
  for (const BinarySignature& signature : signatures) {
    const auto make = [&](Expr left, Expr right) {
      return call(signature.text, {std::move(left), std::move(right)}, BOOL, "utf8mb4_general_ci");
    };
    const Cells lefts = boundary_values(signature.left), rights = boundary_values(signature.right);
    // For these operators a zero divisor panics by row but is NULL in a column, so the row answer
    // cannot serve as the reference. Decimals report an error both ways and need no exception.
    const bool null_at_zero =
        (signature.text[0] == '/' || signature.text[0] == '%') && signature.left != DECIMAL;
    // Indexed by left and then right value. Each pair is evaluated by row once, and the batches
    // below look their answers up through picks.
    std::vector<Rows> answers(lefts.size());
    for (size_t a = 0; a < lefts.size(); ++a) {
      for (const Cell& right : rights) {
        const Expr divisor = literal(signature.right, right);
        // Compares the divisor as a number, so that -0.0 counts as zero too. The parse runs only
        // for numeric divisors, as null_at_zero is tested first.
        const bool zero = null_at_zero && std::stod(by_row(divisor)) == 0;
        answers[a].push_back(
            zero ? "NULL" : without_nan_sign(by_row(make(literal(signature.left, lefts[a]), divisor))));
      }
    }

    // The sizes lie around multiples of 64 so that full blocks, leftovers and empty batches all
    // occur.
    for (const size_t rows : {0, 1, 63, 64, 65, 130}) {
      const PickedColumn left(column_of(signature.left, lefts), rows, random);
      const PickedColumn right(column_of(signature.right, rights), rows, random);
      const DataBlock block = DataBlock::from_columns({left.column, right.column});
      const size_t a = random.below(lefts.size()), b = random.below(rights.size());
      // Column with column, column with constant and constant with column, which kernels may treat
      // separately. Two constants are what the answers were computed from.
      for (const auto& [left_varies, right_varies] : {std::pair(true, true), {true, false}, {false, true}}) {
        Rows expected;
        for (size_t row = 0; row < rows; ++row) {
          // Only an operand that varies can make the row NULL, since the constants are taken from
          // the boundary values.
          const bool valid =
              (!left_varies || left.column.is_valid(row)) && (!right_varies || right.column.is_valid(row));
          expected.push_back(
              valid ? answers[left_varies ? left.picks[row] : a][right_varies ? right.picks[row] : b]
                    : "NULL");
        }
        expect_sound_rows(make(left_varies ? input_column(1) : literal(signature.left, lefts[a]),
                               right_varies ? input_column(2) : literal(signature.right, rights[b])),
                          block, expected);
      }
    }
  }
}

// Finds casts by building the signature for each pair of types, for example int4(int8) for a cast
// from INT8 to INT4, and keeping those that are registered.
TEST_P(EveryWidth, ColumnsAgreeWithRowsForCastsAndDateParts) {
  using Make = std::function<Expr(Expr)>;
  std::vector<std::pair<ColumnType, Make>> functions;
  for (const ColumnType from : ALL_TYPES) {
    for (const ColumnType to : ALL_TYPES) {
      const std::string signature = fmt::format("{}({})", scalar::sql_name(to), scalar::sql_name(from));
      for (const scalar::ScalarFunc& function : scalar::scalar_funcs()) {
        if (function.signature != signature) continue;
        functions.emplace_back(from, [=](Expr value) { return call(signature, {std::move(value)}, to); });
      }
    }
  }
  ASSERT_EQ(functions.size(), 20 + 2 + 5);
  // Added after the count is checked, because it needs a literal as its first argument and does
  // not fit the pattern of a cast.
  functions.emplace_back(TIMESTAMP, [](Expr value) {
    return call("date_part(text,timestamp)", {literal(BINARY, "day"), std::move(value)}, FLOAT8);
  });

  Random random(1);
  for (const auto& [from, make] : functions) {
    const Cells values = boundary_values(from);
    Rows answers;
    for (const Cell& value : values) answers.push_back(by_row(make(literal(from, value))));
    for (const size_t rows : {0, 1, 63, 64, 65}) {
      const PickedColumn picked(column_of(from, values), rows, random);
      Rows expected;
      for (size_t row = 0; row < rows; ++row) {
        expected.push_back(picked.column.is_valid(row) ? answers[picked.picks[row]] : "NULL");
      }
      expect_sound_rows(make(input_column(1)), DataBlock::from_columns({picked.column}), expected);
    }
  }
}

// The functions of several operands, each of which may be a column or a constant, except where the plan
// must give a literal.
TEST_P(EveryWidth, ColumnsAgreeWithRowsForTextFunctionsAndDateParts) {
  struct Function {
    std::string signature;
    /// Literals before and after the operands.
    std::vector<Typed> before;
    // The operands that may be columns or constants. The loop below tries the combinations.
    std::vector<ColumnType> operands;
    ColumnType result;
    std::vector<Typed> after;
  };
  std::vector<Function> functions;
  for (const char* name : {"substr", "substring"}) {
    functions.push_back({fmt::format("{}(text,int4)", name), {}, {BINARY, INT4}, BINARY});
    functions.push_back({fmt::format("{}(text,int4,int4)", name), {}, {BINARY, INT4, INT4}, BINARY});
  }
  for (const char* name : {"btrim", "ltrim", "rtrim"}) {
    functions.push_back({fmt::format("{}(text)", name), {}, {BINARY}, BINARY});
    functions.push_back({fmt::format("{}(text,text)", name), {}, {BINARY, BINARY}, BINARY});
  }
  functions.push_back({"text(bpchar)", {}, {BINARY}, BINARY});
  for (const char* pattern : {"", "%", "a%", "%b", "%\xC3\xA9%", "%a%b%", "h_llo", "%\\%"}) {
    for (const char* like : {"~~(text,text)", "!~~(text,text)"}) {
      functions.push_back({like, {}, {BINARY}, BOOL, {{BINARY, pattern}}});
    }
  }
  for (const auto& [type, units] : {std::pair(TIME, std::vector{"hour", "second", "day"}),
                                    {TIMESTAMP, {"year", "month", "day", "dow", "usec", "week"}},
                                    {TIMESTAMPTZ, {"hour", "doy"}}}) {
    for (const char* unit : units) {
      functions.push_back(
          {fmt::format("date_part(text,{})", scalar::sql_name(type)), {{BINARY, unit}}, {type}, FLOAT8});
    }
  }

  Random random(3);
  for (const Function& function : functions) {
    const auto make = [&](Exprs operands) {
      Exprs arguments;
      for (const Typed& fixed : function.before) arguments.push_back(literal(fixed.type, fixed.value));
      for (Expr& operand : operands) arguments.push_back(std::move(operand));
      for (const Typed& fixed : function.after) arguments.push_back(literal(fixed.type, fixed.value));
      // The collation is the one under which a pattern is matched by bytes alone where it can be.
      return call(function.signature, std::move(arguments), function.result, "utf8mb4_0900_bin");
    };
    const size_t count = function.operands.size();
    for (const size_t rows : {0, 1, 63, 64, 65}) {
      std::vector<PickedColumn> picked;
      Columns columns;
      Cells constants;
      for (const ColumnType type : function.operands) {
        const Cells values = boundary_values(type);
        picked.emplace_back(column_of(type, values), rows, random);
        // With the row count and the operand index added, at most one of three operands is NULL
        // per batch: 63 rows pick the first, 65 the second (65 + 1 = 66) and 64 the third.
        columns.push_back(picked.back().column);
        // Each operand is a NULL constant beside valid ones in some batch.
        const bool null_constant = (rows + constants.size()) % 3 == 0;
        constants.push_back(null_constant ? Cell(null) : values[random.below(values.size())]);
      }
      const DataBlock block = DataBlock::from_columns(columns);
      // Bit i set means that operand i is a column. For two operands this runs through 1, 2 and 3:
      // the first varies, the second varies, both vary. Zero is left out, as nothing would vary.
      for (size_t varies = 1; varies < size_t{1} << count; ++varies) {
        Rows expected;
        for (size_t row = 0; row < rows; ++row) {
          Exprs literals;
          for (size_t i = 0; i < count; ++i) {
            literals.push_back(literal(
                function.operands[i], varies >> i & 1 ? Cell(picked[i].column.value_at(row)) : constants[i]));
          }
          expected.push_back(by_row(make(std::move(literals))));
        }
        Exprs operands;
        for (size_t i = 0; i < count; ++i) {
          operands.push_back(varies >> i & 1 ? input_column(i + 1)
                                             : literal(function.operands[i], constants[i]));
        }
        expect_sound_rows(make(std::move(operands)), block, expected);
      }
    }
  }
}

// Zeros and nines each make up a quarter of the digits drawn, which favours empty digit groups and
// long carries. Either part may end up without digits, and one value in ten is NULL.
Cell random_decimal(Random& random, size_t integer_digits, size_t places) {
  std::string text = random.chance(0.3) ? "-0" : "0";
  const auto add_digits = [&](size_t most) {
    for (size_t i = random.below(most + 1); i > 0; --i) text += "0000999123456789"[random.below(16)];
  };
  add_digits(integer_digits);
  text += '.';
  add_digits(places);
  return random.chance(0.1) ? Cell(null) : Cell(text);
}

// Trees of operators over decimals on both sides of what fits 64 bits, compared byte for byte.
TEST_P(EveryWidth, DecimalTreesAgreeWithRows) {
  // Above 64, so a batch covers a full block and a remainder.
  constexpr size_t ROWS = 70;
  for (uint64_t seed = 0; seed < 300; ++seed) {
    Random random(seed);
    const size_t integer_digits = std::array{1, 5, 9, 12, 14}[random.below(5)];
    const size_t places = std::array{0, 2, 2, 4, 8, 9}[random.below(6)];
    std::array<Cells, 4> leaves;
    Columns columns;
    Exprs operands;
    for (Cells& cells : leaves) {
      const bool constant = random.chance(0.3);
      for (size_t row = 0; row < ROWS; ++row) {
        // A constant leaf repeats its first cell, so cells[row] is right for each leaf when the
        // row answer is computed below.
        cells.push_back(constant && row > 0 ? cells[0] : random_decimal(random, integer_digits, places));
      }
      columns.push_back(column_of(DECIMAL, cells));
      // The column is added for constants too, which keeps the one-based number equal to the
      // position of the leaf.
      operands.push_back(constant ? literal(DECIMAL, cells[0]) : input_column(columns.size()));
    }
    constexpr std::array TAGS{"DecimalPlus", "DecimalSub", "DecimalMul", "DecimalLE"};
    // The comparison may appear only at the root, since its result is no decimal operand. Division
    // is not among the tags, because a zero divisor would fail the whole evaluation.
    const std::array tags{TAGS[random.below(3)], TAGS[random.below(3)], TAGS[random.below(4)]};
    const auto tree = [&](const Exprs& x) {
      // Odd seeds give a balanced tree over four leaves, even seeds a chain over three, so both
      // operands or just the left one can be an intermediate result.
      return node(tags[2], {node(tags[0], {x[0], x[1]}), seed % 2 ? node(tags[1], {x[2], x[3]}) : x[2]});
    };
    // All, half or a twentieth of the rows, as sparse selections may take another path than dense
    // ones.
    const double share = std::array{1.0, 0.5, 0.05}[seed % 3];
    const Bitmap selection = Bitmap::from_bits(ROWS, [&](size_t) { return random.chance(share); });
    const DataBlock block = DataBlock::from_columns(columns);
    const Column result = must(tree(operands)->vectorized_eval({.input = SlotColumns{block}}, selection));

    selection.for_each_one([&](size_t row) {
      Exprs literals;
      for (const Cells& cells : leaves) literals.push_back(literal(DECIMAL, cells[row]));
      const scalar::RowValue expected = must(tree(literals)->eval({}));
      // A failed assertion leaves only this lambda, so the remaining rows are still compared and
      // may report as well.
      ASSERT_EQ(result.value_at(row), expected ? std::optional(expected->as_value()) : std::nullopt)
          << "seed " << seed << ", row " << row;
    });
  }
}

/// Bytes on both sides of every check that a decoder makes.
std::string doubtful_decimal(Random& random) {
  const auto pick = [&](std::initializer_list<int16_t> usual, std::initializer_list<int16_t> rare) {
    const auto& words = random.chance(0.9) ? usual : rare;
    return words.begin()[random.below(words.size())];
  };
  std::vector<int16_t> words{pick({1, -1, 1, -1, 0}, {2, 3, -2, 257}),
                             pick({-3, -2, -1, 0, 1, 2, 3}, {4, -6, 258, 1001, INT16_MIN, INT16_MAX})};
  for (size_t digits = random.below(6); digits > 0; --digits) {
    words.push_back(pick({0, 1, 100, 922, 9900, 9999}, {10000, -1, INT16_MAX, INT16_MIN, -9999}));
  }
  std::string bytes(reinterpret_cast<const char*>(words.data()), 2 * words.size());
  // Cuts the bytes short at any length, which may split a word or leave nothing.
  if (random.chance(0.05)) bytes.resize(random.below(bytes.size()));
  return bytes;
}

// Decoding in a batch must accept, refuse and interpret odd bytes exactly as decoding by row does,
// including the text of the message.
TEST_P(EveryWidth, AnyBytesAreTheSameDecimalAsByRow) {
  Random random(1);
  const Bitmap valid = Bitmap::from_bits(2, [](size_t row) { return row == 0; });
  for (int round = 0; round < 3000; ++round) {
    const Cell value = Value::decimal(doubtful_decimal(random));
    // Bytes beneath a NULL must never be decoded, so whatever stands here may not change the
    // outcome.
    const Cell under_null = Value::decimal(doubtful_decimal(random));
    const Cell other = random_decimal(random, 5, 4);
    const DataBlock block = DataBlock::from_columns(
        {column_of(DECIMAL, {value, under_null}).with_validity(valid), column_of(DECIMAL, {other, null})});
    const char* tag = std::array{"DecimalSub", "DecimalMul", "DecimalLT", "DecimalEQ"}[round % 4];
    const Expr doubtful = literal(DECIMAL, value), sound = literal(DECIMAL, other);

    std::string expected = by_row(node(tag, {doubtful, sound}));
    // A failure replaces the answer of the whole batch, so the NULL of the second row is appended
    // only to a value.
    if (!expected.contains(": ")) expected += ", NULL";
    ASSERT_EQ(by_column(node(tag, {input_column(1), input_column(2)}), block), expected) << "round " << round;
    // A constant is checked even beside a NULL.
    if (!block.column(1).is_valid(0)) continue;
    ASSERT_EQ(by_column(node(tag, {doubtful, input_column(2)}), block), expected) << "round " << round;
  }
}

}  // namespace
}  // namespace engine::test
