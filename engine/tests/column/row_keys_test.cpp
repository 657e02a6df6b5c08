/*
 * Checks that rows are turned into byte keys which are equal exactly when the rows are, under the
 * collation of each text column. RowKeys encodes a block of several columns, can pass its keys
 * through a column and load them again, and hashes them with a seed; into_bytes does the same job
 * for a single column. The tests compare groups of equal keys rather than the bytes themselves,
 * except where into_bytes must give the stored form.
 */
#include "engine/src/column/row_keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "engine/src/scope.h"
#include "engine/tests/support/columns.h"
#include "engine/tests/support/outcome.h"

namespace engine::column {
namespace {

using namespace test;
using namespace std::string_literals;
using namespace std::string_view_literals;
using enum ColumnType;
using enum RowKeys::Nulls;

/// A letter for each row: rows with the same key get the same letter, and "-" is a row without a key.
template <class KeyAt>
std::string classes(size_t rows, KeyAt key_at) {
  // Letters are given out in order of first appearance, so keys x, y, x read "aba". The map holds
  // views, so the key bytes must stay in place until the text is done.
  std::map<std::string_view, char> letters;
  std::string text;
  for (size_t row = 0; row < rows; ++row) {
    const std::optional<std::string_view> key = key_at(row);
    text += key ? letters.emplace(*key, 'a' + letters.size()).first->second : '-';
  }
  return text;
}

std::string classes(const RowKeys& keys) {
  return classes(keys.size(), [&](size_t row) { return keys[row]; });
}

TEST(RowKeys, AreEqualExactlyWhenTheValuesAre) {
  // Takes the bytes as they are, so that a case can hold one number in more than one stored form.
  auto stored = [](std::string_view bytes) { return Value::decimal(bytes); };
  // The cases cut and extend this text to 254 and 256 characters, so those keys differ in length
  // alone.
  const std::string long_text(255, 'x');
  // Equal values may differ in bytes: 0.0 and -0.0, or any two NaNs. One day and 24 hours stay
  // apart. Under utf8mb4_general_ci trailing spaces do not count, so "a" and "A " match, while
  // under utf8mb4_0900_ai_ci "e" and "e " differ.
  const struct {
    ColumnType type;
    const char* collation;
    Cells cells;
    const char* classes;
  } cases[] = {
      {BOOL, "", {true, false, true}, "aba"},
      {FLOAT4, "", {0.0, -0.0, std::nan("1"), -std::nan(""), 1e-45}, "aabbc"},
      {FLOAT8, "", {-0.0, 0.0, std::nan("1"), -std::nan("2"), HUGE_VAL}, "aabbc"},
      {INTERVAL, "", {MonthDayNano{0, 1, 0}, MonthDayNano{0, 0, 86'400'000'000'000}}, "ab"},
      {DECIMAL, "utf8mb4_bin", {10000, stored("\1\0\1\0\1\0\0\0"sv), 1, "nan"}, "aabc"},
      {DECIMAL, "", {0, stored("\0\0\7\0"sv), stored("\7"sv)}, "aab"},
      {BINARY, "", {"a", "a ", "A", "", "a\0"s, "\0"s, "a"}, "abcdefa"},
      {BINARY, "", {long_text, long_text + "x", long_text.substr(1), long_text}, "abca"},
      {BINARY,
       "utf8mb4_general_ci",
       {"a", "A ", "á", "b", "", " ", "a", "a\0"s, "a           "},
       "aaabccada"},
      {BINARY, "utf8mb4_0900_ai_ci", {"e", "É", "e ", "Straße", "STRASSE", "e"}, "aabcca"},
      {BINARY, "utf8mb4_0900_as_cs", {"abcdefg", "abcdefG", "abcdefg", "abcdefgh", "ﷺ", "ﷺ"}, "abacdd"},
  };
  for (const auto& [type, name, cells, expected] : cases) {
    const Column column = column_of(type, cells);
    const std::optional<Collation> collation = Collation::get_collation(name);
    RowKeys keys({{type}}, {{collation}}, Marked);
    keys.encode({{column}});
    EXPECT_EQ(classes(keys), expected) << column.debug();
    Scope scope;
    // The single-column path must group the rows in the same way as RowKeys does.
    const auto bytes = column.into_bytes(scope, collation);
    EXPECT_EQ(classes(bytes.size(), [&](size_t row) { return bytes[row]; }), expected) << column.debug();
  }
}

TEST(RowKeys, TellNullFromEmptyAndPartsFromEachOther) {
  const DataBlock block =
      block_of({BINARY, BINARY, INT4},
               {{"", "a", 0}, {null, "a", 0}, {"a", "", 0}, {"a", null, 0}, {"a", "", null}, {null, "a", 0}});
  RowKeys keys(*block.meta, {}, Marked);
  keys.encode(block.columns);
  // Rows 1 and 5 match because Marked gives NULL a key of its own. Rows 0 and 2 hold "" and "a" in
  // opposite order, so joining the parts without marking their borders would make them equal.
  EXPECT_EQ(classes(keys), "abcdeb");
  // Only rows 0 and 2 are free of NULL. The bit is cleared by a NULL in any column, even though a
  // marked row still has a key.
  EXPECT_EQ(keys.validity(), Bitmap::from_bits(6, [](size_t row) { return row == 0 || row == 2; }));
  // The third column is BINARY where the keys were set up for INT4.
  EXPECT_NE(panic_of([&] { keys.encode({{block.column(0), block.column(1), block.column(0)}}); }),
            "no panic");
}

TEST(RowKeys, MatchAcrossBlocksAndThroughAColumn) {
  for (uint64_t seed = 0; seed < 200; ++seed) {
    SCOPED_TRACE(seed);
    Random random(seed);
    std::vector<ColumnType> types(seed % 10 == 0 ? 10 : 1 + random.below(3));
    for (ColumnType& type : types) type = random.chance(0.3) ? BINARY : ALL_TYPES[random.below(13)];
    const std::vector collations(types.size(), Collation::get_collation(seed % 3 == 0 ? "utf8mb4_bin" : ""));
    const RowKeys::Nulls nulls = random.chance(0.5) ? Marked : Unmarked;
    RowKeys keys(types, collations, nulls), loaded(types, collations, nulls);

    // Together the maps prove a one-to-one match of rows and keys. They outlive the blocks, so a
    // row met again in a later block must get the same key.
    std::map<std::string, std::string> key_of_row, row_of_key;
    // One RowKeys object serves blocks that shrink, vanish and grow again, so leftovers of a
    // larger block would show. The block of 70 has no NULL and must not inherit the validity of an
    // earlier one.
    for (const size_t size : {150, 0, 70, 150}) {
      const DataBlock block =
          random_block(types, size, random,
                       {.null_share = size == 70 ? 0 : 0.2, .distinct = types.size() == 1 ? 900U : 3U});
      const Rows rows = rows_of(block);
      keys.encode(block.columns);
      loaded.load(keys.to_column());
      const std::span<uint64_t> hashes = keys.hash(seed);
      for (size_t row = 0; row < size; ++row) {
        const bool has_null = rows[row].contains("NULL");
        ASSERT_EQ(keys.validity() && !(*keys.validity())[row], has_null);
        // An unmarked row with a NULL has no key to compare; after loading, just its validity bit
        // is checked.
        if (has_null && nulls == Unmarked) {
          ASSERT_FALSE((*loaded.validity())[row]);
          continue;
        }
        ASSERT_EQ(key_of_row.emplace(rows[row], keys[row]).first->second, keys[row]);
        ASSERT_EQ(row_of_key.emplace(keys[row], rows[row]).first->second, rows[row]);
        ASSERT_TRUE(keys_equal(loaded[row], keys[row]));
        // The hashes made for the whole block must equal those made key by key, also for keys that
        // went through a column.
        ASSERT_EQ(hashes[row], hash_key(loaded[row], seed));
      }
    }
  }
}

TEST(RowKeys, OneBucketOfConsecutiveKeysStillSpreadsUnderAnotherSeed) {
  constexpr size_t SLOTS = 4096;
  // The second step changes only the upper half of the eight bytes, so a hash that neglects those
  // bits would fail.
  for (const int64_t step : {int64_t{1}, int64_t{1} << 32}) {
    std::set<uint64_t> low, high;
    for (int64_t number = 0, found = 0; found < int64_t{SLOTS}; number += step) {
      const RowKey key(reinterpret_cast<const char*>(&number), sizeof number);
      // Keeps the keys of one bucket out of 32, as if they had been partitioned with seed 0. Seed
      // 1 must then spread them afresh.
      if (hash_key(key, 0) % 32 != 0) continue;
      ++found;
      low.insert(hash_key(key, 1) % SLOTS);
      // The top 12 bits give 4096 slots as well, so both ends of the hash are tested.
      high.insert(hash_key(key, 1) >> 52);
    }
    // Chance fills 63% of the slots.
    EXPECT_GT(low.size(), SLOTS * 6 / 10);
    EXPECT_GT(high.size(), SLOTS * 6 / 10);
  }
}

TEST(IntoBytes, GivesTheStoredBytesAndNothingForNull) {
  const std::pair<Column, std::string_view> cases[] = {
      {column_of(BOOL, {false, null, true}), "\1"},  {column_of(INT2, {0, null, -1}), "\xFF\xFF"},
      {column_of(DATE, {0, null, 5}), "\5\0\0\0"sv}, {column_of(DECIMAL, {0, null, 1}), "\1\0\0\0\1\0"sv},
      {column_of(BINARY, {"a", null, ""}), ""},
  };
  for (const auto& [column, bytes] : cases) {
    Scope scope;
    // The slice starts at row 1, so a reader that ignores the offset would return the first row
    // instead of the NULL.
    const auto keys = column.slice(1, 2).into_bytes(scope, std::nullopt);
    ASSERT_EQ(keys.size(), 2);
    // NULL gives no bytes at all, which differs from the empty text in the last case.
    EXPECT_EQ(keys[0], std::nullopt);
    EXPECT_EQ(keys[1], bytes);
  }
}

}  // namespace
}  // namespace engine::column
