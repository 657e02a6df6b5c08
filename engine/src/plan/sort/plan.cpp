/*
 * Runs a sort either in memory or through spill files. A bounded sort whose estimated memory fits
 * feeds blocks to a top-n sorter and sends its result. Otherwise sort workers turn their input
 * blocks into spilled runs and merge them down to one run each, then phases of merge workers halve
 * the number of runs until one is left, which is read back and sent. The two block managers swap
 * roles from phase to phase, so a partition must be reset before it is written anew, and workers
 * are joined before their results are read.
 */
#include "engine/src/plan/sort/plan.h"

#include <algorithm>
#include <atomic>

#include "engine/src/async/scheduler.h"
#include "engine/src/log.h"
#include "engine/src/plan/sort/merge.h"
#include "engine/src/plan/sort/radix_keys.h"
#include "engine/src/plan/sort/sort.h"
#include "engine/src/plan/sort/threshold.h"
#include "engine/src/plan/sort/topn.h"
#include "engine/src/plan/utils/projector.h"
#include "engine/src/plan/utils/worker_group.h"

namespace engine::plan::sort {
namespace {

constexpr std::string_view LOG_TARGET = "engine::plan::sort::plan";

// Starts at its construction and does not stop, so later calls measure from the same start.
class Stopwatch {
 public:
  /// Such as "1.5ms".
  std::string elapsed() const {
    const double nanos = std::chrono::duration<double, std::nano>(async::Clock::now() - start_).count();
    if (nanos >= 1e9) return fmt::format("{}s", nanos / 1e9);
    if (nanos >= 1e6) return fmt::format("{}ms", nanos / 1e6);
    if (nanos >= 1e3) return fmt::format("{}µs", nanos / 1e3);
    return fmt::format("{}ns", nanos);
  }

 private:
  async::Clock::time_point start_ = async::Clock::now();
};

// These must be the types of the rows after adjustment, because the sort keys index those columns
// and not the input's.
std::vector<ColumnType> row_types(const Sort& sort, const PlanExecuteContext& ctx) {
  if (!sort.adjusted_input) return ctx.child_task(0).resultattrs;
  std::vector<ColumnType> types;
  for (const Expr& expr : *sort.adjusted_input) types.push_back(expr->typ());
  return types;
}

RunWriter run_writer(const PlanExecuteContext& ctx, size_t partition) {
  // The callback borrows the context, so the writer must not outlive it.
  return {.partition = partition, .check_cancelled = [&ctx] { return ctx.check_cancelled(); }};
}

Async<Result<void>> send_block(PlanExecuteContext& ctx, const Projector& targets, DataBlock block) {
  CO_TRY(ctx.check_cancelled());
  DataBlock projected = CO_TRY(targets.apply(std::move(block)));
  const Result<void> sent = co_await ctx.output.instrumented_send(std::move(projected));
  if (!sent) co_return fail("{}", sent.error());
  co_return {};
}

/// A short flush is not worth the trip to the blocking pool.
Async<void> flush(TopNSort& topn) {
  if (topn.spreads()) {
    co_await async::blocking([&] { topn.flush(); });
  } else {
    topn.flush();
  }
}

/// Finds rows that a sort worker need not keep. Each block vouches for its better half, and once `limit` rows
/// are vouched for, nothing behind the worst of them is wanted.
class Pruner {
 public:
  explicit Pruner(const SortLayout& layout) : limit_(layout.limit), threshold_(layout), candidate_(layout) {}

  const Threshold& threshold() const { return threshold_; }

  void count(const SortedBlock& sorted) {
    // Half of 800 rows is 400. With a limit of 1000, the third such block brings the count to
    // 1200, and the threshold is lowered. A block of a single row vouches for nothing.
    const size_t rows = std::min(sorted.block.num_rows() / 2, limit_);
    if (limit_ == NO_LIMIT || rows == 0) return;
    // The block is in order, so the last row of its better half is the worst one vouched for.
    candidate_.raise_to(sorted.keys, rows - 1);
    counted_rows_ += rows;
    if (counted_rows_ < limit_) return;
    threshold_.lower_to(candidate_);
    // Counting starts over, so the next lowering again needs enough rows for the whole limit.
    counted_rows_ = 0;
  }

