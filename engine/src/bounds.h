#pragma once

#include <cstddef>

#include "engine/src/panic_location.h"

namespace engine {

/// For a position that came with a plan or a frame: panics unless it lies in a list of `size` elements.
inline void check_index(size_t index, size_t size) {
  if (index >= size) [[unlikely]]
    panic("index out of bounds: the len is {} but the index is {}", size, index);
}

}  // namespace engine
