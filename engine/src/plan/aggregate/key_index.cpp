#include "engine/src/plan/aggregate/key_index.h"

#include <algorithm>
#include <bit>
#include <chrono>

#include "engine/src/log.h"

namespace engine::plan::aggregate {
namespace {

constexpr size_t SMALLEST_CAPACITY = 64;
constexpr size_t LARGEST_FIRST_CAPACITY = size_t{1} << 20;
/// A slot keeps 32 bits of hash, and they must name its home.
constexpr size_t LARGEST_CAPACITY = size_t{1} << 32;
/// Up to this many keys, the slots in use stay in the nearest caches.
constexpr size_t CACHED_KEYS = 2048;
constexpr size_t PREFETCH_DISTANCE = 64;

/// Differs from table to table and from run to run, so that no data is slow every time.
uint64_t fresh_seed() {
  return column::hash_key({}, std::chrono::steady_clock::now().time_since_epoch().count());
}

int home_shift(size_t capacity) { return 32 - std::countr_zero(capacity); }

}  // namespace

struct KeyIndex::WordKeys {
  const char* words;
  uint64_t seed;

  uint64_t word(size_t row) const { return column::key_word({words + 8 * row, 8}, 0); }
  // One multiplication, which also spreads a run of consecutive keys more evenly than chance would.
  uint32_t hash(size_t row) const { return (word(row) ^ seed) * 0x9e3779b97f4a7c15 >> 32; }
  bool matches(const Slot& slot, size_t row) const { return slot.word == word(row); }
  uint64_t store(size_t row) const { return word(row); }
};

struct KeyIndex::LongKeys {
  const column::RowKeys& keys;
  const uint64_t* hashes;
  GroupkeyStore& stored;

  uint32_t hash(size_t row) const { return hashes[row] >> 32; }
  bool matches(const Slot& slot, size_t row) const {
    return slot.hash == hash(row) && column::keys_equal(stored[slot.word], keys[row]);
  }
  uint64_t store(size_t row) const { return stored.store(keys[row]); }
};

KeyIndex::KeyIndex(uint64_t expected, std::string_view log_target)
    : log_target_(log_target),
      seed_(fresh_seed()),
      capacity_(std::clamp(std::bit_ceil(std::min<uint64_t>(expected, LARGEST_FIRST_CAPACITY) * 3 / 2),
                           SMALLEST_CAPACITY, LARGEST_FIRST_CAPACITY)) {}

void KeyIndex::insert(column::RowKeys& keys, const column::Validity& valid, Grouping& result) {
  if (keys.stride() == sizeof(uint64_t)) {
    insert_rows(WordKeys{keys.data(), seed_}, keys.size(), valid, result);
  } else {
    insert_rows(LongKeys{keys, keys.hash(seed_).data(), long_keys_}, keys.size(), valid, result);
  }
}

void KeyIndex::insert(std::span<const uint64_t> words, const column::Validity& valid, Grouping& result) {
  insert_rows(WordKeys{reinterpret_cast<const char*>(words.data()), seed_}, words.size(), valid, result);
}

template <class Keys>
void KeyIndex::insert_rows(Keys keys, size_t rows, const column::Validity& valid, Grouping& result) {
  resize_hashtable(rows);
  if (valid) return probe<true, true>(keys, rows, valid, result);
  if (size_ > CACHED_KEYS) return probe<true, false>(keys, rows, valid, result);
  probe<false, false>(keys, rows, valid, result);
}

template <bool PREFETCH, bool NULLABLE, class Keys>
void KeyIndex::probe(Keys keys, size_t rows, const column::Validity& valid, Grouping& result) {
  result.groups.clear();
  result.new_rows.clear();
  GroupId* const groups = result.groups.extend(rows);
  RowId* const new_rows = result.new_rows.reserve(rows);
  Slot* const table = slots();
  const int shift = home_shift(capacity_);
  const size_t mask = capacity_ - 1;
  const size_t old_size = size_;
  size_t added = 0;
  auto add_group = [&](size_t row) {
    new_rows[added] = row;
    return static_cast<GroupId>(old_size + added++);
  };

  for (size_t row = 0; row < rows; ++row) {
    if (PREFETCH && row + PREFETCH_DISTANCE < rows)
      __builtin_prefetch(&table[keys.hash(row + PREFETCH_DISTANCE) >> shift]);
    if (NULLABLE && !(*valid)[row]) {
      if (!null_group_) null_group_ = add_group(row);
      groups[row] = *null_group_;
      continue;
    }
    const uint32_t hash = keys.hash(row);
    size_t at = hash >> shift;
    // A key in its home slot takes no jump at all.
    if (table[at].occupant == 0 || !keys.matches(table[at], row)) [[unlikely]] {
      while (table[at].occupant != 0 && !keys.matches(table[at], row)) at = (at + 1) & mask;
      if (table[at].occupant == 0) table[at] = {keys.store(row), hash, add_group(row) + 1};
    }
    groups[row] = table[at].occupant - 1;
  }
  size_ += added;
  result.new_rows.set_size(added);
}

/// Makes room for a block whose every row is a new key, so that no insertion has to look.
void KeyIndex::resize_hashtable(size_t incoming) {
  size_t capacity = capacity_;
  while (size_ + incoming >= 2 * capacity / 3) capacity *= 2;
  if (capacity > LARGEST_CAPACITY) panic("too many groups for one worker: {}", size_ + incoming);
  if (capacity != capacity_) {
    LOG_INFO(log_target_, "current hashtable size:{}, unsed:{}, input groupkeys:{}, resize hashtable to {}",
             capacity_, size_, incoming, capacity);
  }
  if (capacity != capacity_ || !memory_) move_to(capacity);
}

/// Homes are leading bits, so the slots keep their order and both tables are walked from front to back.
void KeyIndex::move_to(size_t capacity) {
  TableMemory memory = allocate_table_memory(capacity * sizeof(Slot));
  auto* table = reinterpret_cast<Slot*>(memory.get());
  const int shift = home_shift(capacity);
  for (const Slot& slot : std::span(slots(), memory_ ? capacity_ : 0)) {
    if (slot.occupant == 0) continue;
    size_t at = slot.hash >> shift;
    while (table[at].occupant != 0) at = (at + 1) & (capacity - 1);
    table[at] = slot;
  }
  memory_ = std::move(memory);
  capacity_ = capacity;
}

}  // namespace engine::plan::aggregate
