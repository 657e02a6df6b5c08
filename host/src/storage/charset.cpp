/*
 * Finds collations by name, and checks, compares and cuts text by them. `find_charset` keeps one
 * entry for each name it has resolved and hands out a pointer to it. The other functions take that
 * pointer, and treat null as plain bytes.
 */
#include "host/src/storage/charset.h"

#include <algorithm>
#include <bit>
#include <map>
#include <mutex>

#include "host/src/storage/schema.h"
#include "storage/quillet_sn/cshim/ctype_lib/ctype_lib.h"

namespace host {

const charset_t* find_charset(const std::string& collation) {
  if (collation == "binary") return nullptr;
  const auto* found = ctype_lib::get_collation_by_name(collation.c_str());
  if (found == nullptr) throw BadInput("unknown collation '" + collation + "'", collation);
  const uint32_t mbmaxlen = ctype_lib::my_mbmaxlen(found);
  if (mbmaxlen > 1 && !collation.starts_with("utf8")) {
    throw BadInput("collation '" + collation + "' is neither UTF-8 nor of one byte a character", collation);
  }
  static std::mutex mutex;
  static std::map<std::string, charset_t> known;
  const std::lock_guard lock(mutex);
  // A map never moves its entries, so the pointer stays valid after the lock is released and while
  // other names are added.
  return &known.try_emplace(collation, found, mbmaxlen).first->second;
}

bool is_well_formed(const charset_t* charset, std::string_view text) {
  const uint32_t longest = max_char_bytes(charset);
  if (longest == 1) return true;
  constexpr uint32_t SMALLEST_OF_SIZE[] = {0, 0, 0x80, 0x800, 0x10000};
  for (size_t i = 0; i < text.size();) {
    // Eight bytes with no top bit set are all ASCII, so they need no closer look.
    if (text.size() - i >= 8 && (read_as<uint64_t>(&text[i]) & 0x8080808080808080) == 0) {
      i += 8;
      continue;
    }
    const auto lead = static_cast<uchar>(text[i++]);
    const uint32_t size = std::countl_one(lead);
    if (size == 0) continue;
    // A size of 1 is a continuation byte with no lead before it. The last test catches a character
    // that the end of the text cuts off.
    if (size == 1 || size > longest || size - 1 > text.size() - i) return false;
    uint32_t code = lead & (0x7F >> size);
    for (const size_t end = i + size - 1; i < end; ++i) {
      if (!continues_utf8_char(text[i])) return false;
      code = code << 6 | (text[i] & 0x3F);
    }
    // Refuses a code written in more bytes than it needs, such as C0 80, which gives 0 where two
    // bytes start at 0x80.
    if (code < SMALLEST_OF_SIZE[size] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
  }
  return true;
}

int compare_strings(const charset_t* charset, std::string_view a, std::string_view b) {
  if (a == b) return 0;
  const int order = charset == nullptr
                        ? a.compare(b)
                        : ctype_lib::my_strnncoll(charset->collation, a.data(), a.size(), b.data(), b.size());
  return std::clamp(order, -1, 1);
}

std::string_view leading_chars(const charset_t* charset, std::string_view text, size_t n_chars) {
  if (text.size() <= n_chars || max_char_bytes(charset) == 1) return text.substr(0, n_chars);
  for (size_t i = 0; i < text.size(); ++i) {
    // Stops at the lead byte of the first character too many: two characters of "aéb" end at
    // offset 3, where "b" starts.
    if (!continues_utf8_char(text[i]) && n_chars-- == 0) return text.substr(0, i);
  }
  return text;
}

}  // namespace host
