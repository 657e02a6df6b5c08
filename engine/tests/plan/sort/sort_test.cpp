/*
 * Checks the sort node on both of its paths, a top-N held in memory and an external merge sort,
 * against an order worked out from the plain values. `key`, `sort_by` and `sort_task` turn column
 * types into a plan, and `expect_sorted` runs it and compares the result. Further tests cover
 * refused plans, failures, cancels, a full disk and memory use, and others work on the pieces
 * below: merging two runs, spreading calls over a thread pool and the bytes of the keys. Sorts
 * spill into the fixture's directory, which must be empty after each of its tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <latch>
#include <thread>

#include "engine/src/async/scheduler.h"
#include "engine/src/column/mutable_column.h"
#include "engine/src/log.h"
#include "engine/src/plan/sort/merge.h"
#include "engine/src/plan/sort/plan.h"
#include "engine/src/plan/sort/radix_keys.h"
#include "engine/src/plan/sort/topn.h"
#include "engine/src/typ/decimal/decimal.h"
#include "engine/tests/support/heap.h"
#include "engine/tests/support/plans.h"
#include "engine/tests/support/spill.h"

namespace engine::plan::sort {
namespace {

using namespace test;
using enum ColumnType;
using enum SortDirection;

// These budgets force the path of a bounded sort, whatever its row width: the first leaves it in
// memory, the second sends it to disk.
constexpr size_t IN_MEMORY = SIZE_MAX;
constexpr size_t EXTERNAL = 0;
constexpr size_t BOTH_PATHS[] = {IN_MEMORY, EXTERNAL};

/// Ascending with NULLs last, and with a short prefix if its size varies.
SortItem key(size_t column, ColumnType type) {
  // The 1 added below is the byte that marks NULL: INT8 takes 1 + 8 = 9 bytes, BINARY 1 + 4 = 5.
  // Texts that agree in four bytes thus tie in the prefix, and the full values must decide.
  const size_t size = type == BOOL ? 1 : type == DECIMAL ? 7 : type == BINARY || type == INTERVAL ? 4 : 0;
  return {.col_idx = column,
          .col_type = type,
          .constant_size = type != DECIMAL && type != BINARY,
          .prefix_size = 1 + (size != 0 ? size : typ::traits_of(type).width)};
}

// The limit of 1 is not what cuts the output: tests pass a bound with each run. Items are not
// checked here, so a test can build a bad plan. A BINARY and an INT4 key give an entry of 5 + 5 =
// 10 bytes, with the BINARY column listed as variant.
Sort sort_by(std::vector<SortItem> items) {
  Sort sort{.sort_columns = std::move(items), .limit = 1};
  for (const SortItem& item : sort.sort_columns) {
    sort.entry_size += item.prefix_size;
    if (!item.constant_size) sort.variant_columns.push_back(item.col_idx);
  }
  return sort;
}

TaskPtr sort_task(Sort sort, TaskPtr input, size_t work_mem_bytes = EXTERNAL) {
  MergeSort node;
  node.sort = std::make_shared<const Sort>(std::move(sort));
  node.work_mem_bytes = work_mem_bytes;
  return task_of(std::move(node), {std::move(input)});
}

// Calls `value` once per row, in row order, which callers rely on to number rows or to draw from a
// generator.
DataBlock integers(size_t rows, const std::function<int64_t(size_t)>& value) {
  MutableColumn column(INT8);
  for (size_t row = 0; row < rows; ++row) column.push(Value::int8(value(row)));
  return DataBlock::from_columns({column.task_as_column()});
}

// The fixed seed gives equal input on each call. Drawing 4096 rows from 1000 values makes many
// ties.
std::vector<DataBlock> random_integers(size_t blocks) {
  Random random(1);
  std::vector<DataBlock> input(blocks);
  for (DataBlock& block : input) block = integers(4096, [&](size_t) { return random.below(1000); });
  return input;
}

// The order of values, worked out without radix keys

template <ColumnType TYPE>
int order_of(typ::Native<TYPE> a, typ::Native<TYPE> b, const SortItem& item) {
  // Gives -1, 0 or 1 and needs only `<`: for 1 and 2 it is 0 - 1 = -1.
  const auto sign = [](auto x, auto y) { return (y < x) - (x < y); };
  if constexpr (TYPE == BINARY) {
    // An unset collation, or a name that `get_collation` has nothing for, leaves the comparison to
    // `<`.
    const auto collation = item.collation.and_then(Collation::get_collation);
    return collation ? collation->compare(a, b) : sign(a, b);
  } else if constexpr (TYPE == DECIMAL) {
    return sign(Decimal::from_stored(a), Decimal::from_stored(b));
  } else if constexpr (TYPE == INTERVAL) {
    // Counts a month as 30 days and a day as 24 hours, so one month ties with 30 days. The largest
    // month count alone comes to about 5.6e24 ns, far past 64 bits, hence `__int128`.
    const auto span = [](MonthDayNano x) {
      return (__int128{x.month} * 30 + x.day) * 86'400'000'000'000 + x.ns;
    };
    return sign(span(a), span(b));
  } else if constexpr (TYPE == FLOAT4 || TYPE == FLOAT8) {
    // NaN comes after every other value and ties with another NaN, whatever its sign. Plain `<`
    // would make it equal to everything, which is no valid order for `std::stable_sort`.
    return std::isnan(a) || std::isnan(b) ? std::isnan(a) - std::isnan(b) : sign(a, b);
  } else {
    return sign(a, b);
  }
}

using Row = std::vector<std::optional<Value>>;

int order_of(const Row& left, const Row& right, const Sort& sort) {
  for (const SortItem& item : sort.sort_columns) {
    const auto& a = left[item.col_idx];
    const auto& b = right[item.col_idx];
    if (!a && !b) continue;
    // `nullfirst` alone places a NULL: the direction further down turns only the order of two
    // values. With `nullfirst` unset, a NULL on the left gives 1 and goes last, also in a
    // descending sort.
    if (!a || !b) return !a == item.nullfirst ? -1 : 1;
    const int order = typ::dispatch(item.col_type, [&]<ColumnType TYPE>(typ::TypeTag<TYPE>) {
      return order_of<TYPE>(a->to_native<TYPE>(), b->to_native<TYPE>(), item);
    });
    if (order != 0) return item.direction == SortbyAsc ? order : -order;
  }
  return 0;
}

std::vector<Row> values_of(const std::vector<DataBlock>& blocks) {
  std::vector<Row> rows;
  for (const DataBlock& block : blocks) {
    for (size_t i = 0; i < block.num_rows(); ++i) {
      Row& row = rows.emplace_back();
      for (const Column& column : block.columns) row.push_back(column.value_at(i));
    }
  }
  return rows;
}

/// Runs the sort with each pair of a `work_mem_bytes` and a bound, and compares with `std::stable_sort`.
void expect_sorted(const Sort& sort, std::vector<DataBlock> input,
                   const std::vector<std::pair<size_t, size_t>>& runs, size_t workers) {
  // Numbers each row, to see that it comes out whole, and once.
  size_t total = 0;
  // The number becomes the last column and equals the row's index in `texts`, so an output row
  // leads back to its input.
  for (DataBlock& block : input)
    block = DataBlock::from_join(block, integers(block.num_rows(), [&](size_t) { return total++; }));
  const Rows texts = rows_of(input);
  std::vector<Row> expected = values_of(input);
  std::stable_sort(expected.begin(), expected.end(),
                   [&](const Row& a, const Row& b) { return order_of(a, b, sort) < 0; });

  for (const auto [memory, limit] : runs) {
    SCOPED_TRACE(fmt::format("memory {}, limit {}, {} workers", memory, limit, workers));
    const Collected got = run(sort_task(sort, source_of(input), memory),
                              {.config = config_with_workers(workers), .bound = limit});
    const Rows got_texts = got.good_rows();
    const std::vector<Row> rows = values_of(got.blocks());
    // In memory exactly `wanted` rows must come out. The external path may pass the bound, up to
    // the whole input; its rows past `wanted` must still be whole and unique, but their order is
    // not checked.
    const size_t wanted = std::min(limit, total);
    ASSERT_GE(rows.size(), wanted);
    ASSERT_LE(rows.size(), memory == IN_MEMORY ? wanted : total);
    std::vector<bool> seen(total);
    for (size_t i = 0; i < rows.size(); ++i) {
      const size_t number = rows[i].back()->to_native<INT8>();
      // `at` checks the number's range before `seen` is indexed with it unchecked. Comparing the
      // whole text shows that key and payload still belong together.
      ASSERT_EQ(got_texts[i], texts.at(number));
      ASSERT_FALSE(seen[number]) << got_texts[i];
      seen[number] = true;
      // Compares the keys only, so rows that tie may come out in any order.
      if (i < wanted)
        ASSERT_EQ(order_of(rows[i], expected[i], sort), 0) << "row " << i << ": " << got_texts[i];
    }
  }
}

/// Sorts on both paths, with and without `bound`.
void expect_sorted(const Sort& sort, std::vector<DataBlock> input, size_t bound, size_t workers) {
  expect_sorted(sort, std::move(input), {{EXTERNAL, NO_LIMIT}, {EXTERNAL, bound}, {IN_MEMORY, bound}},
                workers);
}

/// The values that radix keys get wrong most easily.
Cells awkward_values(ColumnType type) {
  using namespace std::string_view_literals;
  switch (type) {
    case FLOAT4:
    case FLOAT8:
      // Both NaNs tie, and so do both zeros. As a FLOAT4, 1e-40 is subnormal.
      return {NAN, -NAN, INFINITY, -INFINITY, 0.0, -0.0, 1e-40, -1e-40, 3e38, -3e38, 2.5, -2.5, null};
    case DECIMAL: {
      const Value padded_one = Value::decimal("\1\0\0\0\1\0\0\0"sv);
      // 1.000100001 and 1.000100002 part only in the ninth decimal, so a key that holds just the
      // leading digits ties them and the full values must decide.
      return {"nan",
              0,
              1,
              padded_one,
              -1,
              "-1.0001",
              "1.0001",
              "1.000100001",
              "1.000100002",
              "-1.000100001",
              "-1.000100002",
              -100,
              -10000,
              "0.0001",
              "-0.0001",
              null};
    }
    case INTERVAL:
      // The first two tie at 30 days, and the third is one nanosecond longer. The extremes
      // overflow a 64-bit count of nanoseconds.
      return {MonthDayNano{1, 0, 0},
              MonthDayNano{0, 30, 0},
              MonthDayNano{0, 29, 86'400'000'000'001},
              MonthDayNano{-1, 31, 0},
              MonthDayNano{0, 0, -1},
              MonthDayNano{INT32_MAX, INT32_MAX, INT64_MAX},
              MonthDayNano{0, 0, 1},
              MonthDayNano{INT32_MIN, 0, 0},
              null};
    case BINARY:
      // Several share their first four bytes, all that the default prefix holds. Short text is
      // filled up with zero bytes there, so "a" looks the same with and without a trailing NUL.
      return {"",   " ",     "a",     "A",      "a ",     "a\t",    "á",
              "ab", "abcdz", "ABCDz", "abcdz ", "abcdza", "abcd\t", Value::binary("a\0"sv),
              "ß",  "ss",    null};
    default: return {};
  }
}

// `by_integer` sorts by column 0 alone, so other columns ride along as payload. `TearDown` waits
// up to about 30 seconds for the spill files to go, then fails the test rather than hang.
class SortTest : public testing::Test {
 protected:
  /// Workers let go of their files a little after a failed node has ended.
  void TearDown() override {
    for (int tries = 0; directory.files() > 0 && tries < 30'000; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(directory.files(), 0);
  }

  SpillDirectory directory;
  const Sort by_integer = sort_by({key(0, INT8)});
};

TEST_F(SortTest, RandomSortsMatchAStableSort) {
  const std::optional<std::string> collations[] = {std::nullopt, "utf8mb4_general_ci", "utf8mb4_0900_ai_ci",
                                                   "utf8mb4_bin", "unknown"};
  // The last key walks through `ALL_TYPES` with the seed, behind up to three random ones that
  // decide first, and the workers go from 1 to 8. A failure can be repeated from its seed.
  for (uint64_t seed = 0; seed < 130; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    Random random(seed);
    Types types{ALL_TYPES[seed % ALL_TYPES.size()]};
    for (size_t more = random.below(4); more > 0; --more)
      types.insert(types.begin(), random.chance(0.5) ? BINARY : ALL_TYPES[random.below(ALL_TYPES.size())]);

    std::vector<SortItem> items;
    for (size_t column = 0; column < types.size(); ++column) {
      SortItem& item = items.emplace_back(key(column, types[column]));
      item.direction = random.chance(0.5) ? SortbyAsc : SortbyDesc;
      item.nullfirst = random.chance(0.5);
      item.collation = collations[random.below(std::size(collations))];
      // Ranges from 1, which leaves the NULL byte and nothing of the text, to 20. DECIMAL goes
      // from 8, the least that the node accepts, to 13.
      if (item.col_type == BINARY) item.prefix_size = 1 + random.below(20);
      if (item.col_type == DECIMAL) item.prefix_size += random.below(6);
    }

    const RandomShape shape{.null_share = random.chance(0.5) ? 0.2 : 0, .distinct = random.below(3) * 3};
    std::vector<DataBlock> input(1 + random.below(14));
    for (DataBlock& block : input) {
      const size_t rows = random.chance(0.3) ? random.below(2) : random.below(150);
      block = random_block(types, rows, random, shape);
      for (Column& column : block.columns) {
        const Cells awkward = awkward_values(column.atttype());
        // Types without awkward values keep their random cells, and so do about 3 in 10 of the
        // other columns.
        if (awkward.empty() || random.chance(0.3)) continue;
        Cells cells;
        while (cells.size() < rows) cells.push_back(awkward[random.below(awkward.size())]);
        column = column_of(column.atttype(), cells);
      }
    }
    expect_sorted(sort_by(items), input, random.below(random.chance(0.5) ? 10 : 400), 1 + seed % 8);
    // An ASSERT inside `expect_sorted` leaves only that function, so the loop has to stop itself
    // at the first bad seed.
    if (HasFailure()) return;
  }
}

// Of 55,000 rows about 33,000 are 500, with some 11,000 below them. The bound of 30,000 therefore
// falls inside the equal run and 5,000 before it. Key values alone cannot say where to split such
// a run.
TEST_F(SortTest, LongEqualRunsSurviveBeingSplitAmongMergeWorkers) {
  Random random(7);
  std::vector<DataBlock> input(11);
  for (DataBlock& block : input)
    block = integers(5000, [&](size_t) { return random.chance(0.6) ? 500 : random.below(1000); });
  expect_sorted(by_integer, input, 30'000, 3);
  expect_sorted(by_integer, input, 5'000, 8);
}

TEST_F(SortTest, ABoundInMemoryKeepsWhatASortAndCutKeeps) {
  // Many ties, in blocks of uneven sizes. A bound of many rows sorts them in pieces of the key range. Where
  // every row is better than the last, the bound just above two pieces' worth merges pieces into pieces.
  SortItem text = key(0, BINARY);
  text.direction = SortbyDesc;
  text.collation = "utf8mb4_general_ci";
  constexpr size_t ROWS = 400'000;
  // Falls by 1 every 64 rows over the whole input, from 400,000 / 64 = 6250; `before` carries on
  // the count from earlier blocks. The random 0 to 2 adds ties and slight disorder.
  const auto falling = [](Random& random, size_t rows, size_t before) {
    return integers(rows, [&](size_t row) { return (ROWS - before - row) / 64 + random.below(3); });
  };
  const auto scattered = [](const Types& types) {
    return [=](Random& random, size_t rows, size_t /*before*/) {
      return random_block(types, rows, random, {.null_share = 0.1, .distinct = 300});
    };
  };
  const struct {
    Sort sort;
    std::function<DataBlock(Random&, size_t, size_t)> block;
    size_t workers;
  } cases[] = {
      {by_integer, falling, 3},
      {by_integer, scattered({INT8}), 8},
      {sort_by({text, key(1, INT4)}), scattered({BINARY, INT4}), 1},
  };
  for (uint64_t seed = 0; seed < std::size(cases); ++seed) {
    const auto& [sort, block, workers] = cases[seed];
    Random random(seed);
    std::vector<DataBlock> input;
    size_t rows = 0;
    while (rows < ROWS) {
      // Capped at what is left, so the input ends at exactly ROWS rows and the bound of ROWS + 1
      // is above them all.
      const size_t more = std::min(1 + random.below(8000), ROWS - rows);
      input.push_back(block(random, more, rows));
      rows += more;
    }
    std::vector<std::pair<size_t, size_t>> runs;
    // The bound just above two pieces is 131,073 = 2 * 65,536 + 1.
    for (const size_t bound : {size_t{7}, size_t{4096}, size_t{131'073}, 2 * ROWS / 3, ROWS + 1})
      runs.emplace_back(IN_MEMORY, bound);
    SCOPED_TRACE(fmt::format("seed {}", seed));
    expect_sorted(sort, input, runs, workers);
  }
}

TEST_F(SortTest, NegativeDecimalsOfTheLeastWeightsKeepTheirOrder) {
  using namespace std::string_view_literals;
  const Column column =
      column_of(DECIMAL, {Value::decimal("\xff\xff\0\x80\1\0"sv), Value::decimal("\xff\xff\1\x80\1\0"sv),
                          Value::decimal("\xff\xff\0\x80\2\0"sv), -1, 0});
  // Five rows and a bound of 5, so the in-memory path too must return every one.
  expect_sorted(sort_by({key(0, DECIMAL)}), {DataBlock::from_columns({column})}, 5, 1);
}

TEST_F(SortTest, PruningKeepsEveryWantedRow) {
  // After two blocks, two rows of each are vouched for. The better block's bound would lose 3 and 4.
  const auto block = [](std::vector<int64_t> values) {
    return integers(values.size(), [&](size_t row) { return values[row]; });
  };
  // With a bound of 4, the rows 1, 2, 50 and 51 vouch for a threshold of 51. The better block
  // alone would suggest 2, and the answer 1, 2, 3, 4 would lose its second half.
  const DataBlock good = block({1, 2, 90, 91});
  const DataBlock poor = block({50, 51, 92, 93});
  expect_sorted(by_integer, {good, block({70}), poor, block({3, 4, 99})}, 4, 1);
  expect_sorted(by_integer, {poor, good, block({3, 4, 99})}, 4, 1);

  const TaskPtr task = sort_task(by_integer, source_of({good, poor, block({52, 99})}));
  // Of 10 rows 8 come out: 52 and 99 lie above 51 and are pruned, while the two blocks before them
  // are kept whole.
  EXPECT_EQ(run(task, {.config = config_with_workers(1), .bound = 4}).good_rows().size(), 8);
}

TEST_F(SortTest, WithoutVariantColumnsPrefixesAloneDecide) {
  Sort sort = sort_by({key(0, BINARY), key(1, INT4)});
  // Nothing now sends the sort back to the full text, so abcda, abcdb and abcdz tie on four bytes
  // and the INT4 key orders them 1, 2, 3. The shorter abc is filled with zero bytes and stays in
  // front.
  sort.variant_columns.clear();
  const TaskPtr input = source_of({block_of({BINARY, INT4}, {{"abcda", 3}, {"abcdz", 1}}),
                                   block_of({BINARY, INT4}, {{"abcdb", 2}, {"abc", 4}})});
  for (const size_t memory : BOTH_PATHS) {
    EXPECT_EQ(run(sort_task(sort, input, memory), {.bound = 9}).good_rows(),
              (Rows{"'abc'|4", "'abcdz'|1", "'abcdb'|2", "'abcda'|3"}));
  }
  // Without a key every order is right, but each row must still come out whole and once.
  expect_sorted(Sort{}, random_integers(2), 5, 2);
}

TEST_F(SortTest, APlanProjectsBeforeAndAfterWithEachExecutionsOwnParametersAndBound) {
  // Braces are doubled for `fmt::format`, which fills in the memory. `adjusted_input` replaces
  // each row by parameter 0 and the INT4 column, so `col_idx` 1 and the variables in `target_list`
  // refer to those new rows, not to the input's.
  constexpr auto PLAN = R"({{"type":"MergeSort","sort":{{"adjusted_input":[
      {{"type":"Parameter","external":false,"paramid":0,"typ":"BINARY"}},
      {{"type":"Variable","ty":"INT4","varno":"DirectVar","attrno":2}}],
    "sort_columns":[{{"col_idx":1,"col_type":"INT4","direction":"SortbyDesc","nullfirst":true,"collation":null,
                      "constant_size":true,"prefix_size":5}}],
    "variant_columns":[],"entry_size":5,"limit":1}},"work_mem_bytes":{},"target_list":[
      {{"type":"Variable","ty":"INT4","varno":"DirectVar","attrno":2}},
      {{"type":"Variable","ty":"BINARY","varno":"DirectVar","attrno":1}},
      {{"type":"Parameter","external":false,"paramid":1,"typ":"INT2"}}]}})";
  const TaskPtr input =
      source_of({block_of({BOOL, INT4}, {{0, 1}, {1, null}}), block_of({BOOL, INT4}, {{0, 2}})});
  for (const size_t memory : BOTH_PATHS) {
    Prepared task(task_of(fmt::format(PLAN, memory), {input}));
    EXPECT_EQ(task.execute({.params = params_of({{BINARY, "x"}, {INT2, 7}}), .bound = 3}).good_rows(),
              (Rows{"NULL|'x'|7", "2|'x'|7", "1|'x'|7"}));
    // Parameter 1 is left out: with a bound of 0 no row comes out that would need it.
    EXPECT_TRUE(task.execute({.params = params_of({{BINARY, "x"}}), .bound = 0}).outputs.empty());
    EXPECT_EQ(task.execute({.params = params_of({{BINARY, "y"}, {INT2, 8}})}).good_rows(),
              (Rows{"NULL|'y'|8", "2|'y'|8", "1|'y'|8"}));
  }
  for (const auto* worker :
       {R"({"type":"LocalSort","part_id":0,"state":0})", R"({"type":"GlobalSort","next":0})"})
    EXPECT_TRUE(
        error_of(wire::from_json<std::shared_ptr<const PlanNode>>(worker)).contains("dummy deserializer"));
}

