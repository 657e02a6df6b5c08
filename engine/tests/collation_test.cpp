/*
 * Checks that the ways of ordering text agree: direct comparison, full keys, and sort prefixes of
 * a fixed size. `expect_keys_to_agree` draws pairs of short texts from a generator it is given and
 * holds the three against each other, for all collations with valid text and for some with damaged
 * UTF-8. Other tests cover lookup by name, fixed comparisons, patterns, searches and change of
 * case. The random seeds are constants, so a failure repeats.
 */
#include "engine/src/collation.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/tests/support/outcome.h"

namespace engine {
namespace {

using namespace std::string_view_literals;

Collation named(std::string_view name) { return Collation::get_collation(name).value(); }

int sign(int order) { return (order > 0) - (order < 0); }

// The capacity is an upper bound, so the buffer is made that large first and then cut to the
// length that was written.
std::string key_of(Collation collation, std::string_view text) {
  std::string key(collation.key_capacity(text.size()), '?');
  key.resize(collation.write_key(text, key.data()));
  return key;
}

// All `size` bytes take part in later comparisons, so any that the call left unwritten would show
// as '?'.
std::string prefix_of(Collation collation, std::string_view text, size_t size) {
  std::string prefix(size, '?');
  collation.write_sort_prefix(text, prefix);
  return prefix;
}

std::vector<std::string_view> all_names() {
  std::vector<std::string_view> names;
  // The library's list ends with a null pointer.
  for (const auto* name = ctype_lib::get_all_collations(); *name != nullptr; ++name)
    names.emplace_back(*name);
  return names;
}

/// Short texts over few letters, so that many are equal or nearly so, and valid in the collation's encoding.
std::string random_text(std::string_view collation, std::mt19937& random) {
  // The space is listed twice to be drawn twice as often, as trailing spaces are where padding
  // collations differ from the others.
  static const std::vector<std::string> ASCII = {"a", "A", "c", "h", "l", "s", "z", "1", "_", " ", " ", "\t"};
  static const std::vector<std::string> UTF8 = {"á", "Á", "ß", "·", "\u0301", "\u00a0", "\x01", "語"};
  std::string text;
  for (size_t length = random() % 5; length > 0; --length) {
    // A character of ucs2 has two bytes, the high one first, so a zero in front of an ASCII letter
    // makes it whole.
    if (collation.starts_with("ucs2")) text += '\0';
    const auto& letters = collation.starts_with("utf8") && random() % 6 == 0 ? UTF8 : ASCII;
    text += letters[random() % letters.size()];
  }
  return text;
}

TEST(Collation, EveryNameIsFoundByThreadsThatAskAtOnce) {
  std::vector<std::jthread> threads;
  // The threads are joined when the vector is destroyed, so the test does not end before their
  // checks.
  threads.reserve(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([] {
      EXPECT_EQ(all_names().size(), 213);
      for (const std::string_view name : all_names()) EXPECT_TRUE(Collation::get_collation(name)) << name;
    });
  }
}

TEST(Collation, NamesAreExactButAliasPrefixesIgnoreCase) {
  EXPECT_EQ(named("utf8mb3_bin"), named("utf8_bin"));
  EXPECT_EQ(named("UTF8MB3_general_ci"), named("utf8_general_ci"));
  EXPECT_EQ(named("utf8mb4_no_0900_as_cs"), named("utf8mb4_da_0900_as_cs"));
  const std::string long_name(300, 'x');
  // Only the alias prefix may differ in case: "UTF8MB3_general_ci" is found above, while
  // "utf8mb3_GENERAL_CI" is not. The sv suffix keeps the zero byte of "binary\0", whose length is
  // then 7.
  for (const std::string_view name :
       {""sv, "UTF8MB4_0900_BIN"sv, "utf8mb3_"sv, "utf8mb3_GENERAL_CI"sv, "binary\0"sv, "utf8mb4_nopad_bin"sv,
        "utf8mb4_ja_0900_as_cs"sv, "gb18030_bin"sv, std::string_view(long_name)}) {
    EXPECT_FALSE(Collation::get_collation(name)) << name;
  }
}

TEST(Collation, ComparesByCaseAccentLanguageAndPadRule) {
  // Under a padding collation the shorter text counts as filled up with spaces, so "a" equals "a
  // ", and "a" against "a\t" sets a space, 0x20, against a tab, 0x09, and is greater. The others
  // take the shorter text as the smaller. Czech sorts "ch" as one letter behind "h", hence after
  // "d".
  const struct {
    std::string_view collation, a, b;
    int order;
  } cases[] = {
      {"utf8mb4_bin", "a", "a ", 0},
      {"utf8mb4_bin", "a", "a\t", 1},
      {"utf8mb4_0900_bin", "a", "a ", -1},
      {"binary", "a", "a ", -1},
      {"binary", "\xff", "a", 1},
      {"utf8mb4_0900_ai_ci", "Straße", "STRASSE", 0},
      {"utf8mb4_0900_ai_ci", "a", "a ", -1},
      {"utf8mb4_0900_as_ci", "a", "A", 0},
      {"utf8mb4_0900_as_ci", "a", "á", -1},
      {"utf8mb4_0900_as_cs", "a", "A", -1},
      {"utf8mb4_0900_ai_ci", "ch", "d", -1},
      {"utf8mb4_cs_0900_ai_ci", "ch", "d", 1},
      {"utf8mb4_nb_0900_as_cs", "å", "z", 1},
      {"utf8mb4_de_pb_0900_ai_ci", "ä", "ae", 0},
      {"latin1_spanish_ci", "\xf1", "nz", 1},
  };
  for (const auto& [collation, a, b, order] : cases) {
    EXPECT_EQ(sign(named(collation).compare(a, b)), order) << collation << ": " << a << ", " << b;
  }
}

// Equal keys must mean equal texts and the other way round. Two prefixes may tie, since `size` can
// be too small to tell the texts apart, but where they differ they must order as the comparison
// does.
void expect_keys_to_agree(std::string_view name, std::string (*text)(std::string_view, std::mt19937&)) {
  std::mt19937 random(1);
  const Collation collation = named(name);
  for (int i = 0; i < 3000; ++i) {
    const std::string a = text(name, random), b = text(name, random);
    const size_t size = random() % 14;
    const int order = sign(collation.compare(a, b));
    const int prefix_order = sign(prefix_of(collation, a, size).compare(prefix_of(collation, b, size)));
    const bool same_key = key_of(collation, a) == key_of(collation, b);
    if (same_key == (order == 0) && (prefix_order == 0 || prefix_order == order)) continue;
    ADD_FAILURE() << testing::PrintToString(std::tuple(name, a, b)) << ": order " << order << ", same key "
                  << same_key << ", order of " << size << " bytes " << prefix_order;
    // One report for each collation is enough; later pairs would mostly repeat it.
    break;
  }
}

TEST(Collation, KeysAndPrefixesAgreeWithTheComparison) {
  for (const std::string_view name : all_names()) expect_keys_to_agree(name, random_text);
}

TEST(Collation, KeysGoOnPastIllFormedUtf8) {
  const auto damaged_text = [](std::string_view, std::mt19937& random) {
    // An emoji is ill-formed too, under the collations of three-byte UTF-8.
    constexpr std::string_view PIECES[] = {"a", "A", " ", "é", "\xc3", "\xa9", "\xfe", "\xff", "😀", "😁"};
    std::string text;
    // Pieces may also join up: "\xc3" followed by "\xa9" is a well-formed "é", so whole and broken
    // characters mix.
    for (size_t length = random() % 4; length > 0; --length) text += PIECES[random() % std::size(PIECES)];
    return text;
  };
  for (const std::string_view name :
       {"utf8_bin", "utf8_general_ci", "utf8_general_mysql500_ci", "utf8mb4_bin", "utf8mb4_general_ci",
        "utf8mb4_0900_bin", "utf8mb4_0900_ai_ci"}) {
    expect_keys_to_agree(name, damaged_text);
  }
}

// A first letter outside ASCII sends the whole text to the library.
TEST(Collation, TheAsciiShortcutGivesTheLibrarysAnswers) {
  std::mt19937 random(2);
  for (const std::string_view name : {"binary", "latin1_swedish_ci", "utf8_general_ci", "utf8mb4_bin",
                                      "utf8mb4_0900_bin", "utf8mb4_unicode_ci", "utf8mb4_0900_ai_ci"}) {
    const Collation collation = named(name);
    // The length of the key of "é" alone, which is cut from the front of the longer key below to
    // leave the part for `a`.
    const size_t skipped = key_of(collation, "é").size();
    for (int i = 0; i < 30000 && !HasFailure(); ++i) {
      const std::string a = random_text(name, random), b = random_text(name, random);
      const auto what = [&] { return testing::PrintToString(std::tuple(name, a, b)); };
      // The same letter in front of both texts leaves their order as it was.
      EXPECT_EQ(sign(collation.compare(a, b)), sign(collation.compare("é" + a, "é" + b))) << what();
      EXPECT_EQ(key_of(collation, a), key_of(collation, "é" + a).substr(skipped)) << what();
    }
  }
}

TEST(Collation, MatchesSearchesAndChangesCase) {
  const Collation collation = named("utf8mb4_general_ci");
  // "Á" matches "a", the underscore takes "b", the bare percent sign takes "c", and the escaped
  // one stands for itself.
  EXPECT_TRUE(collation.like("Ábc%", "a_%\\%"));
  EXPECT_FALSE(collation.like("abc", "a_"));
  EXPECT_TRUE(collation.like({}, "%"));
  std::string deep;
  for (int i = 0; i < 500'000; ++i) deep += "%a";
  // The first 2 * 4096 bytes hold 4096 wildcards, which is just allowed; the whole text has
  // 500,000.
  EXPECT_TRUE(collation.like(deep, deep.substr(0, 2 * 4096)));
  EXPECT_EQ(test::panic_of([&] { return collation.like(deep, deep); }),
            "the pattern has more than 4096 wildcards");

  // Positions count bytes from 1, and 0 means not found. "á" takes two bytes, so "b" is at 3.
  EXPECT_EQ(ctype_lib::my_strstr(collation.info(), "ábc", 4, "B", 1), 3);
  EXPECT_EQ(ctype_lib::my_strstr_nth(collation.info(), "abc", 3, "C", 1, 2), 3);
  EXPECT_EQ(ctype_lib::my_strstr(collation.info(), "abc", 3, "x", 1), 0);

  // Upper case may need more bytes than the input, so the 3 bytes are multiplied by the library's
  // own factor before the result is cut to its length.
  std::string upper(3 * size_t{ctype_lib::my_caseup_multiply(collation.info())}, '?');
  upper.resize(ctype_lib::my_caseup(collation.info(), "áb", 3, upper.data(), upper.size()));
  EXPECT_EQ(upper, "ÁB");
}

}  // namespace
}  // namespace engine
