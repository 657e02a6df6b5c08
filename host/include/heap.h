#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "host/include/base.h"

namespace host {

/// An arena for one thread. It takes no memory before its first allocation, and throws `std::bad_alloc`.
class mem_heap_t {
 public:
  mem_heap_t() = default;
  explicit mem_heap_t(size_t first_block) : first_block_(first_block) {}
  mem_heap_t(const mem_heap_t&) = delete;
  mem_heap_t& operator=(const mem_heap_t&) = delete;

  /// Aligned to 8 bytes.
  uchar* alloc(size_t size) {
    size = (size + 7) & ~size_t{7};
    if (size >= left_) grow(size);
    uchar* bytes = next_;
    next_ += size;
    left_ -= size;
    return bytes;
  }

  uchar* dup(const void* bytes, size_t size) {
    return static_cast<uchar*>(std::memcpy(alloc(size), bytes, size));
  }

  /// Ends every allocation, and keeps the largest block for the next ones.
  void empty() {
    if (blocks_.size() > 1) blocks_.erase(blocks_.begin(), blocks_.end() - 1);
    next_ = blocks_.empty() ? nullptr : blocks_.back().get();
    left_ = last_block_;
  }

 private:
  void grow(size_t size);

  uchar* next_ = nullptr;
  size_t left_ = 0;
  size_t first_block_ = 1024;
  size_t last_block_ = 0;
  std::vector<std::unique_ptr<uchar[]>> blocks_;
};

}  // namespace host
