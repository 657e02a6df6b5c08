/*
 * Tests how a cursor turns key ranges into index bounds, and what it reports about errors and
 * columns. Most cases go through `expect_ranges`, which opens one cursor for each case and reads
 * the range forwards, in parallel, in reverse, and in parallel again with the reverse flag set.
 * The row ids show which records fell inside the bounds.
 */
#include "storage/quillet_sn/cshim/tests/support.h"

namespace cshim::test {
namespace {

using IndexCursorTest = ShimTest;

// These are the flags of a range's two ends, start first: true takes in the records equal to the
// key.
constexpr bool OPEN = false;
constexpr bool CLOSED = true;

struct RangeCase {
  const char* index;
  KeyRange range;
  // In index order, as a forward read must give them.
  Rows ids;
};

/// Each range gives its ids forwards, backwards and in parallel.
void expect_ranges(const TestTable& table, const std::vector<RangeCase>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    // This is a copy, because `range.reverse` is changed below.
    auto [index, range, ids] = cases[i];
    Cursor cursor(table, index);
    cursor.select({0});
    EXPECT_EQ(cursor.read(range), ids);
    // Advancing past the end must go on saying that there are no more rows.
    EXPECT_TRUE(cursor_advance(cursor.handle));
    EXPECT_EQ(cursor.read_parallel(2, range), sorted(ids));
    range.reverse = true;
    // Both sides are sorted, since a range whose ends are the same key is not turned round by
    // `reverse`, as the next test shows.
    EXPECT_EQ(sorted(cursor.read(range)), sorted(ids));
    EXPECT_EQ(cursor.read_parallel(2, range), sorted(ids));
  }
}

TEST_F(IndexCursorTest, BoundsFollowTheirFlagsAndPrefixes) {
  const TestTable table(
      "t",
      {.columns = {{"id", "int"}, {"a", "int", true}, {"b", "int"}},
       .primary_key = {"id"},
       .indexes = {{"ab", {"a", "b"}}, {"down", {"b DESC"}}},
       .fan_out = 2},
      {{"1", null, "1"}, {"2", null, "2"}, {"3", "5", "1"}, {"4", "5", "2"}, {"5", "7", "3"}});
  // `{}` is no bound at all, while `{null}` is a key that sorts before every value. A short key
  // stands for all entries that begin with it, so an open start at `{5}` skips ids 3 and 4
  // together. `{5, null}` lies before (5, 1): as a start it still admits 3 and 4, and as an end it
  // admits nothing. On the descending index the bounds follow index order, so the start is the
  // larger value, and 2.4 to 1.6 finds the rows where `b` is 2.
  expect_ranges(table, {
                           {"ab", {}, {"1", "2", "3", "4", "5"}},
                           {"ab", {{5}, {5}}, {"3", "4"}},
                           {"ab", {{5}, {5}, OPEN, OPEN}, {}},
                           {"ab", {{5}, {5}, CLOSED, OPEN}, {}},
                           {"ab", {{5}, {}, OPEN}, {"5"}},
                           {"ab", {{5, 1}, {7}, OPEN, OPEN}, {"4"}},
                           {"ab", {{7}, {5}}, {}},
                           {"ab", {{null, 2}, {5, 1}}, {"2", "3"}},
                           {"ab", {{null}, {}, OPEN}, {"3", "4", "5"}},
                           {"ab", {{5, null}, {5}, OPEN}, {"3", "4"}},
                           {"ab", {{5}, {5, null}}, {}},
                           {"PRIMARY", {{null}, {null}}, {}},
                           {"PRIMARY", {{null}, {2}, OPEN}, {"1", "2"}},
                           {"down", {{2}, {1}, CLOSED, OPEN}, {"2", "4"}},
                           {"down", {{2.4}, {1.6}}, {"2", "4"}},
                       });

  Cursor cursor(table, "ab");
  cursor.select({0});
  EXPECT_EQ(cursor.read({{5}, {7}, CLOSED, CLOSED, /*reverse=*/true}), (Rows{"5", "4", "3"}));
  // With the same key at both ends, the rows come in forward order even though `reverse` is set.
  EXPECT_EQ(cursor.read({{5}, {5}, CLOSED, CLOSED, /*reverse=*/true}), (Rows{"3", "4"}));
}

TEST_F(IndexCursorTest, AKeyThatItsColumnCannotHoldStillBoundsExactly) {
  const TestTable table("t",
                        {.columns = {{"id", "bigint"},
                                     {"n", "tinyint"},
                                     {"s", "varchar(3)"},
                                     {"d", "decimal(4,1)"},
                                     {"day", "date"},
                                     {"at", "timestamp(6)"}},
                         .primary_key = {"id"},
                         .indexes = {{"n", {"n", "s"}},
                                     {"s", {"s"}},
                                     {"d", {"d"}},
                                     {"day", {"day"}},
                                     {"at", {"at"}},
                                     {"prefix", {"s(2)", "n"}}}},
                        {{"1", "-128", "abc", "1.5", "2000-01-01", "1970-01-02 00:00:00"},
                         {"2", "127", "abd", "1.6", "2000-01-02", "2000-01-01 00:00:00"},
                         {"9007199254740993", "127", "b", "999.9", "9999-12-31", "2000-01-01 00:00:01"}});
  // This is 2^53 + 1, which a double cannot hold, so a lookup that went through one would miss the
  // row or find a neighbour.
  const std::string last = "9007199254740993";
  const host::MYSQL_TIME second_day{.year = 2000, .month = 1, .day = 2};
  // Fitting a key to its column must not change what it matches. 300 cut down to the tinyint limit
  // of 127 would find ids 2 and the last one, "abcd" cut to three characters would find "abc", and
  // 1.55 rounded to one decimal would find a neighbour. As a bound, such a key still divides the
  // values: "abcd" to "abdd" with an open end holds just "abd", and noon to noon holds just the
  // second day.
  expect_ranges(table, {
                           {"PRIMARY", {{9007199254740993}, {9007199254740993}}, {last}},
                           {"PRIMARY", {{1.5}, {2.5}, OPEN, OPEN}, {"2"}},
                           {"n", {{300}, {300}}, {}},
                           {"n", {{-300, "z"}, {300, "a"}, OPEN, OPEN}, {"1", "2", last}},
                           {"s", {{"abcd"}, {"abcd"}}, {}},
                           {"s", {{"abcd"}, {"abdd"}, CLOSED, OPEN}, {"2"}},
                           {"d", {{"1.55"}, {"1.55"}}, {}},
                           {"d", {{"1.56"}, {"5000"}, OPEN, OPEN}, {"2", last}},
                           {"day", {{"-infinity"}, {"infinity"}, OPEN, OPEN}, {"1", "2", last}},
                           {"day", {{"2000-01-01 12:00:00"}, {"2000-01-02 12:00:00"}, CLOSED, OPEN}, {"2"}},
                           {"day", {{second_day}, {second_day}}, {"2"}},
                           {"at", {{timeval{86'400, 0}}, {timeval{86'400, 0}}}, {"1"}},
                           // An index on a prefix may deliver too much, never too little.
                           {"prefix", {{"abc"}, {"abe"}, OPEN, OPEN}, {"1", "2"}},
                           {"prefix", {{"abb", 127}, {}}, {"1", "2", last}},
                           {"prefix", {{"abd", 127}, {"abd", 127}}, {"2"}},
                       });
}

TEST_F(IndexCursorTest, AnErrorIsNotTheEndOfTheRange) {
  const TestTable table("t", keyed_table(), keyed_rows(1000));
  Cursor cursor(table, "by_k");
  // One key has more parts than `by_k` takes, and the other is text that is no number.
  for (const Key& bad : {Key{1, 2}, Key{"one"}}) {
    EXPECT_EQ(cursor.read({bad}), Rows{"error 131"});
    EXPECT_EQ(cursor.read_parallel(2, {{}, bad}), Rows{"failed"});
  }
  // A refused key must not spoil the cursor for the next range.
  EXPECT_EQ(cursor.read().size(), 1000);

  cursor.position({});
  // The index goes bad after positioning. `cursor_advance` ends the loop in the same way as at the
  // end of a range, so `cursor_range_error` is what tells the two apart.
  table.index("by_k")->corrupted = true;
  while (!cursor_advance(cursor.handle)) continue;
  EXPECT_EQ(cursor_range_error(cursor.handle), 180);
}

TEST_F(IndexCursorTest, ListsItsColumns) {
  const TestTable table("t", {.columns = {{"id", "int"}, {"a", "int"}, {"b", "int"}},
                              .primary_key = {"id"},
                              .indexes = {{"plain", {"b"}}, {"unique", {"b", "a"}, true}}});
  const auto names = [](const Cursor& cursor, auto count, auto fill) {
    std::vector<const char*> list(count(cursor.handle));
    fill(cursor.handle, list.data());
    return Rows(list.begin(), list.end());
  };
  const Cursor plain(table, "plain");
  // A secondary index also lists the primary key column that it carries, while
  // `cursor_idx_user_col_num` counts just the declared ones.
  EXPECT_EQ(names(plain, cursor_idx_col_num, cursor_idx_col_names), (Rows{"b", "id"}));
  EXPECT_EQ(names(plain, cursor_output_col_num, cursor_output_col_names), (Rows{"id", "a", "b"}));
  EXPECT_EQ(cursor_idx_user_col_num(plain.handle), 1);
  // Field numbers start at 1 and names match in any case, which leaves 0 free to mean that there
  // is no such column.
  EXPECT_EQ(cursor_col_fieldnr(plain.handle, "B"), 3);
  EXPECT_EQ(cursor_col_fieldnr(plain.handle, "c"), 0);
  EXPECT_TRUE(cursor_advance(plain.handle));
  const Cursor covering(table, "unique", {.index_only = true});
  // An index-only cursor puts out the columns of the index, in index order and not in table order.
  EXPECT_EQ(names(covering, cursor_output_col_num, cursor_output_col_names), (Rows{"b", "a"}));
}

}  // namespace
}  // namespace cshim::test