 private:
  size_t limit_;
  Threshold threshold_;
  Threshold candidate_;
  size_t counted_rows_ = 0;
};

/// Makes a run of every block of a sort worker's input.
Async<Result<std::vector<SBlocks>>> spill_input(PlanExecuteContext& ctx, const LocalSort& worker,
                                                RunWriter& writer) {
  const SortLayout& layout = worker.state->layout;
  const Projector adjust(std::nullopt, worker.adjusted_input, ctx.params);
  Pruner pruner(layout);
  std::vector<SBlocks> runs;
  InputReader input(ctx);
  while (auto data = CO_TRY(co_await input.next())) {
    if (data->block.num_rows() == 0) continue;
    const DataBlock block = CO_TRY(adjust.apply(std::move(data->block)));
    const Keys keys = CO_TRY(build_radix_sorting_data(layout, block));
    // Pruning comes before sorting, so dropped rows cost neither sorting nor spilling. A block
    // that loses all its rows makes no run.
    std::vector<RowId> rows = pruner.threshold().passing(keys, block.num_rows());
    if (rows.empty()) continue;
    sort_common(layout, block, keys, rows, NO_LIMIT);
    const SortedBlock sorted = reorder_data(layout, block, keys, rows);
    pruner.count(sorted);
    // Every spilled block becomes a run of its own in the manager of phase 0. The lambda may
    // borrow locals, since the coroutine waits for it.
    CO_TRY(co_await async::blocking(
        [&] { return writer.append(sorted, worker.state->get_blkmgr(0), runs.emplace_back()); }));
  }
  co_return runs;
}

/// A whole phase, on one thread. It blocks.
Result<std::vector<SBlocks>> merge_alone(const MergeState& merge, RunWriter& writer) {
  MergeResult result;
  TRY(merge.add_residual_sblks(result, writer));
  // Nobody shares this work, so a pair is not cut, and each entry is a complete run.
  const std::vector<MergePartition> partitions = TRY(merge.get_partitions(MergeState::WHOLE_PAIRS));
  for (const MergePartition& partition : partitions)
    result.entries.push_back(TRY(merge.merge_partition(partition, writer)));
  return result.finalize(partitions);
}

/// Deals the child's rows to sort workers, and returns the runs that they made.
Async<Result<std::vector<SBlocks>>> do_local_sort(PlanExecuteContext& ctx, const Sort& sort,
                                                  std::shared_ptr<SortState> state, size_t count) {
  InputReader input = co_await InputReader::of_child(ctx);
  WorkerGroup workers(ctx, WorkerGroup::Output::None);
  LocalSort worker;
  worker.state = state;
  worker.adjusted_input = sort.adjusted_input;
  // Each worker gets its own copy with its own number, while the sort state behind it is shared.
  for (; worker.part_id < count; ++worker.part_id)
    workers.start(fmt::format("Sort worker {}", worker.part_id), std::make_shared<const LocalSort>(worker));
  CO_TRY(co_await workers.deal_all(input));
  // The workers store their runs in the shared results, which may be read once all of them have
  // ended.
  CO_TRY(co_await workers.join());

  // Dropping empty runs shifts the others, which does no harm: a block's location names its
  // partition, so a run need not stay at its worker's index.
  std::erase_if(state->results, [](const SBlocks& run) { return run.rows() == 0; });
  co_return std::move(state->results);
}

/// One phase, shared among merge workers.
Async<Result<std::vector<SBlocks>>> do_global_sort(PlanExecuteContext& ctx, std::shared_ptr<SortState> state,
                                                   size_t count, size_t phase, std::vector<SBlocks> runs) {
  // The manager to be written still holds blocks from before the current runs were made. They must
  // go before the first write, which is the residual's.
  for (size_t partition = 0; partition < count; ++partition) state->get_blkmgr(phase + 1).reset(partition);
  GlobalSort worker;
  worker.state = std::make_shared<const MergeState>(std::move(state), phase, std::move(runs));
  // The counter from which all merge workers claim partitions.
  worker.next = std::make_shared<std::atomic<size_t>>();
  worker.result = std::make_shared<MergeResult>();
  const MergeState& merge = *worker.state;

  // This finishes before any merge worker starts, for two reasons. It writes to partition 0, which
  // then belongs to merge worker 0, and it sizes the entries, so that workers can fill their slots
  // while the vector stays put.
  CO_TRY(co_await async::blocking([&] -> Result<void> {
    RunWriter writer = run_writer(ctx, 0);
    TRY(merge.add_residual_sblks(*worker.result, writer));
    const Stopwatch cutting;
    auto partitions = TRY(merge.get_partitions(merge.target_rows(count)));
    worker.result->entries.resize(partitions.size());
    worker.partitions = std::make_shared<const std::vector<MergePartition>>(std::move(partitions));
    LOG_INFO(LOG_TARGET, "global partition of phase {}, time elapsed:{}", phase, cutting.elapsed());
    return {};
  }));

  const Stopwatch merging;
  WorkerGroup workers(ctx, WorkerGroup::Output::None);
  // More workers than partitions would find nothing to claim: of 8 allowed, 3 partitions start 3.
  for (; worker.id < std::min(count, worker.partitions->size()); ++worker.id)
    workers.start(fmt::format("Merge worker {}", worker.id), std::make_shared<const GlobalSort>(worker));
  CO_TRY(co_await workers.join());
  LOG_INFO(LOG_TARGET, "global merge of phase {}, time elapsed:{}", phase, merging.elapsed());
  co_return worker.result->finalize(*worker.partitions);
}

Async<Result<void>> send_run(PlanExecuteContext& ctx, const Projector& targets, const BlockMgr& blkmgr,
                             const SBlocks& run) {
  // The trip to the blocking pool costs as much as reading a narrow block.
  constexpr size_t BYTES_AT_A_TIME = 1 << 20;
  std::string buffer;
  // The lambda below moves this on, so each round resumes behind the last block read.
  for (auto next = run.blocks.begin(); next != run.blocks.end();) {
    std::vector<DataBlock> blocks;
    CO_TRY(co_await async::blocking([&] -> Result<void> {
      for (size_t bytes = 0; next != run.blocks.end() && bytes < BYTES_AT_A_TIME; ++next) {
        blocks.push_back(TRY(blkmgr.get(next->location, buffer)).block);
        // The buffer still holds the record just read, keys included. Records of 400 KiB are read
        // three at a time, since two make 800 KiB and stay below the bound.
        bytes += buffer.size();
      }
      return {};
    }));
    for (DataBlock& block : blocks) CO_TRY(co_await send_block(ctx, targets, std::move(block)));
  }
  co_return {};
}

}  // namespace

Async<Result<void>> MergeSort::execute(PlanExecuteContext& ctx) const {
  SortLayout layout = CO_TRY(SortLayout::compile(*sort, row_types(*sort, ctx), ctx.bound.value_or(NO_LIMIT)));
  // The choice is made before any input is read, from the limit and the estimated row width alone.
  if (CO_TRY(fits_in_memory(layout))) co_return co_await perform_inmem_topn(ctx, layout);
  co_return co_await perform_external_sort(ctx, std::move(layout));
}

Result<bool> MergeSort::fits_in_memory(const SortLayout& layout) const {
  // Without a bound the rows to keep have no known number, so the sort goes through spill files.
  if (layout.limit == NO_LIMIT) return false;
  const size_t row_bytes = layout.estimated_row_bytes();
  // Happens when there are neither keys nor columns.
  if (row_bytes == 0) return fail("cannot sort rows of width 0");
  return TopNSort::peak_bytes(layout.limit, row_bytes) <= work_mem_bytes;
}

Async<Result<void>> MergeSort::perform_inmem_topn(PlanExecuteContext& ctx, const SortLayout& layout) const {
  const Projector adjust(std::nullopt, sort->adjusted_input, ctx.params);
  // This path starts no sort worker, and so takes a count of 0 for one thread.
  const size_t workers =
      *worker_count(std::max<uint64_t>(ctx.config->sort_concurrency, 1), "sort_concurrency");
  TopNSort topn(layout, spread_on_pool(workers), 2 * workers);
  InputReader input = co_await InputReader::of_child(ctx);
  while (auto data = CO_TRY(co_await input.next())) {
    if (data->block.num_rows() == 0) continue;
    const DataBlock block = CO_TRY(adjust.apply(std::move(data->block)));
    // The sorter says when a flush is due; blocks added since then are left to the flush behind
    // the loop, which must come before finalize.
    if (CO_TRY(topn.add(block))) co_await flush(topn);
  }
  co_await flush(topn);
  const Projector targets(std::nullopt, target_list, ctx.params);
  TopNIterator blocks = topn.finalize();
  while (auto block = blocks.next()) CO_TRY(co_await send_block(ctx, targets, *std::move(block)));
  co_return {};
}

Async<Result<void>> MergeSort::perform_external_sort(PlanExecuteContext& ctx, SortLayout layout) const {
  // Also the number of partitions in both managers, so sort and merge workers alike can use their
  // own number as the partition they write to.
  const size_t workers = CO_TRY(worker_count(ctx.config->sort_concurrency, "sort_concurrency"));
  const auto state = std::make_shared<SortState>(std::move(layout), workers);
  std::vector<SBlocks> runs = CO_TRY(co_await do_local_sort(ctx, *sort, state, workers));
  // No rows came in, so there is no run to read and nothing is sent.
  if (runs.empty()) co_return {};

  size_t phase = 0;
  // A phase halves the runs, rounding up: 5, 3, 2, 1 takes three phases. Afterwards phase names
  // the manager that holds the last run, and with a single run from the start that is manager 0.
  for (; runs.size() > 1; ++phase)
    runs = CO_TRY(co_await do_global_sort(ctx, state, workers, phase, std::move(runs)));
  const Projector targets(std::nullopt, target_list, ctx.params);
  co_return co_await send_run(ctx, targets, state->get_blkmgr(phase), runs.front());
}

Async<Result<void>> LocalSort::execute(PlanExecuteContext& ctx) const {
  const Stopwatch sorting;
  RunWriter writer = run_writer(ctx, part_id);
  std::vector<SBlocks> runs = CO_TRY(co_await spill_input(ctx, *this, writer));
  LOG_INFO(LOG_TARGET, "local sort: {}, time elapsed: {} ", part_id, sorting.elapsed());

  size_t phase = 0;
  for (; runs.size() > 1; ++phase) {
    const Stopwatch merging;
    const MergeState merge(state, phase, std::move(runs));
    runs = CO_TRY(co_await async::blocking([&] { return merge_alone(merge, writer); }));
    // The runs just read are merged, and the next phase writes to this same manager. Only the
    // worker's own partition may be touched, since other workers are still using theirs.
    state->get_blkmgr(phase).reset(part_id);
    LOG_INFO(LOG_TARGET, "local merge {} of phase {}, time elapsed: {} ", part_id, phase + 1,
             merging.elapsed());
  }
  // Workers differ in their number of phases, and the global ones start from one manager.
  if (phase % 2 == 1) state->get_blkmgr(0).swap(part_id, state->get_blkmgr(1));
  // A worker without rows leaves its slot empty, and do_local_sort drops it.
  if (!runs.empty()) state->results[part_id] = std::move(runs.front());
  co_return {};
}

Async<Result<void>> GlobalSort::execute(PlanExecuteContext& ctx) const {
  // Fetching and raising the counter in one step gives each partition to one worker, so no two
  // write the same entry. Workers that finish early claim more, and a failure ends the worker's
  // loop.
  co_return co_await async::blocking([&] -> Result<void> {
    RunWriter writer = run_writer(ctx, id);
    for (size_t claimed = (*next)++; claimed < partitions->size(); claimed = (*next)++)
      result->entries[claimed] = TRY(state->merge_partition((*partitions)[claimed], writer));
    return {};
  });
}

}  // namespace engine::plan::sort