TEST_F(SortTest, TheEstimatedRowWidthPicksThePath) {
  Sort sort = sort_by({key(0, INT4)});
  sort.entry_size = 8;
  Random random(1);
  // Leaves out the first two types, which puts INT4, the key's type, in column 0.
  const Types types{ALL_TYPES.begin() + 2, ALL_TYPES.end()};
  // The width counts the 5 bytes of the key's prefix, not the `entry_size` of 8, plus 148 for the
  // columns. The budget is exact: one byte less sends the same sort to disk, where all 20 rows
  // come out instead of 13.
  const size_t memory = TopNSort::peak_bytes(13, 5 + 148);
  const TaskPtr input = source_of({random_block(types, 20, random)});
  EXPECT_EQ(run(sort_task(sort, input, memory), {.bound = 13}).block_sizes(), std::vector<size_t>{13});
  EXPECT_EQ(run(sort_task(sort, input, memory - 1), {.bound = 13}).block_sizes(), std::vector<size_t>{20});
}

TEST_F(SortTest, ATopNInMemoryHoldsAtMostItsMemoryAndABlock) {
  // A key and a payload: 9 + 16 bytes a row. Rows that fall pass every threshold, and wait for each sort.
  constexpr size_t ROW_BYTES = 25;
  constexpr size_t ROWS = 100 * 4096;
  const size_t memory = TopNSort::peak_bytes(20'000, ROW_BYTES);
  const auto pairs = [](const std::function<int64_t(size_t)>& key) {
    std::vector<DataBlock> input;
    for (size_t first = 0; first < ROWS; first += 4096) {
      input.push_back(DataBlock::from_join(integers(4096, [&](size_t row) { return key(first + row); }),
                                           integers(4096, [](size_t row) { return row; })));
    }
    return source_of(input);
  };
  Random random(1);
  const TaskPtr shapes[] = {pairs([&](size_t) { return random.next(); }),
                            pairs([](size_t row) { return ROWS - row; })};
  // The budget is made for 20,000 rows, so one more must go to disk. The last bound divides it by
  // the 25 bytes of a row, which leaves no room for the further memory that sorting takes.
  const struct {
    size_t bound;
    bool in_memory;
  } cases[] = {
      {20'000, true},
      {20'001, false},
      // Whose rows alone fit.
      {memory / ROW_BYTES, false},
  };
  for (const TaskPtr& input : shapes) {
    for (const auto& [bound, in_memory] : cases) {
      SCOPED_TRACE(fmt::format("bound {}", bound));
      Prepared task(sort_task(by_integer, input, memory), {.config = config_with_workers(4)});
      // Made after the input and the task, and read before `good_rows` builds its texts, so that
      // the peak is that of the execution.
      const HeapPeak peak;
      const Collected got = task.execute({.bound = bound});
      const size_t held = peak.bytes();
      // On disk, the rows pass the bound.
      ASSERT_GE(got.good_rows().size(), bound);
      // The row count tells the path: in memory the output is cut at the bound, on disk it runs
      // over.
      EXPECT_EQ(got.good_rows().size() == bound, in_memory);
      if (got.good_rows().size() == bound) {
        // The values of the rows that it keeps, at least: else the count missed them.
        EXPECT_GE(held, bound * 16);
        // One input block with its keys, 4096 * 25 = 102,400 bytes, may come on top of the budget.
        EXPECT_LE(held, memory + 4096 * ROW_BYTES);
      }
    }
  }
}

TEST_F(SortTest, BadPlansAndBlocksAreRefused) {
  // Changes one field of a good key through a member pointer. `sort_by` then adds up the changed
  // `prefix_size`, which is how 65537 becomes the `entry_size` in the error.
  const auto with = [](ColumnType type, auto member, auto value) {
    SortItem item = key(0, type);
    item.*member = value;
    return sort_by({item});
  };
  Sort cramped = by_integer;
  cramped.entry_size = 8;
  // `row_type` is what the source declares, while its blocks hold INT8 throughout. A declaration
  // that differs from the key is refused as such; where both say TIME, the error comes from the
  // blocks.
  const struct {
    Sort sort;
    ColumnType row_type;
    std::string_view error;
  } cases[] = {
      {with(INT8, &SortItem::col_idx, 1), INT8, "cannot sort by column 1 of 1 columns"},
      {by_integer, TIME, "a sort key of type INT8 names a column of type TIME"},
      {sort_by({key(0, TIME)}), TIME, "The column type should be TIME, but got INT8"},
      {with(INT8, &SortItem::prefix_size, 5), INT8,
       "a sort key of type INT8 needs a prefix_size of 9, not 5"},
      {with(BOOL, &SortItem::prefix_size, 3), BOOL,
       "a sort key of type BOOL needs a prefix_size of 2, not 3"},
      {with(DECIMAL, &SortItem::prefix_size, 7), DECIMAL, "assertion failed: item.prefix_size >= 8"},
      {with(BINARY, &SortItem::prefix_size, 0), BINARY,
       "a BINARY sort key needs a prefix_size of at least 1"},
      {with(BINARY, &SortItem::prefix_size, 65537), BINARY,
       "an entry_size of 65537 is above the limit of 65536"},
      {with(INT8, &SortItem::constant_size, false), INT8,
       "a sort key of type INT8 must have a constant size"},
      {cramped, INT8, "the sort keys exceed the entry_size of 8"},
      {Sort{.adjusted_input = Exprs{}}, INT8, "cannot sort rows of width 0"},
  };
  const std::vector<DataBlock> input = random_integers(1);
  const DataBlock malformed = block_of({DECIMAL}, {{Value::decimal({"\7\0\0\0", 4})}});
  for (const size_t memory : BOTH_PATHS) {
    for (const auto& [sort, type, error] : cases)
      EXPECT_EQ(run(sort_task(sort, source_of(input, {type}), memory), {.bound = 1}).error(), error);
    EXPECT_EQ(
        run(sort_task(sort_by({key(0, DECIMAL)}), source_of({malformed}), memory), {.bound = 1}).error(),
        "panic: malformed decimal: sign 7");
  }
  EXPECT_EQ(run(sort_task(by_integer, source_of(input)), {.config = config_with_workers(0)}).error(),
            "sort_concurrency must be at least 1");
}

// Three good blocks come before the failure, so rows have already gone in when it strikes, and
// none may come out. An input that ends without a block gives no output at all.
TEST_F(SortTest, AFailureOrAStopDuringTheInputSendsNoRow) {
  const DataBlock block = random_integers(1).front();
  const std::pair<Step, std::string_view> cases[] = {
      {report_err("disk"), "disk"},
      {Action([](PlanExecuteContext&) { panic("broken"); }), "panic: broken"},
      {Action(cancel_session), "Task cancel"},
  };
  for (const size_t memory : BOTH_PATHS) {
    for (const auto& [last, error] : cases) {
      const Collected got =
          run(sort_task(by_integer, source({block, block, block, last}), memory), {.bound = 9});
      EXPECT_EQ(got.error(), error);
      EXPECT_TRUE(got.blocks().empty());
    }
    EXPECT_TRUE(run(sort_task(by_integer, source({}, {INT8}), memory), {.bound = 9}).outputs.empty());
  }
}

/// What the sort's own log says meanwhile.
std::string log_of(const std::function<void()>& execute) {
  // Only the sort's own module logs, from info up. googletest allows one capture of stderr at a
  // time, so `execute` must not start another.
  log::configure("off,engine::plan::sort::plan=info", "never");
  testing::internal::CaptureStderr();
  execute();
  log::configure("");
  return testing::internal::GetCapturedStderr();
}

TEST_F(SortTest, EveryPhaseIsLogged) {
  const std::string text = log_of([&] {
    run(sort_task(by_integer, source_of(random_integers(4))), {.config = config_with_workers(2)}).good_rows();
  });
  // Workers count from 0, so 1 is the second of two. The spaces differ from line to line and are
  // part of what is checked.
  for (const char* line : {"local sort: 1, time elapsed: [0-9.]+[^ ]*s \n",
                           "local merge [01] of phase 1, time elapsed: [0-9.]+[^ ]*s \n",
                           "global partition of phase 0, time elapsed:[0-9.]+[^ ]*s\n",
                           "global merge of phase 0, time elapsed:[0-9.]+[^ ]*s\n"})
    EXPECT_THAT(text, testing::ContainsRegex(line));
}

TEST_F(SortTest, AStopAfterTheInputDoesNotWaitForTheMerge) {
  constexpr size_t ROW_BYTES = 8 + 9;
  // Runs in the source after the second block and waits until the file holds both: 2 * 4096 * 17 =
  // 139,264 bytes, with 8 of value and 9 of key a row. Cancelling only then puts the stop between
  // the input and the merge.
  const auto stop_once_both_are_spilled = [&](PlanExecuteContext& ctx) {
    while (directory.open_files().empty() || file_size(directory.open_files()[0]) < 2 * 4096 * ROW_BYTES)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ctx.session->cancel();
  };
  const DataBlock block = random_integers(1).front();
  const TaskPtr task = sort_task(by_integer, source({block, block, stop_once_both_are_spilled}));
  const std::string text =
      log_of([&] { EXPECT_EQ(run(task, {.config = config_with_workers(1)}).error(), "Task cancel"); });
  EXPECT_TRUE(text.contains("local sort: 0")) << text;
  EXPECT_FALSE(text.contains("local merge")) << text;
}

TEST_F(SortTest, AStopEndsTheOutputEarly) {
  for (const size_t memory : BOTH_PATHS) {
    Prepared task(sort_task(by_integer, source_of(random_integers(12)), memory));
    Stream stream = task.start({.bound = 1'000'000});
    // Takes one block before the cancel, so that it falls into the output and not into the sort.
    // Up to three more blocks may still follow.
    ASSERT_NE(stream.next()->data(), nullptr);
    task.session().cancel();
    const Collected rest = stream.rest();
    EXPECT_EQ(rest.error(), "Task cancel");
    EXPECT_LE(rest.blocks().size(), 3);
  }
}

TEST_F(SortTest, AFullDiskIsAnError) {
  const std::vector<DataBlock> input = random_integers(8);
  const TaskPtr task = sort_task(by_integer, source_of(input));
  // Four blocks fit a file. A lone worker overfills it with its input, and four at the latest with the last
  // merge.
  for (const size_t workers : {1, 4}) {
    const Collected got = [&] {
      // At 17 bytes a row, four blocks take 278,528 bytes and a fifth would pass 300,000.
      const FullDisk full(300'000);
      return run(task, {.config = config_with_workers(workers)});
    }();
    EXPECT_EQ(got.error(), FullDisk::ERROR);
    EXPECT_TRUE(got.blocks().empty());
  }
}

TEST_F(SortTest, AMergePutsTheRightRunFirstOnTiesAndStopsAtTheBlockAfterACancel) {
  const auto state =
      std::make_shared<SortState>(must(SortLayout::compile(by_integer, {INT8, INT8}, NO_LIMIT)), 1);
  size_t blocks_allowed = SIZE_MAX;
  // Lets `blocks_allowed` checks pass and refuses the next. The refusal wraps the count round to
  // SIZE_MAX, so the merge after the cancelled one runs on to its read error.
  RunWriter writer{.check_cancelled = [&] { return blocks_allowed-- > 0 ? Result<void>() : cancelled(); }};
  std::vector<SBlocks> runs(2);
  // Every key is 1 and the second column names the run, so the output shows how ties are settled:
  // all of run 0 must come before run 1, also across partitions.
  for (size_t run = 0; run < runs.size(); ++run) {
    const DataBlock block = DataBlock::from_join(integers(6000, [](size_t) { return 1; }),
                                                 integers(6000, [=](size_t) { return run; }));
    must(writer.append({must(build_radix_sorting_data(state->layout, block)), block}, state->get_blkmgr(0),
                       runs[run]));
  }
  const MergeState merge(state, 0, runs);

  Rows origins;
  for (const MergePartition& partition : must(merge.get_partitions(5000))) {
    for (const SBlocks::Block& block : must(merge.merge_partition(partition, writer)).blocks) {
      // Merged blocks are read back through manager 1, while the runs were written through manager
      // 0.
      for (std::string& origin : rows_of(must(state->get_blkmgr(1).get(block.location, writer.buffer)).block))
        origins.push_back(std::move(origin));
    }
  }
  Rows expected(6000, "1|0");
  expected.resize(12'000, "1|1");
  EXPECT_EQ(origins, expected);

  blocks_allowed = 1;
  const MergePartition whole = must(merge.get_partitions(MergeState::WHOLE_PAIRS)).front();
  EXPECT_EQ(error_of(merge.merge_partition(whole, writer)), "Task cancel");

  // Points the block 1 GiB into a file that is far shorter, so the read comes up short.
  runs[0].blocks[0].location.extent.offset = 1 << 30;
  EXPECT_EQ(error_of(MergeState(state, 0, runs).merge_partition(whole, writer)),
            "failed to fill whole buffer");
}

/// The exit code of a process whose runtime shuts down while calls are spread over the blocking pool: once
/// with helpers that started before, once with none that can start.
int spread_across_a_shutdown() {
  log::configure("off");
  constexpr size_t TASKS = 64;
  std::vector<std::atomic<int>> runs(TASKS);
  std::atomic<int> running = 0;
  // `running` rises before the work and falls after it, so a value above 0 on return means a call
  // that has not ended. Task 0 shuts the runtime down from inside a call, in both rounds.
  const auto count = [&](size_t task) {
    ++running;
    if (task == 0) async::shutdown();
    ++runs[task];
    --running;
  };
  const Spread spread = spread_on_pool(4);
  for (int round = 1; round <= 2; ++round) {
    spread(TASKS, count);
    // Exit code 1 stands for a call still running after the return, 2 for a task that did not run
    // exactly once in the round.
    if (running != 0) return 1;
    if (!std::ranges::all_of(runs, [&](const std::atomic<int>& ran) { return ran == round; })) return 2;
  }
  return 0;
}

TEST(SpreadOnPoolDeathTest, EveryCallRunsOnceAndHasEndedOnReturnAcrossAShutdown) {
  // The threadsafe style starts the test program anew for the child, so the shutdown stays out of
  // this process. `_exit` leaves without running static destructors.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(spread_across_a_shutdown()), testing::ExitedWithCode(0), "");
}

TEST(SpreadOnPool, RaisesThePanicOfAHelperThatEndsAfterTheCaller) {
  constexpr size_t THREADS = 4;
  constexpr size_t HELPERS = THREADS - 1;
  const std::thread::id caller = std::this_thread::get_id();
  // The caller holds its call until all three helpers have taken theirs, which leaves none over.
  // The test thus needs three pool threads at once.
  std::latch arrived(HELPERS);
  std::latch released(1);
  std::atomic<size_t> raised = 0;
  // Each helper holds its one call until the caller's own has ended, and fails only then: the caller thus
  // takes exactly one call, and every failure comes after it.
  const auto task = [&](size_t) {
    if (std::this_thread::get_id() == caller) {
      arrived.wait();
      released.count_down();
      return;
    }
    arrived.count_down();
    released.wait();
    // Makes it likely that the caller has finished its calls by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++raised;
    panic("a helper failed");
  };
  EXPECT_THROW(spread_on_pool(THREADS)(THREADS, task), PanicException);
  // All three have failed by the time the panic arrives here, so the spread waited for each
  // helper.
  EXPECT_EQ(raised, HELPERS);
}

TEST(RadixKeys, HaveTheDocumentedBytes) {
  const auto hex = [](const SortItem& item, const Cells& cells) {
    const SortLayout layout = must(SortLayout::compile(sort_by({item}), {item.col_type}, NO_LIMIT));
    const Keys keys =
        must(build_radix_sorting_data(layout, DataBlock::from_columns({column_of(item.col_type, cells)})));
    std::string text;
    for (size_t i = 0; i < keys.size(); ++i)
      text += fmt::format("{}{:02X}", i > 0 && i % layout.entry_size == 0 ? " " : "",
                          static_cast<uint8_t>(keys[i]));
    return text;
  };
  SortItem descending = key(0, INT4);
  descending.direction = SortbyDesc;
  SortItem decimal = key(0, DECIMAL);
  decimal.prefix_size = 12;
  // The first byte is 00 for a value and 01 for a NULL that goes last; the direction does not
  // touch it. INT4 flips its sign bit, and a descending key then inverts all bits: 1 becomes
  // 80000001, then 7FFFFFFE.
  EXPECT_EQ(hex(descending, {-1, 1, null}), "0080000000 007FFFFFFE 01FFFFFFFF");
  // A positive float gets its sign bit set, 40200000 to C0200000, and a negative one has all bits
  // inverted, C0200000 to 3FDFFFFF. -0.0 is keyed as 0.0, so the two tie.
  EXPECT_EQ(hex(key(0, FLOAT4), {2.5, -2.5, -0.0}), "00C0200000 003FDFFFFF 0080000000");
  EXPECT_EQ(hex(key(0, BINARY), {"abcdef", "ab"}), "0061626364 0061620000");
  // The second byte is 00, 01 or 02 for negative, zero and positive. Digits go in groups of four,
  // 1, 2345 and 6780, each added to 0x8000: 8001, 8929, 9A7C. For the negative number they are
  // subtracted: 7FFF, 76D7, 6584.
  EXPECT_EQ(hex(decimal, {"12345.678", "-12345.678", 0}),
            "00028001800189299A7C0000 00007FFF7FFF76D765848000 000180000000000000000000");
}

}  // namespace
}  // namespace engine::plan::sort
