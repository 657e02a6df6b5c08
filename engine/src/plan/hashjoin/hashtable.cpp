/*
 * Holds the inner rows of a bucket in hash chains that many tasks can extend at once, even while
 * the table grows. An insertion stores its record under a mutex, links the rows without it, and
 * then helps with any copying. Tasks link under a read lock on `pins_`, and the arrays are swapped
 * under the write lock, so no row is linked into arrays that have been replaced. A head packs the
 * newest link's number with tag bits for the hashes in its chain.
 */
#include "engine/src/plan/hashjoin/hashtable.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include "engine/src/async/scheduler.h"
#include "engine/src/log.h"

namespace engine::plan::hashjoin {
namespace {

constexpr uint64_t TABLE_SEED = 123;
constexpr uint64_t FEWEST_SLOTS = 256;
/// Leaves a head one bit for its tags.
constexpr uint64_t MOST_SLOTS = uint64_t{1} << 31;
/// Rows whose heads are fetched together before they are linked.
constexpr size_t LINK_BATCH = 64;
/// Old slots that a task claims at a time.
constexpr size_t COPY_SLOTS = 1024;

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
  // The link must be complete before the exchange publishes it. A failed exchange reloads `seen`,
  // and `next` is written anew. Pushing 9 onto a chain headed by 7 gives link 9 a `next` of 7, and
  // the new head keeps the old tags and adds its own.
  do {
    chains.links[id] = {.hash = hash, .next = seen & mask, .block = block};
  } while (!head.compare_exchange_weak(seen, (seen & ~mask) | chains.tag(hash) | id));
  return seen;
}

bool chain_holds(Chains chains, uint32_t head, uint64_t hash) {
  // A missing tag proves that the hash is absent; a present one proves nothing, as hashes can
  // share a tag, so the chain is walked. Link 0 ends it.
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
    : layout_(layout.columns),
      current_(allocate(std::bit_ceil(std::clamp(estimate, FEWEST_SLOTS, MOST_SLOTS)))),
      inner_sources_(layout_->size()) {}

ConcurrentHashTable::Arrays ConcurrentHashTable::allocate(size_t slot_count) {
  // `slot_count` must be a power of two for `slot_bits` to hold. 256 slots get 129 links: number 0
  // means the end of a chain, and 1 to 128 are for rows.
  Arrays arrays{allocate_table_memory(slot_count * sizeof(uint32_t)),
                allocate_table_memory((1 + slot_count / 2) * sizeof(HashTableLink))};
  arrays.chains = {.heads = reinterpret_cast<uint32_t*>(arrays.head_memory.get()),
                   .links = reinterpret_cast<HashTableLink*>(arrays.link_memory.get()),
                   .slot_bits = static_cast<unsigned>(std::countr_zero(slot_count))};
  return arrays;
}

Async<Result<void>> ConcurrentHashTable::put(BucketRecord record) {
  for (;; co_await async::yield()) {
    // The pin spans storing and linking, so no resize can swap the arrays between them. It is
    // released before `resize`, which takes the write lock and would otherwise wait for this very
    // pin.
    async::RwLock::Guard pin = co_await pins_.read();
    const std::expected<Reserved, size_t> reserved = try_store(record);
    if (reserved) put_impl(*reserved);
    pin.unlock();
    if (reserved) co_return co_await help_copy();
    CO_TRY(co_await resize(reserved.error()));
  }
}

/// Takes the record, or else gives the number of slots that the table needs for it.
std::expected<ConcurrentHashTable::Reserved, size_t> ConcurrentHashTable::try_store(BucketRecord& record) {
  const std::lock_guard lock(records_mutex_);
  // Keeps two slots a row, and link numbers inside their array. With 256 slots and 120 rows, 10
  // more need 260, so the caller is told 512. The record has not been moved yet, so it can be
  // tried again.
  if (const size_t slots = 2 * (entry_count() + record.key.len()); slots > current_.chains.slot_count())
    return std::unexpected(std::bit_ceil(slots));
  // Pointers to the stored record are used after the lock is gone, so `records_` must not move its
  // elements as it grows.
  const BucketRecord& stored = records_.emplace_back(std::move(record));
  const LinkId first_link = first_links_.back();
  first_links_.push_back(static_cast<LinkId>(first_link + stored.key.len()));
  if (stored.key.atttype() == ColumnType::BINARY)
    inner_keys_.push_back(stored.key.as_array<column::BinaryArray>().view());
  for (size_t i = 0; i < inner_sources_.size(); ++i) inner_sources_[i].push_back(&stored.block.column(i));
  return Reserved{&stored.key, static_cast<uint32_t>(records_.size() - 1), first_link};
}

void ConcurrentHashTable::put_impl(const Reserved& reserved) {
  const Chains chains = current_.chains;
  const size_t rows = reserved.key->len();
  uint64_t batch[LINK_BATCH];
  LinkId id = reserved.first_link;
  for (size_t first = 0; first < rows; first += LINK_BATCH) {
    const std::span hashes(batch, std::min(LINK_BATCH, rows - first));
    hash_keys(*reserved.key, first, hashes);
    for (const uint64_t hash : hashes) __builtin_prefetch(&chains.head(hash), 1);
    for (const uint64_t hash : hashes) link(chains, id++, hash, reserved.block);
  }
}

/// Of two rows with one hash the later to be linked sees the other, whether it is new or is being moved.
inline void ConcurrentHashTable::link(Chains chains, LinkId id, uint64_t hash, uint32_t block) {
  const uint32_t older = push_link(chains, id, hash, block);
  if (unique_hashes_ && chain_holds(chains, older, hash)) unique_hashes_ = false;
}

/// The table may still be too small afterwards: it grows once at a time, and perhaps for another task.
Async<Result<void>> ConcurrentHashTable::resize(size_t slot_count) {
  if (slot_count > MOST_SLOTS)
    co_return fail("a bucket of a hash join has more than {} rows", MOST_SLOTS / 2);

  async::Barrier::Guard member = resize_barrier_.join();
  // Of the tasks that wait together one resizes, and not if a copy is still under way or the table
  // has already become large enough.
  const bool resizes = member.is_first() && old_slot_count_ == 0 && current_.chains.slot_count() < slot_count;
  if (resizes) {
    // Allocated before the write lock is taken, so inserters are held up just for the swap.
    Arrays larger = allocate(slot_count);
    const async::RwLock::Guard closed = co_await pins_.write();
    old_ = std::exchange(current_, std::move(larger));
    copy_cursor_ = 0;
    old_slot_count_ = old_.chains.slot_count();
    LOG_DEBUG("engine::plan::hashjoin::hashtable", "resize hashtable from {} to {}", old_.chains.slot_count(),
              slot_count);
  }
  CO_TRY(co_await member.detach_and_wait());

  CO_TRY(co_await help_copy());
  if (resizes) {
    old_ = {};
    old_slot_count_ = 0;
  }
  co_return {};
}

/// Returns once every old chain has been moved, by this task or by another.
Async<Result<void>> ConcurrentHashTable::help_copy() {
  const async::RwLock::Guard pin = co_await pins_.read();
  const size_t slots = old_slot_count_;
  if (slots == 0) co_return {};

  async::Barrier::Guard member = copy_barrier_.join();
  // 4,096 old slots fall into 4 ranges; the fifth claim starts at 4,096 and ends the loop. Links
  // keep their number and hash, so no key is hashed again, and the old chain stays intact while it
  // is walked.
  for (size_t first = 0; (first = copy_cursor_.fetch_add(COPY_SLOTS)) < slots;) {
    const Chains old = old_.chains;
    for (const uint32_t head : std::span(old.heads + first, std::min(COPY_SLOTS, slots - first))) {
      for (LinkId id = head & old.link_mask(); id != 0; id = old.links[id].next)
        link(current_.chains, id, old.links[id].hash, old.links[id].block);
    }
  }
  // Claims can run out while other tasks still copy theirs, hence the wait.
  co_return co_await member.detach_and_wait();
}

Async<HashTableProberBuilder> ConcurrentHashTable::create_probe_builder() const {
  // The pin goes along with the builder, so that no resize swaps the arrays while it is held.
  async::RwLock::Guard pin = co_await pins_.read();
  co_return HashTableProberBuilder{*this, current_.chains, std::move(pin)};
}

Column ConcurrentHashTable::gather(size_t column, std::span<const SourceRow> rows) const {
  MutableColumn builder((*layout_)[column]);
  builder.extend_merged(rows, inner_sources_[column]);
  return builder.task_as_column();
}

size_t ConcurrentHashTable::mem_size() const {
  // Counts the links in use, not the whole link array.
  size_t size = entry_count() * sizeof(HashTableLink) + current_.chains.slot_count() * sizeof(uint32_t);
  for (const BucketRecord& record : records_)
    size += record.key.estimate_mem_size() + record.block.estimate_mem_size();
  return size;
}

}  // namespace engine::plan::hashjoin
