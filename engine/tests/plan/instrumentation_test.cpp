// Every node that produces rows counts them in its task's instrumentation, whoever sends them: the node
// itself, its workers, or a thread that reads storage. Each registered tag has a small plan here, or says why
// it has none, so that a node added later cannot be missed.

#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <optional>
#include <variant>

#include "engine/src/foreign_executor/server.h"
#include "engine/src/instrument.h"
#include "engine/src/plan/aggregate/hashagg.h"
#include "engine/src/plan/scan.h"
#include "engine/tests/support/aggregates.h"
#include "engine/tests/support/plans.h"

namespace engine::plan {
namespace {

using namespace test;
using enum ColumnType;

/// More than fits one block.
constexpr int ROWS = 5000;

// Values repeat after 1000, so `numbers(0, ROWS)` holds each of 0 to 999 five times. Grouping and
// duplicate removal thus send fewer rows than they read, and a count of input rows would not pass
// for one of output rows.
DataBlock numbers(int from, int to) {
  std::vector<Cells> rows;
  for (int value = from; value < to; ++value) rows.push_back({value % 1000});
  return block_of({INT4}, rows);
}

// Two blocks, of 3000 and 2000 rows. Every value occurs in both, so a node that groups has to
// combine rows across blocks.
TaskPtr numbers_source() { return source_of({numbers(0, 3000), numbers(3000, ROWS)}, {INT4}); }

/// Storage with one table, whose column `a` holds `numbers(0, ROWS)`, and one index on it.
class Table final : public seqscan::SeqScanCursor, public indexscan::IndexCursor {
 public:
  Result<void> set_output_cols(const ReadFields& /*cols*/) override { return {}; }
  // Sends the table as a single block whatever parallelism is asked for.
  Async<void> read_stream(uint64_t /*parallelism*/, ScanSender sender) override {
    co_await sender.send(numbers(0, ROWS));
  }

  uint64_t idx_user_col_num() const override { return 1; }
  std::vector<std::string> idx_col_namess() const override { return {"a"}; }
  void reset_position() override { read_ = false; }
  // Key conditions are ignored here and in `set_end_quals`, since the index scan below passes
  // none.
  void move_to(indexscan::KeyValues /*keys*/, bool /*closed*/) override {}
  void set_end_quals(indexscan::KeyValues /*keys*/, bool /*closed*/) override {}
  Result<uint64_t> read_block(std::span<MutableColumn> columns, uint64_t max_rows) override {
    // The first read after opening or a reset returns up to `max_rows` rows, and the next returns
    // 0, which ends the scan. A `max_rows` of 4096 therefore makes the whole scan 4096 rows long.
    // That is enough here, as the test compares the counter with the rows that were sent, not with
    // ROWS.
    const uint64_t rows = read_ ? 0 : std::min<uint64_t>(max_rows, ROWS);
    for (uint64_t row = 0; row < rows; ++row) columns[0].push(Value::int4(static_cast<int32_t>(row)));
    read_ = true;
    return rows;
  }

