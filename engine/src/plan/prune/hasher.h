#pragma once

#include <cstdint>

#include "engine/src/typ/value.h"
#include "engine/src/wire/wire.h"

namespace engine::plan::prune {

/// Hashes the values of one partition key column, as the planner does when it places a row. Any number of
/// threads may use one.
struct PartitionKeyHasher : wire::Tagged {
  static constexpr wire::Interface INTERFACE{"PartitionKeyHasher"};

  virtual Result<uint64_t> hash(Value value) const = 0;
};

/// PostgreSQL's hash of an integer key, which is the same for a number of any width. Any other value is a
/// panic.
struct IntegerPartitionKeyHasher final : wire::Implements<IntegerPartitionKeyHasher, PartitionKeyHasher> {
  static constexpr auto record = wire::record("IntegerPartitionKeyHasher");

  Result<uint64_t> hash(Value value) const override;
};

/// The hash of a row's keys so far, which starts as 0, with that of its next key.
constexpr uint64_t hash_combine(uint64_t row, uint64_t key) {
  return row ^ (key + 0x49A0F4DD15E5A8E3 + (row << 54) + (row >> 7));
}

}  // namespace engine::plan::prune
