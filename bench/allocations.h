#pragma once

#include <cstddef>

/// For a benchmark that promises to allocate nothing: linking this counts the calls of the global
/// `operator new` in the whole program.
namespace bench {

/// How many there have been so far.
size_t heap_allocations();

}  // namespace bench
