#pragma once

#include <compare>
#include <string>

#include "engine/src/typ/value.h"
#include "engine/src/wire/wire.h"

namespace engine::plan::prune {

/// Orders the values of one partition key column, as the planner did when it sorted the bounds. Any number of
/// threads may use one.
struct PartitionKeyComparator : wire::Tagged {
  static constexpr wire::Interface INTERFACE{"PartitionKeyComparator"};

  virtual Result<std::weak_ordering> cmp(Value first, Value second) const = 0;
};

/// Integers of any widths. Any other value is a panic.
struct IntegerPartitionKeyComparator final
    : wire::Implements<IntegerPartitionKeyComparator, PartitionKeyComparator> {
  static constexpr auto record = wire::record("IntegerPartitionKeyComparator");

  Result<std::weak_ordering> cmp(Value first, Value second) const override;
};

/// Floats of either width; NaN equals NaN and sorts above every number. Any other value is a panic.
struct FloatPartitionKeyComparator final
    : wire::Implements<FloatPartitionKeyComparator, PartitionKeyComparator> {
  static constexpr auto record = wire::record("FloatPartitionKeyComparator");

  Result<std::weak_ordering> cmp(Value first, Value second) const override;
};

/// An unknown collation, or a value that is not BINARY, is an error.
struct TextPartitionkeyComparator final
    : wire::Implements<TextPartitionkeyComparator, PartitionKeyComparator> {
  std::string collation;

  static constexpr auto record =
      wire::record("TextPartitionkeyComparator", field("collation", &TextPartitionkeyComparator::collation));

  Result<std::weak_ordering> cmp(Value first, Value second) const override;
};

}  // namespace engine::plan::prune
