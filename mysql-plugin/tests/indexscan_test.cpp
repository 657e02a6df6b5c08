/*
 * Checks index scans against simpler ways of getting the same rows. Random keys are built in two
 * forms at once, as scan keys and as an equivalent condition, and the scan must find what a
 * sequential scan filtered by that condition finds. The other tests use tables of plain ids, many
 * with range bounds passed as parameters, so that one prepared task can run again with new bounds.
 * They cover the snapshot kept between executions, block sizes, error texts and cancellation.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>

#include "engine/tests/support/scan_keys.h"
#include "mysql-plugin/testing/kit.h"

namespace quillet_sn::test {
namespace {

using namespace engine;
using namespace engine::test;
using namespace plan::indexscan;
using enum ColumnType;
using enum BTStrategy;
using scalar::BoolType;
using testing::HasSubstr;

// The order matches the columns of the table below, and a field's position plus one is its number
// in conditions.
const plan::ReadFields MIXED_FIELDS = {{"id", INT4}, {"a", INT2}, {"s", BINARY}, {"d", DATE}, {"f", FLOAT4}};
// Some texts differ only in case, and "\xC3\xA1" is one character of two bytes, which matters to
// an index on the first character.
constexpr const char* KEY_TEXTS[] = {"", "a", "A", "ab", "AB", "b", "\xC3\xA1", "c"};

HostTable mixed_table(Random& random) {
  std::vector<host::Row> rows;
  for (int id = 0; id < 400; ++id) {
    // Each column apart from `id` draws from a handful of values, so 400 rows give many equal
    // index entries.
    host::Row row = {std::to_string(id), std::to_string(random.below(4)),
                     KEY_TEXTS[random.below(std::size(KEY_TEXTS))],
                     fmt::format("2000-01-0{}", 1 + random.below(4)), fmt::format("0.{}", random.below(6))};
    // The first cell is skipped because a primary key cannot be NULL.
    for (auto& cell : std::span(row).subspan(1)) {
      if (random.chance(0.15)) cell.reset();
    }
    rows.push_back(std::move(row));
  }
  // The indexes mix ascending, descending and prefix columns. Under `s(1)` the texts "a" and "ab"
  // have the same index value, so the prefix alone cannot tell them apart.
  return {"mixed",
          {.columns = {{"id", "int"},
                       {"a", "smallint", true},
                       {"s", "char(2)", true},
                       {"d", "date", true},
                       {"f", "float", true}},
           .primary_key = {"id"},
           .indexes = {{"asd", {"a", "s", "d"}},
                       {"sfa", {"s", "f", "a"}},
                       {"daf", {"d", "a", "f"}},
                       {"prefixed", {"a", "s(1)", "d"}},
                       {"down", {"d DESC", "a DESC", "f"}},
                       {"zigzag", {"a", "s(1) DESC", "f"}}},
           .fan_out = 6},
          rows};
}

/// Random keys over an index of that table, with the conditions that say the same.
class RandomKeys {
 public:
  RandomKeys(const std::vector<std::string>& index, Random& random) : random_(random) {
    for (const std::string& name : index) {
      // Two numberings meet here. Conditions count the fields of the scan, so `s` is column 3,
      // while keys count the columns of the index, so `s` is column 1 in "sfa".
      const auto field = std::ranges::find(MIXED_FIELDS, name, &plan::ReadFields::value_type::first);
      columns_.push_back(input_column(field - MIXED_FIELDS.begin() + 1, field->second));
      types_.push_back(field->second);
    }
    for (uint64_t column = 1; column <= index.size(); ++column) {
      // A column may end up with no key, one or several, and those on the same column may
      // contradict each other.
      if (random.chance(0.55)) add_in_list(column);
      while (random.chance(0.3)) random.chance(0.2) ? add_in_list(column) : add_bound(column);
    }
  }

  ScanKeys keys() const { return keys_over(types_, keys_); }
  Expr quals() const { return connect(BoolType::AND, conditions_); }

 private:
  /// Mostly a value of the table, but also NULL, or one between or beyond those that the column can hold.
  Expr argument_for(uint64_t column) {
    const ColumnType type = types_[column - 1];
    const auto pick = [&](ColumnType as, const Cells& cells) {
      return literal(as, cells[random_.below(cells.size())]);
    };
    // A comparison with NULL is never true, so such an argument matches no row by itself.
    if (random_.chance(0.03)) return literal(type, null);
    constexpr int64_t DAY = typ::MICROS_PER_DAY;
    const bool odd = random_.chance(0.3);
    switch (type) {
      // The odd arguments come in a wider type. 40000 lies beyond the 32767 that a smallint can
      // hold, so a key on it has to be clamped or dropped rather than wrapped.
      case INT2: return odd ? pick(INT8, {1, 2, 40000, -40000}) : pick(INT2, {0, 1, 2, 3});
      case FLOAT4:
        // 1e39 is too large for a float, and 0.1 as a double lies between two neighbouring floats.
        return odd ? pick(FLOAT8, {0.1, 0.3, 0.5, 1e39, NAN}) : pick(FLOAT4, {0.0, 0.1, 0.3, 0.5, -INFINITY});
      case DATE:
        // One and a half days falls between two dates, so rounding it the wrong way would move a
        // bound.
        return odd ? pick(TIMESTAMP, {DAY, DAY * 3 / 2, -1, INT64_MIN, INT64_MAX})
                   : pick(DATE, {0, 1, 2, 3, INT32_MAX, INT32_MIN, 3'000'000, -800'000});
      default:
        // "abc" is longer than the column's two characters.
        return odd ? pick(BINARY, {"aa", "abc", "B", "a "})
                   : pick(BINARY, {std::begin(KEY_TEXTS), std::end(KEY_TEXTS)});
    }
  }

  void add_in_list(uint64_t column) {
    IndexScanKey key{.attnos = {column}, .strategy = BTEqual};
    Exprs alternatives;
    // Between one and four alternatives are drawn and may repeat, yet a row must not be returned
    // twice for it.
    for (uint64_t count = 1 + random_.below(4); count > 0; --count) {
      key.arguments.push_back(argument_for(column));
      alternatives.push_back(binary_op("=", columns_[column - 1], key.arguments.back()));
    }
    keys_.push_back(std::move(key));
    conditions_.push_back(connect(BoolType::OR, std::move(alternatives)));
  }

  void add_bound(uint64_t first) {
    constexpr std::pair<BTStrategy, std::string_view> BOUNDS[] = {
        {BTLess, "<"}, {BTLessEqual, "<="}, {BTGreaterEqual, ">="}, {BTGreater, ">"}};
    const auto [strategy, symbol] = BOUNDS[random_.below(4)];
    IndexScanKey key{.strategy = strategy};
    for (uint64_t column = first; column <= columns_.size(); ++column) {
      // The first column is always taken and each later one half of the time, so a bound may skip
      // columns, for example covering 1 and 3.
      if (column > first && random_.chance(0.5)) continue;
      key.attnos.push_back(column);
      key.arguments.push_back(argument_for(column));
    }
    const auto member = [&](size_t i, std::string_view op) {
      return binary_op(op, columns_[key.attnos[i] - 1], key.arguments[i]);
    };
    // The row comparison is unfolded from its last column to its first. `(a, s) <= (1, 'b')`
    // becomes `a < 1 OR (a = 1 AND s <= 'b')`: cutting the symbol to one character makes every
    // column but the last strict.
    Expr condition = member(key.attnos.size() - 1, symbol);
    for (size_t i = key.attnos.size() - 1; i-- > 0;) {
      condition = connect(BoolType::OR, {member(i, symbol.substr(0, 1)),
                                         connect(BoolType::AND, {member(i, "="), condition})});
    }
    // `member` reads the key by reference, so the condition has to be complete before the key is
    // moved away.
    keys_.push_back(std::move(key));
    conditions_.push_back(std::move(condition));
  }

  Random& random_;
  Exprs columns_;
  Types types_;
  std::vector<IndexScanKey> keys_;
  // The constant gives the conjunction an operand even when no key was made.
  Exprs conditions_{literal(BOOL, true)};
};

TEST(IndexScanTest, RandomKeysFindWhatAFilteredSeqScanFinds) {
  Random table_random(1);
  const HostTable table = mixed_table(table_random);
  constexpr std::array INDEXES{"asd", "sfa", "daf", "prefixed", "down", "zigzag"};
  size_t found_some = 0;
  for (uint64_t seed = 0; seed < 600; ++seed) {
    // A fresh generator per seed makes each case repeatable from the seed in the failure message.
    // Six indexes share the 600 seeds, 100 each.
    Random random(seed);
    IndexScan scan = table.indexscan(INDEXES[seed % INDEXES.size()], MIXED_FIELDS);
    const RandomKeys made(scan.index.columns, random);
    scan.scankeys = made.keys();
    auto reference = table.seqscan(MIXED_FIELDS);
    // The index scan filters by the same condition, so the comparison catches keys that lose or
    // repeat rows, but not keys that merely read too many.
    reference.quals = scan.quals = made.quals();
    const Rows expected = sorted(run(task_of(reference)).good_rows());
    found_some += !expected.empty();
    for (const size_t parallelism : {0, 3}) {
      scan.parallelism = parallelism;
      ASSERT_EQ(sorted(run(task_of(scan)).good_rows()), expected)
          << "seed " << seed << ", parallelism " << parallelism << ": " << wire::debug(scan.scankeys);
    }
  }
  // Two empty results would agree trivially, so more than half of the cases must find something.
  EXPECT_GT(found_some, 300U);
}

// "wide" holds all three columns, and with `a` and `b` constant its order is that of the ids.
HostTable id_table(int count) {
  std::vector<host::Row> rows;
  rows.reserve(count);
  for (int id = 0; id < count; ++id) rows.push_back({std::to_string(id), "0", "0"});
  return {"ids",
          {.columns = {{"id", "int"}, {"a", "int"}, {"b", "int"}},
           .primary_key = {"id"},
           .indexes = {{"wide", {"id", "a", "b"}}}},
          rows};
}

/// `id >= $0 AND id < $1`, by the keys alone.
IndexScan id_range(const HostTable& table, size_t parallelism) {
  IndexScan scan = table.indexscan("PRIMARY", {{"id", INT4}}, parallelism);
  // Both bounds are parameters and there is no condition to filter afterwards, so a wrong range
  // shows up directly in the rows.
  scan.scankeys =
      keys_over({INT4}, {{.attnos = {1}, .strategy = BTGreaterEqual, .arguments = {exec_param(0, INT4)}},
                         {.attnos = {1}, .strategy = BTLess, .arguments = {exec_param(1, INT4)}}});
  return scan;
}

RunOptions between(const Cell& from, const Cell& to) {
  return {.params = params_of({{INT4, from}, {INT4, to}})};
}

TEST(IndexScanTest, KeepsItsCursorAndSnapshotUntilAnExecutionFails) {
  for (const size_t parallelism : {0, 2}) {
    const HostTable table = id_table(8);
    Prepared task(task_of(id_range(table, parallelism)));
    // This first execution opens the cursor, and its snapshot holds the ids 0 to 7.
    EXPECT_EQ(sorted(task.execute(between(2, 4)).good_rows()), (Rows{"2", "3"}));

    host::test::Client writer;
    writer.insert(table, {"8", "0", "0"});
    writer.commit();
    // Equal bounds, reversed bounds and a NULL bound each leave an empty range, which produces no
    // output at all.
    EXPECT_EQ(task.execute(between(5, 5)).outputs.size(), 0U);
    EXPECT_EQ(task.execute(between(6, 2)).outputs.size(), 0U);
    EXPECT_EQ(task.execute(between(null, 9)).outputs.size(), 0U);
    // Row 8 is committed by now but stays invisible, as the cursor still reads its old snapshot.
    EXPECT_EQ(task.execute(between(7, 99)).good_rows(), (Rows{"7"}));

    // Parameters without values make this execution fail. The next one reads through a new
    // snapshot and finds row 8.
    EXPECT_EQ(task.execute({.params = {.exec_params = ParamList(2)}}).error(), "Param(0) is empty ");
    EXPECT_EQ(sorted(task.execute(between(7, 99)).good_rows()), (Rows{"7", "8"}));
  }
}

TEST(IndexScanTest, ReadsSeriallyInIndexOrderAndSendsNoEmptyBlock) {
  const HostTable table = id_table(9000);
  IndexScan scan = table.indexscan("wide", {{"id", INT4}});
  scan.index_only = true;
  const Collected all = run(task_of(scan));
  // 9000 rows make two full blocks of 4096 and a rest of 808. Row 4096 opens the second block, so
  // the order holds across the boundary.
  EXPECT_EQ(all.block_sizes(), (std::vector<size_t>{4096, 4096, 808}));
  EXPECT_EQ(all.rows()[4096], "4096");

  // Only id 8999 passes, and adding 1 gives 9000. The blocks before it are filtered down to
  // nothing and must not be sent.
  scan.quals = binary_op(">", input_column(1), literal(INT4, 8998));
  scan.targetlist = {binary_op("+", input_column(1), literal(INT4, 1), INT4)};
  // This run also takes the plan through JSON, so the scan has to survive being written and read
  // back.
  const Collected last =
      run(task_of(must(wire::to_json(std::shared_ptr<const PlanNode>(std::make_shared<IndexScan>(scan))))));
  EXPECT_EQ(last.block_sizes(), std::vector<size_t>{1});
  EXPECT_EQ(last.good_rows(), Rows{"9000"});

  // The row still matches, but with no target columns nothing is sent.
  scan.targetlist = Exprs{};
  EXPECT_EQ(run(task_of(scan)).outputs.size(), 0U);
}

TEST(IndexScanTest, FailsClearly) {
  const HostTable table = id_table(8);
  for (const size_t parallelism : {0, 2}) {
    // Each case takes a valid range scan and changes one thing, so the error can be traced to that
    // change.
    const auto error = [&](auto change, const RunOptions& options = between(0, 8)) {
      IndexScan scan = id_range(table, parallelism);
      change(scan);
      return run(task_of(scan), options).error();
    };
    EXPECT_EQ(error([](IndexScan& scan) { scan.index.columns = {"ID"}; }),
              R"(IndexInfo { schema: "test", table: "ids", name: "PRIMARY", columns: ["ID"] })"
              "' s definetion is inconsistent with storage");
    EXPECT_THAT(error([](IndexScan& scan) { scan.index.name = "none"; }),
                HasSubstr("Key 'none' doesn't exist in table 'ids'"));
    EXPECT_THAT(error([](IndexScan& scan) { scan.read_fields = {{"none", INT4}}; }), HasSubstr("none"));
    EXPECT_EQ(error([](IndexScan& scan) { scan.scankeys->scankeys[1].attnos = {2}; }),
              "index scankey names column 2 of an index of 1 columns");
  }
}

TEST(IndexScanTest, CancellationEndsEvenABillionEmptyRanges) {
  const HostTable table = id_table(8);
  Exprs absent;
  // The values run from -1 to -1000, while the ids start at 0, so none of them is found.
  for (int value = 1; value <= 1000; ++value) absent.push_back(literal(INT4, -value));
  for (const size_t parallelism : {0, 2}) {
    // One execution before the cancellation leaves a cursor open, so the next one has to notice
    // the flag without opening anything.
    Prepared found(task_of(id_range(table, parallelism)));
    EXPECT_EQ(found.execute(between(0, 1)).good_rows(), Rows{"0"});
    found.session().cancel();
    EXPECT_EQ(found.execute(between(0, 8)).error(), "Task cancel");

    IndexScan scan = table.indexscan("wide", {{"id", INT4}}, parallelism);
    // Three lists of 1000 values combine to 1000^3, a billion ranges. The upper bound on `id` is
    // the second parameter.
    scan.scankeys = keys_over({INT4, INT4, INT4},
                              {{.attnos = {1}, .strategy = BTLess, .arguments = {exec_param(1, INT4)}},
                               {.attnos = {1}, .arguments = absent},
                               {.attnos = {2}, .arguments = absent},
                               {.attnos = {3}, .arguments = absent}});
    Prepared endless(task_of(scan));
    // Opening the cursor would notice the flag first.
    EXPECT_EQ(endless.execute(between(0, null)).error(), "no error");
    endless.session().cancel();
    // An upper bound of 0 lets all the negative ids through, so the billion ranges remain and only
    // the cancellation can end the search early.
    EXPECT_EQ(endless.execute(between(-1, 0)).error(), "Task cancel");
  }
}

}  // namespace
}  // namespace quillet_sn::test
