#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "host/include/page.h"

namespace host {

/// The pages of one index, in extents the size of a huge page. Any thread may allocate, and look up a page
/// whose number it has learnt.
class PageSpace {
 public:
  PageSpace() = default;
  PageSpace(const PageSpace&) = delete;
  PageSpace& operator=(const PageSpace&) = delete;
  ~PageSpace();

  /// A page without even an infimum. Throws `std::bad_alloc`.
  page_t* allocate(uint16_t level);

  /// Lets `allocate` hand out a page again. Only for a table that is still being built.
  void recycle(page_t* page);

  page_t* page(page_no_t number) const {
    return reinterpret_cast<page_t*>(extents_[number / EXTENT_PAGES] + number % EXTENT_PAGES * srv_page_size);
  }

 private:
  static constexpr size_t EXTENT_SIZE = 2 << 20;
  static constexpr size_t EXTENT_PAGES = EXTENT_SIZE / srv_page_size;
  static constexpr size_t MAX_EXTENTS = 1 << 17;

  page_no_t extend();

  std::mutex mutex_;
  page_no_t n_pages_ = 0;
  std::vector<page_no_t> recycled_;
  /// Never moves, so that a look-up takes no lock. Only the entries in use take memory.
  std::unique_ptr<uchar*[]> extents_ = std::make_unique_for_overwrite<uchar*[]>(MAX_EXTENTS);
};

}  // namespace host
