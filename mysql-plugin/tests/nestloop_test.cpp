/*
 * Checks the nested-loop join by running small plans and comparing rows, block sizes, errors and
 * loop counts. For random joins, inputs become blocks for the outer side and a host table for the
 * inner one; an index scan over that table takes its keys from parameters that the join fills from
 * each outer row. The same plan then runs by row or by batch, depending on the number of copies,
 * and must match a naive double loop. Hand-made blocks and a fixture with a table of ten digits
 * cover block limits, failures, snapshots, bounds and early ends.
 */
#include "engine/src/plan/nestloop/nestloop.h"

#include <gmock/gmock.h>

#include <limits>

#include "engine/src/instrument.h"
#include "engine/tests/support/joins.h"
#include "engine/tests/support/scan_keys.h"
#include "mysql-plugin/testing/kit.h"

namespace quillet_sn::test {
namespace {

using namespace engine;
using namespace engine::test;
using enum ColumnType;
using enum JoinType;
using plan::indexscan::IndexScan;
using plan::indexscan::IndexScanKey;
using plan::nestloop::Nestloop;
using testing::HasSubstr;

std::string column_name(size_t position) { return fmt::format("c{}", position); }

/// The inner side of a join as a table, with an index on its keys.
HostTable inner_table(const JoinCase& join) {
  host::TableDef def{.indexes = {{"keys"}}, .fan_out = 16};
  for (const ColumnType type : join.attrs()) {
    const std::string name = column_name(def.columns.size());
    // The size before the push is the position of the column, so the first columns become the
    // index's columns in key order. This relies on attrs() listing the keys first.
    if (def.columns.size() < join.shape.keys.size()) def.indexes[0].columns.push_back(name);
    def.columns.push_back({name,
                           type == BINARY ? "varchar(99)"
                           : type == INT8 ? "bigint"
                                          : "int",
                           true, JOIN_COLLATION});
  }
  std::vector<host::Row> rows;
  for (const DataBlock& block : join.inner) {
    for (size_t i = 0; i < block.num_rows(); ++i) {
      host::Row& row = rows.emplace_back();
      for (const Column& column : block.columns) {
        // A NULL cell stays an empty optional, because transform only touches a present value.
        // Binary values go in as raw bytes, all others in their printed form.
        row.push_back(column.value_at(i).transform([](Value value) {
          return value.type() == BINARY ? std::string(value.unwrap_binary()) : show(value);
        }));
      }
    }
  }
  return {"inner", def, rows};
}

/// Finds the rows whose keys equal parameters 1 and up: the first `indexed` through the index, the others by
/// `quals`. With any `quals` it also reads more columns than it yields, and yields the first key, an integer,
/// from its parameter.
IndexScan inner_scan(const HostTable& table, const JoinCase& join, size_t indexed) {
  IndexScan scan = table.indexscan("keys", {});
  Exprs columns;
  for (const ColumnType type : join.attrs()) {
    scan.read_fields.emplace_back(column_name(columns.size()), type);
    columns.push_back(input_column(columns.size() + 1, type));
  }

  std::vector<IndexScanKey> keys;
  Exprs conditions;
  // Key i is column i + 1 and parameter i + 1. With two keys and `indexed` 1, column 1 is looked
  // up as parameter 1 through the index and column 2 is compared with parameter 2 by the quals.
  for (size_t i = 0; i < join.shape.keys.size(); ++i) {
    const ColumnType type = join.shape.keys[i];
    const Expr param = exec_param(i + 1, type);
    if (i < indexed) {
      keys.push_back({.attnos = {i + 1}, .arguments = {param}});
    } else {
      conditions.push_back(
          call(scalar::operator_signature("=", type, type), {columns[i], param}, BOOL, JOIN_COLLATION));
    }
  }
  // With `indexed` 0 there are no scan keys, so the scan reads the whole index and the quals do
  // all the filtering.
  if (!keys.empty()) scan.scankeys = keys_over(join.shape.keys, keys);
  if (!conditions.empty()) {
    scan.quals = connect(scalar::BoolType::AND, conditions);
    scan.read_fields.push_back(scan.read_fields.front());
    // This must come after the conditions are built. Otherwise a condition on the first key would
    // compare parameter 1 with itself and hold for each row.
    columns.front() = exec_param(1, join.shape.keys.front());
    scan.targetlist = columns;
  }
  return scan;
}

/// With 0 copies it runs by row.
Nestloop nestloop_of(JoinType type, uint64_t copies) {
  Nestloop node;
  node.jointype = std::to_underlying(type);
  node.batch_mode = copies > 0;
  node.parallelism = copies;
  return node;
}

// Outer column i feeds parameter i, counted from 1, which is the numbering that inner_scan
// expects. The outer side is child 0 and the scan is child 1.
TaskPtr plan_of(const JoinCase& join, const IndexScan& scan, uint64_t copies) {
  Nestloop node = nestloop_of(join.jointype, copies);
  node.join_clauses = join.join_clauses();
  node.other_clauses = join.other_clauses();
  node.target_list = join.target_list();
  // One copy runs with a semi/anti batch size of 0, while running by row or with three copies uses
  // 50, so both settings are exercised.
  node.semianti_batch_size = copies == 1 ? 0 : 50;
  node.nest_params.emplace();
  for (size_t i = 1; i <= join.shape.keys.size(); ++i)
    (*node.nest_params)[i] = input_column(i, join.shape.keys[i - 1]);
  return task_of(node, {source_of(join.outer, join.attrs()), task_of(scan, {}, join.attrs())});
}

TEST(NestloopTest, GivesTheRowsOfADoubleLoopByRowAndByBatch) {
  const struct {
    JoinShape shape;
    // How many leading keys go through the index; the quals check the rest.
    size_t indexed;
  } cases[] = {
      {{.outer_rows = 100, .distinct = 90}, 1},
      {{.keys = {INT4, BINARY}, .collation = JOIN_COLLATION, .outer_rows = 100, .distinct = 12}, 2},
      {{.keys = {INT4, BINARY}, .collation = JOIN_COLLATION, .outer_rows = 100, .distinct = 12}, 1},
      // The rows of one lookup fill several blocks.
      {{.outer_rows = 5, .inner_rows = 8500, .distinct = 40}, 0},
      {{.outer_rows = 0}, 1},
      {{.outer_rows = 20, .inner_rows = 0}, 1},
  };
  // A fixed seed gives the same inputs on each run, and a failure prints it.
  constexpr uint64_t SEED = 7;
  Random random(SEED);
  for (const auto& [shape, indexed] : cases) {
    const JoinCase inputs = random_join(shape, random);
    const HostTable table = inner_table(inputs);
    // The table and the scan are built once per shape and shared by its variants, so a variant
    // must keep the inner rows and the keys.
    const IndexScan scan = inner_scan(table, inputs, indexed);
    for (const JoinCase& join : join_variants(inputs)) {
      const Rows expected = naive_join(join);
      for (const uint64_t copies : {0, 1, 3}) {
        // Only the actual rows are sorted here, so naive_join has to return its rows in that order
        // already.
        ASSERT_EQ(sorted(run(plan_of(join, scan, copies), {.params = join.params()}).good_rows()), expected)
            << join.name << ", " << indexed << " keys indexed, " << copies << " copies, seed " << SEED;
      }
    }
  }
}

// The plan asks for three copies, but its inner scan is itself parallel, and the join then has to
// go row by row.
TEST(NestloopTest, RunsByRowOverAParallelScan) {
  Random random(1);
  const JoinCase join = random_join({.outer_rows = 30, .distinct = 20}, random);
  const HostTable table = inner_table(join);
  IndexScan scan = inner_scan(table, join, 1);
  scan.parallelism = 2;
  const TaskPtr task = plan_of(join, scan, 3);
  Prepared prepared(task);
  EXPECT_EQ(sorted(prepared.execute().good_rows()), naive_join(join));
  must(prepared.stop());
  // One inner loop for each of the 30 outer rows shows that the join ran by row; batches would
  // give a smaller count.
  EXPECT_EQ(prepared.session().instruments().at(task->children[1]->task_id).nloops, 30U);
}

// One INT4 column that holds 0 to rows - 1.
DataBlock counting(size_t rows) {
  Cells cells;
  for (size_t row = 0; row < rows; ++row) cells.emplace_back(row);
  return DataBlock::from_columns({column_of(INT4, cells)});
}

TEST(NestloopTest, SendsABlockOnceItHasMoreThan1024Rows) {
  Nestloop node = nestloop_of(INNER_JOIN, 0);
  const auto sizes = [&] {
    return run(task_of(node, {source({counting(5)}), source({counting(512)})})).block_sizes();
  };
  // Each of the 5 outer rows adds 512 rows. After two the block has exactly 1024, which is not yet
  // more than the limit; the third makes it 1536 and it is sent. The last two rows leave 1024 for
  // the end.
  EXPECT_EQ(sizes(), (std::vector<size_t>{1536, 1024}));
  // A null condition passes no row. The other clauses apply after the block has been cut, so the
  // same two blocks still come, but empty.
  node.other_clauses = literal(BOOL, null);
  EXPECT_EQ(sizes(), (std::vector<size_t>{0, 0}));
  // The join clauses decide on a match before a row enters a block, so now there is nothing to
  // send.
  node.join_clauses = literal(BOOL, null);
  EXPECT_EQ(sizes(), std::vector<size_t>{});
}

TEST(NestloopTest, ByRowPassesOnTheFailuresOfItsChildren) {
  const auto error = [](JoinType type, std::vector<Step> outer, std::vector<Step> inner,
                        Types inner_types = {}) {
    return run(task_of(nestloop_of(type, 0),
                       {source(std::move(outer)), source(std::move(inner), std::move(inner_types))}))
        .error();
  };
  const DataBlock row = counting(1);
  EXPECT_EQ(error(INNER_JOIN, {row, report_err("outer")}, {row}), "outer");
  // An empty inner block does not end the inner side; the join reads on and meets the failure
  // behind it.
  EXPECT_EQ(error(ANTI_JOIN, {row}, {counting(0), TaskOutput::Message{"inner"}}), "panic: inner");
  // Each of the 9 outer rows matches the first inner row, so a semi join stops there and does not
  // reach the error.
  EXPECT_EQ(error(SEMI_JOIN, {counting(9)}, {row, report_err("behind the match")}), "no error");
  // The second inner block has two columns where the first had one, and the join reports that
  // instead of joining it.
  EXPECT_THAT(error(LEFT_JOIN, {row}, {row, block_of({INT4, INT4}, {{1, 2}})}), HasSubstr("2 columns"));
  EXPECT_THAT(run(task_of(nestloop_of(INNER_JOIN, 0), {source({row})})).error(), HasSubstr("out of bounds"));
}

/// Joins `counting` blocks with a table that holds 0 to 9, on parameter 1.
class CountingJoin : public testing::Test {
 protected:
  static std::vector<host::Row> digits() {
    std::vector<host::Row> rows;
    for (char digit = '0'; digit <= '9'; ++digit) rows.push_back({std::string(1, digit)});
    return rows;
  }

