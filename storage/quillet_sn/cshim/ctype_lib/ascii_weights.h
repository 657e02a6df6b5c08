#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ctype_lib {

/// A shortcut past the library for ASCII text, under a collation that gives each such character one weight
/// whatever stands next to it. The weights are the library's own. Every operation answers nothing when it
/// meets a byte without a weight, and the caller then asks the library.
class AsciiWeights {
 public:
  /// Knows no byte.
  AsciiWeights() = default;

  /// Learns the weights from the sort keys that `key_of` gives. Learns none unless the key of every pair of
  /// characters is their two keys in a row, which rules out contractions and keys of several levels.
  static AsciiWeights learn(const std::function<std::string(std::string_view)>& key_of);

  std::optional<int> compare(std::string_view a, std::string_view b, bool pads_with_space) const {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
      const uint32_t left = weight(a[i]), right = weight(b[i]);
      if (left == NONE || right == NONE) return std::nullopt;
      if (left == right) continue;
      if (!stands_alone(a, i) || !stands_alone(b, i)) return std::nullopt;
      return left < right ? -1 : 1;
    }
    const std::string_view longer = a.size() > common ? a : b;
    const int sign = a.size() > common ? 1 : -1;
    const uint32_t padding = pads_with_space ? weight(' ') : NONE;
    for (size_t i = common; i < longer.size(); ++i) {
      const uint32_t extra = weight(longer[i]);
      if (extra == NONE || !stands_alone(longer, i)) return std::nullopt;
      if (extra != padding) return extra > padding ? sign : -sign;
    }
    return 0;
  }

  /// Writes the sort key of `text`, cut to `room` bytes, and returns its length.
  std::optional<size_t> write_key(std::string_view text, char* out, size_t room) const {
    if (width_ == 0) return std::nullopt;
    const size_t width = width_;
    size_t written = 0;
    for (const char c : text) {
      if (weight(c) == NONE) return std::nullopt;
      if (written == room) break;
      const uint32_t bytes = std::byteswap(weight(c));
      if (room - written >= sizeof bytes) [[likely]] {
        std::memcpy(out + written, &bytes, sizeof bytes);
        written += width;
      } else {
        const size_t fits = std::min(width, room - written);
        std::memcpy(out + written, &bytes, fits);
        written += fits;
      }
    }
    return written;
  }

 private:
  static constexpr uint32_t NONE = 0;

  uint32_t weight(char c) const { return weights_[static_cast<unsigned char>(c)]; }

  /// A character outside ASCII may join the one before it, as in the Catalan "l·".
  bool stands_alone(std::string_view text, size_t i) const {
    return i + 1 == text.size() || weight(text[i + 1]) != NONE;
  }

  std::array<uint32_t, 256> weights_{};  ///< The bytes of the key, from the most significant end.
  size_t width_ = 0;                     ///< How many of them count.
};

}  // namespace ctype_lib
