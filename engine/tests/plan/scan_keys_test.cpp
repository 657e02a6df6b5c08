/*
 * Tests how conditions on index columns become the ranges that a scan reads. ranges_of takes the
 * keys through the required order: check them, evaluate them into a ScanRanges, then call next
 * until it has no more, and it writes the outcome as text. Most cases are therefore a list of keys
 * beside a string. The ScanRanges is reused between evaluations, so each one has to reset it. The
 * last test calls the comparators directly.
 */
#include "engine/tests/support/scan_keys.h"

#include <gmock/gmock.h>

#include <cmath>

#include "engine/src/plan/indexscan/scan_ranges.h"
#include "engine/tests/support/plans.h"

namespace engine::plan::indexscan {
namespace {

using namespace test;
using enum ColumnType;
using enum BTStrategy;
using testing::HasSubstr;
using testing::StartsWith;

constexpr int64_t DAY = typ::MICROS_PER_DAY;

// Columns count from 1. With one column and BTEqual the cells are alternatives, as in an IN list.
// With several columns they form a row, one cell for each column.
IndexScanKey key(std::vector<uint64_t> columns, BTStrategy strategy, const Cells& cells,
                 ColumnType type = INT8) {
  IndexScanKey key{.attnos = std::move(columns), .strategy = strategy};
  for (const Cell& cell : cells) key.arguments.push_back(literal(type, cell));
  return key;
}

std::string show_keys(KeyValues keys) {
  std::string text;
  for (const auto& value : keys) text += (text.empty() ? "" : ",") + show(value);
  return text;
}

/// "[1 .. 1,9)" for each range, where a side without keys is blank; or the error.
std::string ranges_of(const ScanKeys& keys, ScanRanges& ranges) {
  // Accepts the columns 1 to 3. The checks must pass before the keys are evaluated.
  Result<void> outcome = keys.check(3);
  if (outcome) outcome = keys.eval_scan_ranges({}, ranges);
  if (!outcome) return error_of(outcome);
  std::string text;
  // No range at all gives an empty text, which differs from "..", the single range without limits.
  while (const std::optional<OneScanRange> range = ranges.next()) {
    if (!text.empty()) text += " ";
    if (!range->start.empty()) text += (range->start_closed ? "[" : "(") + show_keys(range->start);
    text += "..";
    if (!range->end.empty()) text += show_keys(range->end) + (range->end_closed ? "]" : ")");
  }
  return text;
}

std::string ranges_of(const ScanKeys& keys) {
  // One object for all cases, as in a batch, so that anything left over from the last one shows.
  static ScanRanges ranges;
  return ranges_of(keys, ranges);
}

TEST(ScanKeysTest, BecomeRanges) {
  // A value list is sorted, made unique and rid of nulls, so {3, null, 1, 3} becomes 1 and 3.
  // Other conditions on that column then filter it: of 4 to 7, "at least 5" and "below 7" leave 5
  // and 6. A range on the next column extends one side only. For column 1 equal to 1 and column 2
  // above 4, the start is the open (1,4) and the end the closed prefix 1.
  const struct {
    std::vector<IndexScanKey> keys;
    // A row comparison that cannot use all its columns is cut to a prefix, and the end closes so
    // as not to lose rows. Below (1, 1L << 40) with an INT4 second column includes every row that
    // starts with 1, hence "..1]". With a null in second place such rows cannot match, and the end
    // stays open.
    const char* ranges;
    // A bound is moved to a value that the column can hold. The FLOAT4 nearest to 0.1 is above the
    // double 0.1, so "greater than 0.1" starts at it, closed. For a DATE column, below -DAY - 1
    // microseconds ends with day -2, as day -1 begins one microsecond too late. A limit beyond the
    // type either drops out or leaves no range.
    ColumnType first_column = INT4;
  } cases[] = {
      {{}, ".."},
      {{key({2}, BTEqual, {1})}, ".."},
      // The tighter bound wins, and of equal ones the open one.
      {{key({1}, BTGreater, {5}), key({1}, BTGreater, {7}), key({1}, BTLess, {9}), key({1}, BTLess, {12})},
       "(7..9)"},
      {{key({1}, BTGreaterEqual, {5}), key({1}, BTGreater, {5})}, "(5.."},
      {{key({1}, BTLess, {5}), key({1}, BTLessEqual, {5})}, "..5)"},
      {{key({1}, BTLess, {null})}, ""},
      // Equalities multiply, and end at a gap or a range.
      {{key({1}, BTEqual, {3, null, 1, 3}), key({2}, BTLess, {9})}, "[1..1,9) [3..3,9)"},
      {{key({1}, BTEqual, {2, 1}), key({2}, BTEqual, {5, 6})}, "[1,5..1,5] [2,5..2,5] [1,6..1,6] [2,6..2,6]"},
      {{key({1}, BTEqual, {1}), key({3}, BTEqual, {2})}, "[1..1]"},
      {{key({1}, BTEqual, {1}), key({2}, BTGreater, {4}), key({3}, BTEqual, {7})}, "(1,4..1]"},
      {{key({1}, BTEqual, {4, 5, 6, 7}), key({1}, BTGreaterEqual, {5}), key({1}, BTLess, {7})},
       "[5..5] [6..6]"},
      {{key({1}, BTEqual, {1, 2}), key({1}, BTEqual, {3})}, ""},
      {{key({1}, BTEqual, {})}, ""},
      {{key({1}, BTEqual, {"b", "a", "A"}, BINARY)}, "['a'..'a'] ['b'..'b']", BINARY},
      {{key({1}, BTEqual, {"x"}, BINARY), key({1}, BTEqual, {"X"}, BINARY)}, "['x'..'x']", BINARY},
      {{key({1}, BTEqual, {1.0, NAN, 1.0}, FLOAT8)}, "[1..1]", FLOAT8},
      {{key({1}, BTEqual, {"-1", "0.5", "-2", "0.50"}, DECIMAL)}, "[-2..-2] [-1..-1] [0.5..0.5]", DECIMAL},
      // Row comparisons.
      {{key({1, 2, 3}, BTLess, {1, 2, 3})}, "..1,2,3)"},
      {{key({1}, BTEqual, {7}), key({2, 3}, BTGreater, {1, 2})}, "(7,1,2..7]"},
      {{key({1, 2}, BTLess, {1, null})}, "..1)"},
      {{key({1, 3}, BTLess, {1, 2})}, "..1]"},
      {{key({1, 2}, BTLess, {1, 1L << 40})}, "..1]"},
      {{key({1}, BTEqual, {0, 1}), key({1, 2}, BTGreater, {1, 5})}, "[1..1]"},
      // Values that the column cannot hold.
      {{key({1}, BTEqual, {32767, 32768, -32769})}, "[32767..32767]", INT2},
      {{key({1}, BTLess, {40000}), key({1}, BTGreater, {-40000})}, "..", INT2},
      {{key({1}, BTGreater, {40000})}, "", INT2},
      {{key({1}, BTLess, {-1e39}, FLOAT8)}, "", FLOAT4},
      {{key({1}, BTEqual, {0.1, 0.5}, FLOAT8)}, "[0.5..0.5]", FLOAT4},
      {{key({1}, BTGreater, {0.1}, FLOAT8), key({1}, BTLess, {0.5}, FLOAT8)}, "[0.1..0.5)", FLOAT4},
      {{key({1}, BTGreater, {-1}, TIMESTAMP), key({1}, BTLess, {DAY + 1}, TIMESTAMP)}, "[0..1]", DATE},
      {{key({1}, BTLess, {-DAY - 1}, TIMESTAMP)}, "..-2]", DATE},
      {{key({1}, BTEqual, {DAY, 2 * DAY + 1}, TIMESTAMP)}, "[1..1]", DATE},
      {{key({1}, BTGreaterEqual, {INT32_MIN}, DATE), key({1}, BTLess, {200'000'000}, DATE)}, "..", TIMESTAMP},
      {{key({1}, BTLess, {INT32_MIN}, DATE)}, "", DATE},
      {{key({1}, BTGreater, {INT64_MAX}, TIMESTAMPTZ)}, "", TIMESTAMPTZ},
  };
  for (const auto& [keys, ranges, first_column] : cases) {
    const ScanKeys all = keys_over({first_column, INT4, INT4}, keys);
    EXPECT_EQ(ranges_of(all), ranges) << wire::debug(all.scankeys);
  }
}

TEST(ScanKeysTest, ADescendingColumnStartsAtItsUpperBound) {
  // Bit 0 stands for column 1, so columns 1 and 2 descend and column 3 ascends.
  ScanRanges ranges({.descending_cols = 0b011});
  const auto ranges_for = [&](std::vector<IndexScanKey> keys) {
    return ranges_of(keys_over({INT4, INT4, INT4}, std::move(keys)), ranges);
  };
  EXPECT_EQ(ranges_for({key({1}, BTGreater, {5}), key({1}, BTLessEqual, {9})}), "[9..5)");
  EXPECT_EQ(ranges_for({key({1}, BTEqual, {7}), key({2}, BTLess, {9})}), "(7,9..7]");
  EXPECT_EQ(ranges_for({key({1, 2}, BTGreater, {1, 2})}), "..1,2)");
  // Column 3 runs the other way and cannot extend the bound. The end stays at (1,2) but is closed,
  // because rows there with a third value above 3 still match.
  EXPECT_EQ(ranges_for({key({1, 2, 3}, BTGreater, {1, 2, 3})}), "..1,2]");
}

TEST(ScanKeysTest, MalformedOnesAreErrors) {
  const auto outcome = [](IndexScanKey key, Types types, const std::vector<ColumnType>& compared = {INT4}) {
    // The key is added after keys_over has run, so that it keeps exactly the types given here,
    // even if they are missing or too few.
    ScanKeys keys = keys_over(compared, {});
    key.typs = std::move(types);
    keys.scankeys.push_back(std::move(key));
    return ranges_of(keys);
  };
  EXPECT_THAT(outcome(key({}, BTEqual, {1}), {INT4}), HasSubstr("lacks"));
  EXPECT_THAT(outcome(key({1}, BTEqual, {1}), {}), HasSubstr("lacks"));
  EXPECT_THAT(outcome(key({1, 2}, BTLess, {1}), {INT4, INT4}), HasSubstr("lacks"));
  EXPECT_THAT(outcome(key({0}, BTLess, {1}), {INT4}), HasSubstr("column 0 of"));
  EXPECT_THAT(outcome(key({1, 4}, BTLess, {1, 1}), {INT4, INT4}), HasSubstr("column 4 of"));
  EXPECT_THAT(
      outcome(key({1, 2}, BTEqual, {1}), {INT4}),
      StartsWith(
          "index scankey not support BTEqual strategy of multi columns [IndexScanKey { attnos: [1, 2]"));
  EXPECT_THAT(outcome(key({1}, BTEqual, {2, 1}), {INT4}, {}), HasSubstr("no comparator for column 1"));
  EXPECT_EQ(outcome(key({1}, BTEqual, {2, 1}), {INT4}, {BINARY}),
            "TextComparator arguments' type should be slice, but got type INT4 and INT4");
  // An unsupported conversion panics, unlike the malformed keys above, which return errors.
  EXPECT_EQ(panic_of([&] { return outcome(key({1}, BTLess, {0.5}, FLOAT8), {INT4}); }),
            "not implemented: convert FLOAT8(0.5) to integer");

  // The two lists have only 2 in common, and a single value needs no sorting. With two values
  // left, as in the case without comparators above, the missing comparator is an error.
  ScanKeys uncompared = keys_over({INT4}, {key({1}, BTEqual, {1, 2}), key({1}, BTEqual, {2})});
  uncompared.comparators.clear();
  EXPECT_EQ(ranges_of(uncompared), "[2..2]");
}

TEST(ScanKeysTest, ComparatorsOrderTheirOwnKindsOnly) {
  const struct {
    // Completed to the type name in the JSON below. The collation "none" is given to each
    // comparator, but only the text one looks it up.
    const char* tag;
    Expr a, b;
    // The order as a number, or else the error text. A null argument is an error here and has no
    // place in the order.
    const char* outcome;
  } cases[] = {
      {"Integer", literal(INT8, INT64_MIN), literal(INT2, 0), "-1"},
      {"Integer", literal(INT4, 1), literal(FLOAT8, 1),
       "Unexpected arguments for IntegerComparator: Some(FLOAT8(1.0))"},
      {"Float", literal(FLOAT4, null), literal(INT4, 1), "Unexpected arguments for FloatComparator: None"},
      {"Float", literal(FLOAT4, 0.1), literal(FLOAT8, 0.1), "1"},
      {"Float", literal(FLOAT8, -0.0), literal(FLOAT8, 0.0), "0"},
      {"Float", literal(FLOAT8, 1), literal(FLOAT8, NAN), "1"},
      {"Text", literal(BINARY, "a"), literal(BINARY, "b"), "Invalid collation none"},
      {"Decimal", literal(INT4, 1), literal(INT4, 2),
       "Unexpected argument for DecimalComparator: INT4(1) and INT4(2) "},
      {"Temporal", literal(DATE, 1), literal(TIMESTAMP, DAY), "0"},
      {"Temporal", literal(TIMESTAMP, 0), literal(DATE, INT32_MIN), "1"},
      {"Temporal", literal(TIME, -1), literal(TIME, 0), "-1"},
      {"Temporal", literal(TIME, 0), literal(DATE, 0),
       "Unexpected arguments for TemporalComparator: TIME(Time(0)) and DATE(Date(0))"},
  };
  for (const auto& [tag, a, b, outcome] : cases) {
    const auto comparator = parse<std::shared_ptr<const ScanKeyComparator>>(
        fmt::format(R"({{"type":"{}Comparator","collation":"none"}})", tag));
    const Result<int32_t> order = comparator->cmp(*a->as<Constant>(), *b->as<Constant>());
    EXPECT_EQ(order ? std::to_string(*order) : error_of(order), outcome);
  }
}

}  // namespace
}  // namespace engine::plan::indexscan
