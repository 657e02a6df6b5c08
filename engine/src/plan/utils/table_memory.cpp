/*
 * Allocates memory for tables, either from the heap or as a mapping of its own. The deleter
 * carries the mapped size, which tells it how to release the block.
 */
#include "engine/src/plan/utils/table_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace engine::plan {
namespace {

TableMemory map_huge_pages(size_t size) {
  // Rounds up to whole huge pages: 3 MiB becomes 4 MiB.
  size = (size + HUGE_PAGE_SIZE - 1) / HUGE_PAGE_SIZE * HUGE_PAGE_SIZE;
  void* mapping =
      mmap(nullptr, size + HUGE_PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  // A huge page lies at a multiple of its size, so one more was mapped and the ends are cut off.
  const size_t head = -reinterpret_cast<uintptr_t>(mapping) % HUGE_PAGE_SIZE;
  std::byte* memory = static_cast<std::byte*>(mapping) + head;
  // munmap rejects a length of 0. The tail needs no such test, because head is less than a huge
  // page. A mapping at 5 MiB loses 1 MiB at each end.
  if (head != 0) munmap(mapping, head);
  munmap(memory + size, HUGE_PAGE_SIZE - head);
  madvise(memory, size, MADV_HUGEPAGE);  // Only advice.
  return {memory, FreeTableMemory{size}};
}

}  // namespace

void FreeTableMemory::operator()(std::byte* memory) const {
  if (mapped_size != 0) {
    munmap(memory, mapped_size);
  } else {
    std::free(memory);
  }
}

TableMemory allocate_table_memory(size_t size) {
  // Anonymous mappings start out zeroed, so only the heap path below needs the memset.
  if (size >= HUGE_PAGE_SIZE / 2) return map_huge_pages(size);
  TableMemory memory = reserve_table_memory(size);
  std::memset(memory.get(), 0, size);
  return memory;
}

TableMemory reserve_table_memory(size_t size) {
  constexpr size_t CACHE_LINE = 64;
  void* memory = nullptr;
  if (posix_memalign(&memory, CACHE_LINE, size) != 0) throw std::bad_alloc();
  // The deleter's default size of 0 selects std::free, which is right for posix_memalign.
  return TableMemory(static_cast<std::byte*>(memory));
}

}  // namespace engine::plan
