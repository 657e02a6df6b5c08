/*
 * Orders pairs of partition key values. Numbers are first widened to a common type, so that values
 * of different widths compare by magnitude, while text is compared under a collation found by name
 * at each call.
 */
#include "engine/src/plan/prune/comparator.h"

#include <cmath>

#include "engine/src/collation.h"
#include "engine/src/plan/indexscan/key_conversion.h"

namespace engine::plan::prune {
namespace {

template <class Number>
Number accepted(std::optional<Number> widened) {
  if (!widened) panic("internal error: entered unreachable code");
  return *widened;
}

}  // namespace

Result<std::weak_ordering> IntegerPartitionKeyComparator::cmp(Value first, Value second) const {
  return accepted(indexscan::as_integer(first)) <=> accepted(indexscan::as_integer(second));
}

Result<std::weak_ordering> FloatPartitionKeyComparator::cmp(Value first, Value second) const {
  const double left = accepted(indexscan::as_float(first));
  const double right = accepted(indexscan::as_float(second));
  if (left < right) return std::weak_ordering::less;
  if (left > right) return std::weak_ordering::greater;
  // Reached when the numbers are equal or one is NaN. NaN against 1.0 compares true with false,
  // which gives greater; two NaNs give equivalent, as do 0.0 and -0.0.
  return std::isnan(left) <=> std::isnan(right);
}

Result<std::weak_ordering> TextPartitionkeyComparator::cmp(Value first, Value second) const {
  const std::optional<Collation> order = Collation::get_collation(collation);
  if (!order) return fail("Invalid collation {}", collation);
  if (first.type() != ColumnType::BINARY || second.type() != ColumnType::BINARY)
    return fail("TextComparator arguments' type should be slice, but got type {} and {}", first, second);
  return order->compare(first.unwrap_binary(), second.unwrap_binary()) <=> 0;
}

}  // namespace engine::plan::prune
