#include "engine/src/collation.h"

#include <algorithm>

namespace engine {

Collation::Collation(const ctype_lib::CHARSET_INFO* info)
    : info_(info), key_bytes_per_byte_(ctype_lib::my_strnxfrmlen(info, 4)) {
  if (!ctype_lib::my_pads_with_space(info)) return;
  char space[4], key[16];
  const size_t size = write_sort_key({space, ctype_lib::my_space(info, space)}, key);
  trims_text_ = size > space_key_.size();
  if (trims_text_) return;
  space_key_size_ = size;
  std::copy_n(key, size, space_key_.begin());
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
