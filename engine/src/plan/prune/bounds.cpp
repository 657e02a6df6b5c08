#include "engine/src/plan/prune/bounds.h"

#include <algorithm>
#include <numeric>

namespace engine::plan::prune {
namespace {

using enum BTStrategy;
using enum PartitionRangeDatumKind;

/// How one column of a bound lies to the value looked up.
Result<std::weak_ordering> datum_cmp(const PartitionPruneStepOp& step, const PartitionBoundInfo& bound,
                                     size_t column, const MatValue& value) {
  const std::optional<Value> datum = entry(bound.bound_datum, column, "bound_datum").value();
  if (!datum) panic("a partition bound is NULL");
  return entry(step.comparators, column, "comparators")->cmp(*datum, value.as_value());
}

/// How a range bound lies to the values, on the columns that they cover.
Result<std::weak_ordering> partition_rbound_cmp(const PartitionPruneStepOp& step,
                                                const PartitionBoundInfo& bound,
                                                std::span<const MatValue> values) {
  for (size_t column = 0; column < values.size(); ++column) {
    const PartitionRangeDatumKind kind = entry(bound.bound_kind, column, "bound_kind");
    if (kind != VALUE) return kind == MINVALUE ? std::weak_ordering::less : std::weak_ordering::greater;
    const std::weak_ordering order = TRY(datum_cmp(step, bound, column, values[column]));
    if (std::is_neq(order)) return order;
  }
  return std::weak_ordering::equivalent;
}

/// The bounds from `first` up to, and without, `end` equal the values. Those before them are less.
struct EqualBounds {
  size_t first;
  size_t end;

  bool found() const { return first != end; }
};

/// Stops at the first equal bound that it meets. A comparison that fails, such as one under a collation
/// that the library does not know, fails the search.
template <class Compare>
Result<EqualBounds> search(const std::vector<PartitionBoundInfo>& bounds, Compare compare) {
  size_t left = 0;
  for (size_t right = bounds.size(); left < right;) {
    const size_t middle = std::midpoint(left, right);
    const std::weak_ordering order = TRY(compare(bounds[middle]));
    if (std::is_eq(order)) return EqualBounds{middle, middle + 1};
    if (std::is_lt(order)) {
      left = middle + 1;
    } else {
      right = middle;
    }
  }
  return EqualBounds{left, left};
}

}  // namespace

std::vector<size_t> offsets_between(size_t first, size_t end) {
  std::vector<size_t> offsets(end - first);
  std::iota(offsets.begin(), offsets.end(), first);
  return offsets;
}

Result<StepResult> get_matching_range_bounds(const PartitionedSchema& schema,
                                             const PartitionPruneStepOp& step,
                                             std::span<const MatValue> values) {
  const std::vector<PartitionBoundInfo>& bounds = schema.bound_info;
  const size_t ranges = bounds.size() + 1;
  // A row with a NULL in its key lies in the default partition.
  if (bounds.empty() || !step.nullkeys.empty()) return StepResult{.scan_default = true};
  if (values.empty()) return StepResult{.offsets = offsets_between(0, ranges), .scan_default = true};

  const auto compare = [&](const PartitionBoundInfo& bound) {
    return partition_rbound_cmp(step, bound, values);
  };
  const bool prefix = values.size() < schema.partattrs;
  EqualBounds equal = TRY(search(bounds, compare));
  if (prefix && equal.found()) {
    while (equal.first > 0 && std::is_eq(TRY(compare(bounds[equal.first - 1])))) --equal.first;
    while (equal.end < bounds.size() && std::is_eq(TRY(compare(bounds[equal.end])))) ++equal.end;
  }

  // A range holds its lower bound, so a whole key lies in range `equal.end`. The keys that share a prefix may
  // begin as early as the range that ends at the first bound with that prefix.
  size_t first_equal = prefix ? equal.first : equal.end;
  const auto select = [&](size_t first, size_t end) {
    return StepResult{.offsets = offsets_between(first, end), .scan_default = prefix};
  };
  switch (step.strategy) {
    case BTLess: return select(0, equal.first + 1);
    case BTLessEqual: return select(0, equal.end + 1);
    case BTGreaterEqual: return select(first_equal, ranges);
    case BTGreater: return select(equal.end, ranges);
    case BTEqual: break;
  }
  if (prefix && equal.found() &&
      entry(bounds[equal.first].bound_kind, values.size(), "bound_kind") == MINVALUE)
    ++first_equal;
  return select(first_equal, equal.end + 1);
}

Result<StepResult> get_matching_list_bounds(const PartitionedSchema& schema, const PartitionPruneStepOp& step,
                                            std::span<const MatValue> values) {
  if (schema.partattrs != 1) return fail("List partition strategy with more than one columns");
  if (!step.nullkeys.empty())
    return StepResult{.scan_default = schema.null_index < 0, .scan_null = schema.null_index >= 0};

  // The lists leave gaps, which only a listed value is sure to miss.
  const size_t listed = schema.bound_info.size();
  const auto with_gaps = [](size_t first, size_t end) {
    return StepResult{.offsets = offsets_between(first, end), .scan_default = true};
  };
  if (values.empty()) return with_gaps(0, listed);

  const EqualBounds equal = TRY(search(schema.bound_info, [&](const PartitionBoundInfo& bound) {
    return datum_cmp(step, bound, 0, values[0]);
  }));
  switch (step.strategy) {
    case BTLess: return with_gaps(0, equal.first);
    case BTLessEqual: return with_gaps(0, equal.end);
    case BTGreaterEqual: return with_gaps(equal.first, listed);
    case BTGreater: return with_gaps(equal.end, listed);
    case BTEqual: break;
  }
  return StepResult{.offsets = offsets_between(equal.first, equal.end), .scan_default = !equal.found()};
}

Result<StepResult> get_matching_hash_bounds(const PartitionedSchema& schema, const PartitionPruneStepOp& step,
                                            std::span<const MatValue> values) {
  if (step.strategy != BTEqual) panic("assertion failed: hash partitions are pruned by BTEqual alone");
  const size_t modulus = schema.indexes.size();
  if (step.nullkeys.size() + values.size() < schema.partattrs)
    return StepResult{.offsets = offsets_between(0, modulus)};

  uint64_t hash = 0;
  for (size_t i = 0; i < std::min(values.size(), step.hashers.size()); ++i)
    hash = hash_combine(hash, TRY(step.hashers[i]->hash(values[i].as_value())));
  if (modulus == 0) panic("attempt to calculate the remainder with a divisor of zero");
  const size_t remainder = hash % modulus;
  if (schema.indexes[remainder] < 0) return StepResult{};
  return StepResult{.offsets = {remainder}};
}

}  // namespace engine::plan::prune