 private:
  bool read_ = false;
};

// Replaces the process-wide functions that open cursors and does not put them back. Every open
// gets its own Table, so `read_` is not shared between scans. The names are ignored, which is why
// the plans can use any schema, table and index.
void install_table() {
  seqscan::SEQSCAN_CURSOR_OPEN = [](std::shared_ptr<Session>, std::string, std::string,
                                    uint32_t) -> Async<Result<std::unique_ptr<seqscan::SeqScanCursor>>> {
    co_return std::make_unique<Table>();
  };
  indexscan::INDEX_CURSOR_OPEN = [](std::shared_ptr<Session>, std::string, std::string, std::string, bool,
                                    uint32_t) -> Async<Result<std::unique_ptr<indexscan::IndexCursor>>> {
    co_return std::make_unique<Table>();
  };
}

// A fragment without outer braces, to be placed inside the JSON of both scans. It is passed as an
// argument to `fmt::format`, so its braces, like those of VAR_A, are not doubled, unlike those in
// the format strings.
constexpr std::string_view READ_A = R"("read_fields":[["a","INT4"]],"snapshot_donor":0)";
constexpr std::string_view VAR_A = R"({"type":"Variable","ty":"INT4","varno":"DirectVar","attrno":1})";

// The nested task runs on the peer, and the rows counted by this test are those that the Motion
// node passes on locally. Its Series must produce rows, or the Motion would have nothing to count.
std::string motion_to(uint16_t port) {
  return fmt::format(
      R"({{"type":"Motion","target_url":"http://127.0.0.1:{}","task":{{"task_id":900,"name":"remote",)"
      R"("plan":{{"type":"Series","from":0,"to":{}}},"resultattrs":["INT4"],"children":[],"paramset":[],)"
      R"("extern_paramset":[]}}}})",
      port, ROWS);
}

/// A plan of the tag, and the options of its one execution.
struct Plan {
  TaskPtr task;
  RunOptions options;
};

/// The plan of each tag that produces rows, or else the reason why it has none.
using Plans = std::map<std::string_view, std::variant<Plan, std::string_view>>;

// Needs the port of a server that is already listening, since it is written into the Motion plan.
// The JSON is parsed here, so the tags must have been registered before.
Plans plans_of_every_tag(uint16_t peer_port) {
  const Query grouped{.keys = {input_column(1)}, .calls = {{"count()", INT8}}};
  auto worker = aggregation_node<aggregate::HashAggWorker>(grouped.state());
  // Most plans draw their rows from their own children and need no options. HashAggWorker has no
  // child, so its two blocks are handed over as the input of the execution.
  const auto run_alone = [](TaskPtr task) { return Plan{std::move(task)}; };

  // The sizes are chosen so that rows sent and rows read differ where possible. Limit takes the
  // first block of 3000 rows whole and 1100 rows of the second. HashJoin keeps only the keys 0 to
  // 9, five outer rows each, so 50 of 5000.
  Plans plans = {
      {"Series", run_alone(task_of(fmt::format(R"({{"type":"Series","from":0,"to":{}}})", ROWS)))},
      {"Projection", run_alone(task_of(R"({"type":"Projection"})", {numbers_source()}))},
      {"Limit",
       run_alone(task_of(R"({"type":"Limit","limit":{"type":"Constant","val":{"INT8":4100},"typ":"INT8"}})",
                         {numbers_source()}))},
      {"Unique",
       run_alone(task_of(fmt::format(R"({{"type":"Unique","unique_clauses":[{}],"collations":[null],)"
                                     R"("ndistinct":0}})",
                                     VAR_A),
                         {numbers_source()}))},
      {"Append", run_alone(task_of(R"({"type":"Append"})", {numbers_source(), numbers_source()}))},
      {"SeqScan", run_alone(task_of(fmt::format(
                      R"({{"type":"SeqScan","schema":"s","table":"t","parallelism":2,{}}})", READ_A)))},
      {"IndexScan",
       run_alone(task_of(fmt::format(R"({{"type":"IndexScan","index":{{"schema":"s","table":"t","name":"i",)"
                                     R"("columns":["a"]}},"index_only":false,"parallelism":0,{}}})",
                                     READ_A)))},
      {"Nestloop",
       run_alone(task_of(R"({"type":"Nestloop","jointype":0,"batch_mode":false,"semianti_batch_size":0,)"
                         R"("parallelism":1})",
                         {source_of({numbers(0, 3)}), numbers_source()}))},
      {"HashJoin",
       run_alone(task_of(
           R"({"type":"HashJoin","state":{"jointype":0,)"
           R"("hashclauses":[{"type":"Variable","ty":"INT4","varno":"InnerVar","attrno":1}],)"
           R"("probeclauses":[{"type":"Variable","ty":"INT4","varno":"OuterVar","attrno":1}],)"
           R"("collations":[null],"outerattrs":["INT4"],"innerattrs":["INT4"],"resultattrs":["INT4","INT4"]},)"
           R"("num_buckets":-1,"num_batches":2})",
           {numbers_source(), source_of({numbers(0, 10)})}))},
      {"MergeSort",
       run_alone(task_of(
           R"({"type":"MergeSort","sort":{"sort_columns":[{"col_idx":0,"col_type":"INT4",)"
           R"("direction":"SortbyDesc","nullfirst":true,"collation":null,"constant_size":true,"prefix_size":5}],)"
           R"("variant_columns":[],"entry_size":5,"limit":18446744073709551615},"work_mem_bytes":0})",
           {numbers_source()}))},
      {"SimpleHashAggregation", run_alone(simple(grouped, numbers_source()))},
      {"PartialHashAggregation", run_alone(initial_phase(grouped, numbers_source()))},
      {"FinalHashAggregation", run_alone(two_phase(grouped, numbers_source()))},
      {"PartitionedHashAggregation", run_alone(partitioned(grouped, numbers_source()))},
      {"HugePartitionedHashAggregation", run_alone(spilled(grouped, numbers_source(), 4, 1 << 16))},
      {"HashAggWorker", Plan{task_of(std::move(worker)),
                             {.input = std::vector<TaskOutput>{numbers(0, 3000), numbers(3000, ROWS)}}}},
      {"Motion", run_alone(task_of(motion_to(peer_port)))},
      {"RemoteScan", "it needs a MySQL-protocol server: tests/test_remote_scan.py counts its rows"},
  };
  // These tags still need an entry, because a registered tag without one fails the test.
  for (const std::string_view worker_of_hash_join : {"HJBuilderWorker", "HJProbeWorker"})
    plans.emplace(worker_of_hash_join, "a worker of HashJoin, whose plan counts what it sends");
  // The external path of the sort, which the plan above takes, runs both.
  for (const std::string_view worker_of_sort : {"LocalSort", "GlobalSort"})
    plans.emplace(worker_of_sort, "a worker of MergeSort, whose plan counts what it sends");
  return plans;
}

TEST(Instrumentation, EveryNodeThatProducesRowsCountsThem) {
  register_tags();
  install_table();
  // Port 0 lets the system choose a free one. The server must stay alive until the Motion plan has
  // run, so it belongs to the test body and not to the function that builds the plans.
  const foreign_executor::server::ForeignExecutorServer peer("127.0.0.1:0");
  Plans plans = plans_of_every_tag(peer.port());

  // The registry and the map are checked against each other in both directions: a tag without an
  // entry fails here, and an entry without a tag is still in the map after the loop and fails
  // there.
  for (const std::string_view tag : wire::registry<PlanNode>().tags()) {
    SCOPED_TRACE(tag);
    const auto entry = plans.find(tag);
    if (entry == plans.end()) {
      ADD_FAILURE() << "no plan counts the rows of " << tag;
      continue;
    }
    // The plan is moved out before its entry is erased. An entry that holds a reason becomes an
    // empty optional.
    const std::optional<Plan> plan = std::holds_alternative<Plan>(entry->second)
                                         ? std::optional(std::get<Plan>(std::move(entry->second)))
                                         : std::nullopt;
    // Erased before the skip below, so that a tag with only a reason also counts as dealt with.
    plans.erase(entry);
    if (!plan) continue;
    // Guards against an entry filed under the wrong tag, which would leave the real node
    // uncounted. As an assertion it ends the whole test, not just this round.
    ASSERT_EQ(plan->task->plan->tag_name(), tag);

    Prepared prepared(plan->task);
    const Collected got = prepared.execute(plan->options);
    must(prepared.stop());
    EXPECT_EQ(got.error(), "no error");
    const std::vector<size_t> sizes = got.block_sizes();
    const uint64_t sent = std::reduce(sizes.begin(), sizes.end(), uint64_t{0});
    // Without rows, a node that never counts would still agree with the sum, as both would be 0.
    EXPECT_GT(sent, 0U) << "a plan without rows shows nothing";
    // Looks up the counter of the root task alone. Rows counted by its children belong to other
    // task ids and can't make up for a node that fails to count its own.
    EXPECT_EQ(prepared.session().instruments().at(plan->task->task_id).ntuples, sent);
  }
  for (const auto& [tag, plan] : plans) ADD_FAILURE() << tag << " has a plan but is not registered";
}

}  // namespace
}  // namespace engine::plan
