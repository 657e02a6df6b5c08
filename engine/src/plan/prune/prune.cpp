/*
 * Finds the subplans that an execution has to run, given the values now known for the partition
 * keys. Each hierarchy is walked from its table 0. A table runs its pruning steps in order,
 * keeping every result so that combining steps can refer back to them, and translates the last one
 * from offsets into partitions. A partition leads to a subplan or to a further table, which is
 * treated in the same way.
 */
#include "engine/src/plan/prune/prune.h"

#include <algorithm>
#include <iterator>

#include "engine/src/plan/prune/bounds.h"

namespace engine::plan::prune {
namespace {

/// Far more than any schema has, and far less than the stack can take.
constexpr size_t MAX_LEVELS = 256;

Result<StepResult> perform_base_step(const PartitionedSchema& schema, const PartitionPruneStepOp& step,
                                     const ScalarExecState& state) {
  std::vector<MatValue> values;
  size_t evaluated = 0;
  // The expressions are packed: columns in `nullkeys` have none. For a hash key of three columns
  // with column 1 in `nullkeys`, column 0 takes expression 0 and column 2 takes expression 1.
  for (size_t column = 0; column < schema.partattrs && evaluated < step.exprs.size(); ++column) {
    if (std::ranges::count(step.nullkeys, column) != 0) continue;
    // Ranges are searched by a prefix of the key, which ends at the first column without a value.
    if (schema.strategy == PartitionStrategy::Range && column > evaluated) break;
    // A NULL is counted in `evaluated` but not stored, and the check after the loop detects it by
    // that difference.
    if (scalar::RowValue value = TRY(step.exprs[evaluated++]->eval(state)))
      values.push_back(*std::move(value));
  }
  // No comparison with NULL holds.
  if (values.size() < evaluated) return StepResult{};

  switch (schema.strategy) {
    case PartitionStrategy::Hash: return get_matching_hash_bounds(schema, step, values);
    case PartitionStrategy::List: return get_matching_list_bounds(schema, step, values);
    case PartitionStrategy::Range: break;
  }
  return get_matching_range_bounds(schema, step, values);
}

StepResult unite(const StepResult& a, const StepResult& b) {
  StepResult either{.scan_default = a.scan_default || b.scan_default,
                    .scan_null = a.scan_null || b.scan_null};
  // Both inputs must be ascending, and the result is again: {0, 2} and {2, 3} give {0, 2, 3}.
  std::ranges::set_union(a.offsets, b.offsets, std::back_inserter(either.offsets));
  return either;
}

StepResult intersect(const StepResult& a, const StepResult& b) {
  // A default or NULL partition is needed only if both sides ask for it, since a row has to
  // satisfy both.
  StepResult both{.scan_default = a.scan_default && b.scan_default, .scan_null = a.scan_null && b.scan_null};
  std::ranges::set_intersection(a.offsets, b.offsets, std::back_inserter(both.offsets));
  return both;
}

StepResult perform_combine_step(const PartitionedSchema& schema, const PartitionPruneStepCombine& step,
                                const std::vector<StepResult>& earlier) {
  // A combination of no steps rules nothing out, so it selects every offset and both special
  // partitions.
  if (step.source_stepids.empty())
    return {.offsets = offsets_between(0, schema.indexes.size()), .scan_default = true, .scan_null = true};

  // `earlier` holds only the steps already done, so a step that names itself or a later one is a
  // panic.
  const auto source = [&](size_t i) -> const StepResult& {
    return entry(earlier, step.source_stepids[i], "the earlier steps");
  };
  StepResult result = source(0);
  // An intersection that has run empty keeps its flags, which can only scan more.
  for (size_t i = 1; i < step.source_stepids.size() && (step.is_union || !result.offsets.empty()); ++i)
    result = step.is_union ? unite(result, source(i)) : intersect(result, source(i));
  return result;
}

// An offset with a negative index has no partition of its own, so its keys fall to the default
// one. With indexes {3, -1, 3} and a default of 5, offsets 0 to 2 give {3, 3, 5}.
std::vector<size_t> partitions_of(const PartitionedSchema& schema, const StepResult& result) {
  std::vector<size_t> partitions;
  bool scan_default = result.scan_default;
  for (const size_t offset : result.offsets) {
    const int32_t partition = entry(schema.indexes, offset, "indexes");
    if (partition >= 0) partitions.push_back(partition);
    scan_default |= partition < 0;
  }
  if (scan_default && schema.default_index >= 0) partitions.push_back(schema.default_index);
  if (result.scan_null && schema.null_index >= 0) partitions.push_back(schema.null_index);
  return partitions;
}

/// The descent through one hierarchy, which appends the children that it finds.
class Descent {
 public:
  // `finished_` takes its size from `tables_`, which is declared, and so initialized, before it.
  Descent(const PartitionPruneState& hierarchy, const ScalarExecState& state, std::vector<size_t>& subplans)
      : tables_(hierarchy.tables), state_(state), subplans_(subplans), finished_(tables_.size()) {}

