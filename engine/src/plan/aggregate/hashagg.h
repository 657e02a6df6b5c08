#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "engine/src/plan/aggregate/worker.h"
#include "engine/src/plan_node.h"

/// The aggregation nodes. They differ in how they spread the work, not in what they compute: the phase is the
/// state's alone. Those with workers use `aggregation_concurrency` of them. A first phase sends the DISTINCT
/// tuples, and the empty partial sums of groups without a sum, besides its rows.
namespace engine::plan::aggregate {

/// Aggregates its child's rows within its own task.
struct SimpleHashAggregation final : PlanNodeOf<SimpleHashAggregation> {
  std::shared_ptr<const AggState> state;

  static constexpr auto record =
      wire::record("SimpleHashAggregation", field("state", &SimpleHashAggregation::state));

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override;
  SentLayout sent_layout(const Task& task) const override;
};

/// The same, under the name that plans use for a second phase.
struct FinalHashAggregation final : PlanNodeOf<FinalHashAggregation> {
  std::shared_ptr<const AggState> state;

  static constexpr auto record =
      wire::record("FinalHashAggregation", field("state", &FinalHashAggregation::state));

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override;
  SentLayout sent_layout(const Task& task) const override;
};

/// Deals its child's blocks to workers. Each sends the groups that it has seen, so a group may repeat.
struct PartialHashAggregation final : PlanNodeOf<PartialHashAggregation> {
  std::shared_ptr<const AggState> state;

  static constexpr auto record =
      wire::record("PartialHashAggregation", field("state", &PartialHashAggregation::state));

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override;
  SentLayout sent_layout(const Task& task) const override;
};

/// Shuffles rows by group key, so that each group is complete in one worker. It reads the input of its start
/// command if there is one, and else its child.
struct PartitionedHashAggregation final : PlanNodeOf<PartitionedHashAggregation> {
  std::shared_ptr<const AggState> state;
  /// The types of the input's columns.
  std::vector<ColumnType> input_layout;
  /// For a run over a share of the groups: the estimate in place of the state's.
  std::optional<uint64_t> num_groups;

  static constexpr auto record =
      wire::record("PartitionedHashAggregation", field("state", &PartitionedHashAggregation::state),
                   field("input_layout", &PartitionedHashAggregation::input_layout));

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override;
  SentLayout sent_layout(const Task& task) const override;
};

/// For more groups than fit in memory. It spreads its child's rows over buckets by group key, all but one on
/// disk, and then aggregates one bucket at a time, partitioned. It returns while the last still runs.
///
/// With `aggregation_concurrency` workers, its memory is bounded by
/// - `work_mem` for the rows of the bucket that stays in memory, passed by at most one record a worker: a
///   worker whose write finds the bucket over the limit starts or joins a rescale before it writes again,
///   and a record holds what the worker had staged for the bucket, within `BucketCache::STAGED_BYTES` and
///   the block it was given last. While a rescale moves the rows, the old bucket and the new one are both
///   held, the new one with about half of the old one's rows: about 1.5 `work_mem` in all;
/// - the groups of the bucket being aggregated, whose hash tables take a small multiple of their rows' bytes;
/// - `BucketCache::STAGED_BYTES` a worker for the rows that it holds back, and up to as much again while
///   their builders grow, and during a rescale the record that it moves, of `Bucket::TAKEN_BYTES`;
/// - the blocks in its channels, of `channel_size` each: while it fills the buckets, the child's holds that
///   many for each worker and each worker has one; while it aggregates, there is one to the aggregation and
///   two a worker within it. A block is the child's, or one of at most `Bucket::TAKEN_ROWS` rows and
///   `Bucket::TAKEN_BYTES`, but for a single record that was written larger.
/// A set of `ElasticBuckets::MAX_COUNT` buckets no longer doubles: from there on each bucket, the one in
/// memory too, grows with a 256th of the input, whatever `work_mem` is. A bucket of one hot key outgrows it
/// too, and is aggregated whole.
struct HugePartitionedHashAggregation final : PlanNodeOf<HugePartitionedHashAggregation> {
  std::shared_ptr<const AggState> state;
  /// How many buckets to start with.
  uint64_t nbuckets = 0;
  /// The bytes of rows in one bucket at which their number doubles. From 2^63 on there is no limit.
  uint64_t work_mem = 0;

  static constexpr auto record =
      wire::record("HugePartitionedHashAggregation", field("state", &HugePartitionedHashAggregation::state),
                   field("nbuckets", &HugePartitionedHashAggregation::nbuckets),
                   field("work_mem", &HugePartitionedHashAggregation::work_mem));

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override;
  SentLayout sent_layout(const Task& task) const override;
};

}  // namespace engine::plan::aggregate
