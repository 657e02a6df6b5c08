/*
 * Pins plan text down to exact messages and columns, and covers equality, debug output, the
 * registry, identifiers and password masking. The tables go through reread, which parses a text as
 * a chosen type and returns either its rewritten form or the error, so one row can state a success
 * or a failure. Tagged nodes are looked up in a shared registry that has to be filled before the
 * first test reads one. Element has a codec with a static counter, which shows how far a write got
 * before it stopped.
 */
#include "engine/src/wire/wire.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "engine/tests/support/outcome.h"
#include "engine/tests/wire/sample_plan.h"

namespace engine::test::sample {
namespace {

// The initializer fills the shared registries at program start, before main runs the tests. It
// stands at namespace scope so that it happens once; a second call would panic on a tag that is
// already there.
const bool REGISTERED = (register_nodes(), true);

/// The text as it is written back, or the error of reading it.
template <class T>
std::string reread(std::string_view text) {
  // An exact copy, so that the address sanitizer sees any look past the end.
  const std::vector<char> copy(text.begin(), text.end());
  const Result<T> value = wire::from_json<T>({copy.data(), copy.size()});
  return value ? must(wire::to_json(*value)) : error_of(value);
}

// The function pointer lets a row pick its type by naming an instance such as reread<Ints>, so one
// table can mix types.
struct Case {
  std::string (*read)(std::string_view);
  std::string_view text;
  std::string_view outcome;
};

void expect_outcomes(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.outcome) << c.text;
}

std::string repeat(std::string_view text, size_t times) {
  std::string out;
  while (times-- > 0) out += text;
  return out;
}

using Ints = std::vector<int32_t>;
using Column = std::pair<std::string, Type>;
using Counts = std::map<uint64_t, int32_t>;

// The text exactly as the writer gives it: the tag first, then the keys in record order, and an
// empty optional as null. Items under params are Expr pointers and carry a tag, while bounds holds
// Constant values directly and has none. The initval is -2^127, the least 128-bit integer.
constexpr std::string_view PLAN =
    R"({"task_id":7,"name":"a","plan":{"type":"Scan","columns":[["c","DATE"]],"params":{"3":{"type":"Plus",)"
    R"("inputs":[{"type":"Constant","val":{"INTERVAL":{"day":1,"ns":-2}},"typ":"INT4"},{"type":"SumInt8",)"
    R"("initval":-170141183460469231731687303715884105728,"_mark":null}]}},"bounds":[{"val":{"DATA":5},)"
    R"("typ":"DATE"}],"transform":{"transform":"Modular"},"strategy":"Equal","pattern":[0,255],"not":null},)"
    R"("children":[{"task_id":8,"name":"","plan":{"type":"Length","inputs":[]},"children":[],"paramset":[]}],)"
    R"("paramset":[1,3]})";

TEST(PlanText, EveryFormReadsAsTheWrittenOne) {
  // Each form must come back as PLAN. The second form repeats a 3 in paramset, which the set
  // drops, and leaves out "not", which returns as null. In the third, "Not" is an unknown key
  // because case counts, and skipping it tolerates even 1e999 and half a surrogate pair. Of the
  // two entries under "3" the later one wins, and -0 is accepted as the byte 0.
  const std::string_view forms[] = {
      PLAN,
      // Tags last, keys reversed, an optional key left out.
      R"({"paramset":[3,1,3],"children":[{"paramset":[],"children":[],"plan":{"inputs":[],"type":"Length"},
          "name":"","task_id":8}],"plan":{"pattern":[0,255],"strategy":"Equal","transform":{"x":1,
          "transform":"Modular"},"bounds":[{"typ":"DATE","val":{"DATA":5}}],"params":{"3":{"inputs":[{"typ":"INT4",
          "val":{"INTERVAL":{"ns":-2,"day":1}},"type":"Constant"},{"_mark":{},"type":"SumInt8",
          "initval":-170141183460469231731687303715884105728}],"type":"Plus"}},"columns":[["c","DATE"]],
          "type":"Scan"},"name":"a","task_id":7})",
      // Arrays for records, escaped names, unknown keys, a second tag and a repeated map key.
      R"( [ 7 , "\u0061" , {"typ\u0065":"Sc\u0061n","type":5,"Not":[{"a":[1e999,"\ud800"]},{}],"Not":0,
          "columns":[["c",{ "D\u0041TE" : null }]],"params":{"3":{"type":"Scan"},"3":{"type":"Plus","inputs":[
          {"type":"Constant","val":{"INTERVAL":[1,-2]},"typ":"INT4"},{"type":"SumInt8",
          "initval":-170141183460469231731687303715884105728,"_mark":null}]}},"bounds":[[{"DATA":5},"DATE"]],
          "transform":{"transform":"Modular"},"strategy":"Equal","pattern":[-0,255]},
          [[8,"",{"type":"Length","inputs":[]},[],[]]],[1,3]] )",
  };
  const auto written = must(wire::from_json<Task>(PLAN));
  for (const std::string_view form : forms) {
    EXPECT_EQ(reread<Task>(form), PLAN);
    // The pointers differ, since each text was read anew, so this compares the nodes they lead to.
    EXPECT_TRUE(wire::equal(must(wire::from_json<Task>(form)), written));
  }
  const auto& scan = dynamic_cast<const Scan&>(*written.plan);
  EXPECT_EQ(scan.strategy, Strategy::Equal);
  // No key holds the arity. The value 2 shows that after_read ran, and ran after the inputs were
  // in place.
  EXPECT_EQ(dynamic_cast<const Call&>(*scan.params->at(3)).arity, 2);
}

