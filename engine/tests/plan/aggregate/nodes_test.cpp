/*
 * Runs aggregate queries through up to four plans (simple, two-phase, partitioned and spilled) and
 * compares the rows with a known answer, sorted first because the plans need not agree on row
 * order. A strategy turns a Query and an input task into a runnable task, and expect_rows tries
 * each strategy that fits the query. Expected rows are literals or come from a naive row-at-a-time
 * model. Rows are compared as text, with keys first, aggregates after them and '|' between cells.
 * The later tests cover errors, cancellation, spill files and plans that must be refused.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>
#include <set>

#include "engine/src/plan/hashshuffle.h"
#include "engine/src/plan/unique.h"
#include "engine/src/typ/decimal/decimal.h"
#include "engine/tests/support/aggregates.h"
#include "engine/tests/support/spill.h"

namespace engine::test {
namespace {

using namespace plan::aggregate;
using enum ColumnType;
using testing::HasSubstr;
using testing::StartsWith;

using Strategy = TaskPtr (*)(const Query&, const TaskPtr&);

/// A limit that makes the buckets double a few times.
TaskPtr spilled_small(const Query& query, const TaskPtr& input) { return spilled(query, input, 2, 100'000); }

// The values are plain function pointers, so expect_rows can tell the strategies apart by
// comparing them with simple and two_phase. The names only label failures.
const std::map<std::string, Strategy> STRATEGIES = {
    {"simple", simple}, {"two phases", two_phase}, {"partitioned", partitioned}, {"spilled", spilled_small}};

// Takes no argument, so it counts rows even where their cells are null.
const AggCall COUNT_ROWS{"count()", INT8};

// The end is exclusive: numbers(0, 5) gives 0, 1, 2, 3 and 4.
TaskPtr numbers(int32_t from, int32_t to) {
  return task_of(fmt::format(R"({{"type":"Series","from":{},"to":{}}})", from, to), {}, {INT4});
}

/// As another executor would get them.
TaskPtr through_text(const TaskPtr& task) {
  // Only this task's own plan goes through JSON. The children and the result types are handed over
  // as they are.
  return task_of(must(wire::to_json(task->plan)), task->children, task->resultattrs);
}
// Runs the task to its end, writes each output to bytes and reads it back, then replays the
// results as a new source. An error in writing or reading fails in must, not in the query under
// test.
TaskPtr through_frames(const TaskPtr& task) {
  std::vector<Step> received;
  for (const TaskOutput& output : run(task).outputs) {
    std::string frame;
    must(output.generic_write(frame));
    std::string_view bytes = frame;
    received.emplace_back(must(TaskOutput::generic_read(bytes)));
  }
  return source(std::move(received));
}

class Aggregation : public testing::Test {
 protected:
  /// Every strategy that can run the query gives these rows.
  static void expect_rows(const Query& query, const TaskPtr& input, const Rows& expected,
                          const RunOptions& options = {}) {
    for (const auto& [name, strategy] : STRATEGIES) {
      // Without keys there is nothing to partition by, and a partitioned plan answers such a query
      // with an error, so only the first two strategies apply.
      if (query.keys.empty() && strategy != simple && strategy != two_phase) continue;
      // Sorting keeps duplicates, so a group that is wrongly sent twice still makes the comparison
      // fail.
      EXPECT_EQ(sorted(run(through_text(strategy(query, input)), options).good_rows()), sorted(expected))
          << name;
    }
  }

  // Being a member, it exists for the whole test, so a test can count the files that are left once
  // its query has ended.
  SpillDirectory directory_;
};

/// The aggregates of the random test over an INT4 and a DECIMAL, a row at a time.
struct NaiveGroup {
  int64_t rows = 0;
  // Holds the numbers that are not null, with repeats, so both the plain and the DISTINCT
  // aggregates can be worked out from it.
  std::vector<int64_t> numbers;
  // The encoded sum, absent until the first amount that is not null, because a sum over nothing
  // but nulls is NULL and not zero.
  std::optional<std::string> total;

  void add(const std::optional<Value>& number, const std::optional<Value>& amount) {
    // Counted before the null checks, since count() includes rows whose cells are null.
    ++rows;
    if (number) numbers.push_back(number->to_native<INT4>());
    if (!amount) return;
    Scope scope;
    const Decimal before = total ? Decimal::from_stored(*total) : Decimal::zero();
    total = std::string(must(Decimal::add(before, Decimal::from_value(*amount), scope)).encoded());
  }

  /// Nothing unless the sum of the numbers is positive.
  std::optional<std::string> row() const {
    // The set drops repeats and sorts, so its size is the DISTINCT count and its first element is
    // the minimum.
    const std::set<int64_t> different(numbers.begin(), numbers.end());
    const int64_t sum = std::accumulate(numbers.begin(), numbers.end(), int64_t{0});
    // Does the work of the query's HAVING. It also protects the dereference of different.begin()
    // below: a group without numbers has the sum 0 and leaves here.
    if (sum <= 0) return std::nullopt;
    // The order must match the calls of the query in AgreesWithANaiveMap, since the rows are
    // compared as text.
    return fmt::format("{}|{}|{}|{}|{}|{}|{}", sum, different.size(), rows, *different.begin(),
                       std::accumulate(different.begin(), different.end(), int64_t{0}),
                       total ? show(Value::decimal(*total)) : "NULL", numbers.size());
  }
};

// Each key shape gets its own seed, from 1 to 8, and the seed also picks the worker count and the
// group estimate. A failure prints the seed, which is enough to repeat its data.
TEST_F(Aggregation, AgreesWithANaiveMap) {
  const std::pair<Types, uint64_t> key_shapes[] = {{{}, 0},
                                                   {{INT8}, 5000},
                                                   {{BINARY}, 300},
                                                   {{BINARY, BINARY}, 3},
                                                   {{DECIMAL}, 40},
                                                   {{BOOL, INT2}, 20},
                                                   {{INT4, BINARY, FLOAT8}, 12},
                                                   {{INTERVAL}, 9}};
  uint64_t seed = 0;
  for (const auto& [key_types, distinct] : key_shapes) {
    SCOPED_TRACE(fmt::format("seed {}", ++seed));
    Random random(seed);
    std::vector<DataBlock> blocks;
    std::map<std::string, NaiveGroup> groups;
    for (int i = 0; i < 12; ++i) {
      // The fourth block is always empty, so each plan meets a block without rows in the middle of
      // its input.
      const size_t rows = i == 3 ? 0 : random.below(2000);
      const DataBlock values = random_block({INT4, DECIMAL}, rows, random, {.distinct = 50});
      // Odd blocks get a null share of 0.1 and even ones none, so columns with and without nulls
      // meet in the same groups.
      const DataBlock keys =
          random_block(key_types, rows, random, {.null_share = i % 2 * 0.1, .distinct = distinct});
      const Rows key_texts = rows_of(keys);
      for (size_t row = 0; row < rows; ++row) {
        // The separator is already part of the map key, so key + *row gives a whole line: the key
        // 7 with a row that starts with 12 becomes "7|12|...". Without keys all rows fall into the
        // group named by the empty text.
        groups[key_types.empty() ? "" : key_texts[row] + "|"].add(values.column(0).value_at(row),
                                                                  values.column(1).value_at(row));
      }
      blocks.push_back(DataBlock::from_join(values, keys));
    }
    Rows expected;
    for (const auto& [key, group] : groups) {
      if (const auto row = group.row()) expected.push_back(key + *row);
    }
    // If HAVING dropped all groups, two empty results would agree and the test would prove
    // nothing.
    ASSERT_FALSE(expected.empty());

    const Expr number = input_column(1, INT4);
    // A fourth member of true makes a call DISTINCT, so plain and DISTINCT calls over one column
    // sit side by side. Results are numbered with the keys first, so result_of(key_types.size())
    // is the first sum: number 2 for two keys. The group estimate swings between 0 and UINT64_MAX
    // and must not change the rows.
    Query query{.calls = {{"sum(int4)", INT8, number},
                          {"count(int4)", INT8, number, true},
                          COUNT_ROWS,
                          {"min(int4)", INT4, number},
                          {"sum(int4)", INT8, number, true},
                          {"sum(numeric)", DECIMAL, input_column(2, DECIMAL)},
                          {"count(int4)", INT8, number}},
                .having = call(">(int8,int8)", {result_of(key_types.size(), INT8), literal(INT8, 0)}),
                .num_groups = seed % 2 == 0 ? UINT64_MAX : 0};
    // Input columns count from 1 and the first two are the values, so the keys start at column 3.
    for (const ColumnType type : key_types) query.keys.push_back(input_column(3 + query.keys.size(), type));
    const TaskPtr input = source_of(blocks);
    // Gives one to three workers: seed 1 runs with two, seed 2 with three and seed 3 with one.
    expect_rows(query, input, expected, {.config = config_with_workers(1 + seed % 3)});
    // Here the output between the two phases is written to bytes and read back too, which covers
    // the states and the tagged DISTINCT tuples.
    EXPECT_EQ(sorted(run(final_phase(query, through_frames(initial_phase(query, input)))).good_rows()),
              sorted(expected));
  }
}

TEST_F(Aggregation, KeysAreEqualExactlyWhenTheValuesAre) {
  constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
  // Under utf8mb4_general_ci the texts "a", "A " and "a" form one group of 3 and "b" and "B" one
  // of 2, while null and the empty text stay apart. An unknown collation compares bytes. With two
  // keys, ("a", "") and ("", "a") must not look alike. Both zeros are one key, and so are NaNs of
  // either sign.
  const struct {
    Types types;
    std::optional<std::string> collation;
    std::vector<Cells> rows;
    // In text order, because the sizes are sorted as strings before they are compared.
    Rows group_sizes;
  } cases[] = {
      {{BINARY},
       "utf8mb4_general_ci",
       {{"a"}, {"b"}, {"A "}, {null}, {""}, {"B"}, {"a"}},
       {"1", "1", "2", "3"}},
      // The long text ends the lookup by spelling, midway.
      {{BINARY}, "utf8mb4_general_ci", {{"a"}, {"A"}, {"b"}, {"a          "}, {"B"}}, {"2", "3"}},
      {{BINARY}, "no such collation", {{"a"}, {"A"}, {std::string("a\0", 2)}, {"a"}}, {"1", "1", "2"}},
      {{BINARY, BINARY},
       {},
       {{"a", ""}, {"", "a"}, {"a", null}, {null, "a"}, {"a", null}},
       {"1", "1", "1", "2"}},
      {{INT4, BINARY}, {}, {{1, ""}, {1, null}, {0, ""}, {null, ""}, {1, ""}}, {"1", "1", "1", "2"}},
      {{FLOAT8}, {}, {{0.0}, {NOT_A_NUMBER}, {-0.0}, {-NOT_A_NUMBER}, {null}}, {"1", "2", "2"}},
  };
  for (const auto& [types, collation, rows, group_sizes] : cases) {
    std::vector<DataBlock> blocks;
    blocks.reserve(rows.size());
    // One row to a block, so equal keys have to be found across blocks and possibly across
    // workers.
    for (const Cells& row : rows) blocks.push_back(block_of(types, {row}));
    SCOPED_TRACE(testing::PrintToString(rows_of(blocks)));
    Query query{.calls = {COUNT_ROWS}, .collation = collation};
    for (const ColumnType type : types) query.keys.push_back(input_column(1 + query.keys.size(), type));

    for (const auto& [name, strategy] : STRATEGIES) {
      Rows sizes = run(strategy(query, source_of(blocks))).good_rows();
      // Cuts all up to the last '|', so "a|3" leaves "3". The key itself is not compared, since
      // "a" and "A " may equally stand for their group.
      for (std::string& row : sizes) row.erase(0, row.rfind('|') + 1);
      EXPECT_EQ(sorted(sizes), group_sizes) << name;
    }
    // Unique has to agree with grouping on which keys are equal, so it must keep as many rows as
    // there are groups. It gets all rows in one block, unlike the strategies above.
    plan::unique::Unique unique;
    unique.unique_clauses = query.keys;
    unique.collations = *query.state()->collations;
    unique.ndistinct = UINT64_MAX;
    EXPECT_EQ(run(task_of(unique, {source({block_of(types, rows)})})).good_rows().size(), group_sizes.size());
  }
}

TEST_F(Aggregation, HoldsMoreGroupsThanOneChunkOfStates) {
  const Query query{.keys = {input_column(1)},
                    .calls = {COUNT_ROWS, {"max(numeric)", DECIMAL, literal(DECIMAL, std::string(70, '9'))}}};
  const Collected got = run(simple(query, numbers(0, 100'000)));
  ASSERT_EQ(got.error(), "no error");
  int32_t next = 0;
  for (const DataBlock& block : got.blocks()) {
    ASSERT_LE(block.num_rows(), 4096);
    for (size_t row = 0; row < block.num_rows(); ++row) {
      // The simple plan gives groups in the order in which their keys first came, so the keys
      // count up without gaps across blocks. ASSERT_EQ evaluates its arguments once, so next moves
      // on by one for each row.
      ASSERT_EQ(block.column(0).value_at(row), Value::int4(next++));
      ASSERT_EQ(block.column(1).value_at(row), Value::int8(1));
    }
  }
  EXPECT_EQ(next, 100'000);
}

TEST_F(Aggregation, EmptyInputGivesTheDefaultRowOnlyWithoutKeys) {
  const Expr number = input_column(1);
  // One block without rows, which is not the same as a source without blocks.
  const TaskPtr empty = source({block_of({INT4}, {})});
  Query query{.calls = {COUNT_ROWS, {"any(int4)", INT4, number}, {"count(int4)", INT8, number, true}}};
  expect_rows(query, empty, {"0|NULL|0"});
  // The initial phase sends nothing for empty input, so the default row has to be made after it.
  // Otherwise several initial phases could each add one.
  EXPECT_TRUE(run(initial_phase(query, empty)).outputs.empty());
  // The worker that gets the empty block must not settle the any-value.
  expect_rows(query, source({block_of({INT4}, {}), block_of({INT4}, {{7}})}), {"1|7|1"});

  // HAVING applies to the default row as well: its count is 0, so the row is dropped.
  query.having = call(">(int8,int8)", {result_of(0, INT8), literal(INT8, 0)});
  expect_rows(query, empty, {});
  for (const auto& [name, strategy] : STRATEGIES)
    EXPECT_TRUE(run(strategy({.keys = {number}, .calls = {COUNT_ROWS}}, empty)).outputs.empty()) << name;
}

// The sum of group 1 is null, so its HAVING is null too, while group 2 gives true. A check that
// only looks for false would keep both groups.
TEST_F(Aggregation, ANullHavingDropsTheGroupEvenIfNoneIsFalse) {
  const Query query{.keys = {input_column(1)},
                    .calls = {{"sum(int4)", INT8, input_column(2)}},
                    .having = call(">(int8,int8)", {result_of(1, INT8), literal(INT8, 0)})};
  expect_rows(query, source({block_of({INT4, INT4}, {{1, null}, {2, 5}})}), {"2|5"});
}

TEST_F(Aggregation, WorkersNeedNoWrittenFormOfThePlan) {
  // JSON has no number for infinity, so this plan would not survive being written as text. The
  // runs below therefore do without through_text.
  const Expr infinite = literal(FLOAT8, std::numeric_limits<double>::infinity());
  const Query query{.keys = {input_column(1)}, .calls = {{"max(float8)", FLOAT8, infinite}}};
  const Rows expected = rows_of(block_of({INT4, FLOAT8}, {{0, std::numeric_limits<double>::infinity()}}));
  EXPECT_EQ(run(partitioned(query, numbers(0, 1))).good_rows(), expected);
  EXPECT_EQ(run(spilled(query, numbers(0, 1), UINT64_MAX, 0), {.config = config_with_workers(1)}).good_rows(),
            expected);
  // HashShuffle has no tag to be written under, and asking for one panics. Code that writes plans
  // out must not meet this node.
  EXPECT_EQ(
      panic_of([] { return plan::hashshuffle::HashShuffle({}, {}, {}, {}).tag_name(); }),
      "internal error: entered unreachable code: HashShuffle operator is only used internally and cannot "
      "be serialized/deserialized");
}

TEST_F(Aggregation, AFailingExpressionIsAnErrorAndNoPanic) {
  const Expr failing = call("/(numeric,numeric)", {literal(DECIMAL, 1), literal(DECIMAL, 0)}, DECIMAL);
  const Expr number = input_column(1);
  // The division fails in turn as a key, as the argument of a DISTINCT aggregate and inside
  // HAVING, which are evaluated at different points of a plan.
  const Query queries[] = {{.keys = {failing}},
                           {.keys = {number}, .calls = {{"count(numeric)", INT8, failing, true}}},
                           {.keys = {number}, .having = call("<(numeric,numeric)", {failing, failing})}};
  for (const Query& query : queries) {
    for (const auto& [name, strategy] : STRATEGIES) {
      const Collected got = run(strategy(query, numbers(0, 99)));
      EXPECT_EQ(got.error(), "division by zero") << name;
      // The single output is the error itself: no block comes before it, and no other worker adds
      // an error of its own.
      EXPECT_EQ(got.outputs.size(), 1) << name;
    }
  }
}

TEST_F(Aggregation, InitialPhaseSendsStatesAndThenTaggedTuples) {
  const Expr number = input_column(1);
  // A single worker keeps the order of the outputs fixed, which the exact comparisons below rely
  // on.
  const RunOptions one_worker{.config = config_with_workers(1)};
  const Query query{.keys = {input_column(2)},
                    .calls = {{"count(int4)", INT8, number, true}, {"sum(int4)", INT8, number, true}}};
  Rows sent;
  const TaskPtr input = source({block_of({INT4, INT4}, {{5, 1}, {5, 1}})});
  for (const TaskOutput& output : run(initial_phase(query, input), one_worker).outputs)
    sent.push_back(fmt::format("{}: {}", output.data()->extra, rows_of(output.data()->block).at(0)));
  // Tag 0 marks the states, here key 1 with two empty DISTINCT states. With one key the aggregates
  // are results 1 and 2, and their tuples carry the tags 2 and 3, one more than the number. The
  // row (5, 1) came twice but is sent once for each aggregate.
  EXPECT_EQ(sent, (Rows{"0: 1|NULL|NULL", "2: 5|1", "3: 5|1"}));

  // 4096 groups exactly fill a block, and an empty block still follows it.
  EXPECT_EQ(run(initial_phase({.keys = {number}}, numbers(0, 4096)), one_worker).block_sizes(),
            (std::vector<size_t>{4096, 0}));
  // With DISTINCT aggregates the simple plan gives all its groups in one block, even beyond 4096.
  EXPECT_EQ(run(simple({.keys = {number}, .calls = query.calls}, numbers(0, 5000))).block_sizes(),
            std::vector<size_t>{5000});
}

TEST_F(Aggregation, DistinctAggregatesShareOnlyEqualInputs) {
  const Expr text = input_column(1, BINARY);
  const Query query{.calls = {{"count(binary)", INT8, call("ltrim(text)", {text}, BINARY), true},
                              {"count(binary)", INT8, call("rtrim(text)", {text}, BINARY), true},
                              {"count(binary)", INT8, text, true},
                              {"count(binary)", INT8, text, true, "utf8mb4_general_ci"}}};
  const TaskPtr input = source({block_of({BINARY}, {{"a"}, {" a"}, {"  a"}, {"a "}, {"A"}, {null}})});
  // ltrim leaves "a", "a " and "A", so 3. rtrim leaves "a", " a", "  a" and "A", so 4. The plain
  // texts are 5, and the collation folds "a", "a " and "A" into one, so 3. The null is not
  // counted. Sharing a set between two of these calls would show as a wrong count.
  expect_rows(query, input, {"3|4|5|3"});

  // The output uses aggregates 0 and 2, 3 + 5 = 8, and HAVING uses 1 and 3, 4 > 3. So aggregates
  // that only HAVING mentions must still be computed.
  auto hidden = query.state();
  hidden->targetlist = {call("+(int8,int8)", {result_of(0, INT8), result_of(2, INT8)}, INT8)};
  hidden->having = call(">(int8,int8)", {result_of(1, INT8), result_of(3, INT8)});
  EXPECT_EQ(run(task_of(aggregation_node<SimpleHashAggregation>(hidden), {input})).good_rows(), Rows{"8"});
}

TEST_F(Aggregation, EveryExpressionSeesTheParameters) {
  const Expr two = std::make_shared<const scalar::Parameter>(false, 0, INT4);
  const Expr doubled = call("*(int4,int4)", {input_column(1), two}, INT4);
  const Query query{.keys = {call("%(int4,int4)", {input_column(1), two}, INT4)},
                    .calls = {{"max(int4)", INT4, doubled}, {"sum(int4)", INT8, doubled, true}},
                    .having = call("<(int4,int4)", {result_of(0, INT4), two})};
  const RunOptions options{.params = params_of({{INT4, 2}})};
  // The parameter is 2. The even inputs 0, 2 and 4 double to 0, 4 and 8, with maximum 8 and sum
  // 12. The odd ones, 1 and 3, double to 2 and 6.
  expect_rows(query, numbers(0, 5), {"0|8|12", "1|6|8"}, options);

  plan::unique::Unique unique;
  unique.unique_clauses = query.keys;
  unique.quals = call("<(int4,int4)", {doubled, two});
  unique.targetlist = {two, input_column(1)};
  // Only input 0 has a double below 2, so one row is left, with the parameter in front of it.
  EXPECT_EQ(run(through_text(task_of(unique, {numbers(0, 5)})), options).good_rows(), Rows{"2|0"});
}

TEST_F(Aggregation, PartitionedPrefersTheInputOfItsStartCommand) {
  const TaskPtr task = partitioned({.keys = {input_column(1)}, .calls = {COUNT_ROWS}}, numbers(0, 9));
  // The blocks of the start command take the place of the child's: the keys 0 to 8 do not show up
  // at all.
  EXPECT_EQ(run(task, {.input = {{block_of({INT4}, {{42}, {42}})}}}).good_rows(), Rows{"42|2"});
}

TEST_F(Aggregation, FailureWhileReadingGivesTheErrorAndNoGroups) {
  Random random(1);
  const Query query{.keys = {input_column(1)},
                    .calls = {{"sum(numeric)", DECIMAL, input_column(2, DECIMAL)}}};
  const DataBlock block = random_block({INT4, DECIMAL}, 4000, random);
  const DataBlock broken = block_of({INT4, DECIMAL}, {{1, Value::decimal("odd")}});
  const std::pair<std::vector<Step>, const char*> endings[] = {
      {{report_err("disk")}, "disk"},
      {{cancel_session, block}, "Task cancel"},
      // Only one worker meets it, and only when the others are done.
      {{broken}, "a decimal cannot be 3 bytes long"},
  };
  for (const auto& [ending, error] : endings) {
    // Six good blocks come first, so groups already exist when the ending arrives.
    std::vector<Step> steps(6, block);
    steps.insert(steps.end(), ending.begin(), ending.end());
    const TaskPtr input = source(steps);
    for (const TaskPtr& task : {simple(query, input), initial_phase(query, input), partitioned(query, input),
                                spilled(query, input, 1, UINT64_MAX)}) {
      const Collected got = run(task);
      EXPECT_EQ(got.error(), error) << task->plan->tag_name();
      // Those groups must be thrown away, because their sums would cover only part of the input.
      EXPECT_EQ(got.rows().size(), 0) << task->plan->tag_name() << ": " << error;
    }
  }
}

TEST_F(Aggregation, FullDiskGivesTheErrorAndNoGroups) {
  const TaskPtr task = spilled({.keys = {input_column(1)}}, numbers(0, 50'000), 4, UINT64_MAX);
  // The lambda ends the life of FullDisk with the run, so the checks below work with a normal disk
  // again.
  const Collected got = [&] {
    const FullDisk full;
    return run(task);
  }();
  EXPECT_THAT(got.error(), HasSubstr(FullDisk::ERROR));
  EXPECT_EQ(got.outputs.size(), 1);
  // A failed run has to remove its spill files as well.
  EXPECT_EQ(directory_.files(), 0);
}

TEST_F(Aggregation, LateCancellationGivesTheErrorOrEverything) {
  for (const auto& [name, strategy] : STRATEGIES) {
    Prepared prepared(strategy({.keys = {input_column(1)}}, numbers(0, 60'000)));
    Stream stream = prepared.start();
    size_t rows = stream.next()->data()->block.num_rows();
    prepared.session().cancel();
    const Collected rest = stream.rest();
    for (const size_t size : rest.block_sizes()) rows += size;
    // The cancellation races with the plan. Either all 60'000 rows had already been sent, or the
    // stream must report the cancellation; missing rows without an error are the failure to catch.
    if (rows != 60'000) EXPECT_EQ(rest.error(), "Task cancel") << name;
    // The files are counted only after the task has stopped.
    must(prepared.stop());
    EXPECT_EQ(directory_.files(), 0) << name;
  }
}

TEST_F(Aggregation, RefusesPlansThatCannotRun) {
  const Query query{.keys = {input_column(1)}, .calls = {{"count(int4)", INT8, input_column(1), true}}};
  // With one key and one call, the only aggregate has the number 1, which is why 2 is refused and
  // why the last message names 1.
  const std::pair<void (*)(AggState&), const char*> defects[] = {
      {[](AggState& state) { state.aggs.reset(); }, "an aggregation needs at least one aggregate"},
      {[](AggState& state) { state.collations->clear(); }, "an aggregation has 0 collations for 1 group"},
      {[](AggState& state) { state.having = result_of(2, BOOL); }, "aggno 2 is not one of"},
      {[](AggState& state) { state.targetlist.reset(); },
       "The targetlist of aggregation node is missing, node: "},
      {[](AggState& state) { state.aggkind = AggSplitKind::Final; },
       "the final phase of a DISTINCT aggregate"},
      {[](AggState& state) {
         state.aggkind = AggSplitKind::Initial;
         state.targetlist->pop_back();
       },
       "the DISTINCT aggregate 1 is not in the target list"},
  };
  for (const auto& [spoil, error] : defects) {
    // Taken anew for each defect. Otherwise the aggregates removed by the first one would hide all
    // later errors.
    const auto state = query.state();
    spoil(*state);
    for (const TaskPtr& task :
         {task_of(aggregation_node<PartialHashAggregation>(state), {numbers(0, 9)}),
          task_of(aggregation_node<HugePartitionedHashAggregation>(state), {numbers(0, 9)})}) {
      const Collected got = run(task);
      EXPECT_THAT(got.error(), StartsWith(error));
      EXPECT_EQ(got.outputs.size(), 1) << error;
    }
  }
  EXPECT_EQ(run(partitioned(query, numbers(0, 9)), {.config = config_with_workers(0)}).error(),
            "aggregation_concurrency must be at least 1");
  EXPECT_EQ(run(partitioned({.calls = {COUNT_ROWS}}, numbers(0, 9))).error(),
            "a partitioned aggregation needs a group column");
  // Tag 7 belongs to no aggregate here, since the only DISTINCT one takes tuples with tag 2.
  EXPECT_THAT(run(final_phase(query, source({TaskOutput::Data{block_of({INT4}, {{1}}), 7}}))).error(),
              StartsWith("no DISTINCT aggregate takes"));
}

}  // namespace
}  // namespace engine::test
