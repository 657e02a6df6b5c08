#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <vector>

#include "bench/ratio.h"
#include "engine/src/plan/sort/plan.h"
#include "engine/src/plan/sort/topn.h"
#include "engine/src/plan/utils/input.h"
#include "engine/tests/support/heap.h"
#include "engine/tests/support/plans.h"

namespace {

using namespace engine;
using namespace engine::plan::sort;
using enum ColumnType;

constexpr size_t BLOCK_ROWS = 4096;
constexpr size_t BLOCKS = 10'000'000 / BLOCK_ROWS + 1;
/// Of a row with its key, as the sort estimates it.
constexpr size_t ROW_BYTES = 9 + 2 * 8;

/// A random key and a payload.
DataBlock make_block(test::Random& random) {
  Columns columns;
  for (int i = 0; i < 2; ++i) {
    auto values = column::MutableBuffer<int64_t>::uninitialized(BLOCK_ROWS);
    for (int64_t& value : values) value = static_cast<int64_t>(random.next());
    columns.emplace_back(INT8, column::PrimitiveArray<int64_t>(std::move(values)));
  }
  return DataBlock::from_columns(std::move(columns));
}

/// Makes its blocks as they are needed, so that they take no memory.
struct Generator final : InternalPlanNode {
  explicit Generator(size_t blocks) : blocks(blocks) {}
  size_t blocks;

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override {
    test::Random random(1);
    for (size_t i = 0; i < blocks; ++i) CO_TRY(co_await ctx.output.instrumented_send(make_block(random)));
    co_return {};
  }
};

/// Counts the rows of its child, which it starts with its own bound, and sends nothing.
struct Counter final : InternalPlanNode {
  explicit Counter(size_t expected_rows) : expected_rows(expected_rows) {}
  size_t expected_rows;

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override {
    plan::InputReader input = co_await plan::InputReader::of_child(ctx, {.bound = ctx.bound});
    size_t rows = 0;
    while (auto data = CO_TRY(co_await input.next())) rows += data->block.num_rows();
    if (rows != expected_rows) panic("sorted {} rows, not {}", rows, expected_rows);
    co_return {};
  }
};

/// Sorts by the first column, with 8 workers. The rows are counted inside the plan, so that none travel.
void sort_rows(const test::TaskPtr& input, std::optional<uint64_t> bound, size_t expected_rows,
               uint64_t work_mem_bytes = 1 << 20) {
  MergeSort node;
  node.sort = std::make_shared<const Sort>(
      Sort{.sort_columns = {{.col_type = INT8, .prefix_size = 9}}, .entry_size = 9});
  node.work_mem_bytes = work_mem_bytes;
  test::RunOptions options{.config = test::config_with_workers(8), .bound = bound};
  options.config.channel_size = 10;
  const test::TaskPtr sort = test::task_of(std::move(node), {input});
  test::Prepared task(test::task_of(Counter(expected_rows), {sort}), options);
  const test::Collected got = task.start(options).rest();
  if (!got.outputs.empty()) panic("the sort failed: {}", got.error());
}

/// Of all threads together.
double cpu_seconds(const bench::Work& work) {
  const std::clock_t before = std::clock();
  work();
  return static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
}

/// Of a process of its own, which must be forked before this one has threads.
double peak_memory_once(size_t blocks) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Or the figure would mostly tell how many of the runtime's threads happened to get an arena.
    ::mallopt(M_ARENA_MAX, 1);
    sort_rows(test::task_of(Generator(blocks), {}, {INT8, INT8}), std::nullopt, blocks * BLOCK_ROWS);
    ::_exit(0);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child || status != 0)
    panic("the sort's process failed");
  return 1024.0 * static_cast<double>(usage.ru_maxrss);
}

/// The median of three processes. Blocks queue up in the channels whenever the workers fall behind, so a
/// single process tells as much about the machine's load as about the sort.
double peak_memory(size_t blocks) {
  std::array<double, 3> peaks;
  for (double& peak : peaks) peak = peak_memory_once(blocks);
  std::ranges::sort(peaks);
  return peaks[1];
}

}  // namespace

