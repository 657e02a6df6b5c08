#include <absl/container/flat_hash_map.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <limits>
#include <string>

#include "bench/ratio.h"
#include "engine/src/column/builder.h"
#include "engine/tests/support/aggregates.h"
#include "engine/tests/support/spill.h"

namespace {

using namespace engine;
using namespace engine::test;
using enum ColumnType;
using Int8Array = column::PrimitiveArray<int64_t>;

constexpr size_t BLOCK_ROWS = 4096;

/// Runs a plan and drops its blocks as they come.
void drain(const TaskPtr& task, uint64_t workers, uint64_t channel_size = 16) {
  PlanConfig config = config_with_workers(workers);
  config.channel_size = channel_size;
  Prepared prepared(task, {.config = config});
  Stream stream = prepared.start();
  while (auto output = stream.next()) must(std::move(*output).into_data());
}

template <class T, class Number>
Column column_from(ColumnType type, Number number) {
  column::BuilderOf<T> builder;
  for (size_t row = 0; row < BLOCK_ROWS; ++row) builder.push(number());
  return {type, builder.finish()};
}

template <class MakeColumns>
std::vector<DataBlock> make_blocks(size_t rows, MakeColumns make_columns) {
  std::vector<DataBlock> blocks(rows / BLOCK_ROWS);
  for (DataBlock& block : blocks) block = DataBlock::from_columns(make_columns());
  return blocks;
}

void plain_loop(const std::vector<DataBlock>& blocks) {
  struct Totals {
    __int128 sum = 0;
    int64_t count = 0;
  };
  absl::flat_hash_map<int64_t, Totals> groups;
  for (const DataBlock& block : blocks) {
    const int64_t* keys = block.column(0).as_array<Int8Array>().view();
    const int64_t* values = block.column(1).as_array<Int8Array>().view();
    for (size_t row = 0; row < BLOCK_ROWS; ++row) {
      Totals& totals = groups[keys[row]];
      totals.sum += values[row];
      ++totals.count;
    }
  }
  bench::keep(groups);
}

void integer_keys(uint64_t groups) {
  Random random(groups);
  const auto blocks = make_blocks(10'000'000, [&] {
    return Columns{column_from<int64_t>(INT8, [&] { return Random(random.below(groups)).next(); }),
                   column_from<int64_t>(INT8, [&] { return random.below(1000); })};
  });
  const Query query{.keys = {input_column(1, INT8)},
                    .calls = {{"sum(int8)", DECIMAL, input_column(2, INT8)}, {"count()", INT8}}};
  const TaskPtr input = source_of(blocks);
  bench::compare(
      fmt::format("group 10M INT8 keys, {} groups / flat_hash_map loop", groups),
      [&] { drain(simple(query, input), 1); }, [&] { plain_loop(blocks); }, bench::at_most(1));
  if (groups > 10) return;
  bench::compare(
      "group 10M INT8 keys, 10 groups: 1 worker / 8 workers", [&] { drain(two_phase(query, input), 1); },
      [&] { drain(two_phase(query, input), 8); }, bench::at_least(4));
}

/// What a summary of amounts of money by two flags costs, against the same over machine integers.
void money_by_flags() {
  Random random(1);
  const RandomShape shape{.null_share = 0, .distinct = 100'000, .sliced = false};
  const auto blocks = make_blocks(3'000'000, [&] {
    auto flag = [&] { return std::string_view("ANRF").substr(random.below(2), 1); };
    auto bit = [&] { return static_cast<int16_t>(random.below(2)); };
    return Columns{column_from<std::string_view>(BINARY, flag),
                   column_from<std::string_view>(BINARY, flag),
                   random_column(DECIMAL, BLOCK_ROWS, random, shape),
                   column_from<int16_t>(INT2, bit),
                   column_from<int16_t>(INT2, bit),
                   random_column(INT8, BLOCK_ROWS, random, shape)};
  });
  auto summary = [&](size_t first, ColumnType key, std::string_view amount_name, ColumnType amount) {
    Query query{.keys = {input_column(first, key), input_column(first + 1, key)},
                .calls = {{"count()", INT8}},
                .collation = "utf8mb4_general_ci"};
    for (const char* name : {"sum", "sum", "sum", "sum", "avg", "avg", "avg"})
      query.calls.push_back(
          {fmt::format("{}({})", name, amount_name), DECIMAL, input_column(first + 2, amount)});
    return simple(query, source_of(blocks));
  };
  const TaskPtr money = summary(1, BINARY, "numeric", DECIMAL);
  const TaskPtr integers = summary(4, INT2, "int8", INT8);
  bench::compare(
      "3M rows, 8 aggregates: DECIMAL by two texts / INT8 by two INT2", [&] { drain(money, 1); },
      [&] { drain(integers, 1); });
}

/// Four neighbouring rows a group, as the lines of an order are.
void money_by_order() {
  Random random(2);
  int32_t row = 0;
  const auto blocks = make_blocks(6'000'000, [&] {
    return Columns{
        column_from<int32_t>(INT4, [&] { return row++ / 4; }),
        random_column(DECIMAL, BLOCK_ROWS, random, {.null_share = 0, .distinct = 50, .sliced = false})};
  });
  const Query query{.keys = {input_column(1)},
                    .calls = {{"sum(numeric)", DECIMAL, input_column(2, DECIMAL)}}};
  const TaskPtr input = source_of(blocks);
  bench::compare(
      "DECIMAL sum of 1.5M INT4 groups: 1 worker / 8 partitions", [&] { drain(simple(query, input), 1); },
      [&] { drain(partitioned(query, input), 8); });
}

/// The peak resident size of a process that aggregates 20 million groups. The runtime must not have started.
double peak_bytes(bool spill) {
  const SpillDirectory directory;
  const pid_t child = fork();
  if (child == 0) {
    const Query query{.keys = {input_column(1)},
                      .calls = {{"sum(int4)", INT8, input_column(1)}, {"count()", INT8}}};
    const TaskPtr input = task_of(R"({"type":"Series","from":0,"to":20000000})", {}, {INT4});
    drain(spill ? spilled(query, input, 1, 64 << 20) : partitioned(query, input), 8);
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) < 0 || status != 0)
    throw std::runtime_error("the run failed");
  return static_cast<double>(usage.ru_maxrss) * 1024;
}

/// Rows of an INT8 and a text of `TEXT_BYTES`, which together make the group key, cycling through `groups`.
struct WideGroups final : InternalPlanNode {
  static constexpr size_t TEXT_BYTES = 300;
  WideGroups(uint64_t rows, uint64_t groups) : rows(rows), groups(groups) {}
  uint64_t rows, groups;

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override {
    std::string text(TEXT_BYTES, 'x');
    for (uint64_t first = 0; first < rows; first += BLOCK_ROWS) {
      const uint64_t count = std::min<uint64_t>(BLOCK_ROWS, rows - first);
      column::BuilderOf<int64_t> numbers;
      column::BuilderOf<std::string_view> texts;
      for (uint64_t row = first; row < first + count; ++row) {
        const uint64_t group = Random(row % groups).next();
        numbers.push(static_cast<int64_t>(group % 1000));
        std::fill_n(text.begin(), std::numeric_limits<uint64_t>::digits10 + 1, 'x');
        std::to_chars(text.data(), text.data() + TEXT_BYTES, group);
        texts.push(text);
      }
      CO_TRY(co_await ctx.output.instrumented_send(
          DataBlock::from_columns({{INT8, numbers.finish()}, {BINARY, texts.finish()}})));
    }
    co_return {};
  }
};

/// A figure of this process's memory, in bytes.
uint64_t status_bytes(std::string_view name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(name) && line[name.size()] == ':')
      return std::stoull(line.substr(name.size() + 1)) << 10;
  }
  throw std::runtime_error("no such figure of memory");
}

