/*
 * Runs small plans end to end and compares what comes out: rows as text, block sizes or the text
 * of the error. Helpers put a Projection or Limit node over a scripted source, so a test decides
 * which blocks, failures and actions the node meets. Parameters are bound by position, the first
 * value to parameter 0. The last tests cover the values that a nested loop passes to its inner
 * side, first on a batch alone, then in a whole join.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "engine/src/log.h"
#include "engine/src/plan/limit.h"
#include "engine/src/plan/project.h"
#include "engine/src/scalar/variable.h"
#include "engine/tests/support/plans.h"

namespace engine::test {
namespace {

using enum ColumnType;
using plan::limit::Limit;
using plan::project::Projection;
using testing::StartsWith;
using Sizes = std::vector<size_t>;

// Columns count from 1: over a block of BINARY, BOOL and INT4, `attrno` 2 reads the BOOL. The
// failure cases use 0 and one past the last column.
Expr input_column(ColumnType type, size_t attrno) {
  return std::make_shared<Variable>(type, VarKind::DirectVar, attrno);
}
Expr parameter(ColumnType type, uint32_t id) { return std::make_shared<scalar::Parameter>(false, id, type); }

// Without `quals` no row is dropped, and without `targetlist` the child's columns pass through. An
// empty `targetlist` differs: it asks for blocks without columns.
TaskPtr projection(std::optional<Expr> quals, std::optional<Exprs> targetlist, TaskPtr child) {
  Projection node;
  node.quals = std::move(quals);
  node.targetlist = std::move(targetlist);
  return task_of(node, {std::move(child)});
}

/// A source that only notes the bound it is started with.
TaskPtr bound_probe(std::optional<uint64_t>& bound) {
  // Holds `bound` by reference, so the variable must outlive every run of the task. Each run
  // overwrites it.
  return source({Action([&bound](PlanExecuteContext& ctx) { bound = ctx.bound; })});
}

// Blocks hold up to 4096 rows, so 0 to 4097 makes a full block and one of a single row. The
// Modular case fits a remainder by 5 that keeps the sign: -7 gives -2 and 7 gives 2. RandomInteger
// has fixed expected values, so its numbers must be the same on each run.
TEST(Series, CountsUpToButNotIncludingItsEnd) {
  const struct {
    std::string fields;
    Sizes sizes;
    std::string first, last;
  } cases[] = {
      {R"("from":0,"to":4097)", {4096, 1}, "0", "4096"},
      {R"("from":0,"to":8192)", {4096, 4096}, "0", "8191"},
      {R"("from":2147483645,"to":2147483647)", {2}, "2147483645", "2147483646"},
      {R"("from":-7,"to":8,"transform":{"transform":"Modular"})", {15}, "-2", "2"},
      {R"("from":1,"to":2001,"transform":{"transform":"RandomInteger"})", {2000}, "1664525", "-965917296"},
  };
  for (const auto& [fields, sizes, first, last] : cases) {
    const Collected got = run(task_of(R"({"type":"Series",)" + fields + "}"));
    ASSERT_EQ(got.block_sizes(), sizes) << fields;
    EXPECT_EQ(got.good_rows().front(), first);
    EXPECT_EQ(got.good_rows().back(), last);
  }
  // A range that runs backwards sends no block, not an empty one. The difference of these ends
  // does not fit in 32 bits.
  EXPECT_TRUE(run(task_of(R"({"type":"Series","from":2147483647,"to":-2147483648})")).outputs.empty());
}

TEST(Projection, FiltersThenProjects) {
  const DataBlock mixed = block_of({BINARY, BOOL, INT4}, {{"a", true, 1}, {"b", null, 2}, {null, true, 3}});
  const DataBlock rejected = block_of({BINARY, BOOL, INT4}, {{"c", false, 4}});
  const Expr flag = input_column(BOOL, 2);
  const Expr text = input_column(BINARY, 1);
  // A row passes only where the flag is true: NULL drops 'b' just as false drops 'c'. A parameter
  // is repeated for each row that passes, hence two 9s.
  const struct {
    std::optional<Expr> quals;
    std::optional<Exprs> targetlist;
    Rows rows;
  } cases[] = {
      {null, null, {"'a'|true|1", "'b'|NULL|2", "NULL|true|3", "'c'|false|4"}},
      {flag, null, {"'a'|true|1", "NULL|true|3"}},
      {null, Exprs{text}, {"'a'", "'b'", "NULL", "'c'"}},
      {flag, Exprs{input_column(INT4, 3), text, text}, {"1|'a'|'a'", "3|NULL|NULL"}},
      {flag, Exprs{parameter(INT8, 0)}, {"9", "9"}},
      {flag, Exprs{}, {}},
  };
  for (const auto& [quals, targetlist, rows] : cases) {
    // The first block carries 5 in `extra`, which must come out as 0 even where rows pass through
    // unchanged.
    const TaskPtr task = projection(quals, targetlist, source({TaskOutput::Data{mixed, 5}, rejected}));
    const Collected got = run(task, {.params = params_of({{INT8, 9}})});
    EXPECT_EQ(got.good_rows(), rows);
    ASSERT_EQ(got.outputs.size(), 2) << "an emptied block is sent too";
    EXPECT_EQ(got.outputs.front().data()->extra, 0);
  }
}

// A filter may drop rows, so a child that stopped after 7 could leave too few. With one, the bound
// must therefore be gone.
TEST(Projection, PassesTheBoundOnOnlyWithoutAFilter) {
  std::optional<uint64_t> bound;
  run(projection(null, null, bound_probe(bound)), {.bound = 7});
  EXPECT_EQ(bound, 7);
  run(projection(input_column(BOOL, 1), null, bound_probe(bound)), {.bound = 7});
  EXPECT_EQ(bound, std::nullopt);
}

TEST(Projection, EndsAtTheFirstFailure) {
  log::configure("off");
  const DataBlock block = block_of({BOOL}, {{true}});
  const Expr flag = input_column(BOOL, 1);
  // The failing sources have a good block behind the failure, which must not come out. The flag
  // lets its one row through, so the bad columns 0 and 2 of a one-column block are really
  // evaluated. The last node has no child.
  const std::pair<TaskPtr, std::string> cases[] = {
      {projection(null, null, source({report_err("bad page"), block})), "bad page"},
      {projection(null, null, source({TaskOutput::Message{"peer"}, block})), "panic: peer"},
      {projection(null, null, source({cancel_session, block})), "Task cancel"},
      {projection(flag, Exprs{input_column(BOOL, 0)}, source({block})), "panic: "},
      {projection(flag, Exprs{input_column(BOOL, 2)}, source({block})), "panic: "},
      {task_of(Projection()), "panic: index out of bounds"},
  };
  for (const auto& [task, expected] : cases) {
    const Collected got = run(task);
    EXPECT_THAT(got.error(), StartsWith(expected));
    EXPECT_EQ(got.outputs.size(), 1);
  }
}

TaskPtr limit_by_parameters(TaskPtr child) {
  Limit node;
  node.offset = parameter(INT8, 0);
  node.limit = parameter(INT8, 1);
  node.targetlist = Exprs{input_column(INT4, 2)};
  return task_of(node, {std::move(child)});
}

// Column 2 numbers the 12 rows across three blocks of 4. Offset 3 with limit 6 must give rows 3 to
// 8: the end of the first block, all of the second and the start of the third.
TEST(Limit, CutsBlocksAtBothEnds) {
  std::vector<DataBlock> blocks;
  for (int i = 0; i < 12; i += 4)
    blocks.push_back(block_of({INT4, INT4}, {{0, i}, {0, i + 1}, {0, i + 2}, {0, i + 3}}));
  // One prepared task serves all 196 pairs, so nothing counted in one execution may reach the
  // next.
  Prepared prepared(limit_by_parameters(source_of(blocks)));
  for (int offset = 0; offset <= 13; ++offset) {
    for (int limit = 0; limit <= 13; ++limit) {
      Rows expected;
      for (int row = offset; row < std::min(offset + limit, 12); ++row)
        expected.push_back(std::to_string(row));
      ASSERT_EQ(prepared.execute({.params = params_of({{INT8, offset}, {INT8, limit}})}).good_rows(),
                expected);
    }
  }
  EXPECT_EQ(prepared.execute({.params = params_of({{INT8, 0}, {INT8, 0}})}).block_sizes(), Sizes{0});
}

// The child's bound is offset plus limit, 3 + 5 = 8, and stays at UINT64_MAX where the sum would
// pass it. A NULL offset counts as 0 and a NULL limit as no limit. Negative integers wrap, so -2
// becomes UINT64_MAX - 1, while floats are cut and clamped: -1.5 and NaN become 0, 2.9 becomes 2.
TEST(Limit, ItsCountsMakeTheChildsBound) {
  log::configure("off");
  using Count = std::pair<ColumnType, Cell>;
  const std::tuple<Count, Count, uint64_t> cases[] = {
      {{INT2, 3}, {INT4, 5}, 8},
      {{INT8, null}, {INT8, 10}, 10},
      {{INT8, 1}, {INT8, null}, UINT64_MAX},
      {{INT8, 0}, {INT2, -2}, UINT64_MAX - 1},
      {{INT4, -1}, {INT4, 5}, UINT64_MAX},
      {{FLOAT4, -1.5}, {FLOAT8, 2.9}, 2},
      {{FLOAT8, std::nan("")}, {FLOAT8, 1e30}, UINT64_MAX},
  };
  std::optional<uint64_t> bound;
  Prepared prepared(limit_by_parameters(bound_probe(bound)));
  for (const auto& [offset, limit, expected] : cases) {
    // The node's own bound of 1 must not show in the child's, which follows from the two counts
    // alone.
    prepared.execute({.params = params_of({offset, limit}), .bound = 1}).good_rows();
    EXPECT_EQ(bound, expected);
  }
  EXPECT_EQ(prepared.execute({.params = params_of({{BOOL, true}, {INT8, 1}})}).error(),
            "panic: internal error: entered unreachable code: invalid limit/offset value: BOOL(true)");
}

TEST(Limit, CutsAnEndlessChildShortWithoutAnErrorInTheLog) {
  const TaskPtr endless = task_of(R"({"type":"Series","from":-2147483648,"to":2147483647})");
  Limit node;
  node.limit = parameter(INT8, 0);
  // Set before the capture: with the level off, as other tests leave it, the check of stderr would
  // prove nothing.
  log::configure("error");
  testing::internal::CaptureStderr();
  const Collected got =
      run(task_of(node, {projection(null, null, endless)}), {.params = params_of({{INT8, 1}})});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(got.good_rows(), Rows{"-2147483648"});
}

TEST(NLJoinBatch, EvaluatesEachNestParameterOverTheOuterRows) {
  // The parameters are given as 4 then 2 and expected in the order of their ids. Parameter 0 has
  // one value, which becomes a column of two 9s for the two outer rows.
  const NLJoinInfo info{.nest_params = {{{4, input_column(INT4, 1)}, {2, parameter(INT8, 0)}}}};
  const NLJoinBatch batch{std::make_shared<NLJoinInfo>(info),
                          std::make_shared<DataBlock>(block_of({INT4}, {{1}, {null}}))};
  const auto columns = must(batch.eval_nest_params(params_of({{INT8, 9}}), Task{}));
  ASSERT_EQ(columns.size(), 2);
  EXPECT_EQ(fmt::format("{}: {}", columns[0].id, show(columns[0].values)), "2: 9, 9");
  EXPECT_EQ(fmt::format("{}: {}", columns[1].id, show(columns[1].values)), "4: 1, NULL");
}

TEST(NLJoinBatch, RefusesANestParameterThatItsTypesOrItsReaderCannotRead) {
  const Cell malformed = Value::decimal(std::string_view("\1\6\0\x08\1\0", 6));
  const NLJoinBatch batch{
      nullptr, std::make_shared<DataBlock>(block_of({DECIMAL, INT4}, {{"2.5", 1}, {malformed, 2}}))};
  Task reader{.task_id = 5, .name = "inner"};
  ASSERT_TRUE(reader.param_types.declare(false, 0, DECIMAL));
  ASSERT_TRUE(reader.param_types.declare(true, 1, INT8));
  // Rows count from 0, so the malformed decimal in the second row is reported as row 1, with its
  // six bytes in hex. The third expression says INT8 but yields INT4, and is refused although the
  // reader declares no nest parameter 1.
  const struct {
    uint32_t id;
    Expr expr;
    std::string outcome;
  } cases[] = {
      {0, input_column(DECIMAL, 1),
       "gets nest parameter(0) as a column where row 1 of a DECIMAL column holds a malformed decimal: "
       "010600080100"},
      {0, input_column(INT4, 2), "gets nest parameter(0) as a column of INT4, where the plan reads DECIMAL"},
      // The expression's own type counts too.
      {1, input_column(INT8, 2), "gets nest parameter(1) as a column of INT4, where the plan reads INT8"},
      // The reader's extern parameter 1 is another.
      {1, input_column(INT4, 2), "no error"},
  };
  for (const auto& [id, expr, outcome] : cases) {
    NLJoinBatch one = batch;
    one.info = std::make_shared<NLJoinInfo>(NLJoinInfo{.nest_params = {{{id, expr}}}});
    const auto columns = one.eval_nest_params({}, reader);
    EXPECT_EQ(error_of(columns), outcome == "no error" ? outcome : "Task \"inner@5\" " + outcome);
  }
}

TEST(Nestloop, RefusesANestParameterThatTheInnerSideCannotRead) {
  // Outer row 1 holds the words of no decimal, which the inner side would add 1 to.
  const TaskPtr outer =
      source_of({block_of({DECIMAL}, {{"2.5"}, {Value::decimal(std::string_view("\1\6\0\x08\1\0", 6))}})});
  // Parsed from JSON to give the task the id and name that the error must show, plus one@8. Its
  // own child supplies a single row.
  const TaskPtr inner = std::make_shared<const Task>(parse<Task>(
      R"({"task_id":8,"name":"plus one","plan":{"type":"Projection","quals":null,"targetlist":[)"
      R"({"type":"DecimalPlus","input":[{"type":"Parameter","external":false,"paramid":0,"typ":"DECIMAL"},)"
      R"({"type":"Constant","val":{"DECIMAL":[1,0,0,0,1,0]},"typ":"DECIMAL"}]}]},"resultattrs":["DECIMAL"],)"
      R"("children":[{"task_id":9,"name":"one","plan":{"type":"Series","from":0,"to":1,"transform":null},)"
      R"("resultattrs":["INT4"],"children":[],"paramset":[],"extern_paramset":[]}],)"
      R"("paramset":[0],"extern_paramset":[]})"));
  // Binds parameter 0 to column 1 of the outer side. The expected text is that of the parameter
  // check, so the malformed value must be caught before the addition reads it.
  const TaskPtr join =
      task_of(R"({"type":"Nestloop","jointype":0,"batch_mode":false,"semianti_batch_size":0,"parallelism":1,)"
              R"("nest_params":{"0":{"type":"Variable","ty":"DECIMAL","varno":"DirectVar","attrno":1}}})",
              {outer, inner}, {DECIMAL, DECIMAL});
  EXPECT_EQ(run(join).error(),
            "Task \"plus one@8\" gets nest parameter(0) as a column where row 1 of a DECIMAL column holds a "
            "malformed decimal: 010600080100");
}

}  // namespace
}  // namespace engine::test
