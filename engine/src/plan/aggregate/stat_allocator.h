#pragma once

#include <span>
#include <vector>

#include "engine/src/plan/aggregate/function.h"
#include "engine/src/plan/aggregate/key_index.h"

namespace engine::plan::aggregate {

/// Where each aggregate's slot lies in a group's state block.
struct StatsLayout {
  std::vector<size_t> offsets;
  /// From one block to the next: their size, rounded up to their alignment.
  size_t stride = 0;
};

/// The slots in order, each at the next multiple of its alignment.
StatsLayout stats_layout(const AggFns& aggs);

/// The state blocks of an aggregation's groups, by group number. They never move, and whatever their slots
/// own is freed with the allocator. It belongs to one worker.
class StatAllocator {
 public:
  /// At least one.
  explicit StatAllocator(AggFns aggs);
  StatAllocator(const StatAllocator&) = delete;
  StatAllocator& operator=(const StatAllocator&) = delete;
  ~StatAllocator();

  size_t size() const { return size_; }
  size_t offset(size_t aggno) const { return layout_.offsets[aggno]; }

  /// Adds fresh states for the next `count` groups.
  void alloc_multi(size_t count);

  /// The states of these groups. Each list is valid until the next is asked for.
  StateAddrs addresses(std::span<const GroupId> groups);
  StateAddrs addresses(size_t first_group, size_t count);

 private:
  StateAddr address(size_t group) const {
    return chunks_[group >> chunk_bits_].get() + (group & column::low_bits(chunk_bits_)) * layout_.stride;
  }

  AggFns aggs_;
  StatsLayout layout_;
  /// A fresh block, of which every new group gets a copy.
  column::MutableBuffer<std::byte> fresh_;
  /// A chunk holds two to this power blocks.
  size_t chunk_bits_;
  std::vector<TableMemory> chunks_;
  size_t size_ = 0;
  column::MutableBuffer<StateAddr> addresses_;
};

}  // namespace engine::plan::aggregate
