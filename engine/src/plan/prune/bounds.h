#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "engine/src/plan/prune/prune.h"

/// What one comparison selects, under each of the three strategies.
namespace engine::plan::prune {

struct StepResult {
  /// Into the schema's `indexes`; ascending and distinct.
  std::vector<size_t> offsets;
  bool scan_default = false;
  bool scan_null = false;
};

/// `first` up to, and without, `end`.
std::vector<size_t> offsets_between(size_t first, size_t end);

/// `values` are those of the step's expressions, and none of them was NULL.
Result<StepResult> get_matching_range_bounds(const PartitionedSchema& schema,
                                             const PartitionPruneStepOp& step,
                                             std::span<const MatValue> values);
Result<StepResult> get_matching_list_bounds(const PartitionedSchema& schema, const PartitionPruneStepOp& step,
                                            std::span<const MatValue> values);
Result<StepResult> get_matching_hash_bounds(const PartitionedSchema& schema, const PartitionPruneStepOp& step,
                                            std::span<const MatValue> values);

/// An entry that the plan has asked for by position. One that is not there is a panic.
template <class T>
const T& entry(const std::vector<T>& list, size_t position, std::string_view name) {
  if (position >= list.size())
    panic("partition pruning needs entry {} of {}, which has {}", position, name, list.size());
  return list[position];
}

}  // namespace engine::plan::prune
