#include "engine/src/plan/utils/table_memory.h"

#include <sys/mman.h>

#include <new>

namespace engine::plan {

TableMemory allocate_table_memory(size_t size, bool will_fill) {
  constexpr size_t CACHE_LINE = 64;
  const bool huge = will_fill && size >= HUGE_PAGE_SIZE;
  void* memory = nullptr;
  if (posix_memalign(&memory, huge ? HUGE_PAGE_SIZE : CACHE_LINE, size) != 0) throw std::bad_alloc();
  if (huge) madvise(memory, size / HUGE_PAGE_SIZE * HUGE_PAGE_SIZE, MADV_HUGEPAGE);  // Only advice.
  return TableMemory(static_cast<std::byte*>(memory));
}

}  // namespace engine::plan
