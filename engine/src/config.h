#pragma once

#include <cstdint>

#include "engine/src/wire/table.h"

namespace engine {

/// The settings that travel with a plan fragment, shared read-only by all of its tasks. They come from a
/// peer: whoever uses one checks it.
struct PlanConfig {
  bool instrument = false;
  uint64_t batch_size = 0;
  uint64_t hashjoin_concurrency = 0;
  uint64_t nestloop_concurrency = 0;
  uint64_t aggregation_concurrency = 0;
  uint64_t sort_concurrency = 0;
  /// The capacity of the channels between tasks. At least 1.
  uint64_t channel_size = 0;

  static constexpr auto record =
      wire::record("PlanConfig", field("instrument", &PlanConfig::instrument),
                   field("batch_size", &PlanConfig::batch_size),
                   field("hashjoin_concurrency", &PlanConfig::hashjoin_concurrency),
                   field("nestloop_concurrency", &PlanConfig::nestloop_concurrency),
                   field("aggregation_concurrency", &PlanConfig::aggregation_concurrency),
                   field("sort_concurrency", &PlanConfig::sort_concurrency),
                   field("channel_size", &PlanConfig::channel_size));
};

}  // namespace engine