int main() {
  // The sorts' threads would take turns at the heap's count; it counts only for the top-N's peak.
  test::count_heap(false);
  bench::report("peak memory of an external sort: 20 M rows / 10 M rows", peak_memory(2 * BLOCKS),
                peak_memory(BLOCKS), bench::at_most(1.1), bench::Unit::Bytes);

  test::Random random(1);
  std::vector<DataBlock> blocks(BLOCKS);
  std::vector<std::pair<int64_t, int64_t>> pairs;
  for (DataBlock& block : blocks) {
    block = make_block(random);
    const auto& keys = block.columns[0].as_array<column::PrimitiveArray<int64_t>>();
    const auto& payloads = block.columns[1].as_array<column::PrimitiveArray<int64_t>>();
    for (size_t row = 0; row < BLOCK_ROWS; ++row) pairs.emplace_back(keys[row], payloads[row]);
  }
  const test::TaskPtr input = test::source_of(blocks);

  const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  const double plain_top_100 = bench::seconds([&] {
    std::array<std::pair<int64_t, int64_t>, 100> best;
    std::partial_sort_copy(pairs.begin(), pairs.end(), best.begin(), best.end(), by_key);
    bench::keep(best);
  });
  const double std_sort = bench::seconds_once([&] {
    std::sort(pairs.begin(), pairs.end(), by_key);
    bench::keep(pairs);
  });
  const auto external_sort = [&] { sort_rows(input, std::nullopt, pairs.size()); };
  bench::report("std::sort of 10 M pairs / external sort, 8 workers", std_sort, bench::seconds(external_sort),
                bench::at_least(1));
  bench::report("CPU time of that external sort / std::sort", cpu_seconds(external_sort), std_sort);
  const double top_100 = bench::seconds([&] { sort_rows(input, 100, 100); });
  bench::report("std::sort of 10 M pairs / top 100", std_sort, top_100, bench::at_least(10));
  bench::report("top 100 of 10 M rows / std::partial_sort_copy of their pairs", top_100, plain_top_100,
                bench::at_most(2.5));

  // A bound that fits the memory: the best rows are kept in memory, and a sort of many of them is spread
  // over the blocking pool.
  const size_t some_rows = 3'000'000;
  const size_t bound = 2 * some_rows / 3;
  const test::TaskPtr some_input =
      test::source_of({blocks.begin(), blocks.begin() + static_cast<ptrdiff_t>(some_rows / BLOCK_ROWS)});
  const size_t input_rows = some_rows / BLOCK_ROWS * BLOCK_ROWS;
  const uint64_t ample_memory = uint64_t{1} << 32;
  bench::compare(
      "top 2/3 of 3 M rows in memory / the external sort of them",
      [&] { sort_rows(some_input, bound, bound, ample_memory); },
      [&] { sort_rows(some_input, std::nullopt, input_rows, ample_memory); }, bench::at_most(1.2));
  bench::report("top 100 of 10 M rows / their external sort", top_100, bench::seconds(external_sort));

  // The largest bound that the memory lets the sort keep in memory: it may hold that and one block, which is
  // 0.15% of it.
  const uint64_t work_mem = uint64_t{64} << 20;
  size_t largest = 0;
  for (size_t step = size_t{1} << 40; step > 0; step /= 2) {
    if (TopNSort::peak_bytes(largest + step, ROW_BYTES) <= work_mem) largest += step;
  }
  const test::HeapPeak peak;
  sort_rows(input, largest, largest, work_mem);
  bench::report(fmt::format("peak of a top {} of 10 M rows in memory / work_mem_bytes", largest),
                static_cast<double>(peak.bytes()), static_cast<double>(work_mem), bench::at_most(1.002),
                bench::Unit::Bytes);
}
