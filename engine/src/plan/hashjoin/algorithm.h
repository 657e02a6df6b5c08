#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "engine/src/async/barrier.h"
#include "engine/src/plan/hashjoin/hashtable.h"
#include "engine/src/plan/hashjoin/probe_methods.h"
#include "engine/src/plan/utils/input.h"

namespace engine::plan::hashjoin {

/// One execution of a hybrid hash join, shared by its node and its workers. It has three phases, and each
/// ends before the next begins:
///
/// 1. Every build worker partitions its share of the inner rows. Bucket 0 stays in memory, the others spill.
/// 2. The node makes the table of bucket 0.
/// 3. Every probe worker partitions its share of the outer rows alike, and joins those of bucket 0 on the
///    way. When all have done so, they take the other buckets in turn, one worker and one table a bucket.
class HybridHashJoin : public std::enable_shared_from_this<HybridHashJoin> {
 public:
  HybridHashJoin(JoinPlan plan, uint64_t bucket_count, int64_t bucket_limit, size_t concurrency);

  Async<Result<void>> build(PlanExecuteContext& ctx, uint64_t worker);
  Async<Result<void>> prepare_probe_once(const PlanExecuteContext& ctx);
  /// `barrier` holds every probe worker of the join as a member.
  Async<Result<void>> probe(PlanExecuteContext& ctx, async::Barrier::Guard barrier, uint64_t worker);

 private:
  using TablePtr = std::shared_ptr<ConcurrentHashTable>;

  Async<Result<TablePtr>> build_hashtable(const PlanExecuteContext& ctx, size_t index, size_t inserters);
  Async<Result<void>> probe_hashtable_with_stream(HJProbeMethods& methods);
  Async<Result<void>> split_and_probe_bucket0(HJProbeMethods& methods);
  Async<Result<void>> join_spilled_buckets(HJProbeMethods& methods, uint64_t worker);

  const JoinPlan plan_;
  const size_t concurrency_;
  ElasticBuckets inner_buckets_;
  std::unique_ptr<ElasticBuckets> outer_buckets_;
  /// That of bucket 0, until the probe workers have met.
  TablePtr hashtable_;
  std::atomic<size_t> next_bucket_ = 1;
};

}  // namespace engine::plan::hashjoin
