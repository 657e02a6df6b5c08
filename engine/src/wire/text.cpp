/*
 * Formats floats, decodes and encodes UTF-8, quotes strings and masks URL passwords. Validation,
 * lossy conversion and quoting step through their input with one decoder, which consumes at least
 * one byte a call, so their loops end even on bad input. Masking does not use it: it reads each
 * character together with the backslashes before it, looks for `://` and hands the rest of the
 * string to a scan that finds where the password lies.
 */
#include "engine/src/wire/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

namespace engine::wire {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

/// The marks that any script may use. After a quote or a backslash they would merge with it.
bool is_combining(char32_t code) {
  constexpr std::pair<char32_t, char32_t> BLOCKS[] = {{0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
                                                      {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}};
  return std::any_of(std::begin(BLOCKS), std::end(BLOCKS),
                     [&](const auto& block) { return code >= block.first && code <= block.second; });
}

bool is_printable(char32_t code) {
  if (code < 0x80) return code >= ' ' && code != 0x7F;
  // fmt has the Unicode tables: it adds only the quotes to what is printable.
  std::string character;
  append_utf8(character, code);
  return !is_combining(code) && fmt::format("{:?}", character).size() == character.size() + 2;
}

// Works from the scientific form, whose digits are already the shortest. 1234.5 gives
// `1.2345e+03`: the digits 12345 with the point after the fourth make `1234.5`.
template <class Float>
std::string shortest_text(Float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  char buffer[32];
  const char* end =
      std::to_chars(buffer, std::end(buffer), std::abs(value), std::chars_format::scientific).ptr;
  const std::string_view scientific(buffer, end);
  const std::string_view mantissa = scientific.substr(0, scientific.find('e'));
  const int exponent = std::stoi(std::string(scientific.substr(mantissa.size() + 1)));
  // signbit also sees negative zero, which comes out as `-0.0`.
  const std::string sign = std::signbit(value) ? "-" : "";
  if (exponent < -4 || exponent >= 16) return fmt::format("{}{}e{}", sign, mantissa, exponent);

  std::string digits(mantissa);
  std::erase(digits, '.');
  // For 0.00015 the exponent is -4, so three zeros stand between the point and the digits 15.
  if (exponent < 0) return sign + "0." + std::string(-exponent - 1, '0') + digits;
  const size_t whole = exponent + 1;
  // Pads up to the point and one digit beyond it: 100 has the lone digit 1, which grows to 1000
  // and becomes `100.0`.
  digits.resize(std::max(digits.size(), whole + 1), '0');
  return sign + digits.insert(whole, ".");
}

/// One character of a text that may have been escaped any number of times.
struct Spelling {
  char32_t code;
  size_t backslashes;
  size_t end;

  bool is_quote(std::string_view text) const { return text[end - 1] == '"'; }
};

Spelling spelling_at(std::string_view text, size_t at) {
  // If the text ends in backslashes, the last of them counts as the character.
  const size_t letter = std::min(text.find_first_not_of('\\', at), text.size() - 1);
  if (letter > at && text[letter] == 'u' && text.size() - letter > 4) {
    const char* hex = &text[letter + 1];
    uint16_t code = 0;
    if (std::from_chars(hex, hex + 4, code, 16).ptr == hex + 4) return {code, letter - at, letter + 5};
  }
  return {static_cast<unsigned char>(text[letter]), letter - at, letter + 1};
}

struct UrlScan {
  size_t password = 0;
  size_t password_end = 0;
  size_t end = 0;
};

/// Scans a URL from after its "://" to the end of the string that holds it, whose opening quote had
/// `quote_escapes` backslashes. People leave `/` and `@` in passwords unencoded, so the password is all
/// between the first `:` and the last `@`: masking too much does no harm.
UrlScan scan_url(std::string_view text, size_t at, std::optional<size_t> quote_escapes) {
  UrlScan url;
  for (url.end = at; url.end < text.size();) {
    const Spelling next = spelling_at(text, url.end);
    // A quote with more backslashes than the opening one belongs to the string: after `\"`, a
    // `\\\"` is content.
    if (next.is_quote(text) && quote_escapes && next.backslashes <= *quote_escapes) return url;
    if (next.code == ':' && url.password == 0) url.password = next.end;
    // Each later `@` overwrites the end, so in `u:p@q@h` the password is `p@q`.
    if (next.code == '@' && url.password != 0) url.password_end = url.end;
    url.end = next.end;
  }
  // A string that is cut short may have lost its `@`.
  if (quote_escapes && url.password != 0 && url.password_end == 0) url.password_end = url.end;
  return url;
}

}  // namespace

Character first_character(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1, true};
  // These bytes continue a character, or could begin only an overlong form or a code beyond
  // U+10FFFF.
  if (lead < 0xC2 || lead > 0xF4) return {REPLACEMENT, 1, false};

