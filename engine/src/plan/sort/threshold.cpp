/*
 * Keeps the key bytes of one row as a bound, which callers tighten or loosen by offering other
 * rows, and picks from a block the rows whose first key group does not exceed it.
 */
#include "engine/src/plan/sort/threshold.h"

#include <numeric>

namespace engine::plan::sort {

int Threshold::compare(const Keys& keys, size_t row) const {
  return compare_key_bytes(layout_.key_at(keys, row), key_->data(), threshold_len_);
}

void Threshold::set(const Keys& keys, size_t row) {
  key_ = keys.slice(row * layout_.entry_size, threshold_len_);
}

void Threshold::lower_to(const Keys& keys, size_t row) {
  if (!key_ || compare(keys, row) < 0) set(keys, row);
}

void Threshold::raise_to(const Keys& keys, size_t row) {
  if (!key_ || compare(keys, row) > 0) set(keys, row);
}

void Threshold::lower_to(Threshold& other) {
  // The bound was cut out as a slice that starts at its own row, so it is read as row 0.
  if (const auto key = std::exchange(other.key_, std::nullopt)) lower_to(*key, 0);
}

std::vector<RowId> Threshold::passing(const Keys& keys, size_t rows) const {
  std::vector<RowId> passed;
  if (!key_) {
    passed.resize(rows);
    std::iota(passed.begin(), passed.end(), 0);
    return passed;
  }
  // Nearly every row is turned away, and by its first word.
  const size_t size = threshold_len_;
  const size_t stride = layout_.entry_size;
  const uint64_t bound = key_word(key_->data(), size);
  const char* key = keys.data();
  for (size_t row = 0; row < rows; ++row, key += stride) {
    // A greater first word settles the matter cheaply; otherwise the whole group is compared. Ties
    // pass, since later keys may still put them ahead.
    if (key_word(key, size) <= bound && compare(keys, row) <= 0) passed.push_back(row);
  }
  return passed;
}

}  // namespace engine::plan::sort
