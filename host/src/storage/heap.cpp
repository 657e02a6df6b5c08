/*
 * Adds a block at least twice as large as the last, so a growing heap allocates rarely.
 */
#include "host/include/heap.h"

#include <algorithm>

namespace host {

void mem_heap_t::grow(size_t size) {
  const size_t block = std::max({first_block_, 2 * last_block_, size + 8});
  blocks_.push_back(std::make_unique_for_overwrite<uchar[]>(block));
  next_ = blocks_.back().get();
  left_ = last_block_ = block;
}

}  // namespace host
