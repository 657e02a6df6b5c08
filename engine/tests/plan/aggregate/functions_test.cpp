#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "engine/src/plan/aggregate/stat_allocator.h"
#include "engine/tests/support/aggregates.h"

namespace engine::test {
namespace {

using namespace plan::aggregate;
using namespace std::string_literals;
using enum ColumnType;
using testing::StartsWith;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

/// One function with the states of a few groups.
class Groups {
 public:
  explicit Groups(const AggFn& function, size_t count = 1) : function_(function), states_({function}) {
    states_.alloc_multi(count);
  }

  /// Without `groups`, all rows go to the first by its one address.
  Result<void> fold(const Column& rows, const std::vector<GroupId>& groups = {0}) {
    return function_->transfn({DataBlock::from_columns({rows}), params_}, states_.addresses(groups), 0);
  }
  Result<void> combine(const Column& partials) {
    return function_->combinefn({DataBlock::from_columns({partials}), params_}, states_.addresses(0, 1), 0);
  }
  Column partials() { return must(function_->serializefn(states_.addresses(0, states_.size()), 0)); }
  Column results() { return must(function_->finalfn(states_.addresses(0, states_.size()), 0)); }

 private:
  AggFn function_;
  StatAllocator states_;
  TaskParams params_;
};

AggFn function_of(const std::string& signature, ColumnType input, ColumnType result) {
  return make_aggfn(AggCall{signature, result, input_column(1, input)}.aggref());
}

/// The function as read from its own text, with one piece of that replaced.
AggFn edited(const AggFn& function, std::string_view from, std::string_view to) {
  std::string text = must(wire::to_json(function));
  return parse<AggFn>(text.replace(text.find(from), from.size(), to));
}

TEST(AggregateFunction, GivesOneValueByOneAddressByManyAndInTwoPhases) {
  const std::string huge = "1" + std::string(70, '0') + ".5";
  const std::string nines(70, '9');
  const struct {
    const char* signature;
    ColumnType input, result;
    Cells values;
    Cell expected;
  } cases[] = {
      {"count(binary)", BINARY, INT8, {"", null, "a"}, 2},
      {"count(int4)", INT4, INT8, {null}, 0},
      {"sum(int2)", INT2, INT8, {32767, null, 32767, -4}, 65530},
      {"sum(int4)", INT4, INT8, {null, null}, null},
      {"sum(int8)", INT8, DECIMAL, {INT64_MAX, INT64_MAX}, "18446744073709551614"},
      {"sum(float4)", FLOAT4, FLOAT4, {16777216.0, 1.0, 1.0}, 16777216.0},
      {"sum(float8)", FLOAT8, FLOAT8, {0.5, INF}, INF},
      {"avg(int4)", INT4, DECIMAL, {1, null, 2}, "1.5"},
      {"avg(int8)", INT8, DECIMAL, {INT64_MIN, INT64_MIN}, "-9223372036854775808"},
      {"avg(int2)", INT2, DECIMAL, {null}, null},
      {"avg(float4)", FLOAT4, FLOAT8, {16777216.0, 1.0}, 8388608.5},
      {"max(int2)", INT2, INT2, {-5, null, -3}, -3},
      {"min(int8)", INT8, INT8, {INT64_MAX}, INT64_MAX},
      {"max(float8)", FLOAT8, FLOAT8, {null, -INF}, -INF},
      {"min(float4)", FLOAT4, FLOAT4, {INF, null}, INF},
      {"max(float8)", FLOAT8, FLOAT8, {NOT_A_NUMBER, -1.0, NOT_A_NUMBER}, -1.0},
      {"min(float8)", FLOAT8, FLOAT8, {NOT_A_NUMBER, null}, NOT_A_NUMBER},
      {"min(float8)", FLOAT8, FLOAT8, {0.0, -0.0}, 0.0},
      {"sum(numeric)", DECIMAL, DECIMAL, {5, null, -5}, 0},
      {"sum(numeric)", DECIMAL, DECIMAL, {null}, null},
      {"sum(numeric)", DECIMAL, DECIMAL, {"1.25", "0.000000001", "10000000000"}, "10000000001.250000001"},
      {"sum(numeric)", DECIMAL, DECIMAL, {"1.25", nines, "0.25"}, huge},
      // Each term is short, but their sum is beyond 128 bits.
      {"sum(numeric)", DECIMAL, DECIMAL, {"1" + std::string(70, '0'), "0.5"}, huge},
      {"sum(numeric)", DECIMAL, DECIMAL, {1, "nan", 2}, "nan"},
      {"avg(numeric)", DECIMAL, DECIMAL, {"1.5", null, 2, 4}, "2.5"},
      {"avg(numeric)", DECIMAL, DECIMAL, {nines, "-" + nines, 3}, 1},
      {"avg(numeric)", DECIMAL, DECIMAL, {"nan", 1}, "nan"},
      {"avg(numeric)", DECIMAL, DECIMAL, {null}, null},
      {"max(numeric)", DECIMAL, DECIMAL, {1, nines, null, huge, 2}, huge},
      {"max(numeric)", DECIMAL, DECIMAL, {1, "nan", nines}, "nan"},
      {"min(numeric)", DECIMAL, DECIMAL, {"nan", huge, 0, "-0.001"}, "-0.001"},
      {"min(numeric)", DECIMAL, DECIMAL, {null}, null},
      {"any(bool)", BOOL, BOOL, {true, false}, true},
      {"any(date)", DATE, DATE, {null, 5}, null},
      {"any(interval)", INTERVAL, INTERVAL, {typ::MonthDayNano{1, 2, 3}, null}, typ::MonthDayNano{1, 2, 3}},
      {"any(binary)", BINARY, BINARY, {"", "x"}, ""},
      {"any(binary)", BINARY, BINARY, {nines, "x"}, nines},
      {"any(numeric)", DECIMAL, DECIMAL, {"nan", 1}, "nan"},
  };
  for (const auto& [signature, input, result, values, expected] : cases) {
    const Column rows = column_of(input, values);
    SCOPED_TRACE(signature + " of "s + show(rows));
    const std::string wanted = show(column_of(result, {expected}));
    const AggFn function = function_of(signature, input, result);

    Groups single(function);
    must(single.fold(rows));
    EXPECT_EQ(show(single.results()), wanted);
    EXPECT_EQ(single.results().atttype(), result);

    // No row reaches the first group, which must read as an empty input does.
    Groups several(function, 2);
    must(several.fold(rows.slice(0, 0), {0}));
    must(several.fold(rows, std::vector<GroupId>(rows.len(), 1)));
    EXPECT_EQ(show(several.results()), show(must(function->defaultfn())) + ", " + wanted);

    Groups merged(function);
    for (size_t row = 0; row < rows.len(); ++row) {
      Groups part(function);
      must(part.fold(rows.slice(row, 1)));
      EXPECT_EQ(part.partials().atttype(), function->serialize_type());
      must(merged.combine(part.partials()));
    }
    EXPECT_EQ(show(merged.results()), wanted);
  }
}

TEST(AggregateFunction, SumsComputedDecimalsWhateverTheirScale) {
  const Expr amount = input_column(1, DECIMAL);
  const Expr taxed = call("*(numeric,numeric)", {amount, literal(DECIMAL, "1.075")}, DECIMAL);
  Groups sum(make_aggfn(AggCall{"sum(numeric)", DECIMAL, taxed}.aggref()));
  Groups average(make_aggfn(AggCall{"avg(numeric)", DECIMAL, taxed}.aggref()));
  // The first leaves no room in 128 bits for the fractions that follow.
  for (const Cells& batch :
       {Cells{"4" + std::string(40, '0')}, Cells{"10.02", null, "-0.02"}, Cells{"0.000004"}}) {
    must(sum.fold(column_of(DECIMAL, batch)));
    must(average.fold(column_of(DECIMAL, batch)));
  }
  EXPECT_EQ(show(sum.results()), "43" + std::string(37, '0') + "10.7500043");
  EXPECT_EQ(show(average.results()), "1075" + std::string(36, '0') + "2.687501075");
}

TEST(AggregateFunction, PartialStatesAreTheseBytes) {
  const struct {
    const char* signature;
    ColumnType input;
    Cells values;
    std::string_view hex;
  } cases[] = {
      {"count(int4)", INT4, {7, 7}, "0200000000000000"},
      {"max(int2)", INT2, {258}, "02010000"},
      {"max(int4)", INT4, {null}, "0000008001000000"},
      {"min(float8)", FLOAT8, {null}, "ffffffffffffef7f0100000000000000"},
      {"sum(int4)", INT4, {-2}, "feffffffffffffff0000000000000000"},
      {"sum(float4)", FLOAT4, {1.0}, "0000803f00000000"},
      {"sum(int8)", INT8, {null}, "000000000000000000000000000000000100000000000000"},
      {"avg(int8)", INT8, {-1, -1}, "feffffffffffffffffffffffffffffff0200000000000000"},
      {"avg(float4)", FLOAT4, {1.0}, "000000000000f03f0100000000000000"},
      {"sum(numeric)", DECIMAL, {"-12.5"}, "ffff00000c008813"},
      {"sum(numeric)", DECIMAL, {null}, ""},
      {"min(numeric)", DECIMAL, {null}, ""},
      {"max(numeric)", DECIMAL, {"nan"}, "02000000"},
      {"avg(numeric)", DECIMAL, {1, 2}, "0200000000000000010000000300"},
      {"avg(numeric)", DECIMAL, {null}, "0000000000000000"},
  };
  for (const auto& [signature, input, values, hex] : cases) {
    Groups groups(function_of(signature, input, input));
    must(groups.fold(column_of(input, values)));
    const Column partials = groups.partials();
    std::string written;
    for (const char byte : partials.as_array<column::BinaryArray>()[0])
      written += fmt::format("{:02x}", static_cast<uint8_t>(byte));
    EXPECT_EQ(written, hex) << signature;
    EXPECT_TRUE(partials.is_valid(0)) << signature;
  }
}

TEST(AggregateFunction, RefusesBrokenPartialStates) {
  const std::string null_state = "The input aggregation partial state is NULL";
  const std::string wrong_length = "The input aggregation partial state has a wrong length";
  const std::string one = "\1\0\0\0\0\0\0\0"s;
  const std::tuple<const char*, Cell, std::string> cases[] = {
      {"count(int4)", null, null_state},
      {"count(int4)", "1234567", wrong_length},
      {"sum(int8)", std::string(16, 'x'), wrong_length},
      {"max(int2)", "12345", wrong_length},
      {"avg(float8)", null, null_state},
      {"avg(numeric)", null, null_state},
      {"avg(numeric)", "1234567", wrong_length},
      {"avg(numeric)", one, "a decimal cannot be 0 bytes long"},
      {"sum(numeric)", "\1\0"s, "a decimal cannot be 2 bytes long"},
      {"min(numeric)", "\1\0\0\0\1"s, "a decimal cannot be 5 bytes long"},
      {"sum(numeric)", null, "no error"},
  };
  for (const auto& [signature, partial, error] : cases) {
    Groups groups(function_of(signature, BINARY, INT8));
    EXPECT_THAT(error_of(groups.combine(column_of(BINARY, {partial}))), StartsWith(error)) << signature;
  }

  const std::tuple<const char*, Expr, const char*> not_columns[] = {
      {"count()", nullptr, "The final count aggregation's input expected to be a Var, but got None"},
      {"min(int4)", literal(INT4, 1),
       "The final Sum aggregation's input expected to be a Var, but got Constant"},
      {"avg(int4)", literal(INT4, 1),
       "Final AVG aggregation's input expected to be a VAR,  but got Constant"},
      {"avg(numeric)", literal(INT4, 1),
       "The final sum aggregation's input expected to be a Var, but got Constant"},
  };
  for (const auto& [signature, argument, error] : not_columns) {
    Groups groups(make_aggfn(AggCall{signature, INT8, argument}.aggref()));
    EXPECT_THAT(error_of(groups.combine(column_of(BINARY, {one}))), StartsWith(error));
  }
}

TEST(AggregateFunction, FollowsItsRecordAndRefusesMisfits) {
  const Column rows = column_of(INT4, {1, 2, 3});
  const AggFn max = function_of("max(int4)", INT4, INT4);
  Groups from_five(edited(max, "-2147483648", "5"));
  must(from_five.fold(rows));
  EXPECT_EQ(show(from_five.results()), "5");

  // Once for the partial state, and once for the final one.
  const AggFn sum = edited(function_of("sum(int4)", INT4, INT8), R"("initval":0)", R"("initval":100)");
  Groups part(sum);
  Groups whole(sum);
  must(part.fold(rows));
  must(whole.combine(part.partials()));
  EXPECT_EQ(show(whole.results()), "206");

  EXPECT_EQ(error_of(Groups(max).fold(rows, {0, 0})), "input tuples 3 != number of stateaddrs 2");

  Groups mistyped(function_of("max(int4)", INT4, DATE));
  EXPECT_EQ(mistyped.results().atttype(), DATE);
  must(mistyped.fold(rows));
  EXPECT_EQ(panic_of([&] { return mistyped.results(); }), "unexpected value type: INT4(3)");

  const AggFn any_text = function_of("any(binary)", BINARY, BINARY);
  Groups not_text(any_text);
  must(not_text.fold(rows));
  EXPECT_EQ(show(not_text.results()), "NULL");
  EXPECT_THAT(error_of(Groups(edited(any_text, R"("in_slot":1)", R"("in_slot":2)")).fold(rows)),
              StartsWith("in_slot 2"));
}

TEST(AggregateFunction, AnyValueEvaluatesNothingOnceSettled) {
  Groups groups(make_any_aggfn(call("+(int4,int4)", {input_column(1), literal(INT4, 1)}, INT4), 0));
  must(groups.fold(column_of(INT4, {1})));
  must(groups.fold(column_of(BINARY, {"no number"})));
  EXPECT_EQ(show(groups.results()), "2");
}

TEST(AggregateFunction, IsWrittenAndReadUnderItsTag) {
  register_tags();
  EXPECT_EQ(wire::registry<AggregateFunction>().tags().size(), 51);
  EXPECT_EQ(function_of("any", INT4, INT4), nullptr);
  for (const ColumnType type : ALL_TYPES)
    EXPECT_EQ(make_any_aggfn(input_column(1, type), 0)->input_type(), type);

  const std::string variable = must(wire::to_json(input_column(1, INT8)));
  const std::tuple<const char*, const char*, std::string> cases[] = {
      {"count(timestamp)", "CountTimeStamp", R"("input":)" + variable},
      {"any(timestamp)", "AnyTimestamp", R"("ty":"INT8","input":)" + variable + R"(,"_mark":null)"},
      {"any(binary)", "AnyText", R"("ty":"INT8","in_slot":1)"},
      {"any(numeric)", "AnyDecimal", R"("ty":"INT8","input":)" + variable},
      {"min(int2)", "MinInt2", R"("ty":"INT8","input":)" + variable + R"(,"initval":32767)"},
      {"sum(int8)", "SumInt8", R"("ty":"INT8","input":)" + variable + R"(,"initval":0,"_mark":null)"},
      {"avg(float4)", "AvgFloat4", R"("input":)" + variable + R"(,"initval":0.0,"_mark":null)"},
      {"max(numeric)", "MaxDecimal", R"("input":)" + variable},
  };
  for (const auto& [signature, tag, inner] : cases) {
    const AggFn function = function_of(signature, INT8, INT8);
    const std::string text = must(wire::to_json(function));
    EXPECT_THAT(text, StartsWith(fmt::format(R"({{"type":"{}","inner":{{{}}},"aggref":{{)", tag, inner)));
    EXPECT_TRUE(wire::equal(parse<AggFn>(text), function)) << text;
    EXPECT_THAT(wire::debug(function), StartsWith(tag + " { inner: Aggregate"s));
  }
}

}  // namespace
}  // namespace engine::test
