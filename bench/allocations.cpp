/*
 * Replaces the global `operator new` and `operator delete` with `malloc` and `free`, counting the
 * requests on the way.
 */
#include "bench/allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> allocations = 0;

}  // namespace

size_t bench::heap_allocations() { return allocations.load(std::memory_order_relaxed); }

// The default `operator new[]` forwards here, so arrays count too.
void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t /*size*/) noexcept { std::free(memory); }
