#include "engine/src/typ/decimal/decimal.h"

#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <cmath>
#include <random>

#include "engine/src/typ/decimal/short_decimal.h"
#include "engine/tests/support/outcome.h"

namespace engine::test {
namespace {

/// Sign, weight and digits.
using Words = std::vector<int16_t>;
using BigInt =
    boost::multiprecision::number<boost::multiprecision::cpp_int_backend<>, boost::multiprecision::et_off>;

constexpr std::string_view OUT_OF_RANGE = "out of range integral type conversion attempted";

Words words_of(Decimal number) {
  Words words(number.encoded().size() / 2);
  std::memcpy(words.data(), number.encoded().data(), number.encoded().size());
  return words;
}

/// A stored decimal at an odd address and at the end of its allocation, where the sanitizers see any
/// over-read.
class Stored {
 public:
  explicit Stored(const Words& words) : bytes_(1 + 2 * words.size()) {
    std::memcpy(bytes_.data() + 1, words.data(), 2 * words.size());
  }
  operator Decimal() const { return Decimal::from_stored(bytes()); }
  std::string_view bytes() const { return {bytes_.data() + 1, bytes_.size() - 1}; }

 private:
  std::vector<char> bytes_;
};

/// The independent answer: units × 10000^exponent.
struct Exact {
  BigInt units;
  int exponent = 0;