TEST(PlanText, EveryPrefixOfAPlanEndsTooSoon) {
  for (size_t size = 0; size < PLAN.size(); ++size) {
    const std::string error = reread<Task>(PLAN.substr(0, size));
    // A cut next to the quoted number of a map key, as in {"3, is reported as a bad key and not as
    // an early end.
    if (error.starts_with("expected `\"`") || error.starts_with("invalid value: expected key")) continue;
    EXPECT_TRUE(error.starts_with("EOF while parsing ")) << error;
    // PLAN is a single line, so the column of an early end equals the length of the prefix,
    // starting with 0 for the empty text.
    EXPECT_TRUE(error.ends_with(fmt::format(" at line 1 column {}", size))) << error;
  }
}

TEST(PlanText, EqualityTellsTagsFieldsAndLengthsApart) {
  // No two of the nine texts mean the same, so of the 81 pairs just the nine on the diagonal may
  // be equal. The near misses matter most: one class under two tags, an absent list against an
  // empty one, and the number 1 as INT4 and as DATA.
  const std::string_view nodes[] = {
      R"({"type":"Plus","inputs":[]})",
      R"({"type":"LT","inputs":[]})",
      R"({"type":"LT","inputs":[{"type":"Scan"}]})",
      R"({"type":"LT","inputs":[{"type":"Scan","columns":[]}]})",
      R"({"type":"Scan","params":{}})",
      R"({"type":"Scan","params":{"1":{"type":"Scan"}}})",
      R"({"type":"Constant","val":{"INT4":1},"typ":"INT4"})",
      R"({"type":"Constant","val":{"DATA":1},"typ":"INT4"})",
      R"({"type":"Constant","val":{"DATA":2},"typ":"INT4"})",
  };
  for (const auto left : nodes) {
    for (const auto right : nodes) {
      EXPECT_EQ(wire::equal(must(wire::from_json<Expr>(left)), must(wire::from_json<Expr>(right))),
                left == right)
          << left << right;
    }
  }
}