  const size_t size = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // The range of the second byte rules out overlong forms, surrogates and what lies beyond U+10FFFF.
  unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  char32_t code = lead & (0x7F >> size);
  for (size_t i = 1; i < size; ++i, low = 0x80, high = 0xBF) {
    const unsigned byte = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    // The byte that does not fit is left for the next call: E2 82 41 gives one U+FFFD of size 2,
    // then `A`. A missing byte reads as 0, which is below the range.
    if (byte < low || byte > high) return {REPLACEMENT, i, false};
    code = code << 6 | (byte & 0x3F);
  }
  return {code, size, true};
}

void append_utf8(std::string& out, char32_t code) {
  constexpr unsigned LEAD[] = {0x00, 0xC0, 0xE0, 0xF0};
  int following = code < 0x80 ? 0 : code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
  out += static_cast<char>(LEAD[following] | code >> 6 * following);
  while (following-- > 0) out += static_cast<char>(0x80 | (code >> 6 * following & 0x3F));
}

bool is_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const Character next = first_character(bytes);
    if (!next.valid) return false;
    bytes.remove_prefix(next.size);
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string text;
  while (!bytes.empty()) {
    const Character next = first_character(bytes);
    append_utf8(text, next.code);
    bytes.remove_prefix(next.size);
  }
  return text;
}

std::string debug_quoted(std::string_view text) {
  // The length is given because the list holds a NUL, at which it would otherwise end.
  constexpr std::u32string_view SHORT_ESCAPES(U"\"\\\0\t\n\r", 6);
  std::string out = "\"";
  while (!text.empty()) {
    const Character next = first_character(text);
    if (const size_t index = SHORT_ESCAPES.find(next.code); index != std::u32string_view::npos) {
      out += {'\\', "\"\\0tnr"[index]};
    } else if (is_printable(next.code)) {
      append_utf8(out, next.code);
    } else {
      out += fmt::format("\\u{{{:x}}}", uint32_t{next.code});
    }
    text.remove_prefix(next.size);
  }
  return out + '"';
}

std::string float_text(float value) { return shortest_text(value); }

std::string float_text(double value) { return shortest_text(value); }

std::string mask_passwords(std::string_view text) {
  constexpr std::u32string_view SEPARATOR = U"://";
  std::string out;
  size_t copied = 0;
  size_t matched = 0;
  std::optional<size_t> quote_escapes;
  for (size_t at = 0; at < text.size();) {
    const Spelling next = spelling_at(text, at);
    at = next.end;
    if (next.is_quote(text)) quote_escapes = next.backslashes;
    // On a mismatch only a `:` can start a new match, so `:://` is still found.
    matched = next.code == SEPARATOR[matched] ? matched + 1 : next.code == SEPARATOR[0] ? 1 : 0;
    if (matched < SEPARATOR.size()) continue;

    const UrlScan url = scan_url(text, at, quote_escapes);
    if (url.password_end != 0) {
      out.append(text, copied, url.password - copied).append("***");
      copied = url.password_end;
    }
    // A closing quote is not consumed by the scan, so the loop reads it and updates
    // `quote_escapes`.
    at = url.end;
    matched = 0;
  }
  return out.append(text, copied);
}

}  // namespace engine::wire
