/*
 * Asks `key_of` for the keys of the 128 ASCII characters, then of their ordered pairs, and drops
 * the whole table at the first pair that disagrees.
 */
#include "storage/quillet_sn/cshim/ctype_lib/ascii_weights.h"

#include <utility>
#include <vector>

namespace ctype_lib {

AsciiWeights AsciiWeights::learn(const std::function<std::string(std::string_view)>& key_of) {
  AsciiWeights table;
  table.width_ = key_of(" ").size();
  if (table.width_ == 0 || table.width_ > sizeof(uint32_t)) return {};

  std::vector<std::pair<char, std::string>> keys;
  for (int code = 0; code < 128; ++code) {
    const char c = static_cast<char>(code);
    std::string key = key_of({&c, 1});
    if (key.size() != table.width_) continue;  // Control characters, which some collations ignore.
    uint32_t bytes = 0;
    std::memcpy(&bytes, key.data(), key.size());
    // Makes integer order match key byte order: on a little-endian host the key 0E 33 loads as
    // 0x0000330E and becomes 0x0E330000.
    table.weights_[code] = std::byteswap(bytes);
    keys.emplace_back(c, std::move(key));
  }
  for (const auto& [first, first_key] : keys) {
    for (const auto& [second, second_key] : keys) {
      if (key_of(std::string{first, second}) != first_key + second_key) return {};
    }
  }
  return table;
}

}  // namespace ctype_lib
