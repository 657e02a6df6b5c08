#include "engine/src/plan/hashjoin/hashtable.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include "engine/src/log.h"

namespace engine::plan::hashjoin {
namespace {

constexpr uint64_t TABLE_SEED = 123;
constexpr uint64_t FEWEST_SLOTS = 256;
/// Leaves a head one bit for its tags.
constexpr uint64_t MOST_SLOTS = uint64_t{1} << 31;
/// Rows whose heads are fetched together before they are linked.
constexpr size_t LINK_BATCH = 64;

/// The high bits, which choose the slot, spread a run of integers evenly; the low ones choose the tag.
uint64_t hash_word(uint64_t word) {
  const uint64_t product = (word ^ (word >> 32)) * 0x9e3779b97f4a7c15;
  return product ^ (product >> 32);
}

/// Gives the head as it was before.
uint32_t push_link(Chains chains, LinkId id, uint64_t hash, uint32_t block) {
  const std::atomic_ref head(chains.head(hash));
  const uint32_t mask = chains.link_mask();
  uint32_t seen = head.load(std::memory_order_relaxed);
  do {
    chains.links[id] = {.hash = hash, .next = seen & mask, .block = block};
  } while (!head.compare_exchange_weak(seen, (seen & ~mask) | chains.tag(hash) | id));
  return seen;
}

bool chain_holds(Chains chains, uint32_t head, uint64_t hash) {
  if ((head & chains.tag(hash)) == 0) return false;
  LinkId link = head & chains.link_mask();
  while (link != 0 && chains.links[link].hash != hash) link = chains.links[link].next;
  return link != 0;
}

}  // namespace

void hash_keys(const Column& key, size_t first, std::span<uint64_t> hashes) {
  if (key.atttype() == ColumnType::BINARY) {
    const auto keys = key.as_array<column::BinaryArray>().view();
    for (size_t i = 0; i < hashes.size(); ++i) hashes[i] = column::hash_key(keys[first + i], TABLE_SEED);
  } else {
    const int64_t* words = key.as_array<column::PrimitiveArray<int64_t>>().view() + first;
#pragma clang loop vectorize(disable) unroll_count(4)
    for (size_t i = 0; i < hashes.size(); ++i) hashes[i] = hash_word(words[i]);
  }
}

ConcurrentHashTable::ConcurrentHashTable(const BucketLayout& layout, uint64_t estimate)
    : layout_(layout.columns), inner_sources_(layout_->size()) {
  allocate(std::bit_ceil(std::clamp(estimate, FEWEST_SLOTS, MOST_SLOTS)));
}

void ConcurrentHashTable::allocate(size_t slot_count) {
  head_memory_ = allocate_table_memory(slot_count * sizeof(uint32_t));
  link_memory_ = allocate_table_memory((1 + slot_count / 2) * sizeof(HashTableLink));
  chains_ = {.heads = reinterpret_cast<uint32_t*>(head_memory_.get()),
             .links = reinterpret_cast<HashTableLink*>(link_memory_.get()),
             .slot_bits = static_cast<unsigned>(std::countr_zero(slot_count))};
  chains_.links[0] = {};
}

Result<void> ConcurrentHashTable::put(BucketRecord record) {
  while (true) {
    std::shared_lock linking(arrays_mutex_);
    if (const std::optional<Reserved> reserved = try_store(record)) {
      link_rows(*reserved);
      return {};
    }
    linking.unlock();
    TRY(resize(record.key.len()));
  }
}

/// Takes the record, unless the table is too small for it.
std::optional<ConcurrentHashTable::Reserved> ConcurrentHashTable::try_store(BucketRecord& record) {
  const std::lock_guard lock(records_mutex_);
  if (entry_count() + record.key.len() > chains_.slot_count() / 2) return std::nullopt;
  const BucketRecord& stored = records_.emplace_back(std::move(record));
  const LinkId first_link = first_links_.back();
  first_links_.push_back(static_cast<LinkId>(first_link + stored.key.len()));
  if (stored.key.atttype() == ColumnType::BINARY)
    inner_keys_.push_back(stored.key.as_array<column::BinaryArray>().view());
  for (size_t i = 0; i < inner_sources_.size(); ++i) inner_sources_[i].push_back(&stored.block.column(i));
  return Reserved{&stored.key, static_cast<uint32_t>(records_.size() - 1), first_link};
}

void ConcurrentHashTable::link_rows(const Reserved& reserved) {
  const Chains chains = chains_;
  const size_t rows = reserved.key->len();
  uint64_t batch[LINK_BATCH];
  LinkId id = reserved.first_link;
  for (size_t first = 0; first < rows; first += LINK_BATCH) {
    const std::span hashes(batch, std::min(LINK_BATCH, rows - first));
    hash_keys(*reserved.key, first, hashes);
    for (const uint64_t hash : hashes) __builtin_prefetch(&chains.head(hash), 1);
    for (const uint64_t hash : hashes) {
      const uint32_t older = push_link(chains, id++, hash, reserved.block);
      if (unique_hashes_ && chain_holds(chains, older, hash)) unique_hashes_ = false;
    }
  }
}

Result<void> ConcurrentHashTable::resize(size_t more_rows) {
  const std::lock_guard alone(arrays_mutex_);
  const size_t needed = 2 * (entry_count() + more_rows);
  if (needed > MOST_SLOTS) return fail("a bucket of a hash join has more than {} rows", MOST_SLOTS / 2);
  if (needed <= chains_.slot_count()) return {};

  LOG_DEBUG("engine::plan::hashjoin::hashtable", "resize hashtable from {} to {}", chains_.slot_count(),
            std::bit_ceil(needed));
  const TableMemory old_memory = std::move(link_memory_);
  const HashTableLink* old_links = chains_.links;
  allocate(std::bit_ceil(needed));
  for (LinkId id = 1; id <= entry_count(); ++id)
    push_link(chains_, id, old_links[id].hash, old_links[id].block);
  return {};
}

Column ConcurrentHashTable::gather(size_t column, std::span<const SourceRow> rows) const {
  MutableColumn builder((*layout_)[column]);
  builder.extend_merged(rows, inner_sources_[column]);
  return builder.task_as_column();
}

size_t ConcurrentHashTable::mem_size() const {
  size_t size = entry_count() * sizeof(HashTableLink) + chains_.slot_count() * sizeof(uint32_t);
  for (const BucketRecord& record : records_)
    size += record.key.estimate_mem_size() + record.block.estimate_mem_size();
  return size;
}

}  // namespace engine::plan::hashjoin
