#pragma once

#include <memory>

#include "engine/src/plan/utils/buckets.h"
#include "engine/src/plan_node.h"

namespace engine::plan::bucketsshuffle {

/// A worker that puts the rows of its input into a set of buckets, those with equal keys into the same one.
/// NULL counts as a key. It sends nothing, and any number of workers may run one node.
class BucketsShuffle final : public InternalPlanNode {
 public:
  /// A record's key is a hash of the key values, so the layout of `buckets` must have INT8 keys.
  BucketsShuffle(Exprs keys, CollationNames collations, std::shared_ptr<ElasticBuckets> buckets)
      : InternalPlanNode("BucketsShuffle"),
        keys_(std::move(keys)),
        collations_(std::move(collations)),
        buckets_(std::move(buckets)) {}

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override;

 private:
  Exprs keys_;
  CollationNames collations_;
  std::shared_ptr<ElasticBuckets> buckets_;
};

}  // namespace engine::plan::bucketsshuffle
