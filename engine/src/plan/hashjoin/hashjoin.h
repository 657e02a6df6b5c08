#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "engine/src/async/barrier.h"
#include "engine/src/plan/hashjoin/state.h"
#include "engine/src/plan_node.h"

namespace engine::plan::hashjoin {

class HybridHashJoin;

/// Joins its first child, the outer side, with its second, the inner side, on equal keys; NULL equals
/// nothing. It only deals their blocks to `hashjoin_concurrency` workers, which send the rows in no
/// particular order.
struct HashJoin final : PlanNodeOf<HashJoin> {
  HashJoinState state;
  /// Travels with the plan, and is not used.
  int32_t num_buckets = 0;
  /// With 1, nothing spills until the inner rows outgrow `bucket_limit`. Any other count partitions both
  /// sides from the start, into at least as many buckets as there are workers.
  int32_t num_batches = 1;

  /// The bytes of inner rows in one bucket beyond which the buckets are doubled. No plan can set it.
  int64_t bucket_limit = int64_t{40} << 20;

  static constexpr auto record =
      wire::record("HashJoin", field("state", &HashJoin::state), field("num_buckets", &HashJoin::num_buckets),
                   field("num_batches", &HashJoin::num_batches));

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override;
};

/// Partitions the inner blocks of its input. Only a `HashJoin` can make one.
struct HJBuilderWorker final : PlanNodeOf<HJBuilderWorker> {
  uint64_t worker = 0;
  std::shared_ptr<HybridHashJoin> hybrid_hashjoin;

  static constexpr auto record = wire::record("HJBuilderWorker", field("worker", &HJBuilderWorker::worker),
                                              wire::runtime_only("hybrid_hashjoin"),
                                              wire::runtime_only("state"), wire::runtime_only("collations"));

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override;
};

/// Joins the outer blocks of its input, and then spilled buckets. Only a `HashJoin` can make one, and it is
/// executed once.
struct HJProbeWorker final : PlanNodeOf<HJProbeWorker> {
  uint64_t worker = 0;
  std::shared_ptr<HybridHashJoin> hybrid_hashjoin;
  /// The execution takes it, so that the barrier hears of a failure at once, not when the task is stopped.
  mutable std::optional<async::Barrier::Guard> barrier;
  std::set<uint32_t> paramset;

  static constexpr auto record =
      wire::record("HJProbeWorker", field("worker", &HJProbeWorker::worker), wire::runtime_only("state"),
                   wire::runtime_only("hybrid_hashjoin"), wire::runtime_only("barrier"),
                   field("paramset", &HJProbeWorker::paramset));

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override;
};

}  // namespace engine::plan::hashjoin
