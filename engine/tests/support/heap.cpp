/*
 * Keeps a running total of the heap bytes on loan and the highest total reached. Allocations end
 * in `lent` and releases in `returned`, which work on atomics shared by all threads. A `HeapPeak`
 * switches counting on, notes the total and restarts the maximum from there, then reports the
 * difference. There is one maximum for the whole program, so a second `HeapPeak` restarts it for
 * the first as well.
 */
#include "engine/tests/support/heap.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace {

// Constant-initialized, like the two below, so an allocation that runs before any constructor
// finds them ready.
std::atomic<bool> counting = true;
// Signed, since a block that was lent before counting began may come back.
std::atomic<int64_t> held = 0;
std::atomic<int64_t> most = 0;

void lent(size_t bytes) {
  if (!counting.load(std::memory_order_relaxed)) return;
  const int64_t now =
      held.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed) + static_cast<int64_t>(bytes);
  // A failed exchange reloads `seen`, so the loop ends once this total is stored or another thread
  // has stored one as high.
  for (int64_t seen = most.load(std::memory_order_relaxed);
       now > seen && !most.compare_exchange_weak(seen, now, std::memory_order_relaxed);) {
  }
}

void returned(size_t bytes) {
  if (counting.load(std::memory_order_relaxed))
    held.fetch_sub(static_cast<int64_t>(bytes), std::memory_order_relaxed);
}

}  // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUILLET_SANITIZED_HEAP 1
#endif
#endif

#ifdef QUILLET_SANITIZED_HEAP

#include <sanitizer/allocator_interface.h>

namespace {

// The hooks go in when this is initialized, so a block lent earlier in start-up adds nothing, yet
// its return is subtracted.
const bool hooked = [] {
  return __sanitizer_install_malloc_and_free_hooks(
             [](const volatile void* /*memory*/, size_t size) { lent(size); },
             [](const volatile void* memory) {
               // Called while the block is still lent, so its size is known.
               if (memory != nullptr)
                 returned(__sanitizer_get_allocated_size(const_cast<const void*>(memory)));
             }) != 0;
}();

}  // namespace

#else

// glibc lets a program replace its allocator, and keeps its own under these names.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* memory);

namespace {

// Counts the usable size, not the requested one, because that is all `free` can ask for later; the
// two then cancel out.
void* counted(void* memory) {
  if (memory != nullptr) lent(malloc_usable_size(memory));
  return memory;
}

}  // namespace

void* malloc(size_t size) { return counted(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) { return counted(__libc_calloc(count, size)); }
void* memalign(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
void* valloc(size_t size) { return memalign(static_cast<size_t>(::sysconf(_SC_PAGESIZE)), size); }
void* pvalloc(size_t size) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return valloc((size + page - 1) / page * page);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  // A power of two shares no bit with the number below it: 16 & 15 is 0, but 24 & 23 is 16, so 24
  // is refused.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* memory = memalign(alignment, size);
  if (memory == nullptr && size != 0) return ENOMEM;
  *out = memory;
  return 0;
}

void free(void* memory) {
  if (memory != nullptr) returned(malloc_usable_size(memory));
  __libc_free(memory);
}

void* realloc(void* memory, size_t size) {
  const size_t before = memory == nullptr ? 0 : malloc_usable_size(memory);
  void* moved = __libc_realloc(memory, size);
  // A failure keeps the old block; a size of 0 gives it back.
  if (moved == nullptr && size != 0) return nullptr;
  // Lent before returned, so the maximum sees both blocks: growing 100 bytes to 200 on a total of
  // 100 peaks at 300, then settles at 200.
  if (moved != nullptr) lent(malloc_usable_size(moved));
  returned(before);
  return moved;
}

void* reallocarray(void* memory, size_t count, size_t size) {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(memory, bytes);
}
}

#endif

namespace engine::test {

void count_heap(bool on) { counting.store(on); }

HeapPeak::HeapPeak() : counted_before_(counting.exchange(true)) {
  start_ = held.load();
  most.store(start_);
}

HeapPeak::~HeapPeak() { counting.store(counted_before_); }

size_t HeapPeak::bytes() const { return static_cast<size_t>(std::max<int64_t>(most.load() - start_, 0)); }

}  // namespace engine::test
