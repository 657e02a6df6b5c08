#include "engine/src/collation.h"

#include <algorithm>
#include <string>

#include "engine/src/panic_location.h"

namespace engine {

Collation::Collation(const ctype_lib::CHARSET_INFO* info)
    : info_(info),
      key_bytes_per_byte_(std::max(ctype_lib::my_strnxfrmlen(info, 4), ctype_lib::BAD_BYTE_KEY_LENGTH)) {
  if (!ctype_lib::my_pads_with_space(info)) return;
  const auto key_of = [this](std::string_view text) {
    char key[32];
    return std::string(key, write_sort_key(text, key));
  };
  char encoded[4];
  const std::string space(encoded, ctype_lib::my_space(info, encoded));
  const std::string key = key_of(space);
  trims_text_ = key.size() > space_key_.size() || key_of(space + space) != key + key;
  if (!trims_text_) space_key_size_ = key.copy(space_key_.data(), space_key_.size());
}

std::optional<Collation> Collation::get_collation(std::string_view name) {
  std::array<char, 64> terminated{};  // Longer than any known name.
  if (name.size() >= terminated.size() || name.contains('\0')) return std::nullopt;
  name.copy(terminated.data(), name.size());
  const ctype_lib::CHARSET_INFO* info = ctype_lib::get_collation_by_name(terminated.data());
  if (info == nullptr) return std::nullopt;
  return Collation(info);
}

bool Collation::like(std::string_view text, std::string_view pattern) const {
  // The library recurses at each `%`, and a pattern comes from a peer.
  constexpr std::ptrdiff_t MAX_WILDCARDS = 4096;
  if (std::ssize(pattern) > MAX_WILDCARDS &&
      std::count(pattern.begin(), pattern.end(), '%') > MAX_WILDCARDS) {
    panic("the pattern has more than {} wildcards", MAX_WILDCARDS);
  }
  return ctype_lib::my_wildcmp(info_, text.data(), text.data() + text.size(), pattern.data(),
                               pattern.data() + pattern.size(), '\\', '_', '%') == 0;
}

void Collation::write_sort_prefix(std::string_view text, std::span<char> out) const {
  const std::span<char> rest = out.subspan(write_sort_key(text, out));
  if (space_key_size_ == 0) {
    std::fill(rest.begin(), rest.end(), '\0');
    return;
  }
  // Zeros would not do: "a" is "a ", and so sorts after "a\t".
  for (size_t i = 0; i < rest.size(); ++i)
    rest[i] = i < space_key_size_ ? space_key_[i] : rest[i - space_key_size_];
}

}  // namespace engine
