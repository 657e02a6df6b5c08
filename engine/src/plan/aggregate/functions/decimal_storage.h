#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/src/typ/decimal/decimal.h"

namespace engine::plan::aggregate {

/// A byte string in a state slot: a decimal's encoding, or an any-value's text. It starts empty, lies in the
/// slot up to `INLINE_SIZE` bytes, and from the first longer value on in a heap buffer, which it reuses.
///
/// Slots have no destructors, so their owner calls `release`. Any use after that is a panic.
class DecimalStorage {
 public:
  static constexpr size_t INLINE_SIZE = 32;

  /// `bytes` lie elsewhere.
  void store_raw(std::string_view bytes) {
    if (inline_.tag != Tag::Inline || bytes.size() > INLINE_SIZE) [[unlikely]]
      return store_on_heap(bytes);
    inline_.size = bytes.copy(inline_.bytes, bytes.size());
  }
  void store(Decimal value) { store_raw(value.encoded()); }

  /// These two are valid until the next store.
  std::string_view inner_bytes() const {
    if (inline_.tag != Tag::Inline) [[unlikely]]
      return heap_bytes();
    return {inline_.bytes, inline_.size};
  }
  /// Nothing while it is empty.
  std::optional<Decimal> into_decimal() const {
    const std::string_view bytes = inner_bytes();
    return bytes.empty() ? std::nullopt : std::optional(Decimal::from_stored(bytes));
  }

  void release() noexcept {
    if (inline_.tag == Tag::Heap) delete[] heap_.bytes;
    inline_.tag = Tag::Released;
  }

 private:
  enum class Tag : uint16_t { Released, Inline, Heap };
  struct Inline {
    Tag tag;
    uint16_t size;
    char bytes[INLINE_SIZE];
  };
  struct Heap {
    Tag tag;
    char* bytes;
    size_t capacity;
    size_t size;
  };

  void store_on_heap(std::string_view bytes);
  std::string_view heap_bytes() const;

  union {
    Inline inline_{Tag::Inline, 0, {}};
    Heap heap_;
  };
};

}  // namespace engine::plan::aggregate
