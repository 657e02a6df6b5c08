/*
 * Checks text, pattern and date functions by building call expressions and comparing their printed
 * results, evaluated both for a single row and over columns. Tables of operands and expected
 * outcomes drive the tests, and where the two ways of evaluating word an error differently a case
 * carries a second text. Pattern matching is also compared with the collation's own matcher on
 * random patterns and texts, some of which are not valid UTF-8.
 */
#include "engine/src/collation.h"
#include "engine/src/typ/temporal/calendar.h"
#include "engine/tests/scalar/tags.h"

namespace engine::test {
namespace {

// Text operands are BINARY values, whichever text type the signature names.
Typed text(Cell value) { return {BINARY, std::move(value)}; }
Typed int4(Cell value) { return {INT4, std::move(value)}; }

TEST(TextFunctions, CutCharactersOnEveryPath) {
  // Positions count characters from 1, and a start before 1 still uses up length: substr('hello',
  // -1, 3) covers positions -1, 0 and 1, which leaves 'h'. Lengths at the ends of the INT4 range
  // must not overflow. Trimming takes whole characters: é is C3 A9, è is C3 A8 and © is C2 A9, so
  // trimming é byte by byte would damage both neighbours in 'éèa©é'.
  const struct {
    const char* signature;
    std::vector<Typed> operands;
    const char* outcome;
  } cases[] = {
      {"substr(text,int4)", {text("hello"), int4(2)}, "'ello'"},
      {"substr(text,int4)", {text("hello"), int4(INT32_MIN)}, "'hello'"},
      {"substr(text,int4)", {text("hello"), int4(6)}, "''"},
      {"substr(text,int4)", {text("hello"), int4(null)}, "NULL"},
      {"substr(text,int4,int4)", {text("héllo"), int4(2), int4(2)}, "'él'"},
      {"substr(text,int4,int4)", {text("hello"), int4(-1), int4(3)}, "'h'"},
      {"substr(text,int4,int4)", {text("hello"), int4(4), int4(INT32_MAX)}, "'lo'"},
      {"substr(text,int4,int4)", {text("hello"), int4(0), int4(INT32_MIN)}, "''"},
      {"substr(text,int4,int4)", {text("hello"), int4(2), int4(null)}, "NULL"},
      {"substr(text,int4,int4)", {text("a\xF0\x9F"), int4(2), int4(5)}, "'\xF0\x9F'"},
      {"btrim(text)", {text("  a b  ")}, "'a b'"},
      {"ltrim(text)", {text("  ab ")}, "'ab '"},
      {"text(bpchar)", {text(" ab\t  ")}, "' ab\t'"},
      {"ltrim(text,text)", {text("abcabd"), text("ba")}, "'cabd'"},
      {"btrim(text,text)", {text("xyx"), text("xy")}, "''"},
      {"btrim(text,text)", {text(" a"), text("")}, "' a'"},
      {"btrim(text,text)", {text("éèa©é"), text("xé")}, "'èa©'"},
      {"rtrim(text,text)", {text("\x80\x80\x80\x80\x80"), text("a\xE2")}, "'\x80\x80\x80\x80\x80'"},
      {"rtrim(text,text)", {text("a"), text(null)}, "NULL"},
      {"rtrim(text,text)", {text(null), text("a")}, "NULL"},
  };
  for (const auto& c : cases) {
    expect_on_every_path([&](Exprs operands) { return call(c.signature, std::move(operands), BINARY); },
                         c.operands, c.outcome);
  }
}

TEST(TextFunctions, NameTheirIllTypedOperands) {
  const DataBlock block = block_of({BINARY}, {{"a"}});
  const Expr a = literal(BINARY, "a"), one = literal(INT4, 1), wide = literal(INT8, 1);
  const std::string prefix = "panic: internal error: entered unreachable code: ";
  // An INT8 is not narrowed to the INT4 that the function needs. The row form reports the
  // arguments together, the column form just the one it stumbles on; 'a' shows up as its byte, 97.
  const Expr bad_start = call("substr(text,int4)", {a, wide}, BINARY);
  const Expr bad_set = call("btrim(text,text)", {a, one}, BINARY);
  EXPECT_EQ(by_row(bad_start), prefix + "substring() invalid arguments: BINARY([97]), INT8(1)");
  EXPECT_EQ(by_column(bad_start, block), prefix + "substring() invalid offset: INT8(1)");
  EXPECT_EQ(by_column(call("substr(text,int4,int4)", {a, one, wide}, BINARY), block),
            prefix + "substring length is not integer: INT8(1)");
  EXPECT_EQ(by_row(bad_set), prefix + "Trim got invalid inputs Some(BINARY([97])), Some(INT4(1))");
  EXPECT_EQ(by_column(bad_set, block), prefix + "Trim got invalid input: INT4(1)");
}

TEST(TextComparisons, FollowTheCollation) {
  // The general_ci case ignores both letter case and the trailing space, while 0900_bin keeps 'ab'
  // and 'ab ' apart even as bpchar. 'B' sorts before 'a' by byte value, 66 against 97, but after
  // it once case is ignored.
  const struct {
    const char *signature, *collation, *left, *right, *outcome, *column_outcome = "";
  } cases[] = {
      {"=(text,text)", "utf8mb4_general_ci", "ab", "AB ", "true"},
      {"=(bpchar,bpchar)", "utf8mb4_0900_bin", "ab", "ab ", "false"},
      {"<(varchar,varchar)", "utf8mb4_0900_bin", "B", "a", "true"},
      {"<(varchar,varchar)", "utf8mb4_0900_ai_ci", "B", "a", "false"},
      {"<=(text,text)", "utf8mb4_0900_bin", "a", "a", "true"},
      {">(text,text)", "utf8mb4_0900_bin", "b", "a", "true"},
      {">=(text,text)", "utf8mb4_0900_bin", "", "a", "false"},
      {"<>(text,text)", "utf8mb4_0900_bin", "b", "a", "true"},
      {"=(text,text)", "nope", "a", "a", "error: invalid  collation:  nope", "error: Invalid collation nope"},
  };
  for (const auto& c : cases) {
    expect_on_every_path(
        [&](Exprs operands) { return call(c.signature, std::move(operands), BOOL, c.collation); },
        {text(c.left), text(c.right)}, c.outcome, c.column_outcome);
  }

  const auto with_number = [](Expr other) {
    return call("=(varchar,varchar)", {std::move(other), literal(INT4, 1)}, BOOL, "utf8mb4_0900_bin");
  };
  EXPECT_EQ(by_row(with_number(literal(BINARY, "a"))), "error: VarcharEqr's arguments should be SLICE.");
  // The block has one column, so column 9 cannot be read. The result is still NULL for both rows,
  // which means the number on the right settles it before the left operand is evaluated.
  EXPECT_EQ(by_column(with_number(input_column(9)), block_of({INT4}, {{1}, {2}})), "NULL, NULL");
}

Expr like(Expr operand, const std::string& pattern, bool negated = false, std::string_view collation = "") {
  return call(negated ? "!~~(text,text)" : "~~(text,text)", {std::move(operand), literal(BINARY, pattern)},
              BOOL, collation);
}

TEST(Like, ClassifiesPatterns) {
  // The kind is chosen while the node is built, so it is read from the debug text without
  // evaluating anything. The bytes in brackets are the pattern without its wildcards. An
  // underscore, a backslash or a wildcard in an unexpected place leaves the pattern to the general
  // matcher, MatchNormal.
  for (const auto& [pattern, kind] : {std::pair("", "[], match_type: MatchFull"),
                                      {"%", "[], match_type: MatchRight"},
                                      {"%%", "[], match_type: MatchAny"},
                                      {"a%", "[97], match_type: MatchLeft"},
                                      {"%a%", "[97], match_type: MatchAny"},
                                      {"a%a", "MatchNormal"},
                                      {"%a%%", "MatchNormal"},
                                      {"a_", "MatchNormal"},
                                      {"a\\%", "MatchNormal"}}) {
    EXPECT_TRUE(wire::debug(like(input_column(1), pattern)).contains(kind)) << pattern;
  }
  EXPECT_EQ(by_row(like(literal(BINARY, "Abc"), "a%", false, "utf8mb4_general_ci")), "true");
  EXPECT_EQ(by_row(like(literal(INT4, 1), "a%")), "panic: assertion failed: arg.is_none()");
  // With a column as its pattern there is no fixed text to classify, and call returns null instead
  // of a node.
  EXPECT_EQ(call("like(text,text)", {input_column(1), input_column(2)}), nullptr);
}

TEST(Like, FailsUnderAnUnknownCollationAsComparisonsDo) {
  // A NULL text by itself is answered before the collation is looked up, so the last case gives
  // NULL for a row. Over a column the lookup comes first and the same case is an error.
  const struct {
    const char* pattern;
    bool negated;
    Cell text;
    const char* outcome;
  } cases[] = {
      {"a%", false, "a", "error: invalid  collation:  nope"},
      {"_", true, "b", "error: invalid  collation:  nope"},
      {"%a%", false, null, "NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    expect_on_every_path([&](Exprs text) { return like(text[0], c.pattern, c.negated, "nope"); },
                         {{BINARY, c.text}}, c.outcome, "error: Invalid collation nope");
  }
}

TEST(Like, AgreesWithTheCollationsOwnMatcher) {
  const Collation collation = Collation::get_collation("utf8mb4_0900_bin").value();
  // The seed is fixed, so a failing pattern comes up again on the next run.
  Random random(2);
  const auto random_text = [&](std::span<const char* const> alphabet, size_t longest) {
    std::string made;
    for (size_t i = random.below(longest + 1); i > 0; --i) made += alphabet[random.below(alphabet.size())];
    return made;
  };
  // The last three make texts that are not UTF-8.
  constexpr std::array CHARACTERS{"a", "a", "a", "b", "b", "b", "c", "é", "é", "\xC3", "\xF0\x9F", "\xA9"};
  Cells texts;
  for (int row = 0; row < 150; ++row) {
    texts.push_back(random.chance(0.1) ? Cell(null) : Cell(random_text(CHARACTERS, 8)));
  }
  // The slice keeps rows 11 to 140 of the 150, so the column does not start at the beginning of
  // its arrays. Row 0 of the block is therefore texts[11], which the row check below relies on.
  const DataBlock block = DataBlock::from_columns({column_of(BINARY, texts).slice(11, 130)});

  for (int round = 0; round < 400; ++round) {
    const std::string pattern = random_text(std::array{"a", "a", "b", "b", "%", "%", "%", "%", "_", "é"}, 6);
    const bool negated = round % 2 == 1;
    Cells expected;
    for (size_t row = 0; row < block.num_rows(); ++row) {
      const std::optional<Value> value = block.column(0).value_at(row);
      // Comparing with != flips the match when the pattern is negated; a NULL text stays NULL
      // either way.
      expected.push_back(value ? Cell(collation.like(value->unwrap_binary(), pattern) != negated) : null);
    }
    ASSERT_EQ(by_column(like(input_column(1), pattern, negated), block), show(column_of(BOOL, expected)))
        << pattern;
    ASSERT_EQ(by_row(like(literal(BINARY, texts[11]), pattern, negated)),
              show(column_of(BOOL, {expected[0]})));
  }
}

TEST(DatePart, TakesFieldsOfTimesAndTimestamps) {
  // Midnight of Julian day 0, in microseconds from the epoch. It is the first timestamp accepted:
  // its year prints as -4714, and one microsecond earlier is out of range.
  constexpr int64_t EARLIEST = -typ::EPOCH_JULIAN_DAY * typ::MICROS_PER_DAY;
  // 49,530,250,000 microseconds are 13:45:30.25, and seconds keep their fraction. Timestamps count
  // from the start of 2000, so -1 is the last microsecond of 1999, in hour 23. A NULL time gives
  // NULL even for a unit that times do not support.
  const struct {
    const char* unit;
    Typed value;
    const char *outcome, *column_outcome = "";
  } cases[] = {
      {"second", {TIME, 49'530'250'000}, "30.25"},
      {"YEAR", {TIMESTAMP, -1}, "1999"},
      {"hour", {TIMESTAMPTZ, -1}, "23"},
      {"year", {TIMESTAMP, EARLIEST}, "-4714"},
      {"day", {TIME, 0}, "panic: not yet implemented"},
      {"day", {TIME, null}, "NULL"},
      {"day", {TIMESTAMP, null}, "NULL"},
      {"day",
       {DATE, 0},
       "error: Get date part of DATE(Date(0)) unimplemented",
       "error: Get date part of column type DATE unimplemented"},
      {"year", {TIMESTAMP, Timestamp::PLUS_INFINITY}, "error: Timestamp out of range."},
      {"hour", {TIMESTAMP, Timestamp::MINUS_INFINITY}, "error: Timestamp out of range."},
      {"day", {TIMESTAMPTZ, Timestamp::PLUS_INFINITY}, "error: Timestamp out of range."},
      {"second", {TIMESTAMPTZ, Timestamp::MINUS_INFINITY}, "error: Timestamp out of range."},
      {"year", {TIMESTAMP, EARLIEST - 1}, "error: Timestamp out of range."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit);
    expect_on_every_path(
        [&](Exprs value) {
          // The signature says time for every case, yet dates and timestamps are passed too: the
          // type of the value decides how the field is taken.
          return call("date_part(text,time)", {literal(BINARY, c.unit), value[0]}, FLOAT8);
        },
        {c.value}, c.outcome, c.column_outcome);
  }
  // The unit is resolved while the node is built, so an unknown one yields no node at all.
  EXPECT_EQ(call("date_part(text,time)", {literal(BINARY, "fortnight"), input_column(1)}, FLOAT8), nullptr);
}

}  // namespace
}  // namespace engine::test
