/*
 * Resets the arena and grows it by buckets, retiring full ones without moving what they hold.
 */
#include "engine/src/scope.h"

#include <algorithm>

namespace engine {

Scope::Scope() : bucket_(std::make_unique_for_overwrite<std::byte[]>(FIRST_BUCKET_SIZE)) {}

Scope::~Scope() { reset(); }

void Scope::reset() {
  // Callbacks run before any bucket is freed, as their arguments may lie in the arena.
  for (const auto& [drop, argument] : callbacks_) drop(argument);
  callbacks_.clear();
  full_buckets_.clear();
  bucket_mark_ = bucket_size_;
  mark_ = INLINE_SIZE;
}

void Scope::add_bucket(size_t at_least) {
  // Sizes at least double: 256 is followed by 512, or by 2000 if that much is requested.
  const size_t size = std::max(at_least, 2 * bucket_size_);
  Bucket bucket = std::make_unique_for_overwrite<std::byte[]>(size);
  full_buckets_.push_back(std::move(bucket_));
  bucket_ = std::move(bucket);
  bucket_size_ = bucket_mark_ = size;
}

}  // namespace engine
