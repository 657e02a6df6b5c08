/*
 * The slow paths of the byte slot: storing a value once the slot itself no longer serves, and
 * reading from the heap; both rule out a released slot before they touch the heap fields.
 */
#include "engine/src/plan/aggregate/functions/decimal_storage.h"

#include "engine/src/error.h"

namespace engine::plan::aggregate {

void DecimalStorage::store_on_heap(std::string_view bytes) {
  if (inline_.tag == Tag::Released)
    panic("internal error: entered unreachable code: Aggregation state reused after deinit.");
  if (inline_.tag == Tag::Inline || heap_.capacity < bytes.size()) {
    // Comes before the release, so that an allocation that throws leaves the old value in place.
    char* buffer = new char[bytes.size()];
    release();
    heap_ = {Tag::Heap, buffer, bytes.size(), 0};
  }
  heap_.size = bytes.copy(heap_.bytes, bytes.size());
}

std::string_view DecimalStorage::heap_bytes() const {
  if (inline_.tag == Tag::Released) panic("internal error: entered unreachable code");
  return {heap_.bytes, heap_.size};
}

}  // namespace engine::plan::aggregate
