#pragma once

#include <cstddef>
#include <memory>

namespace engine::plan {

inline constexpr size_t HUGE_PAGE_SIZE = size_t{2} << 20;

struct FreeTableMemory {
  /// 0 for memory from the heap.
  size_t mapped_size = 0;

  void operator()(std::byte* memory) const;
};
using TableMemory = std::unique_ptr<std::byte[], FreeTableMemory>;

/// Zeroed memory that starts a cache line. Large tables are mapped by themselves, for two reasons: huge pages
/// spare millions of entries their page faults, and the memory goes back to the system at once, where the
/// heap would keep it for each thread that ever held one.
TableMemory allocate_table_memory(size_t size);

/// For a table of which only the start is likely to be touched. It is not zeroed.
TableMemory reserve_table_memory(size_t size);

}  // namespace engine::plan
