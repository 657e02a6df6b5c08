#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "engine/tests/support/plans.h"

/// Derives every other form of a record from its one canonical text, in which `$` stands for an expression.
namespace engine::test {

using Words = std::vector<std::string>;

inline Words words(std::string_view text) {
  std::istringstream stream{std::string(text)};
  return {std::istream_iterator<std::string>(stream), {}};
}

/// Reads a text and writes it back. A refusal gives its message, without the position.
using Reread = std::function<std::string(const std::string&)>;

template <class T>
std::string reread(const std::string& text) {
  register_tags();
  const auto value = wire::parse<T>(text);
  return value ? must(wire::to_json(*value)) : value.error().message;
}

inline std::string with_expressions(std::string text) {
  while (text.contains('$'))
    text.replace(text.find('$'), 1, R"({"type":"Constant","val":null,"typ":"INT4"})");
  return text;
}

/// An entry of an object or, without a key, an element of an array.
struct Item {
  std::string key;
  std::string value;
};
using Items = std::vector<Item>;

inline Items items_of(std::string_view text) {
  const bool object = text.starts_with('{');
  wire::Cursor cursor(text);
  cursor.enter();
  Items items;
  while ((object ? cursor.next_key(items.empty()) : cursor.next_element(items.empty())) ==
         wire::Cursor::Next::Item) {
    std::string_view key;
    if (object && !(cursor.string(key) && cursor.colon())) break;
    const char* begin = cursor.position();
    cursor.skip();
    items.push_back({std::string(key), {begin, cursor.position()}});
  }
  return items;
}

inline std::string text_of(const Items& items, bool object = true) {
  Words parts;
  for (const auto& [key, value] : items)
    parts.push_back(object ? fmt::format("\"{}\":{}", key, value) : value);
  return fmt::format("{}{}{}", object ? '{' : '[', fmt::join(parts, ","), object ? '}' : ']');
}

inline bool is_tag(const Item& item) {
  return item.key == "type" || (item.key == "transform" && item.value.starts_with('"'));
}

struct Form {
  bool tags_last;
  bool records_as_arrays;
};

/// The same value in another form, at every depth.
inline std::string rewritten(const std::string& text, Form form) {
  if (!text.starts_with('{') && !text.starts_with('[')) return text;
  Items items = items_of(text);
  for (Item& item : items) item.value = rewritten(item.value, form);
  if (text.starts_with('[')) return text_of(items, false);
  if (is_tag(items.front())) {
    if (form.tags_last) std::rotate(items.begin(), items.begin() + 1, items.end());
    return text_of(items);
  }
  // The other objects are variants and maps, whose keys begin with a capital or a digit.
  const bool record = items.front().key.front() >= 'a';
  return text_of(items, !(record && form.records_as_arrays));
}

/// What the reader calls the type of each entry that is a number or a list of numbers.
inline Words number_types(const Reread& read, const std::string& text) {
  constexpr std::string_view REFUSAL = "invalid type: boolean `true`, expected ";
  Words types;
  Items items = items_of(text);
  for (Item& item : items) {
    const bool list = item.value.starts_with('[');
    if (!wire::Cursor::starts_number(item.value[list ? 1 : 0])) continue;
    const std::string number = std::exchange(item.value, list ? "[true]" : "true");
    const std::string outcome = read(text_of(items));
    types.push_back(outcome.starts_with(REFUSAL) ? outcome.substr(REFUSAL.size()) : outcome);
    item.value = number;
  }
  return types;
}

/// What a canonical text cannot show, as words in the order of its entries.
struct Traits {
  std::string_view optional_keys;
  std::string_view number_types;
};

inline void expect_canonical(const Reread& read, const std::string& pattern, const Traits& traits) {
  SCOPED_TRACE(pattern);
  const std::string text = with_expressions(pattern);
  for (const Form form : {Form{false, false}, {true, false}, {false, true}, {true, true}})
    EXPECT_EQ(read(rewritten(text, form)), text) << rewritten(text, form);
  EXPECT_EQ(number_types(read, text), words(traits.number_types));

  const Words optional = words(traits.optional_keys);
  const Items items = items_of(text);
  for (size_t i = 0; i < items.size(); ++i) {
    Items without = items;
    without.erase(without.begin() + static_cast<ptrdiff_t>(i));
    Items nulled = items;
    nulled[i].value = "null";
    const bool may_lack = std::ranges::count(optional, items[i].key) != 0;
    EXPECT_EQ(read(text_of(without)), may_lack ? text_of(nulled) : "missing field `" + items[i].key + "`");
  }
}

inline void expect_plain_record(const Reread& read, std::string_view name, const std::string& pattern,
                                const Traits& traits) {
  expect_canonical(read, pattern, traits);
  const size_t count = items_of(with_expressions(pattern)).size();
  EXPECT_EQ(read("[]"), fmt::format("invalid length 0, expected struct {} with {} element{}", name, count,
                                    count == 1 ? "" : "s"));
}

}  // namespace engine::test