  Result<void> find_matching_subplans_recurse(size_t position, size_t level) {
    const LocalPartitionPrune& table = entry(tables_, position, "the partitioned tables");
    if (finished_[position]) return {};
    // A path without a cycle meets each table at most once, so with 3 tables a level of 4 proves a
    // cycle. `finished_` cannot catch one, because a table is marked only after its descent.
    if (level > std::min(tables_.size(), MAX_LEVELS))
      return fail("subpart_map is cyclic, or more than {} levels deep", MAX_LEVELS);

    const std::vector<size_t> partitions = TRY(table.get_matching_partitions(state_));
    for (const size_t partition : partitions) {
      // A subplan takes precedence over a further table, and a partition with neither adds
      // nothing.
      if (const auto subplan = entry(table.subplan_map, partition, "subplan_map")) {
        subplans_.push_back(*subplan);
      } else if (const auto subpart = entry(table.subpart_map, partition, "subpart_map")) {
        TRY(find_matching_subplans_recurse(*subpart, level + 1));
      }
    }
    finished_[position] = true;
    return {};
  }

 private:
  const std::vector<LocalPartitionPrune>& tables_;
  const ScalarExecState& state_;
  std::vector<size_t>& subplans_;
  /// A partition comes once for each of its offsets. Descending each time would multiply the work level by
  /// level.
  std::vector<bool> finished_;
};

}  // namespace

Result<std::vector<size_t>> LocalPartitionPrune::get_matching_partitions(const ScalarExecState& state) const {
  // Without steps there is nothing to evaluate, and all the present partitions are taken.
  if (exec_pruning_steps.empty()) return present_parts;
  if (!schema) panic("a partitioned table has pruning steps but no schema");

  std::vector<StepResult> results;
  results.reserve(exec_pruning_steps.size());
  for (const PartitionPruneStep& step : exec_pruning_steps) {
    if (const auto* base = std::get_if<PartitionPruneStepOp>(&step)) {
      results.push_back(TRY(perform_base_step(*schema, *base, state)));
    } else {
      results.push_back(perform_combine_step(*schema, std::get<PartitionPruneStepCombine>(step), results));
    }
  }
  // The last step is the outcome of the whole list, which is not empty here.
  return partitions_of(*schema, results.back());
}

// The result is not sorted, and a subplan may appear more than once, as its partition may be
// selected by several offsets.
Result<std::vector<size_t>> GlobalPartitionPruneState::find_matching_subplans(
    const ScalarExecState& state) const {
  std::vector<size_t> subplans;
  for (const PartitionPruneState& hierarchy : multi_prune_state)
    TRY(Descent(hierarchy, state, subplans).find_matching_subplans_recurse(0, 1));
  // These are added whatever the pruning found.
  subplans.insert(subplans.end(), other_subplans.begin(), other_subplans.end());
  return subplans;
}

void register_partition_keys() {
  wire::registry<PartitionKeyComparator>()
      .add<IntegerPartitionKeyComparator, FloatPartitionKeyComparator, TextPartitionkeyComparator>();
  wire::registry<PartitionKeyHasher>().add<IntegerPartitionKeyHasher>();
}

}  // namespace engine::plan::prune
