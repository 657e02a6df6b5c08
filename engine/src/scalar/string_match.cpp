/*
 * Evaluates LIKE and NOT LIKE for a pattern that is known when the expression is built. `try_new`
 * sorts the pattern into a `MatchType`; `after_read` then derives either literal pieces for plain
 * byte searches or a collation, and has to run before the first match. Empty `pieces_` are what
 * sends `matches` to the collation. Column evaluation rules out rows with one rough sweep where it
 * can, tests the remaining ones exactly and applies the negation last.
 */
#include "engine/src/scalar/string_match.h"

#include <algorithm>

#include "engine/src/scalar/function_register.h"
#include "engine/src/scalar/rows.h"
#include "engine/src/scalar/vectorize.h"

namespace engine::scalar {
namespace {

constexpr std::string_view BYTEWISE_COLLATION = "utf8mb4_0900_bin";

bool has_only_percent_wildcards(std::string_view pattern, std::string_view collation) {
  // Underscores and backslashes need full LIKE rules, and another collation may treat different
  // bytes as equal. Without these, a pattern is just literal pieces between percent signs.
  return collation == BYTEWISE_COLLATION && pattern.find_first_of("_\\") == std::string_view::npos;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char byte) { return byte < 0x80; });
}

std::vector<std::string> split_at_percent(std::string_view pattern) {
  // There is always one piece more than there are percent signs, and pieces may be empty: "a%%b"
  // gives "a", "" and "b".
  std::vector<std::string> pieces(1);
  for (const char byte : pattern) {
    if (byte == '%') {
      pieces.emplace_back();
    } else {
      pieces.back() += byte;
    }
  }
  return pieces;
}

std::pair<MatchType, std::string> classify_pattern(std::string_view pattern, std::string_view collation) {
  // "abc" becomes `MatchFull`, "%abc" `MatchRight`, "abc%" `MatchLeft` and "%abc%" `MatchAny`,
  // each with the text "abc". A lone "%" is `MatchRight` with an empty text, which every text ends
  // with. Others, such as "a%b", stay whole as `MatchNormal`.
  if (has_only_percent_wildcards(pattern, collation)) {
    const std::vector<std::string> pieces = split_at_percent(pattern);
    if (pieces.size() == 1) return {MatchType::MatchFull, pieces[0]};
    if (pieces.size() == 2 && pieces[0].empty()) return {MatchType::MatchRight, pieces[1]};
    if (pieces.size() == 2 && pieces[1].empty()) return {MatchType::MatchLeft, pieces[0]};
    if (pieces.size() == 3 && pieces[0].empty() && pieces[2].empty()) return {MatchType::MatchAny, pieces[1]};
  }
  return {MatchType::MatchNormal, std::string(pattern)};
}

/// The first piece begins the text, the last ends it, and the others lie between them in order.
bool matches_pieces(std::string_view text, std::span<const std::string> pieces) {
  // A single piece means no percent sign, hence equality. It also keeps `size() - 2` below from
  // wrapping around.
  if (pieces.size() == 1) return text == pieces.front();
  if (!text.starts_with(pieces.front())) return false;
  // Matched bytes are removed so that pieces cannot overlap: "aba" does not match "ab%ba", as only
  // "a" is left for the end.
  text.remove_prefix(pieces.front().size());
  for (const std::string& piece : pieces.subspan(1, pieces.size() - 2)) {
    // Taking the earliest occurrence leaves the most text for later pieces, so there is no need to
    // go back and try another.
    const size_t found = text.find(piece);
    if (found == std::string_view::npos) return false;
    text.remove_prefix(found + piece.size());
  }
  return text.ends_with(pieces.back());
}

/// The longest piece that must be searched for, if any.
std::string_view longest_inner_piece(std::span<const std::string> pieces) {
  std::string_view longest;
  // The first and last pieces are left out because they are compared at a fixed place.
  for (size_t i = 1; i + 1 < pieces.size(); ++i) {
    if (pieces[i].size() > longest.size()) longest = pieces[i];
  }
  return longest;
}

/// At least the rows that contain `needle`. One sweep over all the bytes, for three of the needle's, is much
/// faster than a search in each short row.
Bitmap rows_that_may_contain(const BinaryArray& texts, std::string_view needle) {
  auto words = MutableBuffer<uint64_t>::zeroed(column::words_for(texts.size()));
  vectorized([bytes = texts.row_bytes(), offsets = texts.offsets().data(), needle,
              out = words.data()] [[gnu::always_inline]] () {
    // No row can hold the needle, and the zeroed words already say so. Without this check the
    // subtraction below would wrap around.
    if (bytes.size() < needle.size()) return;
    const size_t starts = bytes.size() - needle.size() + 1;
    // The needle must not be empty. For "hello" the bytes at 0, 2 and 4 are compared, so "hallo"
    // passes too, and `matches` has to decide.
    const size_t middle = needle.size() / 2, last = needle.size() - 1;
    const auto may_start = [=, a = needle[0], b = needle[middle], c = needle[last]](size_t at) {
      return (int{bytes[at] == a} & int{bytes[at + middle] == b} & int{bytes[at + last] == c}) != 0;
    };
    size_t row = 0;
    // Positions arrive in ascending order, so `row` only moves forward. Offsets are taken relative
    // to the first, as they need not begin at 0. A hit that runs over into the next row marks the
    // row it starts in, which is merely one more candidate.
    const auto mark = [&](size_t at) {
      while (static_cast<size_t>(offsets[row + 1] - offsets[0]) <= at) ++row;
      out[row / 64] |= uint64_t{1} << row % 64;
    };
    size_t at = 0;
    for (; at + 64 <= starts; at += 64) {
      uint64_t hits = column::pack_word(64, [&](size_t i) { return may_start(at + i); });
      // Each round handles the lowest set bit and clears it: hits of binary 10100 mark `at + 2`,
      // then `at + 4`.
      for (; hits != 0; hits &= hits - 1) mark(at + std::countr_zero(hits));
    }
    for (; at < starts; ++at) {
      if (may_start(at)) mark(at);
    }
  });
  return {std::move(words), texts.size()};
}

}  // namespace

