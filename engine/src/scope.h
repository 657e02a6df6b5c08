#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

namespace engine {

/// A bump arena for the temporary values of one batch. What it hands out is uninitialised and stays valid
/// until `reset` or destruction. It belongs to one thread at a time and cannot move, since its first bytes
/// lie inside it.
class Scope {
 public:
  Scope();
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  /// `alignment` is a power of two, at most that of `std::max_align_t`.
  void* allocate(size_t size, size_t alignment) {
    if (size <= mark_) {
      mark_ = (mark_ - size) & ~(alignment - 1);
      return inline_area_ + mark_;
    }
    if (size > bucket_mark_) [[unlikely]]
      add_bucket(size);
    bucket_mark_ = (bucket_mark_ - size) & ~(alignment - 1);
    return bucket_.get() + bucket_mark_;
  }

  template <class T>
    requires std::is_trivially_destructible_v<T>
  std::span<T> allocate_array(size_t count) {
    size_t size = 0;
    if (__builtin_mul_overflow(count, sizeof(T), &size)) throw std::bad_array_new_length();
    return {static_cast<T*>(allocate(size, alignof(T))), count};
  }

  /// Has `drop(argument)` called once, at the next `reset` or at destruction.
  void on_reset(void (*drop)(void*), void* argument) { callbacks_.push_back({drop, argument}); }

  /// Frees everything at once. The newest and largest bucket is kept, so a steady workload stops allocating.
  void reset();

 private:
  static constexpr size_t INLINE_SIZE = 512;
  static constexpr size_t FIRST_BUCKET_SIZE = 256;

  struct Callback {
    void (*drop)(void*);
    void* argument;
  };
  using Bucket = std::unique_ptr<std::byte[]>;

  void add_bucket(size_t at_least);

  // Both areas fill from the top down; a mark is the offset of the lowest byte in use.
  alignas(std::max_align_t) std::byte inline_area_[INLINE_SIZE];
  size_t mark_ = INLINE_SIZE;
  Bucket bucket_;
  size_t bucket_size_ = FIRST_BUCKET_SIZE;
  size_t bucket_mark_ = FIRST_BUCKET_SIZE;
  std::vector<Bucket> full_buckets_;
  std::vector<Callback> callbacks_;
};

}  // namespace engine
