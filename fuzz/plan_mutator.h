/*
 * Makes one small edit to a serialized task and keeps it only if the result still parses.
 * Construction walks the plan and the donor once and records the span of every value and of the
 * keys that start with a capital. Each attempt picks a span of the plan, chooses a replacement by
 * the span's first character, splices it into a copy and asks the parser to judge. The spans are
 * views into the caller's texts, and splicing relies on their offsets within the plan.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/task.h"
#include "engine/tests/support/columns.h"

namespace engine::test {

/// Changes one value of a task's text so that it still reads, which a change of bytes rarely would. It knows
/// no record: the reader refuses what does not fit, and lists the names that do.
class PlanMutator {
 public:
  /// Values are also borrowed from `donor`. Both texts must outlive the mutator.
  PlanMutator(std::string_view plan, std::string_view donor, uint64_t seed)
      : plan_(plan), places_(places_of(plan)), donors_(places_of(donor)), random_(seed) {}

  /// The plan itself if no readable change was found.
  std::string mutate(size_t max_size) {
    // Most replacements may be refused, so it tries up to 50 times. An unwalkable plan or donor
    // leaves its list empty, which skips the loop and keeps `pick` from an empty list.
    for (int attempt = 0; attempt < 50 && !places_.empty() && !donors_.empty(); ++attempt) {
      const Place& place = pick(places_);
      std::string changed = with(place.text, replacement(place));
      // Dropping a list element leaves its comma behind: `[a,b]` becomes `[,b]`, `[a,,c]` or
      // `[a,]`. One comma is erased; a sole element leaves `[]`, which needs no repair.
      for (const std::string_view hole : {"[,", ",,", ",]"}) {
        if (const size_t at = changed.find(hole); at != std::string::npos)
          changed.erase(at + hole.find(','), 1);
      }
      if (changed != plan_ && changed.size() <= max_size && wire::parse<Task>(changed)) return changed;
    }
    // A plan longer than `max_size` is cut here, so this result may not parse.
    return std::string(plan_.substr(0, max_size));
  }

 private:
  /// A value, or the key of a variant.
  struct Place {
    // Includes the quotes or brackets, so a replacement must bring its own.
    std::string_view text;
    // Only list elements may be dropped or doubled.
    bool in_list = false;
  };

  // Kept as text, because some fit no 64-bit integer and `-0.0` would lose its spelling as one.
  static constexpr std::string_view NUMBERS[] = {"-1",
                                                 "255",
                                                 "256",
                                                 "4095",
                                                 "4096",
                                                 "4097",
                                                 "9999",
                                                 "10000",
                                                 "32767",
                                                 "-32768",
                                                 "65535",
                                                 "65536",
                                                 "2147483647",
                                                 "-2147483648",
                                                 "4294967295",
                                                 "9223372036854775807",
                                                 "-9223372036854775808",
                                                 "18446744073709551615",
                                                 "170141183460469231731687303715884105727",
                                                 "-0.0",
                                                 "0.5",
                                                 "1e39",
                                                 "-1e308",
                                                 "5e-324"};
  static constexpr std::string_view COLLATIONS[] = {R"("binary")",
                                                    R"("utf8mb4_bin")",
                                                    R"("latin1_swedish_ci")",
                                                    R"("utf8mb4_0900_as_cs")",
                                                    R"("utf8mb4_general_ci")",
                                                    R"("latin2_czech_cs")",
                                                    R"("gbk_chinese_ci")",
                                                    R"("")"};

  // All or nothing: if the walk fails partway, the places found so far are discarded.
  static std::vector<Place> places_of(std::string_view text) {
    std::vector<Place> places;
    wire::Cursor cursor(text);
    if (!collect(cursor, false, places)) places.clear();
    return places;
  }

  static bool collect(wire::Cursor& cursor, bool in_list, std::vector<Place>& places) {
    const int opener = cursor.peek();
    const char* begin = cursor.position();
    if (opener != '[' && opener != '{') {
      if (!cursor.skip()) return false;
    } else {
      if (!cursor.enter() || !collect_items(cursor, opener == '[', places)) return false;
      cursor.leave();
    }
    // Added after its contents, so a container follows everything inside it and the last place is
    // the one just collected.
    places.push_back({{begin, cursor.position()}, in_list});
    return true;
  }

  static bool collect_items(wire::Cursor& cursor, bool list, std::vector<Place>& places) {
    for (bool first = true;; first = false) {
      const auto next = list ? cursor.next_element(first) : cursor.next_key(first);
      if (next != wire::Cursor::Next::Item) return next == wire::Cursor::Next::End;
      if (!list) {
        if (!collect(cursor, false, places) || !cursor.colon()) return false;
        // Index 1 is the first character after the opening quote. Keys without a capital there are
        // dropped from the places, but their values are still collected.
        const char initial = places.back().text[1];
        if (initial < 'A' || initial > 'Z') places.pop_back();
      }
      if (!collect(cursor, list, places)) return false;
    }
  }

  // The list must not be empty.
  template <class List>
  auto pick(const List& list) -> decltype(list[0]) {
    return list[random_.below(std::size(list))];
  }

  // `place` must be a view into `plan_`, never into the donor, since its offset comes from pointer
  // subtraction.
  std::string with(std::string_view place, std::string_view text) const {
    return std::string(plan_).replace(place.data() - plan_.data(), place.size(), text);
  }

  std::string replacement(const Place& place) {
    if (random_.chance(0.05)) return "null";
    if (place.in_list && random_.chance(0.15))
      return random_.chance(0.5) ? "" : fmt::format("{0},{0}", place.text);
    switch (place.text.front()) {
      case 't': return "false";
      case 'f': return "true";
      case 'n': return std::string(pick(donors_).text);
      // Two characters keep the kind of the first element: `[{` borrows a list that starts with an
      // object.
      case '[': return random_.chance(0.2) ? "[]" : borrowed(place.text.substr(0, 2));
      // The prefix runs to the first colon, so `{"Series":` borrows another object whose first key
      // is `"Series"`.
      case '{': return borrowed(place.text.substr(0, place.text.find(':')));
      case '"': return other_name(place.text);
      default: return random_.chance(0.5) ? std::to_string(random_.below(15)) : std::string(pick(NUMBERS));
    }
  }

  // Falls back to any donor value when none shares the prefix.
  std::string borrowed(std::string_view prefix) {
    std::vector<std::string_view> alike;
    for (const Place& donor : donors_) {
      if (donor.text.starts_with(prefix)) alike.push_back(donor.text);
    }
    return std::string(alike.empty() ? pick(donors_).text : pick(alike));
  }

  /// Often a name that begins or ends alike, since such a tag may take the same operands.
  std::string other_name(std::string_view quoted) {
    // Probes the string with a name that should not exist. If the plan still parses, any text is
    // accepted here; otherwise the error message supplies the names.
    const auto refused = wire::parse<Task>(with(quoted, R"("?")"));
    if (refused) return random_.chance(0.5) ? borrowed("\"") : std::string(pick(COLLATIONS));

    const std::string_view name = quoted.substr(1, quoted.size() - 2);
    const std::string_view head = name.substr(0, 4);
    // The `min` keeps a name shorter than two characters from wrapping the subtraction. For
    // `IndexScan` the tail is `an`, which `SeqScan` shares.
    const std::string_view tail = name.substr(name.size() - std::min<size_t>(name.size(), 2));
    const bool any = random_.chance(0.3);
    std::vector<std::string_view> names;
    const std::string_view listing = refused.error().message;
    // Takes the text between each pair of backticks; an unclosed one runs to the end of the
    // message and ends the loop.
    for (size_t open = listing.find('`'); open != std::string_view::npos;) {
      const size_t close = std::min(listing.find('`', open + 1), listing.size());
      const std::string_view known = listing.substr(open + 1, close - open - 1);
      if (any || known.starts_with(head) || known.ends_with(tail)) names.push_back(known);
      open = listing.find('`', close + 1);
    }
    // With no match the old name goes back, so `mutate` sees an unchanged plan and tries again.
    return fmt::format("\"{}\"", names.empty() ? name : pick(names));
  }

  std::string_view plan_;
  std::vector<Place> places_;
  std::vector<Place> donors_;
  Random random_;
};

}  // namespace engine::test
