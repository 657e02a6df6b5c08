/*
 * Scans JSON text in place, from `at_` up to `end_`, without building a tree. The caller peeks at
 * the next character and calls the scanner that fits it, which moves `at_` on or records a message
 * and a position and returns false. `hold` checks a value in full and remembers where long arrays
 * and objects end, so that a later `skip` from the same start can jump over them. `error` turns
 * the recorded position into a line and a column.
 */
#include "engine/src/wire/cursor.h"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/src/wire/text.h"

namespace engine::wire {
namespace {

constexpr const char* EOF_IN_VALUE = "EOF while parsing a value";
constexpr const char* EOF_IN_STRING = "EOF while parsing a string";
constexpr const char* EOF_IN_OBJECT = "EOF while parsing an object";

/// Shorter arrays and objects are scanned again rather than remembered.
constexpr ptrdiff_t LONG_EXTENT = 64;

// Takes an int, as `peek_raw` returns one, so that `END` can be passed without a test of its own.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

/// The first quote, backslash, control character or byte outside ASCII.
const char* end_of_plain_text(const char* at, const char* end) {
  // Multiplying by this copies a byte into all eight places. The XOR turns a quote or backslash
  // into zero, and taking one away then sets its top bit. Taking away a space does the same for
  // control characters, and `word` itself flags bytes from 0x80.
  constexpr uint64_t EACH = 0x0101010101010101;
  static_assert(std::endian::native == std::endian::little);
  for (; end - at >= 8; at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, at, 8);
    // A borrow can flag bytes after the first special one, but none before it.
    const uint64_t special =
        (((word ^ EACH * '"') - EACH) | ((word ^ EACH * '\\') - EACH) | (word - EACH * ' ') | word) &
        EACH * 0x80;
    // The earliest byte is the lowest one, so the first flag counts: a flag at bit 23 gives 23 / 8
    // = 2, the third byte.
    if (special != 0) return at + std::countr_zero(special) / 8;
  }
  return std::find_if(at, end, [](unsigned char c) { return c == '"' || c == '\\' || c < ' ' || c >= 0x80; });
}

/// Whether a number that no double can hold is too large, as opposed to too small.
bool is_huge(std::string_view number) {
  const size_t mark = std::min(number.find_first_of("eE"), number.size());
  const std::string_view mantissa = number.substr(0, mark);
  const auto point = static_cast<int64_t>(std::min(mantissa.find('.'), mark));
  const auto leading_digit = static_cast<int64_t>(mantissa.find_first_of("123456789"));

  int64_t exponent = 0;
  for (const char c : number.substr(mark)) {
    // The cap leaves room for another round of times ten plus a digit, so an endless exponent
    // cannot overflow.
    if (is_digit(c)) exponent = std::min<int64_t>(exponent * 10 + (c - '0'), INT64_MAX / 100);
  }
  if (number.substr(mark).contains('-')) exponent = -exponent;
  // Estimates the power of ten of the first nonzero digit. `12.5e400` gives 2 - 0 + 400, which is
  // too large; `0.001e-400` gives 1 - 4 - 400, which is too small. A minus sign moves both places
  // by one and cancels out.
  return point - leading_digit + exponent > 0;
}

template <class Float>
bool parse_in_range(std::string_view number, Float& value) {
  return std::from_chars(number.begin(), number.end(), value).ec == std::errc();
}

}  // namespace

