#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/src/column/builder.h"
#include "engine/src/error_record.h"
#include "engine/src/instrument.h"
#include "engine/tests/support/plans.h"

namespace engine::test {
namespace {

using namespace std::string_literals;
using enum ColumnType;
using testing::HasSubstr;
using testing::StartsWith;

std::string frame_of(const TaskOutput& output) {
  std::string frame;
  must(output.generic_write(frame));
  return frame;
}

Result<TaskOutput> read_frame(std::string_view bytes) { return TaskOutput::generic_read(bytes); }

std::string message_frame(const std::string& text) {
  return "\2\0\0\0\0\0\0\0"s + static_cast<char>(text.size()) + text;
}

template <class T>
std::string rewritten(std::string_view json) {
  register_tags();
  const Result<T> value = wire::from_json<T>(json);
  return value ? must(wire::to_json(*value)) : error_of(value);
}

TEST(Frames, TheExtraWordIsLittleEndianAndLengthsAreBigEndian) {
  const DataBlock block = block_of({INT4, BINARY}, {{1, "a"}, {null, ""}});
  const std::string data = frame_of(TaskOutput::Data{block, 0x0102});
  const std::string error = frame_of(cancelled().error());
  const std::string message = frame_of(TaskOutput::Message{"é"});
  EXPECT_THAT(data, StartsWith("\0\2\1\0\0\0\0\0\0\2\0\0\0\0\0\0\0"s));
  EXPECT_EQ(error, "\1\0\0\0\0\0\0\0\x11{\"TaskCancel\":{}}"s);
  EXPECT_EQ(message, message_frame("é"));

  const std::string all = data + error + message;
  Collected read;
  for (std::string_view rest = all; !rest.empty();)
    read.outputs.push_back(must(TaskOutput::generic_read(rest)));
  EXPECT_EQ(read.rows(), rows_of(block));
  EXPECT_EQ(read.outputs.front().data()->extra, 0x0102);
  EXPECT_EQ(read.error(), "Task cancel + panic: é");
}

TEST(Frames, BadOnesAreRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "failed to fill whole buffer"},
      {"\1", "failed to fill whole buffer"},
      {"\2\xff\xff\xff\xff\xff\xff\xff\xffxyz", "failed to fill whole buffer"},
      {"\1\0\0\0\0\0\0\0\0"s, "EOF while parsing a value at line 1 column 0"},
      {message_frame("\xff"), "invalid utf-8 sequence of 1 bytes from index 0"},
      {message_frame("a\xe2\x82z"), "invalid utf-8 sequence of 2 bytes from index 1"},
      {message_frame("a\xe2\x82"), "incomplete utf-8 byte sequence from index 1"},
      {message_frame("\xed\xa0"), "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\3", "unknown frame tag 3"},
      {std::string(16, '\0'), "a data frame holds no block"},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(error_of(read_frame(bytes)), expected);
}

TEST(Frames, APeersEmptyDecimalIsTakenOnlyWhereItsReaderExpectsAPartialSum) {
  column::BinaryBuilder empty;
  empty.push("");
  const Column sum(DECIMAL, empty.finish());
  const DataBlock block = DataBlock::from_columns({column_of(DECIMAL, {"1.5"}), sum});
  constexpr const char* REFUSED = "row 0 of a DECIMAL column holds an empty decimal";
  const struct {
    uint64_t extra;
    std::vector<bool> empty_decimals;
    const char* error;
  } cases[] = {
      {0, {false, true}, "no error"},
      {0, {true, true}, "no error"},
      {0, {true, false}, REFUSED},
      {0, {true}, REFUSED},
      // A block of DISTINCT tuples holds no partial sum.
      {1, {false, true}, REFUSED},
  };
  for (const auto& [extra, empty_decimals, error] : cases) {
    const std::string frame = frame_of(TaskOutput::Data{block, extra});
    std::string_view rest = frame;
    EXPECT_EQ(error_of(TaskOutput::generic_read(rest, empty_decimals)), error);
    // What this executor wrote itself may hold one anywhere.
    EXPECT_EQ(error_of(read_frame(frame)), "no error");
  }
}

TEST(Payloads, AnErrorTravelsWithItsStackTrace) {
  const std::string json = must(error_to_json(report_err("x")));
  EXPECT_THAT(json, StartsWith(R"({"InternalErr":{"detail":"x","backtrace":{"frames":[{"ip":)"));
  EXPECT_THAT(json, HasSubstr("payload_test.cpp"));
  EXPECT_EQ(must(error_to_json(must(error_from_json(json)))), json);

  const std::pair<std::string, std::string> cases[] = {
      {R"({"TaskCancel":[]})", "Task cancel"},
      {R"({"TaskTimeoutErr":{"x":1}})", "Task timeout"},
      {R"({"Panic":["a"]})", "<Panic> :a"},
      {R"({"InternalErr":["d",{"frames":[{"ip":1,"symbol_address":2}]}]})", "<Internal error> d "},
      {R"("TaskCancel")", "invalid type: unit variant, expected struct variant"},
      {R"({"Panic":[]})", "invalid length 0, expected struct variant Error::Panic with 1 element at"},
      {R"({"Panic":{"message":"a"},"x":1})", "expected value"},
      {"{\"Panic\":[\"\xff\"]}", "invalid unicode code point"},
  };
  for (const auto& [text, expected] : cases) {
    const Result<Error> error = error_from_json(text);
    EXPECT_THAT(error ? error->to_string() : error_of(error), StartsWith(expected)) << text;
  }
}

TEST(Payloads, RecordsKeepTheirKeysAndOrder) {
  EXPECT_EQ(
      rewritten<Task>(R"([7,"t",{"type":"Series","from":1,"to":2,"transform":{"transform":"Modular"}},
                                ["INT4"],[[8,"c",{"type":"Limit"},[],[],[],[]]],[3,3,1],[]])"),
      R"({"task_id":7,"name":"t","plan":{"type":"Series","from":1,"to":2,"transform":{"transform":"Modular"}},)"
      R"("resultattrs":["INT4"],"children":[{"task_id":8,"name":"c","plan":{"type":"Limit","offset":null,)"
      R"("limit":null,"targetlist":null},"resultattrs":[],"children":[],"paramset":[],"extern_paramset":[]}],)"
      R"("paramset":[1,3],"extern_paramset":[]})");
  EXPECT_THAT(rewritten<Task>(R"({"task_id":-1})"), HasSubstr("expected u64"));
  EXPECT_EQ(rewritten<PlanConfig>("[true,1,2,3,4,5,6]"),
            R"({"instrument":true,"batch_size":1,"hashjoin_concurrency":2,"nestloop_concurrency":3,)"
            R"("aggregation_concurrency":4,"sort_concurrency":5,"channel_size":6})");
  EXPECT_EQ(rewritten<TaskParams>("[[null],[]]"), R"({"exec_params":[null],"extern_params":[]})");
  EXPECT_THAT(rewritten<TaskParams>(R"({"exec_params":[]})"), StartsWith("missing field `extern_params`"));
}

TEST(Payloads, NanosecondsCarryIntoSeconds) {
  EXPECT_EQ(rewritten<Instruments>(R"({"7":[[0,1500000000],[2,3],4,5]})"),
            R"({"7":{"first_tuple":{"secs":1,"nanos":500000000},"counter":{"secs":2,"nanos":3},)"
            R"("ntuples":4,"nloops":5}})");
  EXPECT_THAT(rewritten<Duration>("[18446744073709551615,1000000000]"),
              StartsWith("overflow deserializing Duration"));
  Duration sum{1, 600'000'000};
  EXPECT_EQ(sum += sum, (Duration{3, 200'000'000}));
  EXPECT_EQ(panic_of([&] { sum += {UINT64_MAX - 3, 800'000'000}; }), "overflow when adding durations");
}

}  // namespace
}  // namespace engine::test
