#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::wire {

/// Why a text could not be read, and where. Lines count from 1, columns count bytes.
struct ReadError {
  std::string message;
  size_t line = 0;
  size_t column = 0;

  /// "missing field `typ` at line 1 column 12".
  std::string to_string() const;
  /// `Error("expected value", line: 1, column: 1)`.
  std::string debug() const;
};

/// The syntax of JSON: tokens, punctuation, nesting and the place of a failure. It borrows its text.
/// An operation that returns false has recorded a failure, and the read is over.
class Cursor {
 public:
  /// How many arrays and objects may be open at once. It also bounds the stack that a plan can claim.
  static constexpr int MAX_DEPTH = 127;
  static constexpr int END = -1;

  struct Number {
    std::string_view text;
    /// It has neither a fraction nor an exponent.
    bool integral = true;
  };
  enum class Next { Item, End, Failed };

  explicit Cursor(std::string_view text) : begin_(text.data()), end_(begin_ + text.size()), at_(begin_) {}

  /// The next byte, or `END`.
  int peek_raw() const { return at_ == end_ ? END : static_cast<unsigned char>(*at_); }
  /// The same, after passing any whitespace.
  int peek() { return peek_raw() > ' ' ? peek_raw() : peek_past_whitespace(); }
  void advance() { ++at_; }
  const char* position() const { return at_; }
  void move_to(const char* position) { at_ = position; }

  static bool starts_number(int next) { return next == '-' || (next >= '0' && next <= '9'); }

  // Each token is read from its first byte, which the caller has peeked at.
  bool literal(std::string_view word);
  bool number(Number& number);
  /// `text` is decoded, and valid until the next string is read.
  bool string(std::string_view& text) { return scan_string(text, true); }
  bool convert(const Number& number, double& value);
  bool convert(const Number& number, float& value);

  /// Passes an opening bracket or brace.
  bool enter();
  /// Passes a closing one.
  void leave() {
    ++at_;
    --depth_;
  }
  /// Moves to the next element, or to the closing bracket.
  Next next_element(bool first);
  /// Moves to the opening quote of the next key, or to the closing brace.
  Next next_key(bool first);
  bool colon();

  /// Passes a value of any depth, checking only its syntax.
  bool skip();
  /// Passes a value that will be read later, with every check that does not depend on its type. It notes
  /// where the long arrays and objects end, so that to `skip` them again is free.
  bool hold();

  /// Fails without a position: an enclosing array or object will give it one.
  [[gnu::cold]] bool fail(std::string message);
  /// Fails at the last byte passed.
  [[gnu::cold]] bool fail_behind(std::string message);
  /// Fails at the next byte.
  [[gnu::cold]] bool fail_ahead(std::string message);
  /// Places a failure that has no position yet, as the array or object that `closer` ends is given up.
  [[gnu::cold]] bool abandon(char closer);
  /// Places the failure at the byte before `position`, wherever it was.
  void move_failure(const char* position) { failed_at_ = position - begin_; }
  ReadError error() const;

 private:
  struct Extent {
    const char* begin;
    const char* end;
  };

  int peek_past_whitespace();
  bool digits();
  bool scan_string(std::string_view& text, bool decode);
  bool escape(bool decode);
  bool code_unit(char32_t& unit);
  bool skip_scalar();
  bool skip_held();
  bool hold_items(bool object);

  const char* begin_;
  const char* end_;
  const char* at_;
  int depth_ = 0;
  std::string unescaped_;
  std::vector<Extent> held_;  ///< In text order.
  std::string message_;
  std::optional<size_t> failed_at_;  ///< How many bytes had been passed.
};

}  // namespace engine::wire
