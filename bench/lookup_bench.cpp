// Lookups by primary key in a table of 200,000 rows: one at a time, and as the inner side of a nested loop.

#include <atomic>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "engine/src/plan/indexscan/scan_ranges.h"
#include "engine/src/plan/nestloop/nestloop.h"
#include "engine/tests/support/scan_keys.h"
#include "mysql-plugin/src/index_cursor.h"
#include "mysql-plugin/testing/kit.h"

namespace {

using namespace engine;
using namespace engine::test;
using namespace plan::indexscan;
using enum ColumnType;
using quillet_sn::test::HostTable;

constexpr size_t ROWS = 200'000;
constexpr size_t OUTER_BLOCKS = 16;
// Each outer row finds exactly one row, so this is also the number of rows that a join must give.
constexpr size_t LOOKUPS = OUTER_BLOCKS * IndexScan::READ_ROWS;

std::atomic<size_t> cursors_opened;

// A plain function and not a coroutine: the count goes up at the call, before the `Async` it
// returns is awaited. The counter is atomic because cursors may be opened on the runtime's
// threads.
template <class... Args>
Async<Result<std::unique_ptr<IndexCursor>>> open_counted(Args... args) {
  ++cursors_opened;
  return quillet_sn::open_innodb_index_cursor(std::move(args)...);
}

HostTable make_table() {
  std::vector<host::Row> rows;
  rows.reserve(ROWS);
  // The ids run from 0 to 199,999 without gaps, so any key below `ROWS` is found once; id 12345
  // has the amount 86,415.
  for (size_t id = 0; id < ROWS; ++id) rows.push_back({std::to_string(id), std::to_string(id * 7)});
  return {"lookups", {.columns = {{"id", "int"}, {"amount", "bigint"}}, .primary_key = {"id"}}, rows};
}

// A failed run also ends up here, as too few rows, which is why the message includes the error.
void expect_rows(const Collected& got, size_t expected) {
  size_t rows = 0;
  for (const size_t size : got.block_sizes()) rows += size;
  if (rows != expected) panic("got {} rows: {}", rows, got.error());
}

void point_lookups(const IndexScan& scan) {
  const TaskPtr task = task_of(scan);
  const RunOptions options{.params = params_of({{INT4, 12345}})};
  Prepared prepared(task);
  const auto again = [&] { expect_rows(prepared.execute(options), 1); };

  // The first execution may open a cursor. The counter is cleared after it, so the report shows
  // whether the 1000 that follow reuse what is there.
  again();
  cursors_opened = 0;
  constexpr size_t EXECUTIONS = 1000;
  for (size_t i = 0; i < EXECUTIONS; ++i) again();
  bench::report("point lookup: cursors opened / further executions", cursors_opened, EXECUTIONS,
                bench::at_most(0), bench::Unit::Count);
  bench::compare("point lookup: executed again / prepared afresh", again,
                 [&] { expect_rows(run(task, options), 1); });
}

void nested_loops(const IndexScan& scan) {
  Random random(1);
  std::vector<DataBlock> outer;
  for (size_t block = 0; block < OUTER_BLOCKS; ++block) {
    Cells keys;
    // Keys may repeat among the outer rows. Since the inner key is unique, an inner and a semi
    // join still give the same number of rows.
    for (size_t row = 0; row < IndexScan::READ_ROWS; ++row) keys.emplace_back(random.below(ROWS));
    outer.push_back(DataBlock::from_columns({column_of(INT4, keys)}));
  }

  // With 0 copies, by row.
  const auto join = [&](JoinType type, uint64_t copies) -> bench::Work {
    plan::nestloop::Nestloop node;
    node.jointype = std::to_underlying(type);
    // Hands the outer key to parameter 0, the one that the scan key set up in `main` reads.
    node.nest_params = {{0, input_column(1)}};
    node.batch_mode = copies > 0;
    node.parallelism = copies;
    // Prepared outside the closure, so only execution is timed; the shared pointer lets copies of
    // the closure use one prepared plan.
    const auto task = std::make_shared<Prepared>(task_of(node, {source_of(outer), task_of(scan)}));
    return [task] { expect_rows(task->execute(), LOOKUPS); };
  };

  // Opened directly rather than through `INDEX_CURSOR_OPEN`, and once for all lookups, so the
  // yardstick pays for no opening.
  const auto cursor = must(async::spawn_and_wait(quillet_sn::open_innodb_index_cursor(
      Session::new_with_uuid(""), HostTable::DB, "lookups", "PRIMARY", false, 0)));
  must(cursor->set_output_cols(scan.read_fields));
  const auto bare_cursor = [&] {
    MutableColumns builders = column::make_builders(scan.read_types());
    for (const DataBlock& block : outer) {
      for (size_t row = 0; row < block.num_rows(); ++row) {
        const std::array key{block.columns[0].value_at(row)};
        // The same key as both bounds, each inclusive, makes the range a single id.
        set_scan_range(*cursor, {key, key, true, true});
        // Reads until nothing comes, so a key that is found takes at least two calls: one that
        // gives the row and one that gives 0.
        while (must(cursor->read_block(builders, IndexScan::READ_ROWS)) > 0) {
        }
      }
      bench::keep(finish_columns(builders));
    }
  };

  using enum JoinType;
  bench::compare("batched inner join / a bare cursor loop", join(INNER_JOIN, 1), bare_cursor);
  bench::compare("batched semi join / a bare cursor loop", join(SEMI_JOIN, 1), bare_cursor);
  bench::compare("inner join: by row / by batch", join(INNER_JOIN, 0), join(INNER_JOIN, 1));
  bench::compare("batched inner join: 1 copy / 4 copies", join(INNER_JOIN, 1), join(INNER_JOIN, 4));
}

}  // namespace

int main() {
  const HostTable table = make_table();
  // Has to be in place before `point_lookups`, or its cursors would go uncounted.
  INDEX_CURSOR_OPEN = open_counted;
  IndexScan scan = table.indexscan("PRIMARY", {{"id", INT4}, {"amount", INT8}});
  // One scan serves both benchmarks: parameter 0 comes from the run options in `point_lookups` and
  // from the outer row in `nested_loops`.
  scan.scankeys = keys_over({INT4}, {{.attnos = {1}, .arguments = {exec_param(0, INT4)}}});
  point_lookups(scan);
  nested_loops(scan);
}