/// How far the resident size of a process of its own rises while it runs the task; forked before this process
/// has threads, so that the figure is the task's and not what earlier work left on the heap.
double peak_growth_once(const std::function<TaskPtr()>& make_task, uint64_t workers) {
  std::array<int, 2> pipe_ends{};
  if (::pipe(pipe_ends.data()) != 0) throw std::runtime_error("no pipe");
  const pid_t child = fork();
  if (child == 0) {
    ::mallopt(M_ARENA_MAX, 1);
    const SpillDirectory directory;
    const TaskPtr task = make_task();
    std::ofstream("/proc/self/clear_refs") << "5";
    const uint64_t before = status_bytes("VmRSS");
    drain(task, workers, 4);
    const uint64_t growth = status_bytes("VmHWM") - before;
    const bool written = ::write(pipe_ends[1], &growth, sizeof growth) == sizeof growth;
    _exit(written ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  uint64_t growth = 0;
  const bool read = ::read(pipe_ends[0], &growth, sizeof growth) == sizeof growth;
  ::close(pipe_ends[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || status != 0 || !read)
    throw std::runtime_error("the run failed");
  return static_cast<double>(growth);
}

/// The median of three processes, as the channels fill more or less with the machine's load.
double peak_growth(const std::function<TaskPtr()>& make_task, uint64_t workers) {
  std::array<double, 3> peaks{};
  for (double& peak : peaks) peak = peak_growth_once(make_task, workers);
  std::ranges::sort(peaks);
  return peaks[1];
}

/// Groups of an integer and a 300-byte text: spilled over 4 workers under `work_mem`, against all in memory.
void wide_groups_peak(uint64_t rows, uint64_t groups, uint64_t work_mem, bench::Target target) {
  const Query query{.keys = {input_column(1, INT8), input_column(2, BINARY)}, .calls = {{"count()", INT8}}};
  auto input = [&] { return task_of(WideGroups(rows, groups), {}, {INT8, BINARY}); };
  const double spilling = peak_growth([&] { return spilled(query, input(), 1, work_mem); }, 4);
  const double in_memory = peak_growth([&] { return simple(query, input()); }, 1);
  bench::report(fmt::format("peak memory of {} rows in {} wide groups: {} KiB buckets, 4 workers / in memory",
                            rows, groups, work_mem >> 10),
                spilling, in_memory, target, bench::Unit::Bytes);
}

}  // namespace

int main() {
  wide_groups_peak(400'000, 400'000, 1 << 20, bench::at_most(0.3));
  // Ten rows a group: the in-memory node's peak is then not much above the blocks in the channels, which the
  // spilling one holds too, so this is a figure to watch rather than one to meet.
  wide_groups_peak(1'000'000, 100'000, 64 << 10, {});
  const double spilling = peak_bytes(true);
  bench::report("peak memory of 20M groups: 64 MiB buckets / in memory", spilling, peak_bytes(false),
                bench::at_most(0.25), bench::Unit::Bytes);
  integer_keys(10);
  integer_keys(1'000'000);
  money_by_flags();
  money_by_order();
}
