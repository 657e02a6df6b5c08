// Runs mutated plans over a small table of the host. A plan may fail as it likes, but it must end and stop,
// and every block that the service would send on must make a frame that a peer can read.

#include <cstdint>

#include "engine/src/log.h"
#include "engine/src/plan/series.h"
#include "engine/src/registry.h"
#include "fuzz/plan_mutator.h"
#include "mysql-plugin/testing/kit.h"

namespace {

using namespace engine;
using namespace engine::test;

constexpr int TABLE_ROWS = 12;

/// A nullable column of the table, whose rows take these values in turn.
struct SampleColumn {
  const char* name;
  const char* type;
  host::Row values;
};

void create_table() {
  const SampleColumn columns[] = {
      {"k", "int", {"1", "2", null, "2147483647", "-2147483648"}},
      {"h", "smallint", {"-1", "0", "32767", null}},
      {"b", "bigint", {"-9223372036854775808", "9223372036854775807", "-1", null, "7"}},
      {"f", "float", {"0.5", null, "-3e38"}},
      {"d", "double", {"0", "1e308", "-2.5", null}},
      {"m", "decimal(15,2)", {"0", "9999999999999.99", "-0.05", null, "12.50"}},
      {"w", "decimal(40,15)", {null, "-1234567890123456789012.000000000000001", "2.5"}},
      {"s", "varchar(40)", {"abc", "ABD ", "", null, "größer als dreizehn Bytes"}},
      {"day", "date", {"2000-01-31", "9999-12-31", null, "1000-01-01"}},
      {"tm", "time(6)", {"838:59:59", "-00:00:01", null}},
      {"ts", "datetime(6)", {"2024-02-29 12:00:00.5", null, "1000-01-01 00:00:00"}},
  };
  host::TableDef def{.columns = {{"id", "int"}},
                     .primary_key = {"id"},
                     .indexes = {{"by_k", {"k", "day", "m", "d"}}, {"by_s", {"s(2)", "b DESC"}}},
                     .fan_out = 5};
  std::vector<host::Row> rows(TABLE_ROWS);
  for (int id = 0; id < TABLE_ROWS; ++id) rows[id] = {std::to_string(id)};
  for (const auto& [name, type, values] : columns) {
    def.columns.push_back({name, type, true});
    for (int id = 0; id < TABLE_ROWS; ++id) rows[id].push_back(values[id % values.size()]);
  }
  [[clang::no_destroy]] static const quillet_sn::test::HostTable table("t", def, rows);
}

void list_tasks(const Task& task, std::vector<const Task*>& tasks) {
  tasks.push_back(&task);
  for (const TaskPtr& child : task.children) list_tasks(*child, tasks);
}

template <class Node>
Node* node_of(const Task& task) {
  return dynamic_cast<Node*>(const_cast<PlanNode*>(task.plan.get()));
}

/// Bounds the work that joins can multiply up, so that a slow run is a hang. False for a plan that is too
/// large, or would dial out.
bool confine(const Task& root) {
  constexpr int MOST_SOURCES = 4;
  constexpr size_t READERS = 4;
  constexpr int64_t ROWS_OF_A_LONE_SERIES = 4200;

  std::vector<const Task*> tasks;
  list_tasks(root, tasks);
  int sources = 0;
  for (const Task* task : tasks) {
    const std::string_view tag = task->plan->tag_name();
    if (tag == "Motion" || tag == "RemoteScan") return false;
    if (tag == "Series" || tag.ends_with("Scan")) ++sources;
  }
  for (const Task* task : tasks) {
    if (auto* scan = node_of<plan::seqscan::SeqScan>(*task)) scan->parallelism %= READERS;
    if (auto* scan = node_of<plan::indexscan::IndexScan>(*task)) scan->parallelism %= READERS;
    if (auto* series = node_of<plan::series::Series>(*task)) {
      const int64_t end = series->from + (sources == 1 ? ROWS_OF_A_LONE_SERIES : TABLE_ROWS);
      series->to = static_cast<int32_t>(std::min<int64_t>(series->to, end));
    }
  }
  return sources <= MOST_SOURCES;
}

/// The root's `task_id` chooses the workers and the row bound, so that mutations reach them too.
RunOptions options_for(const Task& root) {
  using enum ColumnType;
  RunOptions options{.config = config_with_workers(1 + root.task_id % 3),
                     .params = params_of({{INT4, 2}, {INT4, null}, {BINARY, "abc"}})};
  options.params.extern_params = std::make_shared<const ParamList>(params_of({{INT8, 3}}).exec_params);
  if (root.task_id >= 6) options.bound = root.task_id - 6;
  return options;
}

/// What the service does with each block: it sends one that its caller takes, and ends the run at the first
/// that it would not.
void check_frames(const Task& task, const Collected& result) {
  const SentLayout sent = task.plan->sent_layout(task);
  for (const TaskOutput& output : result.outputs) {
    const TaskOutput::Data* data = output.data();
    if (data == nullptr) continue;
    if (!check_outgoing(task, sent, *data)) return;
    std::string frame;
    must(output.generic_write(frame));
    std::string_view rest = frame;
    must(TaskOutput::generic_read(rest, sent.empty_decimals));
  }
}

std::string_view text_of(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  log::configure("off");
  register_all();
  create_table();
  return 0;
}

extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data, size_t size, const uint8_t* other,
                                            size_t other_size, uint8_t* out, size_t max_size, unsigned seed) {
  const std::string mutant =
      PlanMutator(text_of(data, size), text_of(other, other_size), seed).mutate(max_size);
  return mutant.copy(reinterpret_cast<char*>(out), max_size);
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned seed) {
  return LLVMFuzzerCustomCrossOver(data, size, data, size, data, max_size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr int LEAVE_OUT_OF_CORPUS = -1;
  const auto task = wire::parse<TaskPtr>(text_of(data, size));
  if (!task || !confine(**task)) return LEAVE_OUT_OF_CORPUS;

  const RunOptions options = options_for(**task);
  Prepared prepared(*task, options);
  // The second execution meets what the first has left behind: cursors, inner copies, children still running.
  check_frames(**task, prepared.execute(options));
  check_frames(**task, prepared.execute(options));
  return 0;
}