std::string ReadError::to_string() const {
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string ReadError::debug() const {
  return fmt::format("Error({}, line: {}, column: {})", debug_quoted(message), line, column);
}

int Cursor::peek_past_whitespace() {
  while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\t' || *at_ == '\r')) ++at_;
  return peek_raw();
}

bool Cursor::literal(std::string_view word) {
  for (const char letter : word) {
    if (at_ == end_) return fail_behind(EOF_IN_VALUE);
    // Steps past the letter before failing, so that the position counts the wrong one: `nulx`
    // fails at column 4.
    if (*at_++ != letter) return fail_behind("expected ident");
  }
  return true;
}

bool Cursor::digits() {
  if (!is_digit(peek_raw())) return fail_ahead(at_ == end_ ? EOF_IN_VALUE : "invalid number");
  while (is_digit(peek_raw())) ++at_;
  return true;
}

bool Cursor::number(Number& number) {
  const char* start = at_;
  if (peek_raw() == '-') ++at_;
  // A leading zero must stand alone, so `0.5` passes and `05` does not.
  if (peek_raw() == '0') {
    ++at_;
    if (is_digit(peek_raw())) return fail_ahead("invalid number");
  } else if (!digits()) {
    return false;
  }
  const char* end_of_integer = at_;
  if (peek_raw() == '.') {
    ++at_;
    if (!digits()) return false;
  }
  if (peek_raw() == 'e' || peek_raw() == 'E') {
    ++at_;
    if (peek_raw() == '+' || peek_raw() == '-') ++at_;
    if (!digits()) return false;
  }
  // A fraction or an exponent moves `at_` on, so `1e2` is not integral although its value is
  // whole.
  number = {{start, at_}, at_ == end_of_integer};
  return true;
}

bool Cursor::convert(const Number& number, double& value) {
  if (parse_in_range(number.text, value)) return true;
  if (is_huge(number.text)) return fail_behind("number out of range");
  // Too small for a double, so it becomes zero and keeps its sign.
  value = number.text.starts_with('-') ? -0.0 : 0.0;
  return true;
}

// Not by way of a double: rounding twice misses the nearest float of some texts. The double says only
// whether the number is too large or too small for a float; like a double, the first is refused and the
// second becomes zero.
bool Cursor::convert(const Number& number, float& value) {
  if (parse_in_range(number.text, value)) return true;
  double wide = 0;
  if (!convert(number, wide)) return false;
  // Only texts outside the range of a float get here, so 1 divides them well: `1e39` is refused
  // and `1e-60` becomes zero.
  if (std::abs(wide) > 1) return fail_behind("number out of range");
  value = std::signbit(wide) ? -0.0F : 0.0F;
  return true;
}

// Expects `at_` on the opening quote. Without an escape, `text` views the input itself; otherwise
// it views `unescaped_`, which the next string with an escape overwrites. `pending` is where the
// text not yet copied begins, and as long as it equals `start` no escape has been seen.
bool Cursor::scan_string(std::string_view& text, bool decode) {
  const char* start = ++at_;
  const char* pending = start;
  while (true) {
    at_ = end_of_plain_text(at_, end_);
    const int next = peek_raw();
    if (next == '"') [[likely]]
      break;
    if (next == END) return fail_behind(EOF_IN_STRING);
    if (next < ' ') return fail_ahead(R"(control character (\u0000-\u001F) found while parsing a string)");
    if (next == '\\') {
      if (pending == start) unescaped_.clear();
      unescaped_.append(pending, at_++);
      if (!escape(decode)) return false;
      pending = at_;
    } else {
      const Character character = first_character({at_, end_});
      if (!character.valid) return fail_ahead("invalid unicode code point");
      at_ += character.size;
    }
  }
  text = pending == start ? std::string_view(start, at_) : unescaped_.append(pending, at_);
  ++at_;
  return true;
}

bool Cursor::escape(bool decode) {
  if (at_ == end_) return fail_behind(EOF_IN_STRING);
  const char letter = *at_++;
  if (letter != 'u') {
    const size_t index = std::string_view("\"\\/bfnrt").find(letter);
    if (index == std::string_view::npos) return fail_behind("invalid escape");
    // The two strings run in parallel: `n` is at index 5 of the first, and a newline is at index 5
    // of the second.
    unescaped_ += "\"\\/\b\f\n\r\t"[index];
    return true;
  }

  char32_t code = 0;
  if (!code_unit(code)) return false;
  // A surrogate without its partner is no character, but it is well-formed JSON.
  if (!decode) return true;
  if (code >= 0xD800 && code <= 0xDFFF) {
    constexpr const char* LONE_SURROGATE = "lone leading surrogate in hex escape";
    if (code >= 0xDC00) return fail_behind(LONE_SURROGATE);
    for (const char expected : {'\\', 'u'}) {
      if (at_ == end_) return fail_behind(EOF_IN_STRING);
      if (*at_++ != expected) return fail_behind("unexpected end of hex escape");
    }
    char32_t low = 0;
    if (!code_unit(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail_behind(LONE_SURROGATE);
    // Each half gives ten bits: D83D and DE00 make 0x10000 + 0xF400 + 0x200 = 0x1F600.
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(unescaped_, code);
  return true;
}

bool Cursor::code_unit(char32_t& unit) {
  if (end_ - at_ < 4) {
    at_ = end_;
    return fail_behind(EOF_IN_STRING);
  }
  uint16_t value = 0;
  const char* stop = std::from_chars(at_, at_ + 4, value, 16).ptr;
  at_ += 4;
  unit = value;
  // The conversion stops at the first character that is no hex digit, so all four are good only if
  // it reached `at_`.
  return stop == at_ || fail_behind("invalid escape");
}

bool Cursor::enter() {
  if (depth_ == MAX_DEPTH) return fail_ahead("recursion limit exceeded");
  ++depth_;
  ++at_;
  return true;
}

// Leaves `at_` on the element or on the closing bracket, which the caller must step over. `first`
// says that no comma is due yet, so `[]` ends at once and `[1,]` is a trailing comma.
Cursor::Next Cursor::next_element(bool first) {
  int next = peek();
  if (next == ']') return Next::End;
  const char* problem = "EOF while parsing a list";
  if (next != END) {
    if (first) return Next::Item;
    problem = "expected `,` or `]`";
    if (next == ',') {
      ++at_;
      next = peek();
      if (next != ']' && next != END) return Next::Item;
      problem = next == END ? EOF_IN_VALUE : "trailing comma";
    }
  }
  fail_ahead(problem);
  return Next::Failed;
}

Cursor::Next Cursor::next_key(bool first) {
  int next = peek();
  if (next == '}') return Next::End;
  const char* problem = EOF_IN_OBJECT;
  if (next != END) {
    problem = "expected `,` or `}`";
    if (first || next == ',') {
      // No comma is due before the first key, so `{,` is reported as a key that is no string.
      if (!first) ++at_;
      next = peek();
      if (next == '"') return Next::Item;
      problem = next == END ? EOF_IN_VALUE : next == '}' ? "trailing comma" : "key must be a string";
    }
  }
  fail_ahead(problem);
  return Next::Failed;
}

bool Cursor::colon() {
  const int next = peek();
  if (next != ':') return fail_ahead(next == END ? EOF_IN_OBJECT : "expected `:`");
  ++at_;
  return true;
}

bool Cursor::skip_scalar() {
  std::string_view text;
  Number ignored;
  switch (const int next = peek()) {
    case '"': return scan_string(text, false);
    case 'n': return literal("null");
    case 't': return literal("true");
    case 'f': return literal("false");
    case END: return fail_behind(EOF_IN_VALUE);
    // Only the form of a number is checked, so `1e400` passes here, while `hold` refuses it.
    default: return starts_number(next) ? number(ignored) : fail_ahead("expected value");
  }
}

bool Cursor::skip_held() {
  // The binary search needs `held_` in order of `begin`, which `hold` keeps by adding each extent
  // before those inside it.
  const auto extent = std::lower_bound(held_.begin(), held_.end(), at_,
                                       [](const Extent& held, const char* at) { return held.begin < at; });
  if (extent == held_.end() || extent->begin != at_) return false;
  at_ = extent->end;
  return true;
}

// No recursion: the depth of a skipped value has no limit.
bool Cursor::skip() {
  if (peek() != '[' && peek() != '{') return skip_scalar();
  if (skip_held()) return true;

  // A stack of the open brackets, one character each; the last says whether keys are due.
  std::string open(1, *at_++);
  bool first = true;
  while (!open.empty()) {
    const bool object = open.back() == '{';
    const Next next = object ? next_key(first) : next_element(first);
    // Cleared before the value, so that the outer container expects a comma once an inner one
    // closes.
    first = false;
    if (next == Next::Failed) return false;
    if (next == Next::End) {
      ++at_;
      open.pop_back();
      continue;
    }
    if (object && !(skip_scalar() && colon())) return false;
    if (peek() == '[' || peek() == '{') {
      open += *at_++;
      first = true;
    } else if (!skip_scalar()) {
      return false;
    }
  }
  return true;
}

bool Cursor::hold() {
  const int next = peek();
  if (next == '"') {
    std::string_view text;
    return string(text);
  }
  if (starts_number(next)) {
    Number held;
    double value = 0;
    return number(held) && (held.integral || convert(held, value));
  }
  if (next != '[' && next != '{') return skip_scalar();

  const size_t index = held_.size();
  // Added before its contents to keep the order. The end is filled in by index, because extents
  // added meanwhile can move the storage.
  held_.push_back({at_, nullptr});
  if (!enter() || !hold_items(next == '{')) return false;
  leave();
  held_[index].end = at_;
  // What is inside a short one is shorter still, and already forgotten.
  if (at_ - held_[index].begin < LONG_EXTENT) held_.pop_back();
  return true;
}

bool Cursor::hold_items(bool object) {
  for (bool first = true;; first = false) {
    const Next next = object ? next_key(first) : next_element(first);
    if (next != Next::Item) return next == Next::End;
    std::string_view key;
    if (object && !(string(key) && colon())) return false;
    // Recurses, but `enter` limits the depth.
    if (!hold()) return false;
  }
}

bool Cursor::fail(std::string message) {
  message_ = std::move(message);
  return false;
}

bool Cursor::fail_behind(std::string message) {
  move_failure(at_);
  return fail(std::move(message));
}

bool Cursor::fail_ahead(std::string message) {
  // Counts the offending character as passed, though `at_` stays before it. At the end of the text
  // there is none to count.
  move_failure(at_ == end_ ? at_ : at_ + 1);
  return fail(std::move(message));
}

// Keeps a position that is already recorded. Otherwise it sets one, past the closer if that comes
// next.
bool Cursor::abandon(char closer) {
  if (failed_at_) return false;
  if (peek() == closer) ++at_;
  move_failure(at_);
  return false;
}

ReadError Cursor::error() const {
  const std::string_view passed(begin_, failed_at_.value_or(at_ - begin_));
  // Without a newline `rfind` gives the largest `size_t`, and adding 1 wraps it to 0.
  const size_t start_of_line = passed.rfind('\n') + 1;
  return {message_, 1 + static_cast<size_t>(std::count(passed.begin(), passed.end(), '\n')),
          passed.size() - start_of_line};
}

}  // namespace engine::wire
