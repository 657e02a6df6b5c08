#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "engine/src/plan/sort/layout.h"
#include "engine/src/plan_node.h"

namespace engine::plan::sort {

class MergeState;
struct MergePartition;
struct MergeResult;
struct SortState;

/// Sorts the rows of its child, unstably, and sends them through `target_list`.
///
/// If the execution has a row bound and `fits_in_memory` estimates that the in-memory top-N of that many
/// rows fits `work_mem_bytes`, it keeps just those, in memory. What that top-N holds at its peak, three
/// times the larger of the bound and 4096 rows and a few words for each row that waits for a sort (see
/// `TopNSort`), then stays within `work_mem_bytes` by that estimate, and one block of input more; rows wider
/// than the estimate, such as long texts, make it hold more in proportion, since the choice comes before
/// the first row. A sort of
/// many rows there runs on up to `sort_concurrency` threads of the blocking pool. A sort and merge does not
/// look for a stop, so a stop waits for one at most.
///
/// Otherwise `sort_concurrency` workers each spill and merge a share of the input into one run, and as many
/// merge those runs, phase by phase. Rows may then follow the bound, though not all that should.
struct MergeSort final : PlanNodeOf<MergeSort> {
  std::shared_ptr<const Sort> sort;
  size_t work_mem_bytes = 0;
  std::optional<Exprs> target_list;

  static constexpr auto record = wire::record("MergeSort", field("sort", &MergeSort::sort),
                                              field("work_mem_bytes", &MergeSort::work_mem_bytes),
                                              field("target_list", &MergeSort::target_list));

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override;

 private:
  Result<bool> fits_in_memory(const SortLayout& layout) const;
  Async<Result<void>> perform_inmem_topn(PlanExecuteContext& ctx, const SortLayout& layout) const;
  Async<Result<void>> perform_external_sort(PlanExecuteContext& ctx, SortLayout layout) const;
};

/// A worker of `MergeSort`: it makes one run of its input, and leaves it in `state`. No plan can hold one.
struct LocalSort final : PlanNodeOf<LocalSort> {
  size_t part_id = 0;
  std::shared_ptr<SortState> state;
  std::optional<Exprs> adjusted_input;

  static constexpr auto record =
      wire::record("LocalSort", field("part_id", &LocalSort::part_id), wire::runtime_only("state"));

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override;
};

/// A worker of `MergeSort`: it merges partitions of one phase while any is unclaimed. No plan can hold one.
struct GlobalSort final : PlanNodeOf<GlobalSort> {
  size_t id = 0;
  std::shared_ptr<const MergeState> state;
  std::shared_ptr<const std::vector<MergePartition>> partitions;
  std::shared_ptr<std::atomic<size_t>> next;
  std::shared_ptr<MergeResult> result;

  static constexpr auto record = wire::record("GlobalSort", field("id", &GlobalSort::id),
                                              wire::runtime_only("state"), wire::runtime_only("partitions"),
                                              wire::runtime_only("next"), wire::runtime_only("result"));

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override;
};

}  // namespace engine::plan::sort
