/*
 * Checks what a column's field makes of the text, integers and doubles stored in it, and what it
 * gives back as text, number, decimal words or packed time. Each case opens a fresh table of one
 * column through OneField, stores one value and compares both the store result and the value read
 * back. No row is inserted, so the checks cover the conversion between a value and the opened
 * record alone.
 */
#include "host/include/field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "host/include/table.h"
#include "host/testing/kit.h"

namespace host::test {
namespace {

/// The one field of a table with one column.
struct OneField {
  // `field` is bound by opening `table` through `client`. The list leaves `client` out, but it is
  // still built between the two, because members are built in the order they are declared.
  explicit OneField(const char* type, const char* collation = "utf8mb4_0900_ai_ci")
      : table("one", {.columns = {{"c", type, false, collation}}}), field(*client.open(table)->field[0]) {}

  store_result store(std::string_view text) const { return field.store(text.data(), text.size()); }
  // Copies the text into a string of its own, since `buffer` ends with this call and the view
  // returned may point into it.
  std::string text() const {
    std::string buffer;
    return std::string(field.val_str(&buffer));
  }

  // Both `table` and `client` must stay above `field`, whose initializer uses them.
  TestTable table;
  Client client;
  Field& field;
};

// Halves round away from zero, so -2.5 becomes -3. A value past the limits is stored as the
// nearest limit, and NaN as the upper one. The range is judged after rounding: in decimal(4,2),
// 9.995 becomes 10.00 and fits, but 99.995 would become 100.00, so 99.99 is stored and the result
// is OUT_OF_RANGE. A time with an offset is moved by it, so 01:00 at +03:30 is 21:30 of the day
// before.
TEST(Field, StoresTheNearestValueAndSaysOnWhichSideItLies) {
  using enum store_result::Fit;
  const struct {
    const char* type;
    std::variant<std::string, int64_t, double> wanted;
    const char* stored;
    // A case that stops after `stored` expects an exact store.
    store_result::Fit fit = EXACT;
    // The stored value compared with the wanted one: 2.5 stored as 3 gives 1, 128 stored as 127
    // gives -1.
    int order = 0;
  } cases[] = {
      {"tinyint", int64_t{-128}, "-128"},
      {"tinyint", int64_t{128}, "127", OUT_OF_RANGE, -1},
      {"smallint", "-40000", "-32768", OUT_OF_RANGE, 1},
      {"int", 2.5, "3", ROUNDED, 1},
      {"int", "-2.5", "-3", ROUNDED, -1},
      {"int", "+12e2", "1200"},
      {"int", "1e-99999999999", "0", ROUNDED, -1},
      {"int", NAN, "2147483647", OUT_OF_RANGE, -1},
      {"bigint", "-9223372036854775808", "-9223372036854775808"},
      {"bigint", "9223372036854775808", "9223372036854775807", OUT_OF_RANGE, -1},
      {"bigint", 0x1p62, "4611686018427387904"},
      {"float", 0.1, "0.1", ROUNDED, 1},
      {"float", "3.4028235e38", "3.4028235e+38", ROUNDED, -1},
      {"float", "-1e39", "-3.4028235e+38", OUT_OF_RANGE, 1},
      {"double", int64_t{9007199254740993}, "9007199254740992", ROUNDED, -1},
      {"double", "1e999", "1.7976931348623157e+308", OUT_OF_RANGE, -1},
      {"decimal(15,2)", "-.5", "-0.50"},
      {"decimal(15,2)", 0.07, "0.07"},
      {"decimal(4,2)", "-0.004", "0.00", ROUNDED, 1},
      {"decimal(4,2)", "9.995", "10.00", ROUNDED, 1},
      {"decimal(4,2)", "99.995", "99.99", OUT_OF_RANGE, -1},
      {"decimal(18,18)", "0.123456789012345678", "0.123456789012345678"},
      {"decimal(18)", "-999999999999999999", "-999999999999999999"},
      {"decimal(30,10)", "-12345678901234567890.01234567894", "-12345678901234567890.0123456789", ROUNDED, 1},
      {"decimal(20,1)", "-1e30", "-9999999999999999999.9", OUT_OF_RANGE, 1},
      {"char(3)", "ab    ", "ab ", ROUNDED, -1},
      {"varchar(3)", "äöü", "äöü"},
      {"varchar(3)", "äöüx", "äöü", OUT_OF_RANGE, -1},
      {"varchar(3)", "abc ", "abc", ROUNDED, -1},
      {"varchar(30)", "longer than an image holds", "longer than an image holds"},
      {"varchar(3)", int64_t{42}, "42"},
      {"date", "2024-02-29", "2024-02-29"},
      {"date", "0000-00-00", "0000-00-00"},
      {"date", "1969-12-31 23:00:00", "1969-12-31", ROUNDED, -1},
      {"date", "infinity", "9999-12-31", OUT_OF_RANGE, -1},
      {"date", "-infinity", "0000-00-00", OUT_OF_RANGE, 1},
      {"date", "0044-03-15 BC", "0000-00-00", OUT_OF_RANGE, 1},
      {"date", "5874897-12-31", "9999-12-31", OUT_OF_RANGE, -1},
      {"time(6)", "-838:59:59", "-838:59:59.000000"},
      {"time(1)", "-00:00:01.25", "-00:00:01.3", ROUNDED, -1},
      {"time", "839:00:00", "838:59:59", OUT_OF_RANGE, -1},
      {"datetime", "1999-12-31T23:59:59.5", "2000-01-01 00:00:00", ROUNDED, 1},
      {"datetime(6)", "2000-01-01 01:00:00.000001+03:30", "1999-12-31 21:30:00.000001"},
      {"timestamp(6)", "1970-01-01", "1970-01-01 00:00:01.000000", OUT_OF_RANGE, 1},
      {"timestamp", "2038-01-19 03:14:08", "2038-01-19 03:14:07", OUT_OF_RANGE, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.stored);
    OneField one(c.type);
    // The alternative held by the variant picks the overload under test: text, integer or double.
    const store_result result = c.wanted.index() == 0   ? one.store(std::get<0>(c.wanted))
                                : c.wanted.index() == 1 ? one.field.store(std::get<1>(c.wanted))
                                                        : one.field.store(std::get<2>(c.wanted));
    EXPECT_EQ(one.text(), c.stored);
    EXPECT_EQ(result.fit, c.fit);
    EXPECT_EQ(result.order, c.order);
  }
}

// The text cases hold a two-byte character cut short, an overlong form of NUL and a lone
// surrogate, none of which is valid UTF-8.
TEST(Field, RefusesTextThatIsNoValueOfItsType) {
  const std::pair<const char*, const char*> cases[] = {
      {"int", ""},
      {"int", "1x"},
      {"int", "1e"},
      {"decimal(5,2)", "1.2.3"},
      {"decimal(40)", "."},
      {"double", "1,5"},
      {"date", "2023-02-29"},
      {"date", "2023-13-01"},
      {"time", "1:60:00"},
      {"datetime", "2020-01"},
      {"text", "\xC3"},
      {"text", "\xC0\x80"},
      {"text", "\xED\xA0\x80"},
  };
  for (const auto& [type, text] : cases) {
    EXPECT_EQ(OneField(type).store(text).fit, store_result::INVALID) << type << " " << text;
  }
  // The emoji takes four bytes in UTF-8 and utf8_bin allows three. A blob has no character set, so
  // it takes the byte that text refuses.
  EXPECT_EQ(OneField("text", "utf8_bin").store("😀").fit, store_result::INVALID);
  EXPECT_EQ(OneField("blob").store("\xC3").fit, store_result::EXACT);
}

// Each word holds nine digits. Whole digits are grouped from the decimal point leftwards, so
// 1000000001 gives 1 and 1. Fraction digits are grouped rightwards and the last word is filled
// with zeros, so .25 gives 250000000.
TEST(Field, GivesDecimalsAsWords) {
  const struct {
    const char* type;
    const char* text;
    std::vector<int32_t> words;
  } cases[] = {
      {"decimal(5,2)", "123.45", {123, 450000000}},
      {"decimal(12,2)", "-1000000001.25", {1, 1, 250000000}},
      {"decimal(11,10)", "1.0000000005", {1, 0, 500000000}},
      {"decimal(29,10)", "-1000000002000000003.0000000045", {1, 2, 3, 4, 500000000}},
  };
  for (const auto& c : cases) {
    OneField one(c.type);
    one.store(c.text);
    my_decimal decimal;
    one.field.val_decimal(&decimal);
    EXPECT_EQ(decimal.sign, c.text[0] == '-');
    // `buf` has a fixed size, so the words in use are counted from the digits on both sides of the
    // point.
    const int32_t* end = decimal.buf + decimal_words(decimal.intg) + decimal_words(decimal.frac);
    EXPECT_EQ(std::vector(std::cbegin(decimal.buf), end), c.words) << c.text;
  }
}

// Reading a decimal as an integer rounds as a store does, text gives its leading number or 0, a
// date gives its digits as YYYYMMDD, and a double too large for an integer gives the largest one.
TEST(Field, ConvertsWhenReadAsAnotherKind) {
  const struct {
    const char* type;
    const char* text;
    int64_t integer;
    double real;
  } cases[] = {{"decimal(5,2)", "-2.50", -3, -2.5},
               {"varchar(9)", " 12.25abc", 12, 12.25},
               {"varchar(9)", "abc", 0, 0},
               {"date", "2024-02-29", 20240229, 20240229},
               {"double", "1e300", INT64_MAX, 1e300}};
  for (const auto& c : cases) {
    OneField one(c.type);
    one.store(c.text);
    EXPECT_EQ(one.field.val_int(), c.integer) << c.text;
    EXPECT_EQ(one.field.val_real(), c.real) << c.text;
  }

  OneField stamp("timestamp(6)");
  // This is one and a half seconds into the year 2000 in UTC, which the text below shows
  // unshifted.
  const timeval moment{946684801, 500000};
  stamp.field.store_timestamp(&moment);
  MYSQL_TIME time;
  // Unpacking the value checks that the fraction of a second survives the packed form too.
  TIME_from_longlong_time_packed(&time, stamp.field.val_time_temporal());
  EXPECT_EQ(stamp.text(), "2000-01-01 00:00:01.500000");
  EXPECT_EQ(std::tuple(time.hour, time.second, time.second_part), std::tuple(0U, 1U, 500000U));
}

}  // namespace
}  // namespace host::test
