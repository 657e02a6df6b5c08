#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <span>
#include <vector>

#include "engine/src/async/barrier.h"
#include "engine/src/async/lock.h"
#include "engine/src/plan/utils/buckets.h"
#include "engine/src/plan/utils/table_memory.h"

namespace engine::plan::hashjoin {

using column::SourceRow;

/// Writes the hash of each row of a record's key from row `first` on. That of a one-word key can be undone,
/// so two such keys are equal exactly when their hashes are.
void hash_keys(const Column& key, size_t first, std::span<uint64_t> hashes);

/// The number of a link. 0 is none, and ends a chain.
using LinkId = uint32_t;

/// One inner row in the chain of its slot.
struct HashTableLink {
  uint64_t hash;
  LinkId next;
  /// The record that holds the row.
  uint32_t block;
};

/// The chains of a table: a few words, to be copied into registers.
///
/// A slot's head is 32 bits. The low `slot_bits` are its first link, and each link of the chain sets one of
/// the others, chosen by its hash. So most keys that are absent are refused without a look at any link.
struct Chains {
  uint32_t* heads = nullptr;
  HashTableLink* links = nullptr;
  unsigned slot_bits = 0;

  size_t slot_count() const { return size_t{1} << slot_bits; }
  uint32_t link_mask() const { return (uint32_t{1} << slot_bits) - 1; }
  uint32_t& head(uint64_t hash) const { return heads[hash >> (64 - slot_bits)]; }
  uint32_t tag(uint64_t hash) const { return 0x8000'0000U >> ((hash & 0xffff) * (32 - slot_bits) >> 16); }

  /// Where to look for links with this hash, or 0 if there is none for certain.
  LinkId first(uint64_t hash) const {
    const uint32_t word = head(hash);
    return word & link_mask() & -static_cast<uint32_t>((word & tag(hash)) != 0);
  }
};

class ConcurrentHashTable;

/// A table that is ready to be probed, and its chains, which stay where they are until this is dropped.
struct HashTableProberBuilder {
  const ConcurrentHashTable& table;
  Chains chains;
  async::RwLock::Guard pin;
};

/// The inner rows of one bucket, chained by the hashes of their keys. It keeps the records as they come and
/// copies no row. Any number of tasks may `put` at once; after the last `put`, any number may probe.
///
/// A row is linked by one compare-and-swap. When the table is full, one task swaps in larger arrays, and
/// every task that inserts meanwhile moves a share of the old chains into them.
class ConcurrentHashTable {
 public:
  /// It starts with at least `estimate` slots, and doubles when more than half as many rows have come.
  ConcurrentHashTable(const BucketLayout& layout, uint64_t estimate);

  /// No key may be NULL. Fails beyond 2^30 rows.
  Async<Result<void>> put(BucketRecord record);

  Async<HashTableProberBuilder> create_probe_builder() const;

  /// No two rows have one hash, as when the key is unique. A probe can then stop at the first that it finds.
  bool has_unique_hashes() const { return unique_hashes_; }
  /// That of link 0 means nothing.
  SourceRow location(LinkId link) const {
    const uint32_t block = current_.chains.links[link].block;
    return {block, link - first_links_[block]};
  }
  /// Only for BINARY keys.
  column::RowKey key_at(SourceRow at) const { return inner_keys_[at.source][at.row]; }
  /// The listed rows of one column of the records.
  Column gather(size_t column, std::span<const SourceRow> rows) const;

  size_t mem_size() const;

 private:
  /// Heads, and the links for half as many rows.
  struct Arrays {
    TableMemory head_memory;
    TableMemory link_memory;
    Chains chains;
  };

  /// A record that has been stored, and the links that are set aside for its rows.
  struct Reserved {
    const Column* key;
    uint32_t block;
    LinkId first_link;
  };

  static Arrays allocate(size_t slot_count);

  size_t entry_count() const { return first_links_.back() - 1; }
  std::expected<Reserved, size_t> try_store(BucketRecord& record);
  void put_impl(const Reserved& reserved);
  void link(Chains chains, LinkId id, uint64_t hash, uint32_t block);
  Async<Result<void>> resize(size_t slot_count);
  Async<Result<void>> help_copy();

  const BlockMeta layout_;

  /// The read side counts the tasks that are inside the arrays; the write side closes them for a swap.
  mutable async::RwLock pins_;
  Arrays current_;
  std::atomic<bool> unique_hashes_ = true;

  /// The first to join it grows the table, while the others wait.
  async::Barrier resize_barrier_;
  /// The arrays whose chains are being moved. Only a task that has claimed some of their slots may look.
  Arrays old_;
  /// 0 unless chains are being moved.
  std::atomic<size_t> old_slot_count_ = 0;
  /// The first old slot that nobody has claimed.
  std::atomic<size_t> copy_cursor_ = 0;
  async::Barrier copy_barrier_;

  std::mutex records_mutex_;
  std::deque<BucketRecord> records_;
  /// By record, and then that of the next one to come.
  std::vector<LinkId> first_links_ = {1};
  /// By record.
  std::vector<column::BinaryArray::View> inner_keys_;
  /// By column, then by record.
  std::vector<std::vector<const Column*>> inner_sources_;
};

}  // namespace engine::plan::hashjoin