TEST(PlanText, DebugForm) {
  auto task = must(wire::from_json<Task>(PLAN));
  // Debug output masks the password inside a URL and escapes the newline.
  task.name = "mysql://u:secret@h\n";
  task.children.clear();
  // A node is shown under its tag, so a Call appears as Plus, and optionals appear as Some or
  // None. Markers show as (), and map keys stand without the quotes they need in plan text.
  EXPECT_EQ(wire::debug(task),
            R"(Task { task_id: 7, name: "mysql://u:***@h\n", plan: Scan { columns: Some([("c", DATE)]), )"
            "params: Some({3: Plus { inputs: [Constant { val: Some(INTERVAL(Interval { day: 1, ns: -2 })), "
            "typ: INT4 }, SumInt8 { initval: -170141183460469231731687303715884105728, _mark: () }] }}), "
            "bounds: Some([Constant { val: Some(DATA(Date(5))), typ: DATE }]), transform: Some(Modular), "
            "strategy: Some(Equal), pattern: Some([0, 255]), not: None }, children: [], paramset: {1, 3} }");
  EXPECT_EQ(wire::debug(std::vector<Fault>{Cancel{}, Crash{"x"}}), R"([Cancel, Crash { message: "x" }])");
  EXPECT_EQ(wire::parse<int32_t>(R"("a")").error().debug(),
            R"(Error("invalid type: string \"a\", expected i32", line: 1, column: 3))");
}

TEST(PlanText, RunTimeStateIsShownButNotWritten) {
  const Expr worker = std::make_shared<Worker>();
  // The failure belongs to the state entry of the record, so it comes up even for a freshly made
  // Worker.
  EXPECT_EQ(error_of(wire::to_json(worker)), "This is a dummy serializer");
  EXPECT_EQ(wire::debug(worker), "Worker { id: 0, state: .. }");
}

/// A value whose writes its codec counts, and which fails the write if it is broken.
struct Element {
  bool broken = false;
};

}  // namespace
}  // namespace engine::test::sample

// A specialization has to be declared in a namespace that encloses the template's own. The test
// namespaces are therefore closed above it and opened again below.
template <>
struct engine::wire::Codec<engine::test::sample::Element> {
  static inline int writes = 0;
  static void write(Writer& writer, const test::sample::Element& element) {
    // Counting comes before the outcome, so a failed write is included. The count is also what
    // gets written, which makes two good elements come out as [1,2].
    ++writes;
    element.broken ? writer.fail(fmt::format("element {} is broken", writes)) : writer.integer(writes);
  }
};

