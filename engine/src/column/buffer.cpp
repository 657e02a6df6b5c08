/*
 * Allocates, enlarges and frees counted blocks, each a header followed by its elements. Growth
 * moves them with `realloc`, which suits the trivially copyable values that buffers admit.
 */
#include "engine/src/column/buffer.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace engine::column::detail {

Storage* Storage::grow(Storage* storage, size_t used, size_t more, size_t width) {
  constexpr size_t SMALLEST = 64;
  constexpr size_t LARGEST = size_t{1} << 46;
  if (more > LARGEST) throw std::bad_alloc();
  // Doubling keeps repeated appends cheap: with 7 eight-byte elements in 64 bytes, one more needs
  // 72 bytes but gets 128.
  const size_t capacity =
      std::max({(used + more + 1) * width, storage == nullptr ? 0 : 2 * storage->capacity, SMALLEST});
  void* memory = std::realloc(static_cast<void*>(storage), sizeof(Storage) + capacity + BUFFER_SLACK);
  if (memory == nullptr) throw std::bad_alloc();
  return new (memory) Storage{1, capacity};
}

void Storage::release() noexcept {
  // A sole holder races with nobody, and is spared the locked instruction.
  if (holders.load(std::memory_order_acquire) == 1 || holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    std::free(this);
  }
}

}  // namespace engine::column::detail