SimpleTextMatch::SimpleTextMatch(Expr text, MatchType match_type, std::string_view match_text,
                                 std::string_view collation, bool negated)
    : match_text_(match_text), match_type_(match_type), collation_name_(collation), negated_(negated) {
  input = {std::move(text)};
  // Must come last, as it derives the matching state from the fields set above.
  after_read();
}

Expr SimpleTextMatch::try_new(const Exprs& arguments, ColumnType type, std::string_view collation,
                              bool negated) {
  check_result_type(type, ColumnType::BOOL);
  const std::optional<std::string_view> pattern = literal_text(arguments, 1);
  // Only a literal pattern can be classified in advance. For any other the result is a null
  // `Expr`, which the caller must expect.
  if (!pattern) return nullptr;
  // Has to precede `classify_pattern`, which splits patterns only under this collation.
  if (collation.empty()) collation = BYTEWISE_COLLATION;
  const auto [match_type, match_text] = classify_pattern(*pattern, collation);
  return std::make_shared<SimpleTextMatch>(arguments[0], match_type, match_text, collation, negated);
}

void SimpleTextMatch::add_functions(Catalog& catalog) {
  const auto add = [&](bool negated, std::initializer_list<const char*> signatures) {
    for (const char* signature : signatures) {
      catalog.add_function(signature,
                           [negated](const Exprs& arguments, ColumnType type, std::string_view collation) {
                             return try_new(arguments, type, collation, negated);
                           });
    }
  };
  add(false,
      {"like(text,text)", "like(bytea,bytea)", "bytealike(bytea,bytea)", "~~(text,text)", "~~(bytea,bytea)"});
  add(true, {"notlike(text,text)", "textnlike(text,text)", "notlike(bytea,bytea)", "byteanlike(bytea,bytea)",
             "!~~(text,text)", "!~~(bytea,bytea)"});
}

void SimpleTextMatch::after_read() {
  // An empty first or last piece stands for a percent sign at that end, so `MatchAny` with "abc"
  // is "%abc%" again.
  switch (match_type_) {
    case MatchType::MatchLeft: pieces_ = {match_text_, ""}; break;
    case MatchType::MatchRight: pieces_ = {"", match_text_}; break;
    case MatchType::MatchAny: pieces_ = {"", match_text_, ""}; break;
    case MatchType::MatchFull: pieces_ = {match_text_}; break;
    case MatchType::MatchNormal:
      // An ASCII byte is never part of a longer character, so finding the bytes is finding the characters.
      if (has_only_percent_wildcards(match_text_, collation_name_) && is_ascii(match_text_)) {
        pieces_ = split_at_percent(match_text_);
      } else {
        // `pieces_` stays empty here. The lookup is not checked until evaluation, which reports a
        // missing collation by name.
        collation_ = Collation::get_collation(collation_name_);
      }
  }
}

bool SimpleTextMatch::matches(std::string_view text) const {
  // `collation_` is dereferenced, so both evaluations check `lacks_collation()` before they call
  // this.
  return pieces_.empty() ? collation_->like(text, match_text_) : matches_pieces(text, pieces_);
}

Result<RowValue> SimpleTextMatch::eval(const ScalarExecState& state) const {
  const RowValue text = TRY(operand(0).eval(state));
  // A NULL text gives NULL before the collation is checked, while `vectorized_eval` checks the
  // collation first.
  if (!text) return RowValue();
  if (text->type() != ColumnType::BINARY) panic("assertion failed: arg.is_none()");
  if (lacks_collation()) return fail("invalid  collation:  {}", collation_name_);
  return row_value(Value::boolean(matches(text->as_value().unwrap_binary()) != negated_));
}

Result<Column> SimpleTextMatch::vectorized_eval(const ScalarExecState& state,
                                                const RowMask& selection) const {
  if (lacks_collation()) return fail("Invalid collation {}", collation_name_);
  const Column column = TRY(operand(0).vectorized_eval(state, selection));
  const auto& texts = column.as_array<BinaryArray>();
  RowMask candidates = live_rows(texts.size(), selection, texts.validity());
  if (const std::string_view needle = longest_inner_piece(pieces_); !needle.empty()) {
    // This loses no match, since a matching text contains every inner piece.
    candidates = column::both_valid(candidates, rows_that_may_contain(texts, needle));
  }
  Bitmap matched = test_rows(texts.size(), candidates, [&](size_t row) { return matches(texts[row]); });
  // Negation also flips the rows that were never tested. Those ruled out by the sweep do not
  // match, so true is right for them; NULL rows are covered by the validity, and unselected ones
  // hold filler.
  return boolean_column(negated_ ? ~matched : std::move(matched), texts.validity());
}

}  // namespace engine::scalar