namespace engine::test::sample {
namespace {

TEST(PlanText, TheWriterStopsAtItsFirstFailure) {
  using Writes = wire::Codec<Element>;
  const Element good, bad{.broken = true};
  const auto failure = [](const auto& value) {
    // The counter is static and lives on between calls, so it is set back for each value.
    Writes::writes = 0;
    return error_of(wire::to_json(value)) + fmt::format(" after {} writes", Writes::writes);
  };
  EXPECT_EQ(must(wire::to_json(std::vector{good, good})), "[1,2]");
  // The third element is broken as well, but the count of 2 proves that the writer never reached
  // it. The rows below show the same for maps and for the second half of a pair.
  EXPECT_EQ(failure(std::vector{good, bad, bad, good}), "element 2 is broken after 2 writes");
  EXPECT_EQ(failure(std::map<int32_t, Element>{{1, bad}, {2, good}}), "element 1 is broken after 1 writes");
  EXPECT_EQ(failure(std::pair(std::vector{bad}, std::vector{good, good})),
            "element 1 is broken after 1 writes");
}

// clang-format off
TEST(PlanText, SyntaxErrors) {
  expect_outcomes({
      {reread<Ints>, " \n ", "EOF while parsing a value at line 2 column 1"},
      {reread<Ints>, "[1", "EOF while parsing a list at line 1 column 2"},
      {reread<Ints>, "[1,", "EOF while parsing a value at line 1 column 3"},
      {reread<Ints>, "[1,\n 2 3]", "expected `,` or `]` at line 2 column 4"},
      {reread<Ints>, "[1, ]", "trailing comma at line 1 column 5"},
      {reread<Ints>, "[,1]", "expected value at line 1 column 2"},
      {reread<Ints>, "[] []", "trailing characters at line 1 column 4"},
      {reread<Ints>, "[nul]", "expected ident at line 1 column 5"},
      {reread<Interval>, R"({"day":1)", "EOF while parsing an object at line 1 column 8"},
      {reread<Interval>, R"({"day" 1})", "expected `:` at line 1 column 8"},
      {reread<Interval>, R"({"day":1 "ns":2})", "expected `,` or `}` at line 1 column 10"},
      {reread<Interval>, R"({"day":1,})", "trailing comma at line 1 column 10"},
      {reread<Interval>, R"({day:1})", "key must be a string at line 1 column 2"},
      {reread<Interval>, R"({"x":[{"a":1]})", "expected `,` or `}` at line 1 column 13"},
      {reread<Interval>, R"({"x":{"a":[1,]}})", "trailing comma at line 1 column 14"},
      {reread<double>, "01", "invalid number at line 1 column 2"},
      {reread<double>, "1.e3", "invalid number at line 1 column 3"},
      {reread<double>, "-inf", "invalid number at line 1 column 2"},
      {reread<double>, "inf", "expected value at line 1 column 1"},
      {reread<std::string>, R"("\x")", "invalid escape at line 1 column 3"},
      {reread<std::string>, R"("\u00g0")", "invalid escape at line 1 column 7"},
      {reread<std::string>, R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {reread<std::string>, R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {reread<std::string>, R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {reread<std::string>, "\"abcdefghij\xED\xA0\x80\"", "invalid unicode code point at line 1 column 12"},
      {reread<std::string>, "\"a\tbcdefghij\"", R"(control character (\u0000-\u001F) found while parsing a string at line 1 column 3)"},
  });
}

TEST(PlanText, RecordsListsAndMaps) {
  // Columns count bytes: the string with é ends at 24 because é takes two. A list or map in the
  // wrong place is noticed before its bracket is consumed, so "[]" read as a map fails at column
  // 0, whereas true is consumed first and fails at 4. A duplicate key fails at the key itself,
  // before the ! behind it is looked at. In array form a missing element is an invalid length,
  // while a surplus one counts as trailing characters.
  expect_outcomes({
      {reread<Interval>, "{ }", "missing field `day` at line 1 column 3"},
      {reread<Constant>, R"({"val":null,"val":!)", "duplicate field `val` at line 1 column 17"},
      {reread<Constant>, "[null ]", "invalid length 1, expected struct Constant with 2 elements at line 1 column 7"},
      {reread<Expr>, R"({"type":"Scan","bounds":[[{"DATA":5}] ,[]],"x":[)", "invalid length 1, expected struct Constant with 2 elements at line 1 column 37"},
      {reread<Constant>, "true", "invalid type: boolean `true`, expected struct Constant at line 1 column 4"},
      {reread<Interval>, "[1,2,3]", "trailing characters at line 1 column 6"},
      {reread<Interval>, "[1,2,]", "trailing comma at line 1 column 6"},
      {reread<Column>, R"(["a"])", "invalid length 1, expected a tuple of size 2 at line 1 column 5"},
      {reread<Column>, "null", "invalid type: null, expected a tuple of size 2 at line 1 column 4"},
      {reread<Date>, " [5]", "invalid type: sequence, expected i32 at line 1 column 1"},
      {reread<Task>, R"({"children":{}})", "invalid type: map, expected a sequence at line 1 column 12"},
      {reread<Task>, R"({"task_id":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 13"},
      {reread<Task>, R"({"name":2.50})", "invalid type: floating point `2.5`, expected a string at line 1 column 12"},
      {reread<bool>, R"("\"\u0000é\u0301\u200b")", R"(invalid type: string "\"\0é\u{301}\u{200b}", expected a boolean at line 1 column 24)"},
      {reread<Counts>, "[]", "invalid type: sequence, expected a map at line 1 column 0"},
      {reread<Counts>, R"({" 1":1})", "invalid value: expected key to be a number in quotes at line 1 column 2"},
      {reread<Counts>, R"({"1x":1})", "expected `\"` at line 1 column 4"},
      {reread<Counts>, R"({"-1":1})", "invalid value: integer `-1`, expected u64 at line 1 column 4"},
  });
}

TEST(PlanText, Enumerations) {
  // The form has to fit the variant. A name without data may stand alone or map to null, and
  // nothing else. Cancel has no fields but is still a struct variant, so the bare name is refused
  // while {} and [] are both accepted. The message lists two names with "or" and more with "one
  // of".
  expect_outcomes({
      {reread<Type>, R"("int4")", "unknown variant `int4`, expected one of `BOOL`, `INT4`, `DATE` at line 1 column 6"},
      {reread<Strategy>, R"({"":null})", "unknown variant ``, expected `Less` or `Equal` at line 1 column 3"},
      {reread<Type>, R"({"INT4":0})", "invalid type: integer `0`, expected unit at line 1 column 9"},
      {reread<Type>, R"({"INT4":{}})", "invalid type: map, expected unit at line 1 column 8"},
      {reread<Type>, "1", "expected value at line 1 column 1"},
      {reread<Type>, "{}", "expected value at line 1 column 2"},
      {reread<Type>, "{1:null}", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
      {reread<Datum>, R"({"INT4":5,"DATA":6})", "expected value at line 1 column 10"},
      {reread<Constant>, R"({"val":"INT4"})", "invalid type: unit variant, expected newtype variant at line 1 column 14"},
      {reread<Fault>, R"("Cancel")", "invalid type: unit variant, expected struct variant at line 1 column 8"},
      {reread<Fault>, R"({"Cancel":[]})", R"({"Cancel":{}})"},
      {reread<Fault>, R"({"Cancel":[1]})", "trailing characters at line 1 column 12"},
      {reread<Fault>, R"({"Crash":["a"]})", R"({"Crash":{"message":"a"}})"},
      {reread<Fault>, R"({"Crash":[]})", "invalid length 0, expected struct variant Fault::Crash with 1 element at line 1 column 11"},
  });
}

TEST(PlanText, TaggedObjects) {
  // Once the tag is known the rest is read straight into the node, and an unknown tag fails at its
  // closing quote, before the ! in the fourth row. The known tags are listed in byte order, which
  // puts LT before Length. No text reads as a Worker: leaving state out is a missing field, and
  // giving it is an error by itself.
  expect_outcomes({
      {reread<Expr>, "[]", "invalid type: sequence, expected dyn Node at line 1 column 0"},
      {reread<Expr>, R"({"type":5})", "invalid type: integer `5`, expected dyn Node at line 1 column 9"},
      {reread<Expr>, R"({"Type":"Scan"})", "missing field `type` at line 1 column 15"},
      {reread<Expr>, R"({"x":1,"type":"scan",!)", "unknown variant `scan`, expected one of `Constant`, `LT`, `Length`, `Plus`, `Scan`, `SumFloat4`, `SumInt2`, `SumInt8`, `Worker` at line 1 column 20"},
      {reread<Expr>, R"({"type":"Scan","transform":{"transform":"x"}})", "unknown variant `x`, expected `Modular` at line 1 column 43"},
      {reread<Expr>, R"({"type":"Scan","transform":{"type":"Modular"}})", "missing field `transform` at line 1 column 45"},
      {reread<Expr>, R"({"type":"Worker","id":0})", "missing field `state` at line 1 column 24"},
      {reread<Expr>, R"({"type":"Worker","state":!)", "This is a dummy deserializer at line 1 column 25"},
      {reread<Expr>, R"({"type":"Worker","id":-1})", "invalid value: integer `-1`, expected usize at line 1 column 24"},
      {reread<Expr>, R"({"type":"SumInt2","initval":1})", "missing field `_mark` at line 1 column 30"},
      {reread<Expr>, R"({"type":"SumInt2","initval":32768})", "invalid value: integer `32768`, expected i16 at line 1 column 33"},
  });
}

TEST(PlanText, ALateTagChangesSomeErrorsAndPlacesAllAtTheClosingBrace) {
  // A tag is late when another key stands before it. The object is then read whole before its type
  // is known, so positions inside it are lost and errors land on the closing brace: column 27 in
  // the first row, although the null ends at 14. The wording shifts as well, from null to unit
  // value. A surplus element is now counted, giving length 4 where the direct path reports
  // trailing characters.
  expect_outcomes({
      {reread<Expr>, R"({"inputs":null,"type":"LT"} )", "invalid type: unit value, expected a sequence at line 1 column 27"},
      {reread<Expr>, R"({"typ":{},"type":"Constant"})", "invalid value: map, expected map with a single key at line 1 column 28"},
      {reread<Expr>, R"({"val":{"x":1,"y":2},"type":"Constant"})", "invalid value: map, expected map with a single key at line 1 column 39"},
      {reread<Expr>, R"({"typ":1,"type":"Constant"})", "invalid type: integer `1`, expected string or map at line 1 column 27"},
      {reread<Expr>, R"({"val":{"INTERVAL":[1,2,[3],4]},"type":"Constant"})", "invalid length 4, expected 2 elements in sequence at line 1 column 50"},
      {reread<Expr>, R"({"_mark":[],"type":"SumInt2"})", "invalid type: sequence, expected unit at line 1 column 29"},
      // The outermost late tag counts, also for what follows it and for objects whose own tag is first.
      {reread<Expr>, R"({"x":0,"type":"LT","inputs":[{"type":"LT","inputs":null}]})", "invalid type: unit value, expected a sequence at line 1 column 58"},
      {reread<Expr>, R"({"inputs":[{"x":0,"type":"LT"}],"type":"LT"})", "missing field `inputs` at line 1 column 44"},
      {reread<Expr>, R"({"type":"LT","inputs":[{"x":0,"type":"Scan"},null]})", "invalid type: null, expected dyn Node at line 1 column 49"},
      // The whole object is checked before any field is read.
      {reread<Expr>, R"({"inputs":5,"type":"LT","x":[1,]})", "trailing comma at line 1 column 32"},
      {reread<Expr>, R"({"x":1e999,"type":"Scan"})", "number out of range at line 1 column 10"},
  });
}

TEST(PlanText, NumbersAndStrings) {
  // Integers are tried at the edge of each type: 2^63, 2^64 and 2^127 are each one too many. A
  // float that is too small becomes a zero with its sign, but one that is too large is an error,
  // and 0.01e311 is 1e309. For float, 3.40282356e38 still rounds down to the largest value, and
  // 3.4028236e38 lies past the midpoint and is refused. Strings are written with few escapes: a
  // slash, the byte 7f and letters such as é stay as they are.
  expect_outcomes({
      {reread<int64_t>, "-9223372036854775808", "-9223372036854775808"},
      {reread<int64_t>, "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {reread<uint64_t>, "18446744073709551615", "18446744073709551615"},
      {reread<uint64_t>, "18446744073709551616", "invalid value: integer `18446744073709551616`, expected usize at line 1 column 20"},
      {reread<__int128>, "170141183460469231731687303715884105728", "invalid value: integer `170141183460469231731687303715884105728`, expected i128 at line 1 column 39"},
      {reread<int16_t>, "1.0", "invalid type: floating point `1.0`, expected i16 at line 1 column 3"},
      {reread<std::vector<double>>, "[2,-0.0,0.1,1E+20,15e-8,0.00012,123456.5,1e15,1e16,5e-324]", "[2.0,-0.0,0.1,1e20,1.5e-7,0.00012,123456.5,1000000000000000.0,1e16,5e-324]"},
      {reread<std::vector<double>>, "[1e-999,-1000e-99999999999999999999,0e999]", "[0.0,-0.0,0.0]"},
      {reread<double>, "0.01e311", "number out of range at line 1 column 8"},
      {reread<double>, "null", "invalid type: null, expected f64 at line 1 column 4"},
      {reread<std::vector<float>>, "[0.1,3.4028235e38,3.40282356e38,7.038531e-26,1e-60,-1e-46,1e-45,123456789012]", "[0.1,3.4028235e38,3.4028235e38,7.038531e-26,0.0,-0.0,1e-45,123456790000.0]"},
      {reread<float>, "1e39", "number out of range at line 1 column 4"},
      {reread<float>, "-3.4028236e38", "number out of range at line 1 column 13"},
      {reread<Expr>, R"({"type":"SumFloat4","initval":1e39,"_mark":null})", "number out of range at line 1 column 34"},
      {reread<std::string>, R"("\/\"\\\b\f\n\r\t\u001F\u007f\u00e9é\u20ac\ud83d\ude00")", "\"/\\\"\\\\\\b\\f\\n\\r\\t\\u001f\x7f" "éé€😀\""},
  });
  // JSON has no infinities or NaN, so they become null, which does not read back as a number.
  EXPECT_EQ(must(wire::to_json(std::vector<double>{NAN, -HUGE_VAL})), "[null,null]");
  // Broken UTF-8 is replaced piece by piece: a sequence that is cut short, such as E2 82, gives
  // one U+FFFD, while C0 and 80 are two separate errors and give two.
  EXPECT_EQ(must(wire::to_json(std::string("a\xFF\xE2\x82z\xC0\x80\xF0\x9F"))), "\"a\uFFFD\uFFFDz\uFFFD\uFFFD\uFFFD\"");
}
// clang-format on

TEST(PlanText, FloatsSurviveTheRoundTrip) {
  // A fixed seed draws the same numbers on each run, and a failure prints the bits to start from.
  constexpr uint64_t SEED = 3;
  std::mt19937_64 random(SEED);
  const auto survives = []<class Float>(Float value) {
    // Values that are not finite are passed over, as their text is null.
    return !std::isfinite(value) || must(wire::from_json<Float>(must(wire::to_json(value)))) == value;
  };
  for (int i = 0; i < 20000; ++i) {
    const uint64_t bits = random();
    // Random bits spread over all exponents, subnormals included, where random decimal values
    // would cluster. The float takes the low 32 bits.
    ASSERT_TRUE(survives(std::bit_cast<double>(bits)) && survives(std::bit_cast<float>(uint32_t(bits))))
        << "seed " << SEED << ", bits " << bits;
  }
}

TEST(PlanText, Exactly127LevelsAreRead) {
  // Each of the 62 wrappers opens an object and a list, which makes 124 levels. The leaf adds
  // three more to reach exactly 127, or four to go one too far.
  const auto nested = [](std::string_view leaf, bool tag_first) {
    return tag_first ? repeat(R"({"type":"LT","inputs":[)", 62) + std::string(leaf) + repeat("]}", 62)
                     : repeat(R"({"inputs":[)", 62) + std::string(leaf) + repeat(R"(],"type":"LT"})", 62);
  };
  const std::string_view three_deep =
      R"({"type":"Constant","val":{"INTERVAL":{"day":1,"ns":2}},"typ":"INT4"})";
  const std::string_view four_deep = R"({"type":"Scan","columns":[["c",{"INT4":null}]]})";
  for (const bool tag_first : {true, false}) {
    // The rewritten text puts each tag first, whichever order was read.
    EXPECT_EQ(reread<Expr>(nested(three_deep, tag_first)), nested(three_deep, true));
    const std::string text = nested(four_deep, tag_first);
    // The fourth level of the leaf is the object around INT4, the 128th in all. The error points
    // at its brace, and 1 turns the offset from find into a column.
    EXPECT_EQ(reread<Expr>(text),
              fmt::format("recursion limit exceeded at line 1 column {}", text.find(R"({"INT4")") + 1));
  }
}

TEST(PlanText, ASkippedValueMayBeOfAnyDepth) {
  const std::string open(1'000'000, '[');
  // Interval has no tag, so the value of an unknown key is dropped as it is passed, without
  // counting levels. The brackets must still match, as the next check shows.
  EXPECT_EQ(reread<Interval>(R"({"day":1,"x":)" + open + std::string(open.size(), ']') + R"(,"ns":2})"),
            R"({"day":1,"ns":2})");
  EXPECT_EQ(reread<Interval>(R"({"x":)" + open), "EOF while parsing a list at line 1 column 1000005");
  // Here the tag has not come yet, so the value has to be kept and the limit applies. The object
  // is level 1 and the first 126 brackets reach 127; the next one stands at column 5 + 127 = 132.
  EXPECT_EQ(reread<Expr>(R"({"x":)" + open), "recursion limit exceeded at line 1 column 132");
}

TEST(Registry, RefusesUnknownTagsAndATagAddedTwiceAsItIsAdded) {
  // A registry of its own keeps the deliberate clashes away from the shared one that the other
  // tests read from.
  wire::RegistryOf<Node> nodes;
  EXPECT_EQ(nodes.find("Scan").error(), "unknown variant `Scan`, there are no variants");
  // Classes are added in the order given, so Scan and Constant are already in when the second Scan
  // panics, and they stay in.
  EXPECT_EQ(panic_of([&] { nodes.add<Scan, Constant, Scan>(); }), R"(non-unique tag of dyn Node: "Scan")");
  static constexpr std::string_view SCAN = "Scan";
  EXPECT_EQ(panic_of([&] { nodes.add<Call>(SCAN, SCAN); }), R"(non-unique tag of dyn Node: "Scan")");
  // The first stays readable.
  EXPECT_EQ(nodes.tags().size(), 2);
  // The cast tells which class answers to the tag: the Scan added first, not the Call that tried
  // to take its name.
  EXPECT_NE(dynamic_cast<const Scan*>(nodes.find("Scan")->make(nullptr).get()), nullptr);
}

TEST(Identifiers, MatchAsTextBytesOrIndex) {
  using wire::Identifier;
  constexpr std::string_view NAMES[] = {"a", "bc"};
  // An unknown field is no error here: the result is the number of names, 2, one past the last
  // index, and the caller can skip the value. An unknown variant has no such way out and returns
  // an error.
  EXPECT_EQ(wire::field_index(NAMES, Identifier::bytes("bc")), 1);
  EXPECT_EQ(wire::field_index(NAMES, Identifier::text("b")), 2);
  EXPECT_EQ(wire::field_index(NAMES, Identifier::index(UINT64_MAX)), 2);
  EXPECT_EQ(wire::field_index(NAMES, Identifier::other("map")).error(),
            "invalid type: map, expected field identifier");
  EXPECT_EQ(wire::variant_index(NAMES, Identifier::index(1)), 1);
  EXPECT_EQ(wire::variant_index(NAMES, Identifier::index(2)).error(),
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
  EXPECT_EQ(wire::variant_index(NAMES, Identifier::bytes("a\xFF")).error(),
            "unknown variant `a\uFFFD`, expected `a` or `bc`");
}

TEST(MaskPasswords, HidesThemHoweverTheUrlIsWritten) {
  // A password runs to the last @ that belongs to its URL, even across quotes, slashes and an
  // earlier @, yet not into the next string of a list. Delimiters are recognized when escaped,
  // also twice over for JSON inside JSON, and are kept as written. If the text is cut off before
  // an @, the rest is masked. A port is left alone, even with an @ in a later string, and so is a
  // user without a password.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"mysql://u:p\"w@h:1/db", "mysql://u:***@h:1/db"},
      {R"(["a://u:p/@# \"w@h","b://v:q@g"])", R"(["a://u:***@h","b://v:***@g"])"},
      {R"("a:\/\u002fu\u003Apw\u0040h")", R"("a:\/\u002fu\u003A***\u0040h")"},
      {R"("[\"a:\\/\\/u:p\\\"w@h\",\"@x\"]")", R"("[\"a:\\/\\/u:***@h\",\"@x\"]")"},
      {R"({"url":"a://u:cut sho)", R"({"url":"a://u:***)"},
      {R"(["a://h:1/db","@x","a://u@h:1"] \)", R"(["a://h:1/db","@x","a://u@h:1"] \)"},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(wire::mask_passwords(text), masked);
}

}  // namespace
}  // namespace engine::test::sample
