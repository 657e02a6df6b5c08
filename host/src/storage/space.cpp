/*
 * Hands out the pages of one index from extents the size of a huge page, mapped as they are
 * needed. `allocate` prefers a recycled number and otherwise takes the next one from `extend`; one
 * mutex guards both the list and the count.
 */
#include "host/src/storage/space.h"

#include <sys/mman.h>

#include <new>

namespace host {
namespace {

// Maps twice the size and trims the ends. `before` runs from 1 to `size`: a mapping that happens
// to be aligned loses its whole first half, and nothing is left to cut behind.
uchar* map_aligned(size_t size) {
  void* mapped = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const size_t before = size - reinterpret_cast<uintptr_t>(mapped) % size;
  uchar* aligned = static_cast<uchar*>(mapped) + before;
  munmap(mapped, before);
  if (before < size) munmap(aligned + size, size - before);
  return aligned;
}

}  // namespace

PageSpace::~PageSpace() {
  for (size_t i = 0; i * EXTENT_PAGES < n_pages_; ++i) munmap(extents_[i], EXTENT_SIZE);
}

void PageSpace::recycle(page_t* page) {
  const std::lock_guard lock(mutex_);
  recycled_.push_back(page->page_no);
}

page_no_t PageSpace::extend() {
  if (n_pages_ % EXTENT_PAGES == 0) {
    const size_t extent = n_pages_ / EXTENT_PAGES;
    if (extent == MAX_EXTENTS) throw std::bad_alloc();
    extents_[extent] = map_aligned(EXTENT_SIZE);
    // A small index should not cost a whole huge page.
    if (extent > 0) madvise(extents_[extent], EXTENT_SIZE, MADV_HUGEPAGE);
  }
  return n_pages_++;
}

page_t* PageSpace::allocate(uint16_t level) {
  const std::lock_guard lock(mutex_);
  if (recycled_.empty()) recycled_.push_back(extend());
  const page_no_t number = recycled_.back();
  recycled_.pop_back();
  return new (page(number)) page_t{.page_no = number, .level = level};
}

}  // namespace host
