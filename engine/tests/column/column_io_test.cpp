/*
 * Pins down the binary form of columns and blocks, byte by byte, and what its readers refuse.
 * Blocks are written to a string or a file and read back, and hand-made or damaged bytes are fed
 * to the same readers to compare their errors. A large part concerns DECIMAL columns, whose values
 * are judged while being read: `decimal_column` builds such bytes, and `unjudged` gets them past
 * the reader so that `check_values` can be tested alone. The last test shows that JSON plans
 * refuse to carry a column.
 */
#include "engine/src/column/column_io.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "engine/src/typ/decimal/decimal.h"
#include "engine/src/wire/wire.h"
#include "engine/tests/support/columns.h"
#include "engine/tests/support/outcome.h"

namespace engine::column {
namespace {

using namespace test;
using enum ColumnType;

constexpr const char* SHORT_INPUT = "failed to fill whole buffer";

/// Pairs of hexadecimal digits; "#3" is the 8-byte count 3.
std::string bytes_of(std::string_view text) {
  std::string bytes;
  // A count such as "#3" takes two characters, just as a pair of digits does, so a count here is a
  // single digit from 0 to 9.
  for (size_t i = 0; i < text.size(); i += text[i] == ' ' ? 1 : 2) {
    if (text[i] == '#') {
      // Little-endian: the low byte comes first, followed by seven zeros.
      bytes += static_cast<char>(text[i + 1] - '0') + std::string(7, '\0');
    } else if (text[i] != ' ') {
      bytes += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
    }
  }
  return bytes;
}

std::string written(const DataBlock& block) {
  std::string bytes;
  StringSink sink(bytes);
  // The size that the writer reports must be what really arrived in the sink.
  const size_t size = must(block.generic_write(sink));
  EXPECT_EQ(size, bytes.size());
  return bytes;
}

// The optional is empty when the source is at its end, which is not an error. Bytes behind the
// block are not looked at.
Result<std::optional<DataBlock>> read_block(std::string_view bytes) {
  StringSource source(bytes);
  return DataBlock::from_reader(source);
}

/// What reading the block of these bytes from a file says, where the reader judges what it copies in place.
std::string file_error(std::string_view bytes) {
  const int file = memfd_create("block", 0);
  EXPECT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // The write has left the file's position at the end, so it goes back before the reader starts.
  EXPECT_EQ(::lseek(file, 0, SEEK_SET), 0);
  FileSource source = must(FileSource::over(file));
  std::string error = error_of(DataBlock::from_reader(source));
  ::close(file);
  return error;
}

TEST(BinaryForm, IsExactToTheByte) {
  auto block = [](const Column& column) { return DataBlock::from_columns({column}); };
  // A block is its count of columns, then the columns, each starting with a type tag. Fixed-size
  // values follow the validity: {7, null, -2} gives 3 bits, 05 for rows 0 and 2, then 3 values
  // with zeros under the NULL. Byte strings put offsets and bytes first and the validity last. A
  // validity of 0 bits means there are no NULLs.
  const std::pair<DataBlock, const char*> cases[] = {
      {DataBlock(), "#0"},
      {block(column_of(INT4, {7, null, -2})), "#1 03 #3 05 #3 07000000 00000000 FEFFFFFF"},
      {block(column_of(BINARY, {"ab", null, ""})),
       "#1 0D #4 00000000 02000000 02000000 02000000 #2 6162 #3 05"},
      {block(column_of(BOOL, {true, false, null})), "#1 01 #3 03 #3 01"},
      {block(column_of(INTERVAL, {MonthDayNano{1, 2, 3000}})),
       "#1 0C #0 #1 01000000 02000000 B80B000000000000"},
      {block(Column::new_empty(BOOL)), "#1 01 #0 #0"},
      {block(Column::new_empty(DECIMAL)), "#1 07 #1 00000000 #0 #0"},
      {block(column_of(INT2, {1, 2, 3, null, 5, 6}).slice(3, 2)), "#1 02 #2 02 #2 0000 0500"},
      {block(column_of(BINARY, {"a", "b", "c"}).slice(1, 1)), "#1 0D #2 01000000 02000000 #3 616263 #0"},
  };
  // The last two cases are slices. The numbers are written from the slice's first row, with the
  // validity shifted to match, while the byte strings keep their offsets, 1 and 2, and all three
  // bytes.
  for (const auto& [data, form] : cases) {
    EXPECT_EQ(written(data), bytes_of(form)) << form;
    EXPECT_EQ(must(read_block(bytes_of(form)))->debug(), data.debug());
  }
}

TEST(BinaryForm, ASinkKeepsWhatItHoldsWhileItGrows) {
  std::string bytes = "head";
  std::string expected = bytes;
  StringSink sink(bytes);
  // Sizes lie on both sides of powers of two and grow well past what is already held. The letter
  // depends on the size, so neighbouring runs differ and a misplaced one shows.
  for (const size_t size : {1, 15, 16, 100, 2047, 2048, 2049, 5000}) {
    const std::string run(size, static_cast<char>('a' + size % 26));
    must(sink.write(run.data(), run.size()));
    expected += run;
  }
  EXPECT_EQ(bytes, expected);
}

TEST(BinaryForm, CarriesEveryTypeAndStopsJustBehindTheBlock) {
  for (uint64_t seed = 0; seed < 20; ++seed) {
    SCOPED_TRACE(seed);
    Random random(seed);
    // Seed 0 gives a block without rows, and the later ones add 11 rows each, up to 209. Even
    // seeds have NULLs and odd ones have none.
    const DataBlock block = random_block({ALL_TYPES.begin(), ALL_TYPES.end()}, seed * 11, random,
                                         {.null_share = seed % 2 == 0 ? 0.3 : 0});
    // The first copy is read as a new block and the second into an existing one, so a reader that
    // took a byte too many or too few would spoil what follows.
    const std::string bytes = written(block) + written(block) + "tail";
    StringSource source(bytes);
    EXPECT_EQ(must(DataBlock::from_reader(source))->debug(), block.debug());
    DataBlock filled = DataBlock::new_empty(block.meta);
    EXPECT_TRUE(must(filled.generic_read(source)));
    EXPECT_EQ(rows_of(filled), rows_of(block));
    // Four bytes are fewer than the 8-byte count of columns, which is taken for the end, and they
    // stay unread.
    EXPECT_EQ(must(DataBlock::from_reader(source)), std::nullopt);
    EXPECT_EQ(source.rest(), "tail");
  }
}

TEST(BinaryForm, NoTruncationOrCorruptionGetsPastTheReaders) {
  const DataBlock block =
      block_of({BOOL, BINARY, INT8, DECIMAL},
               {{true, "ab", null, "-20000.0001"}, {null, null, 2, null}, {false, "c", 3, "1.5"}});
  const std::string bytes = written(block);
  for (size_t size = 0; size < bytes.size(); ++size) {
    const std::string cut = bytes.substr(0, size);
    // The two readers differ on a cut within the first 8 bytes: `from_reader` takes it for the
    // end, while `generic_read` does so only when there are no bytes at all.
    EXPECT_EQ(error_of(read_block(cut)), size < 8 ? "no error" : SHORT_INPUT) << size;
    StringSource source(cut);
    const Result<bool> read = DataBlock::new_empty(block.meta).generic_read(source);
    EXPECT_EQ(error_of(read), size == 0 ? "no error" : SHORT_INPUT) << size;
    EXPECT_FALSE(read.value_or(false));
  }
  // Puts all 256 values into each byte in turn, so counts, tags, offsets, bits and digits are all
  // hit.
  for (size_t at = 0; at < bytes.size(); ++at) {
    for (int byte = 0; byte < 256; ++byte) {
      std::string corrupt = bytes;
      corrupt[at] = static_cast<char>(byte);
      // Whatever is accepted must be safe to read in full.
      if (const auto read = read_block(corrupt)) (*read)->debug();
    }
  }
}

TEST(BinaryForm, NamesWhatIsWrong) {
  // 0000000000000020 is 2^61 in little-endian order, and that many values of 8 bytes make 2^64,
  // one more than a size can hold. With 2^60 the product, 2^63, still fits, so the error is the
  // missing data instead.
  const std::pair<const char*, const char*> cases[] = {
      {"#1 00 #0 #0", "unknown column type tag 0"},
      {"#1 0E #0 #0", "unknown column type tag 14"},
      {"#1 02 #2 03 #3 0100 0200 0300", "a validity of 2 bits for 3 rows"},
      {"#1 04 #0 0000000000000020", "2305843009213693952 values of 8 bytes overflow a size"},
      {"#1 04 #0 0000000000000010", SHORT_INPUT},
      {"#1 01 FFFFFFFFFFFFFFFF #0", SHORT_INPUT},
      {"FFFFFFFFFFFFFF00 01 #0 #0", SHORT_INPUT},
      {"#1 0D #0 #0 #0", "a column of byte strings has no offsets"},
      {"#1 0D #2 FFFFFFFF 00000000 #0 #0", "an offset is negative or below the one before it"},
      {"#1 0D #3 00000000 02000000 01000000 #2 6162 #0", "an offset is negative or below the one before it"},
      {"#1 0D #2 00000000 03000000 #2 6162 #0", "the offset 3 lies behind the 2 bytes"},
      {"#2 01 #0 #1 01 01 #0 #0", "a block has columns of 1 and of 0 rows"},
  };
  for (const auto& [form, error] : cases) {
    EXPECT_EQ(error_of(read_block(bytes_of(form))), error) << form;
    EXPECT_EQ(file_error(bytes_of(form)), error) << form;
  }
  // Offsets that step down among many, in the vectors of a pass or in its tail, or so far that the step
  // wraps around to a small one, in both kinds of byte strings, from memory and from a file.
  const auto byte_strings = [](const std::vector<int32_t>& offsets, size_t bytes) {
    std::string form = bytes_of("#1 07");
    const auto append = [&](auto number) {
      form.append(reinterpret_cast<const char*>(&number), sizeof number);
    };
    append(uint64_t{offsets.size()});
    for (const int32_t offset : offsets) append(offset);
    append(uint64_t{bytes});
    form += std::string(bytes, '\0');
    append(uint64_t{0});
    return form;
  };
  // The step from INT32_MAX - 3 to INT32_MIN is 4 when it wraps around at 32 bits. From there
  // 65,540 steps of 32,766 lead exactly to -8, so apart from that first wrap the offsets rise
  // evenly.
  std::vector<int32_t> wrapping = {INT32_MAX - 3, INT32_MIN};
  while (wrapping.back() < -8) wrapping.push_back(wrapping.back() + 32'766);
  wrapping.push_back(0);
  ASSERT_EQ(wrapping[wrapping.size() - 2], -8);
  for (std::string form :
       {byte_strings({0, 4, 8, 12, 16, 20, 24, 28, 32, 2, 40, 44, 48}, 48),
        byte_strings({0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 66, 76}, 76),
        byte_strings(wrapping, 0)}) {
    for (const ColumnType type : {DECIMAL, BINARY}) {
      // The tag is the byte right behind the 8-byte count of columns, and it is one more than the
      // type's index.
      form[sizeof(uint64_t)] = static_cast<char>(typ::index_of(type) + 1);
      EXPECT_EQ(error_of(read_block(form)), "an offset is negative or below the one before it")
          << fmt::format("{}", type);
      EXPECT_EQ(file_error(form), "an offset is negative or below the one before it")
          << fmt::format("{}", type);
    }
  }

  Column column = column_of(INT4, {5});
  // A column on its own has no count in front, so these bytes begin with the tag.
  const std::string other = bytes_of("04 #0 #0");
  StringSource source(other);
  EXPECT_EQ(error_of(column.generic_read(source)), "The column type should be INT4, but got INT8");
  EXPECT_EQ(show(column), "5");

  // The first column fits and the second is INT8 where the block expects INT4, so the mismatch
  // appears halfway through.
  const std::string two = bytes_of("#2 03 #0 #0 04 #0 #0");
  StringSource block_source(two);
  DataBlock block = DataBlock::new_empty(make_meta({INT4, INT4}));
  EXPECT_EQ(error_of(block.generic_read(block_source)), "The column type should be INT4, but got INT8");
}

/// A DECIMAL column of these rows, a NULL wherever `valid` is false, behind `lead` and before `tail`, which
/// lie in its bytes but in no row.
std::string decimal_column(const std::vector<std::string>& rows, const std::vector<bool>& valid,
                           std::string_view lead = "", std::string_view tail = "") {
  const auto append = [](std::string& to, auto number) {
    to.append(reinterpret_cast<const char*>(&number), sizeof number);
  };
  std::string bytes = bytes_of("#1 07");
  // There is one more offset than there are rows. The first is the length of `lead`, so those
  // bytes belong to no row, and `tail` lies behind the last offset.
  append(bytes, uint64_t{rows.size() + 1});
  std::string used(lead);
  append(bytes, static_cast<int32_t>(used.size()));
  for (const std::string& row : rows) {
    used += row;
    append(bytes, static_cast<int32_t>(used.size()));
  }
  used += tail;
  append(bytes, uint64_t{used.size()});
  bytes += used;
  append(bytes, uint64_t{rows.size()});
  std::string bits((rows.size() + 7) / 8, '\0');
  // Row 0 is the lowest bit of the first byte, and row 8 the lowest of the second.
  for (size_t row = 0; row < rows.size(); ++row) bits[row / 8] |= static_cast<char>(valid[row] << row % 8);
  return bytes + bits;
}

/// A DECIMAL column of one row of these bytes, and then a NULL over `under_null`.
std::string decimal_column(std::string_view row, std::string_view under_null = "") {
  return decimal_column({std::string(row), std::string(under_null)}, {true, false});
}

// Two bytes for each word in the machine's own order, which the expected texts below show with the
// low byte first.
std::string words(std::initializer_list<int16_t> values) {
  return {reinterpret_cast<const char*>(std::data(values)), 2 * values.size()};
}

TEST(BinaryForm, TakesOnlyDecimalsThatEverythingCanRead) {
  // A row is two header words and then digit words. Refused are an odd length, a first word of 3,
  // a first word of 1 with no digits or with a leading digit word of 0, and a digit word of 10000.
  // The second member is the hexadecimal text in the error, cut short for long rows, and it is
  // empty for rows that pass.
  const std::pair<std::string, const char*> cases[] = {
      {words({1, 0, 12, 5000}), ""},
      {words({-1, -1, 500, 0, 0}), ""},
      {words({0, 0}), ""},
      {words({0, 7, 9999}), ""},
      {words({2, 0}), ""},
      // The partial sum of a group without one.
      {"", ""},
      {"\xff", "ff"},
      {std::string(40, '\xff'), "ffffffffffffffffffffffffffffffff..."},
      {words({1, 0, 12}).substr(0, 5), "010000000c"},
      {words({1, 0}), "01000000"},
      {words({1, 0, 0, 12}), "0100000000000c00"},
      {words({-1, 0, 10000}), "ffff00001027"},
      {words({3, 0, 1}), "030000000100"},
  };
  for (const auto& [row, shown] : cases) {
    // The byte under the NULL would be malformed as a value, so this also shows that NULL rows are
    // not judged.
    const Result<std::optional<DataBlock>> read = read_block(decimal_column(row, "\xff"));
    const std::string expected =
        *shown == '\0' ? "no error"
                       : fmt::format("row 0 of a DECIMAL column holds a malformed decimal: {}", shown);
    EXPECT_EQ(error_of(read), expected) << shown;
    // What reads an empty one is the final phase of a sum, which takes it for none.
    if (read && !row.empty()) rows_of(**read);
  }
}

TEST(BinaryForm, TakesADecimalExactlyWhenItIsWellFormed) {
  // Words near every edge of the rules, in rows of up to eleven words.
  constexpr int16_t WORDS[] = {-2, -1, 0, 1, 2, 3, 9999, 10000, INT16_MAX, INT16_MIN};
  const uint64_t seed = 5;
  SCOPED_TRACE(seed);
  Random random(seed);
  for (int i = 0; i < 3000; ++i) {
    std::string row;
    // Between 0 and 11 words, so rows without a whole header come up as well.
    for (uint64_t word = random.below(12); word > 0; --word) {
      const int16_t value = WORDS[random.below(std::size(WORDS))];
      row.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    // Now and then cuts the last word in half, which gives an odd length.
    if (!row.empty() && random.chance(0.1)) row.pop_back();
    // The reader's verdict has to match that of `is_well_formed`, except for an empty row, which a
    // block may hold.
    const bool taken = row.empty() || Decimal::is_well_formed(row);
    EXPECT_EQ(error_of(read_block(decimal_column(row))) == "no error", taken)
        << fmt::format("{:02x}", fmt::join(std::vector<uint8_t>(row.begin(), row.end()), " "));
  }
}

/// The DECIMAL column of these bytes of `decimal_column` as they stand, which no reader has judged.
Column unjudged(std::string bytes) {
  // Under the BINARY tag the reader takes the bytes without judging them as decimals. The array it
  // gives is then labelled DECIMAL again. The change is made to the function's own copy of the
  // bytes.
  bytes[sizeof(uint64_t)] = static_cast<char>(typ::index_of(BINARY) + 1);
  return {DECIMAL, must(read_block(bytes))->column(0).as_array<BinaryArray>()};
}

TEST(BinaryForm, NamesTheFirstMalformedDecimalThatIsNotNull) {
  // Rows mostly of good digits, so that whole blocks pass too, at any alignment of the first, behind bytes
  // of no row, with NULLs over anything. Where empty values are refused, it is the first of those or of the
  // malformed ones, and a NULL over an empty row still passes.
  constexpr int16_t WORDS[] = {-2, -1, 0, 1, 2, 3, 9999, 10000, INT16_MAX, INT16_MIN};
  constexpr int16_t DIGITS[] = {0, 1, 9999};
  const uint64_t seed = 7;
  SCOPED_TRACE(seed);
  Random random(seed);
  // Cuts the error down to "row 3", say. "no error" has no " of" in it and stays whole.
  const auto named = [](const Result<void>& checked) {
    const std::string error = error_of(checked);
    return error.substr(0, error.find(" of"));
  };
  const auto row_or_none = [](std::optional<size_t> row) {
    return row ? fmt::format("row {}", *row) : "no error";
  };
  for (int i = 0; i < 3000; ++i) {
    std::vector<std::string> rows(1 + random.below(6));
    std::vector<bool> valid;
    // Two expected answers: the first malformed row if empty values are allowed, and the first
    // that is malformed or empty if they are not.
    std::optional<size_t> malformed;
    std::optional<size_t> malformed_or_empty;
    for (size_t row = 0; row < rows.size(); ++row) {
      for (uint64_t word = random.below(14); word > 0; --word) {
        // Header words come from the edge cases. Digit words are good ones except for about one in
        // twenty, or hardly any long row would pass.
        const bool header = rows[row].size() < Decimal::HEADER_SIZE;
        const int16_t value = header || random.chance(0.05) ? WORDS[random.below(std::size(WORDS))]
                                                            : DIGITS[random.below(std::size(DIGITS))];
        rows[row].append(reinterpret_cast<const char*>(&value), sizeof value);
      }
      if (!rows[row].empty() && random.chance(0.05)) rows[row].pop_back();
      valid.push_back(random.chance(0.7));
      const bool bad = valid[row] && !rows[row].empty() && !Decimal::is_well_formed(rows[row]);
      if (!malformed && bad) malformed = row;
      if (!malformed_or_empty && (bad || (valid[row] && rows[row].empty()))) malformed_or_empty = row;
    }
    // Up to two bytes in front move all the rows, so that words also start at odd addresses.
    const std::string lead(random.below(3), '\xff');
    const std::string tail(random.below(3), '\xff');
    const std::string bytes = decimal_column(rows, valid, lead, tail);
    const std::string shown =
        fmt::format("{:02x}", fmt::join(std::vector<uint8_t>(rows[0].begin(), rows[0].end()), " "));
    const std::string error = error_of(read_block(bytes));
    EXPECT_EQ(error.substr(0, error.find(" of")), row_or_none(malformed)) << shown;
    const Column column = unjudged(bytes);
    // The second argument tells whether an empty value is allowed. The reader above allows it, so
    // both name the same row.
    EXPECT_EQ(named(check_values(column, true)), row_or_none(malformed)) << shown;
    EXPECT_EQ(named(check_values(column, false)), row_or_none(malformed_or_empty)) << shown;
  }
}

TEST(BinaryForm, NamesTheOneMalformedDecimalOfALongColumn) {
  // Columns of many vectors of rows, and a row too long for a lane, with at most one row that is not taken
  // anywhere in them.
  const std::string long_one = words({1, 0, 1}) + std::string(70'000, '\0');
  const std::pair<std::string, const char*> bad_rows[] = {
      {words({3, 0, 1}), "malformed"},
      {words({1, 0, 0, 5}), "malformed"},
      {words({1, 0}), "malformed"},
      {words({0}), "malformed"},
      {words({2}), "malformed"},
      {words({0, 0, 10000}), "malformed"},
      {"\1\0\0", "malformed"},
      {"", "empty"},
      {long_one + "\xff\xff", "malformed"},
      {long_one, ""},
      // The longest that the vectors judge, and those past it.
      {words({1, 0, 1}) + std::string(32'760, '\0'), ""},
      {words({1, 0, 1}) + std::string(32'761, '\0'), "malformed"},
      {words({1, 0, 1}) + std::string(32'762, '\0'), ""},
      {words({1, 0, 0}) + std::string(32'762, '\0'), "malformed"},
  };
  // A large header word counts once, however many empty rows start where it does.
  const Column doubled =
      unjudged(decimal_column({"", words({-1, 0, 1}), words({1, 0, 10000})}, {true, true, true}));
  EXPECT_EQ(error_of(check_values(doubled, true)),
            "row 2 of a DECIMAL column holds a malformed decimal: 010000001027");
  const uint64_t seed = 9;
  SCOPED_TRACE(seed);
  Random random(seed);
  for (int i = 0; i < 200; ++i) {
    // A few longer than the reader judges at once.
    std::vector<std::string> rows(i % 50 == 0 ? 16'000 + random.below(20'000) : 1 + random.below(1500));
    std::vector<bool> valid(rows.size());
    for (size_t row = 0; row < rows.size(); ++row) {
      valid[row] = random.chance(0.9);
      // Good rows by construction: a first word from -1 to 1, a second from -2 to 2, and one digit
      // word that is not 0.
      rows[row] =
          valid[row]
              ? words({static_cast<int16_t>(random.below(3) - 1), static_cast<int16_t>(random.below(5) - 2),
                       static_cast<int16_t>(1 + random.below(9999))})
              : "";
      // Catches a first word of 0, and also an empty row, whose [0] is the terminating zero of the
      // string. Both become the two words 0, 0.
      if (rows[row][0] == '\0') rows[row] = words({0, 0});
    }
    const auto& [bad, kind] = bad_rows[random.below(std::size(bad_rows))];
    const size_t at = random.below(rows.size());
    // Replaces whatever was there and marks it valid, since a NULL would hide it. As the other
    // rows are good, the error must name `at`.
    rows[at] = bad;
    valid[at] = true;
    const std::string expected = *kind == '\0'
                                     ? "no error"
                                     : fmt::format("row {} of a DECIMAL column holds a{} {} decimal", at,
                                                   *kind == 'e' ? "n" : "", kind);
    const std::string bytes = decimal_column(rows, valid);
    const std::string error = error_of(check_values(unjudged(bytes), false));
    // Only the start is compared, because the message goes on with the bytes of the row.
    EXPECT_EQ(error.substr(0, expected.size()), expected) << rows.size();
    // The readers judge the rows as they copy them, from memory or from a file, and a block may hold the
    // empty one.
    StringSource refusing(bytes);
    const std::string refused = error_of(DataBlock::from_reader(refusing, std::vector<bool>{false}));
    EXPECT_EQ(refused.substr(0, expected.size()), expected) << rows.size();
    // `read_block` allows empty decimals, so of the kinds above "empty" is the one that turns into
    // no error here.
    const std::string taking = *kind == 'e' ? "no error" : expected;
    EXPECT_EQ(error_of(read_block(bytes)).substr(0, taking.size()), taking) << rows.size();
    if (i % 20 == 0) EXPECT_EQ(file_error(bytes).substr(0, taking.size()), taking) << rows.size();
  }
}

TEST(BinaryForm, AnEmptyDecimalIsRefusedUnlessItIsNullOrAllowed) {
  // Rows over several words of the validity, with runs of NULLs over no bytes, and every row such a NULL.
  constexpr size_t ROWS = 130;
  const struct {
    std::vector<size_t> empty_values;
    bool all_null;
  } cases[] = {{{}, false}, {{129}, false}, {{0, 129}, false}, {{}, true}, {{64, 100}, true}};
  for (const auto& [empty_values, all_null] : cases) {
    std::vector<std::string> rows(ROWS, words({1, 0, 7}));
    std::vector<bool> valid(ROWS, true);
    for (size_t row = 0; row < ROWS; ++row) {
      // This run of NULLs goes from row 60 to row 128, so it crosses the 64-bit word boundaries at
      // 64 and 128 and leaves just row 129 valid behind it.
      if (all_null || (row >= 60 && row < 129)) {
        rows[row].clear();
        valid[row] = false;
      }
    }
    // Comes after the NULLs are set, so that a row within them, such as 64 or 100, becomes a valid
    // value without bytes.
    for (const size_t row : empty_values) {
      rows[row].clear();
      valid[row] = true;
    }
    const Column column = unjudged(decimal_column(rows, valid));
    const auto refused = [](std::optional<size_t> row) {
      return row ? fmt::format("row {} of a DECIMAL column holds an empty decimal", *row) : "no error";
    };
    // The first empty value at or behind `from`, counted from there: for {0, 129} it is row 0 of
    // the whole column and row 128 of the slice that starts at 1.
    const auto first = [&](size_t from) -> std::optional<size_t> {
      const auto found = std::ranges::find_if(empty_values, [&](size_t row) { return row >= from; });
      return found == empty_values.end() ? std::nullopt : std::optional(*found - from);
    };
    EXPECT_EQ(error_of(check_values(column, false)), refused(first(0)));
    // A slice from row 1 shifts the validity by one bit against its words, and the rows are named
    // from the slice's own start.
    EXPECT_EQ(error_of(check_values(column.slice(1, ROWS - 1), false)), refused(first(1)));
    EXPECT_EQ(error_of(check_values(column, true)), "no error");
  }
}

TEST(BinaryForm, GoesThroughFilesAndReportsAFullDisk) {
  const DataBlock block = block_of({DECIMAL, DATE}, {{"1.5", null}, {null, 3}});
  const int file = memfd_create("records", 0);
  FileSink sink(file);
  // A lone column and a whole block follow each other in one file with nothing between them, so
  // each reader has to stop exactly where its part ends.
  must(block.column(0).generic_write(sink));
  must(block.generic_write(sink));
  lseek(file, 0, SEEK_SET);

  FileSource source = must(FileSource::over(file));
  Column key = Column::new_empty(DECIMAL);
  DataBlock read = DataBlock::new_empty(block.meta);
  EXPECT_TRUE(must(key.generic_read(source)) && must(read.generic_read(source)));
  // At the end of the file this gives false, and the column keeps the rows it has, as the next
  // line shows.
  EXPECT_FALSE(must(key.generic_read(source)));
  EXPECT_EQ(show(key), "1.5, NULL");
  EXPECT_EQ(rows_of(read), rows_of(block));
  close(file);

  // On Linux this device refuses all writes as if the disk were full.
  const int full = open("/dev/full", O_WRONLY);
  FileSink full_sink(full);
  EXPECT_EQ(error_of(block.generic_write(full_sink)), "No space left on device");
  close(full);
}

TEST(PlanText, NeverCarriesAColumn) {
  // A column is accepted neither as an object nor as a list of its two fields. An `array` that is
  // there is refused even when it is null or empty, and one that is absent gives the usual error
  // for a missing field.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"array":null,"atttype":"INT4"})", "not implemented: deserialize array"},
      {R"(["INT4",[]])", "not implemented: deserialize array"},
      {R"({"atttype":"INT4"})", "missing field `array`"},
      {R"(["INT4"])", "invalid length 1, expected struct Column with 2 elements"},
  };
  for (const auto& [text, start] : cases) {
    const std::string error = error_of(wire::from_json<Column>(text));
    // Compares just the beginning, so the error may go on to say more.
    EXPECT_TRUE(error.starts_with(start)) << error;
  }
  const Column column = column_of(INT4, {1});
  // Writing panics where reading returns an error. The debug text is not affected and still shows
  // the column.
  EXPECT_EQ(panic_of([&] { return wire::to_json(column); }), "not implemented: serialize array");
  EXPECT_EQ(wire::debug(column), column.debug());
}

}  // namespace
}  // namespace engine::column