  TaskPtr plan(Nestloop node, std::vector<Step> outer) const {
    IndexScan scan = table.indexscan("PRIMARY", {{"id", INT4}});
    scan.scankeys = keys_over({INT4}, {{.attnos = {1}, .arguments = {exec_param(1, INT4)}}});
    // A test that sets its own parameters keeps them; the others look up the first outer column.
    if (!node.nest_params) node.nest_params = {{1, input_column(1)}};
    return task_of(node, {source(std::move(outer)), task_of(scan, {}, {INT4})});
  }

  const HostTable table{"digits", {.columns = {{"id", "int"}}, .primary_key = {"id"}}, digits()};
};

TEST_F(CountingJoin, KeepsItsCopiesUntilAnExecutionFails) {
  Nestloop node = nestloop_of(INNER_JOIN, 3);
  // Adding Param(0), which is 0 in the good runs, leaves the keys unchanged but lets a run fail
  // when that parameter is empty.
  node.nest_params = {{1, binary_op("+", input_column(1), exec_param(0, INT4), INT4)}};
  const RunOptions good{.params = params_of({{INT4, 0}})};
  const RunOptions bounded{.params = good.params, .bound = 100};
  Prepared task(plan(node, std::vector<Step>(3, counting(11))));
  // Each block holds 0 to 10 and the table only 0 to 9, so three blocks give 3 * 10 rows.
  EXPECT_EQ(task.execute(good).good_rows().size(), 30U);

  // A copy shows its age by whether its snapshot has this row.
  host::test::Client writer;
  writer.insert(table, {"10"});
  writer.commit();
  // The committed 10 is not seen yet, so the copies with the old snapshot are still in use. The
  // bound of 100 lies above the 30 rows.
  EXPECT_EQ(task.execute(bounded).good_rows().size(), 30U);
  EXPECT_EQ(task.execute({.params = {.exec_params = ParamList(1)}}).error(), "Param(0) is empty ");
  // The failed execution dropped the copies. New ones see the row 10, which adds one match per
  // block: 33.
  EXPECT_EQ(task.execute(good).good_rows().size(), 33U);
}

TEST_F(CountingJoin, MakesOneCopyUnderABound) {
  // Without a bound, four batches dealt in turn to three copies leave two for the first. With a
  // bound of 5 one copy does all four, and the bound still cuts none of the 12 rows.
  for (const auto [bound, batches_of_first_copy] : {std::pair{UINT64_MAX, 2U}, {5, 4U}}) {
    const TaskPtr task = plan(nestloop_of(SEMI_JOIN, 3), std::vector<Step>(4, counting(3)));
    Prepared prepared(task);
    EXPECT_EQ(prepared.execute({.bound = bound}).good_rows().size(), 12U);
    must(prepared.stop());
    EXPECT_EQ(prepared.session().instruments().at(task->children[1]->task_id).nloops, batches_of_first_copy);
  }
}

TEST_F(CountingJoin, CopiesAnInnerSideThatPlanTextCannotCarry) {
  IndexScan scan = table.indexscan("PRIMARY", {{"id", INT4}});
  // An infinite literal is the part that the plan's text form cannot hold. There are no scan keys,
  // so each of the 3 outer rows meets all 10 table rows.
  scan.targetlist = Exprs{literal(FLOAT8, std::numeric_limits<double>::infinity())};
  const TaskPtr task = task_of(nestloop_of(INNER_JOIN, 3),
                               {source(std::vector<Step>(3, counting(1))), task_of(scan, {}, {FLOAT8})});
  EXPECT_EQ(run(task).good_rows().size(), 30U);
}

TEST_F(CountingJoin, RefusesBadPlansInBothModes) {
  // Zero copies runs by row and UINT64_MAX by batch. Even with that count, each bad plan has to
  // end with its own error.
  for (const uint64_t copies : {uint64_t{0}, UINT64_MAX}) {
    const auto error = [&](auto change) {
      Nestloop node = nestloop_of(INNER_JOIN, copies);
      change(node);
      // The change is made before plan() fills in default parameters, so it can replace them.
      // ParamList(2) gives slots 0 and 1 without values.
      return run(plan(node, {counting(3)}), {.params = {.exec_params = ParamList(2)}}).error();
    };
    EXPECT_EQ(error([](Nestloop& node) { node.jointype = 4; }), "unknown join type 4");
    EXPECT_EQ(error([](Nestloop& node) { node.nest_params = {{UINT32_MAX, input_column(1)}}; }),
              "nest parameter id 4294967295 is above 65535");
    EXPECT_EQ(error([](Nestloop& node) { node.nest_params = {{1, exec_param(0, INT4)}}; }),
              "Param(0) is empty ");
    // The join's own clauses never see a nest parameter.
    EXPECT_EQ(error([](Nestloop& node) { node.join_clauses = exec_param(1, BOOL); }), "Param(1) is empty ");
  }
}

TEST_F(CountingJoin, EndsWhenCancelledOrLeft) {
  // Of the 1100 rows in a block only 10 find a digit, so a left join gives 1100 rows for it and an
  // anti join 1090. Output is therefore still outstanding when the run is cut short.
  const std::vector<Step> many(40, counting(1100));
  for (const JoinType type : {LEFT_JOIN, ANTI_JOIN}) {
    std::vector<Step> cancelling = many;
    // Twenty blocks come before the cancellation, so it arrives while the join is at work.
    cancelling[20] = cancel_session;
    EXPECT_EQ(run(plan(nestloop_of(type, 3), cancelling)).error(), "Task cancel");

    for (const uint64_t copies : {0, 3}) {
      Prepared task(plan(nestloop_of(type, copies), many));
      // Only the first block is taken; stop() must then succeed with the rest unread.
      EXPECT_NE(task.start().next()->data(), nullptr);
      must(task.stop());
    }
  }
}

}  // namespace
}  // namespace quillet_sn::test
