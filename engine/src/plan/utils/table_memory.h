#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace engine::plan {

inline constexpr size_t HUGE_PAGE_SIZE = size_t{2} << 20;

struct FreeMemory {
  void operator()(void* memory) const { std::free(memory); }
};
using TableMemory = std::unique_ptr<std::byte[], FreeMemory>;

/// Uninitialised memory that starts a cache line. Where it is large and `will_fill`, it asks for huge pages:
/// with millions of entries, page faults and address translation would otherwise cost more than the hashing.
TableMemory allocate_table_memory(size_t size, bool will_fill);

}  // namespace engine::plan
