#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/include/types.h"

namespace ctype_lib {
struct CHARSET_INFO;
}

namespace host {

struct charset_t {
  const ctype_lib::CHARSET_INFO* collation;
  uint32_t mbmaxlen;  ///< 1, or 3 or 4 for UTF-8.
};

/// Null for "binary". Throws `BadInput` for an unknown name, or an encoding of several bytes other than
/// UTF-8.
const charset_t* find_charset(const std::string& collation);

inline uint32_t max_char_bytes(const charset_t* charset) {
  return charset != nullptr ? charset->mbmaxlen : 1;
}

bool is_well_formed(const charset_t* charset, std::string_view text);

/// -1, 0 or 1.
int compare_strings(const charset_t* charset, std::string_view a, std::string_view b);

/// The first `n_chars` characters.
std::string_view leading_chars(const charset_t* charset, std::string_view text, size_t n_chars);

inline bool continues_utf8_char(char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace host
