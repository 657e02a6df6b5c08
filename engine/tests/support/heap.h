#pragma once

#include <cstddef>
#include <cstdint>

/// For a test or benchmark that bounds what some work holds. Linking this counts, in the whole program, the
/// bytes that the heap has lent and not yet been given back: it stands in for `malloc` and its kin, or,
/// under a sanitizer, whose allocator cannot be replaced, it listens to the sanitizer's hooks.
namespace engine::test {

/// The most bytes held at once since it was made, beyond those held then. A growth that moves is counted
/// with both copies, as it may need them.
class HeapPeak {
 public:
  HeapPeak();

  size_t bytes() const;

 private:
  int64_t start_;
};

}  // namespace engine::test
