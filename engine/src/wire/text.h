#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// How texts and floats are shown in plans, errors and logs.
namespace engine::wire {

/// The first character of a text. Bytes that are not UTF-8 give U+FFFD, one for each maximal bad sequence.
struct Character {
  char32_t code;
  size_t size;
  bool valid;
};
/// `text` must not be empty.
Character first_character(std::string_view text);
void append_utf8(std::string& out, char32_t code);

bool is_utf8(std::string_view bytes);
/// The bytes, with U+FFFD for those that are not UTF-8.
std::string to_utf8_lossy(std::string_view bytes);

/// The text in double quotes, with `\"`, `\n`, `\u{301}` and the like for what would not show.
std::string debug_quoted(std::string_view text);

/// The shortest text that reads back as the same value: `2.0`, `0.1`, `1e20`, `1.5e-7`, `NaN`, `-inf`.
std::string float_text(float value);
std::string float_text(double value);

/// The text with `***` for the password of every URL in it. Whatever may hold a plan goes through here on its
/// way to a log. The text need not be readable JSON, and its URLs may be written with JSON escapes.
std::string mask_passwords(std::string_view text);

}  // namespace engine::wire
