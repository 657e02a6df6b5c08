#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/src/column/row_keys.h"
#include "engine/src/plan/utils/table_memory.h"

namespace engine::plan::aggregate {

/// Groups are numbered from 0 in the order in which they first appear.
using GroupId = uint32_t;

/// The groups of a block's rows.
struct Grouping {
  /// For each row.
  column::MutableBuffer<GroupId> groups;
  /// For each group that the block added, in order, its first row.
  column::MutableBuffer<RowId> new_rows;
};

/// The keys that are too long for a slot, each behind its length. It only grows.
class GroupkeyStore {
 public:
  /// Gives the key's place.
  uint64_t store(column::RowKey key) {
    const size_t place = words_.size();
    uint64_t* length = words_.extend(1 + key.size() / 8);
    *length = key.size();
    column::copy_with_slack(reinterpret_cast<char*>(length + 1), key.data(), key.size());
    return place;
  }

  /// Valid until the next store.
  column::RowKey operator[](uint64_t place) const {
    const uint64_t* length = words_.data() + place;
    return {reinterpret_cast<const char*>(length + 1), *length};
  }

 private:
  column::MutableBuffer<uint64_t> words_;
};

/// A hash table that numbers keys, a block at a time. It probes linearly and is at most two thirds full. A
/// key of one word lies in its slot, so finding it touches one cache line. All its keys have one shape.
class KeyIndex {
 public:
  /// `expected` is anybody's guess: it only chooses the first size, within bounds. Growth is logged under
  /// `log_target`, which is borrowed for good.
  KeyIndex(uint64_t expected, std::string_view log_target);

  /// How many keys have a number.
  size_t size() const { return size_; }

  /// Rows that are clear in `valid` all have one key, whatever their bytes.
  void insert(column::RowKeys& keys, const column::Validity& valid, Grouping& result);
  void insert(std::span<const uint64_t> words, const column::Validity& valid, Grouping& result);

 private:
  struct Slot {
    /// The key itself, or its place in `long_keys_`.
    uint64_t word;
    /// Its leading bits are the slot's home.
    uint32_t hash;
    /// The group plus 1; 0 in an empty slot.
    uint32_t occupant;
  };
  struct WordKeys;
  struct LongKeys;

  Slot* slots() const { return reinterpret_cast<Slot*>(memory_.get()); }
  void resize_hashtable(size_t incoming);
  void move_to(size_t capacity);
  template <class Keys>
  void insert_rows(Keys keys, size_t rows, const column::Validity& valid, Grouping& result);
  template <bool PREFETCH, bool NULLABLE, class Keys>
  void probe(Keys keys, size_t rows, const column::Validity& valid, Grouping& result);

  std::string_view log_target_;
  uint64_t seed_;
  /// A power of two. The first block allocates them.
  size_t capacity_;
  TableMemory memory_;
  size_t size_ = 0;
  std::optional<GroupId> null_group_;
  GroupkeyStore long_keys_;
};

}  // namespace engine::plan::aggregate
