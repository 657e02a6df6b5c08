#pragma once

#include <cstddef>
#include <cstdint>

/// For a test or benchmark that bounds what some work holds. Linking this counts, in the whole program, the
/// bytes that the heap has lent and not yet been given back: it stands in for `malloc` and its kin, or,
/// under a sanitizer, whose allocator cannot be replaced, it listens to the sanitizer's hooks.
namespace engine::test {

/// Counts from the start, unless `count_heap(false)` says not to: a benchmark that times work on many threads
/// would otherwise time their turns at the count.
void count_heap(bool on);

/// The most bytes held at once while it lives, beyond those held when it was made. It counts while it lives,
/// whatever `count_heap` said: then a block that was lent before counting and comes back meanwhile makes the
/// figure low by its size. A block that grows is counted twice while it does, as a move needs.
class HeapPeak {
 public:
  HeapPeak();
  HeapPeak(const HeapPeak&) = delete;
  HeapPeak& operator=(const HeapPeak&) = delete;
  ~HeapPeak();

  size_t bytes() const;

 private:
  int64_t start_;
  bool counted_before_;
};

}  // namespace engine::test
