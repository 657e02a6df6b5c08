#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "storage/quillet_sn/cshim/ctype_lib/ctype_lib.h"

namespace engine {

/// A named order of text. It is a small handle that owns nothing, is valid for the life of the process and
/// may be used by any thread. Look it up once, not once a row.
class Collation {
 public:
  /// Nothing if the name is unknown.
  static std::optional<Collation> get_collation(std::string_view name);

  /// Negative, zero or positive as `a` sorts before, with or after `b`.
  int compare(std::string_view a, std::string_view b) const {
    return ctype_lib::my_strnncoll(info_, a.data(), a.size(), b.data(), b.size());
  }

  /// SQL's LIKE, with the wildcards `_` and `%` and the escape `\`. Panics at thousands of `%`.
  bool like(std::string_view text, std::string_view pattern) const;

  /// PAD SPACE: "a" equals "a ".
  bool pads_with_space() const { return ctype_lib::my_pads_with_space(info_); }

  /// Room enough for the keys of `texts` texts that have `bytes` bytes in all.
  size_t key_capacity(size_t bytes, size_t texts = 1) const { return key_bytes_per_byte_ * (bytes + texts); }

  /// Writes the key for hashing and grouping, and returns its length: two texts have the same key exactly
  /// when they compare equal. Any of the `key_capacity(text.size())` bytes at `out` may be overwritten.
  size_t write_key(std::string_view text, char* out) const {
    size_t size = write_sort_key(text, {out, key_capacity(text.size())});
    while (ends_with_space({out, size})) size -= space_key_size_;
    return size;
  }

  /// Fills all of `out` with the start of the text's sort key. Where two prefixes differ, their order as
  /// unsigned bytes is the order of the texts; where they are the same, `compare` must decide.
  void write_sort_prefix(std::string_view text, std::span<char> out) const;

  const ctype_lib::CHARSET_INFO* info() const { return info_; }

  friend bool operator==(const Collation& a, const Collation& b) { return a.info_ == b.info_; }

 private:
  explicit Collation(const ctype_lib::CHARSET_INFO* info);

  size_t write_sort_key(std::string_view text, std::span<char> out) const {
    if (trims_text_) text = text.substr(0, text.find_last_not_of(' ') + 1);
    return ctype_lib::my_strnxfrm(info_, out.data(), out.size(), ctype_lib::ALL_CODEPOINTS, text.data(),
                                  text.size(), 0);
  }

  bool ends_with_space(std::string_view key) const {
    // The last byte nearly always settles it, without a call of memcmp.
    return space_key_size_ != 0 && !key.empty() && key.back() == space_key_[space_key_size_ - 1] &&
           key.ends_with({space_key_.data(), space_key_size_});
  }

  const ctype_lib::CHARSET_INFO* info_;
  uint16_t key_bytes_per_byte_;

  // PAD SPACE is served in one of two ways. Mostly a space is one weight, which keys are stripped of or
  // filled with. A key of several levels has it once in each, so there the text is trimmed instead.
  bool trims_text_ = false;
  uint8_t space_key_size_ = 0;
  std::array<char, 4> space_key_{};
};

}  // namespace engine
