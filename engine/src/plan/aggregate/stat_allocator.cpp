/*
 * Keeps one fixed-size block of aggregate states per group, in chunks that stay in place when more
 * are added. The constructor initialises a single template block, and each new group gets a copy
 * of it. A group has to be allocated before its number can be turned into an address, and both
 * ways of asking for addresses fill the same buffer.
 */
#include "engine/src/plan/aggregate/stat_allocator.h"

#include <algorithm>
#include <array>
#include <bit>

namespace engine::plan::aggregate {
namespace {

/// Beyond this many bytes, a group's state has probably left the caches since its last row.
constexpr size_t CACHED_STATES_SIZE = size_t{512} << 10;
/// A first block with fewer groups than this suggests that not many will follow.
constexpr size_t FEW_GROUPS = 512;

size_t round_up(size_t size, size_t align) { return (size + align - 1) / align * align; }

}  // namespace

// Slots of 1, 8 and 4 bytes, each aligned to its size, get the offsets 0, 8 and 16. The end at 20
// is rounded up to a stride of 24, so that the next block is aligned too.
StatsLayout stats_layout(const AggFns& aggs) {
  StatsLayout layout;
  size_t end = 0;
  size_t align = 1;
  for (const AggFn& agg : aggs) {
    const SlotLayout slot = agg->state_layout();
    layout.offsets.push_back(round_up(end, slot.align));
    end = layout.offsets.back() + slot.size;
    align = std::max(align, slot.align);
  }
  layout.stride = round_up(end, align);
  return layout;
}

StatAllocator::StatAllocator(AggFns aggs)
    : aggs_(std::move(aggs)),
      layout_(stats_layout(aggs_)),
      fresh_(column::MutableBuffer<std::byte>::zeroed(layout_.stride)) {
  // Has to come before the division below: without aggregates the stride is 0.
  if (aggs_.empty()) panic("an aggregation without aggregates has no states");
  // The largest power of two of blocks that fits in two huge pages: room for 100 gives 6 bits, so
  // 64 blocks. The `| 1` leaves a larger block a chunk of its own.
  chunk_bits_ = std::bit_width(2 * HUGE_PAGE_SIZE / layout_.stride | 1) - 1;
  for (size_t aggno = 0; aggno < aggs_.size(); ++aggno)
    aggs_[aggno]->init_state(fresh_.data(), offset(aggno));
}

StatAllocator::~StatAllocator() {
  if (std::ranges::none_of(aggs_, &AggregateFunction::need_deinit)) return;
  std::array<StateAddr, 256> batch;
  for (size_t first = 0; first < size_; first += batch.size()) {
    const size_t count = std::min(batch.size(), size_ - first);
    for (size_t i = 0; i < count; ++i) batch[i] = address(first + i);
    for (size_t aggno = 0; aggno < aggs_.size(); ++aggno)
      aggs_[aggno]->deinit_state({batch.data(), count}, offset(aggno));
  }
}

void StatAllocator::alloc_multi(size_t count) {
  const size_t stride = layout_.stride;
  while (count > 0) {
    const size_t room = (chunks_.size() << chunk_bits_) - size_;
    if (room == 0) {
      // Most aggregations have few groups, and touch only the start of their first chunk.
      const bool few = chunks_.empty() && count < FEW_GROUPS;
      chunks_.push_back((few ? reserve_table_memory : allocate_table_memory)(stride << chunk_bits_));
      continue;
    }
    const size_t run = std::min(count, room);
    std::byte* blocks = address(size_);
    std::memcpy(blocks, fresh_.data(), stride);
    // Doubles the copied part each time: a run of 5 copies 1, 2 and then the last 1. As the copies
    // are bytewise, a fresh state must not hold what only one group may own.
    for (size_t done = 1; done < run; done *= 2)
      std::memcpy(blocks + done * stride, blocks, std::min(done, run - done) * stride);
    size_ += run;
    count -= run;
  }
}

StateAddrs StatAllocator::addresses(std::span<const GroupId> groups) {
  addresses_.clear();
  StateAddr* out = addresses_.extend(groups.size());
  const size_t stride = layout_.stride;
  // Within this bound the stride fits in 32 bits, and a single chunk needs no lookup per row.
  if (size_ * stride <= CACHED_STATES_SIZE && chunks_.size() == 1) {
    std::byte* first = chunks_.front().get();
    const auto narrow_stride = static_cast<uint32_t>(stride);  // Lets the loop be vectorised.
    for (size_t row = 0; row < groups.size(); ++row) out[row] = first + size_t{groups[row]} * narrow_stride;
  } else {
    for (size_t row = 0; row < groups.size(); ++row) {
      out[row] = address(groups[row]);
      __builtin_prefetch(out[row], 1, 2);
    }
  }
  return addresses_;
}

StateAddrs StatAllocator::addresses(size_t first_group, size_t count) {
  addresses_.clear();
  StateAddr* out = addresses_.extend(count);
  for (size_t i = 0; i < count; ++i) out[i] = address(first_group + i);
  return addresses_;
}

}  // namespace engine::plan::aggregate