  static BigInt power(int steps) { return pow(BigInt(10'000), steps); }

  static Exact of(const Words& words) {
    BigInt units = 0;
    for (size_t i = 2; i < words.size(); ++i) units = units * 10'000 + words[i];
    return {units * words[0], words[1] + 3 - static_cast<int>(words.size())};
  }

  Words words() const {
    if (units == 0) return {0, 0};
    Words reversed;
    int weight = exponent - 1;
    for (BigInt rest = abs(units); rest != 0; rest /= 10'000, ++weight)
      if (rest % 10'000 != 0 || !reversed.empty()) reversed.push_back(static_cast<int16_t>(rest % 10'000));
    reversed.push_back(weight);
    reversed.push_back(units.sign());
    return {reversed.rbegin(), reversed.rend()};
  }

  Exact operator+(const Exact& other) const {
    const int common = std::min(exponent, other.exponent);
    return {units * power(exponent - common) + other.units * power(other.exponent - common), common};
  }
  Exact operator-(const Exact& other) const { return *this + Exact{-other.units, other.exponent}; }
  Exact operator*(const Exact& other) const { return {units * other.units, exponent + other.exponent}; }

  Exact operator/(const Exact& other) const {
    if (units == 0) return {};
    const Words a = words();
    const Words b = other.words();
    const auto extent = [](const Words& words) { return static_cast<int>(words.size()) - 2 - words[1] + 1; };
    const int quotient_weight = a[1] - b[1] - (a[2] <= b[2] ? 1 : 0);
    const int places = std::min(std::max({16 - 4 * quotient_weight, 4 * extent(a), 4 * extent(b), 0}), 1'000);
    const int last = std::min(-places / 4, a[1] - b[1]);

    const int shift = exponent - other.exponent - (last - 1);
    const BigInt cut =
        abs(units) * power(std::max(shift, 0)) / (abs(other.units) * power(std::max(-shift, 0)));
    return {(cut / 10'000 + (cut % 10'000 > 5'000 ? 1 : 0)) * (a[0] * b[0]), last};
  }
};

class DecimalTest : public testing::Test {
 protected:
  static constexpr unsigned SEED = 20'000'101;

  Decimal parse(std::string_view text) { return must(Decimal::from_str(text, scope_)); }
  int pick(int low, int high) { return std::uniform_int_distribution(low, high)(random_); }

  /// Lengths lie on both sides of the short limit, and digits favour carries and borrows.
  Words random_words() {
    constexpr int16_t EDGES[] = {0, 1, 921, 922, 4'999, 5'000, 9'999, 9'999};
    const int count = pick(0, pick(0, 2) == 0 ? 12 : 5);
    if (count == 0) return {0, 0};
    const int reach = pick(0, 100) == 0 ? 300 : 4;
    Words words{static_cast<int16_t>(pick(0, 1) * 2 - 1), static_cast<int16_t>(pick(-reach, reach))};
    for (int i = 0; i < count; ++i) words.push_back(pick(0, 1) == 0 ? EDGES[pick(0, 7)] : pick(0, 9'999));
    words[2] = std::max<int16_t>(words[2], 1);
    return words;
  }

  Scope scope_;
  std::mt19937 random_{SEED};
  testing::ScopedTrace trace_{__FILE__, __LINE__, "seed " + std::to_string(SEED)};
};

TEST_F(DecimalTest, AgreesWithBigIntegers) {
  for (int round = 0; round < 10'000; ++round) {
    const Words a_words = random_words();
    Words b_words = random_words();
    // A shared prefix makes differences cancel and quotient estimates overshoot.
    if (round % 4 == 0 && b_words.size() > 3 && a_words.size() > 2)
      std::copy_n(a_words.begin(), std::min(a_words.size(), b_words.size() - 1), b_words.begin());
    SCOPED_TRACE(testing::PrintToString(a_words) + " and " + testing::PrintToString(b_words));
    const Stored a(a_words), b(b_words);
    const Exact x = Exact::of(a_words), y = Exact::of(b_words);

    ASSERT_EQ(words_of(must(Decimal::add(a, b, scope_))), (x + y).words());
    ASSERT_EQ(words_of(must(Decimal::sub(a, b, scope_))), (x - y).words());
    ASSERT_EQ(words_of(must(Decimal::mul(a, b, scope_))), (x * y).words());
    if (y.units != 0) ASSERT_EQ(words_of(must(Decimal::div(a, b, scope_))), (x / y).words());
    ASSERT_TRUE(Decimal::cmp(a, b) == ((x - y).units.sign() <=> 0));
    ASSERT_EQ(words_of(Decimal(a).normalized()), x.words());
    ASSERT_EQ(words_of(parse(Decimal(a).to_char_vec())), x.words());
    scope_.reset();
  }
}

TEST_F(DecimalTest, RunningSumsAreExactOrDecline) {
  int declined = 0;
  for (int round = 0; round < 200; ++round) {
    WideDecimal sum;
    Exact expected;
    for (int i = 0; i < 30; ++i) {
      const Words words = random_words();
      const auto term = ShortDecimal::decode(Stored(words).bytes());
      ASSERT_TRUE(term || words.size() > 6);
      if (term && sum.accumulate(*term))
        expected = expected + Exact::of(words);
      else if (term)
        ++declined;
      ASSERT_EQ(words_of(sum.to_decimal(scope_)), expected.words());
    }
  }
  EXPECT_GT(declined, 0);

  WideDecimal full{std::numeric_limits<__int128>::max() - 1, 0};
  EXPECT_TRUE(full.accumulate({1, 0}));
  EXPECT_FALSE(full.accumulate({1, 0}));
}

TEST_F(DecimalTest, RegroupsTheHostsWords) {
  const auto random_host_words = [&] {
    std::vector<int32_t> words(pick(0, pick(0, 1) == 0 ? 2 : 5));
    for (int32_t& word : words)
      word = std::array{0, pick(0, 9'999) * 100'000, pick(0, 100'000), pick(0, 999'999'999)}[pick(0, 3)];
    return words;
  };
  int short_ones = 0;
  for (int round = 0; round < 2'000; ++round) {
    const bool negative = pick(0, 1) == 0;
    const auto integer = random_host_words(), fraction = random_host_words();
    std::string text = negative ? "-0" : "0";
    for (const int32_t word : integer) text += fmt::format("{:09}", word);
    text += '.';
    for (const int32_t word : fraction) text += fmt::format("{:09}", word);

    ASSERT_EQ(words_of(Decimal::from_my_decimal(negative, integer, fraction, scope_)), words_of(parse(text)))
        << text;
    if (const auto number = ShortDecimal::from_my_decimal(negative, integer, fraction)) {
      char out[ShortDecimal::MAX_ENCODED_SIZE];
      ASSERT_EQ(std::string_view(out, number->encode(out)), parse(text).encoded()) << text;
      ++short_ones;
    }
  }
  EXPECT_GT(short_ones, 200);
}

TEST_F(DecimalTest, ReadsAndPrintsText) {
  const struct {
    std::string_view text;
    Words words;
    std::string_view printed;
  } cases[] = {
      {"0012.50", {1, 0, 12, 5000}, "12.5"},
      {"-.5", {-1, -1, 5000}, "-0.5"},
      {"+10000.", {1, 1, 1}, "10000"},
      {"-10002.0003", {-1, 1, 1, 2, 3}, "-10002.0003"},
      {"0.00000005", {1, -2, 5}, "0.00000005"},
      {"-0.0", {0, 0}, "0"},
      {"nAN", {2, 0}, "Nan"},
  };
  for (const auto& [text, words, printed] : cases) {
    EXPECT_EQ(words_of(parse(text)), words) << text;
    EXPECT_EQ(parse(text).to_char_vec(), printed);
  }
  for (const std::string text :
       {"", " 5", "+", ".", "-.", "--1", "12abc", "1e5", "1.2.3", "..5", "-nan", "nann"})
    EXPECT_EQ(error_of(Decimal::from_str(text, scope_)), "invalid input syntax for type decimal: " + text);
}

TEST_F(DecimalTest, ConvertsIntegersAndFloats) {
  const std::pair<Decimal, std::string> cases[] = {
      {Decimal::from_i32(0, scope_), "0"},
      {Decimal::from_i32(10'000, scope_), "10000"},
      {Decimal::from_i32(INT32_MIN, scope_), "-2147483648"},
      {Decimal::into_decimal(INT64_MIN, scope_), "-9223372036854775808"},
      {Decimal::into_decimal(UINT64_MAX, scope_), "18446744073709551615"},
      {Decimal::into_decimal(std::numeric_limits<__int128>::min(), scope_),
       "-170141183460469231731687303715884105728"},
      {Decimal::from_f32(0.1F, scope_), "0.1"},
      {Decimal::from_f32(3.4e38F, scope_), "34" + std::string(37, '0')},
      {Decimal::from_f64(-1.5e-7, scope_), "-0.00000015"},
      {Decimal::from_f64(1e300, scope_), "1" + std::string(300, '0')},
      {Decimal::from_f64(-0.0, scope_), "0"},
      {Decimal::from_f64(NAN, scope_), "nan"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(words_of(number), words_of(parse(text))) << text;
  EXPECT_EQ(panic_of([&] { return Decimal::from_f64(INFINITY, scope_); }),
            "cannot convert infinity to numeric");
  EXPECT_EQ(panic_of([] { return Decimal::from_value(Value::int4(1)); }),
            "cannot convert INT4(1) to decimal");
}

TEST_F(DecimalTest, DividesToItsScaleAndRoundsAboveAHalf) {
  const struct {
    Words a, b, quotient;
  } cases[] = {
      {{1, 0, 2}, {-1, 0, 3}, {-1, -1, 6666, 6666, 6666, 6666, 6667}},
      {{1, 0, 100}, {1, 0, 7}, {1, 0, 14, 2857, 1428, 5714, 2857}},
      {{1, 0, 1}, {1, 1, 3}, {1, -2, 3333, 3333, 3333, 3333, 3333}},
      // The digit cut off is exactly 5,000.
      {{1, 0, 9999}, {1, 1, 209, 7152}, {1, -1, 47, 6789, 4744, 8730, 4687}},
      // The carry makes a new first digit.
      {{1, 0, 9999, 9999, 9999, 9999, 9999, 9999}, {1, 3, 1}, {1, -2, 1}},
      // An estimated digit is one too large.
      {{1, 0, 9085},
       {1, -3, 6708, 9118, 9983, 3022},
       {1, 3, 1, 3541, 6892, 2716, 9783, 5507, 877, 5310, 9010, 4937, 6406, 8709}},
      {{1, 0, 1}, {1, 250, 3}, {0, 0}},
      {{2, 0}, {0, 0}, {2, 0}},
  };
  for (const auto& [a, b, quotient] : cases)
    EXPECT_EQ(words_of(must(Decimal::div(Stored(a), Stored(b), scope_))), quotient);
  EXPECT_EQ(error_of(Decimal::div(Decimal::zero(), Decimal::zero(), scope_)), "division by zero");
}

TEST_F(DecimalTest, NanSpreadsAndOrdersAboveEverything) {
  for (const Decimal number : {Decimal::zero(), parse("-1"), parse("123456789012345678901234567890")}) {
    for (const auto operation : {Decimal::add, Decimal::sub, Decimal::mul, Decimal::div}) {
      EXPECT_TRUE(must(operation(number, Decimal::nan(), scope_)).is_nan());
      EXPECT_TRUE(must(operation(Decimal::nan(), number, scope_)).is_nan());
    }
    EXPECT_TRUE(number < Decimal::nan());
  }
  EXPECT_TRUE(Decimal::nan() == Stored({2, 7, 1}));
}

TEST_F(DecimalTest, AWeightBeyond16BitsIsAnError) {
  const Stored huge({1, INT16_MAX, 9999}), tiny({1, INT16_MIN, 1});
  EXPECT_EQ(error_of(Decimal::add(huge, huge, scope_)), OUT_OF_RANGE);
  EXPECT_EQ(error_of(Decimal::mul(huge, huge, scope_)), OUT_OF_RANGE);
  EXPECT_EQ(error_of(Decimal::mul(tiny, tiny, scope_)), OUT_OF_RANGE);
  const Decimal long_fraction = parse("1." + std::string(131'072, '1'));
  EXPECT_EQ(error_of(Decimal::mul(long_fraction, long_fraction, scope_)), OUT_OF_RANGE);
  EXPECT_EQ(error_of(Decimal::div(huge, tiny, scope_)), OUT_OF_RANGE);
  EXPECT_EQ(words_of(must(Decimal::div(huge, huge, scope_))), (Words{1, 0, 1}));
  EXPECT_EQ(parse(std::string(131'072, '9')).weight(), INT16_MAX);
  EXPECT_EQ(error_of(Decimal::from_str(std::string(131'073, '9'), scope_)), OUT_OF_RANGE);
  EXPECT_EQ(error_of(Decimal::from_str("." + std::string(131'072, '0') + "1", scope_)), OUT_OF_RANGE);
}

TEST_F(DecimalTest, MalformedBytesPanicBeforeTheyAreUsed) {
  for (const size_t size : {0, 2, 5}) {
    const std::string bytes(size, '\0');
    EXPECT_EQ(panic_of([&] { return Decimal::from_stored(bytes); }),
              "assertion failed: s.len().is_even() && s.len() >= 2");
    EXPECT_FALSE(ShortDecimal::decode(bytes));
  }
  const Words malformed[] = {{3, 0, 1},
                             {-2, 0, 1},
                             {1, 0},
                             {1, 0, 0},
                             {-1, 0, 0, 5},
                             {1, 0, -1},
                             {1, 0, 1, 10000},
                             {0, 0, 10000},
                             {1, 0, -1, 1, 1, 1, 1},
                             {1, 0, 0, 1, 1, 1, 1}};
  for (const Words& words : malformed) {
    SCOPED_TRACE(testing::PrintToString(words));
    const Stored bad(words);
    EXPECT_TRUE(panic_of([&] { return Decimal(bad).to_char_vec(); }).starts_with("malformed decimal"));
    for (const auto operation : {Decimal::add, Decimal::sub, Decimal::mul, Decimal::div}) {
      EXPECT_TRUE(
          panic_of([&] { return operation(bad, parse("1"), scope_); }).starts_with("malformed decimal"));
      EXPECT_TRUE(
          panic_of([&] { return operation(parse("1"), bad, scope_); }).starts_with("malformed decimal"));
    }
  }
}

}  // namespace
}  // namespace engine::test
