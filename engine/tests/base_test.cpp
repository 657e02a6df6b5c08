/*
 * Checks the texts of errors and panics, the memory and callbacks of `Scope`, and the filter of
 * the log. `report_of` catches whatever its work throws and passes it through `decorate_error`, so
 * the panic tests can compare a whole report: place, message and frames. Everything runs on the
 * test thread.
 */
#include <gmock/gmock.h>

#include <cstring>

#include "engine/src/log.h"
#include "engine/src/scope.h"
#include "engine/tests/support/outcome.h"

namespace engine {
namespace {

using testing::ContainsRegex;
using testing::EndsWith;
using testing::StartsWith;

template <class Work>
std::string report_of(Work work) {
  try {
    work();
  } catch (...) {
    return decorate_error(std::current_exception());
  }
  return "nothing thrown";
}

TEST(Error, HasItsTexts) {
  EXPECT_EQ(fmt::format("{}", fail("x{}", 1).error()), "<Internal error> x1 ");
  EXPECT_EQ(Error(Error::Panic{"boom"}).to_string(), "<Panic> :boom");
  EXPECT_EQ(Error(Error::Panic{"a\"b"}).debug(), R"(Panic { message: "a\"b" })");
  EXPECT_EQ(Error(Error::TaskTimeoutErr{}).to_string(), "Task timeout");
  EXPECT_EQ(cancelled().error().to_string(), "Task cancel");
  EXPECT_THAT(report_err("x").debug(), ContainsRegex("detail: \"x\", backtrace: .*base_test.cpp:[1-9]"));
}

TEST(Error, TryGivesTheValueOrLeaves) {
  // Leaves at the first failure, so with both arguments failing the answer is "first" and `boxed`
  // is not looked at.
  const auto unbox = [](Result<void> check, Result<std::unique_ptr<int>> boxed) -> Result<int> {
    TRY(check);
    return *TRY(std::move(boxed));
  };
  EXPECT_EQ(test::must(unbox({}, std::make_unique<int>(4))), 4);
  EXPECT_EQ(test::error_of(unbox(fail("first"), fail("second"))), "first");
  EXPECT_EQ(test::error_of(unbox({}, fail("second"))), "second");
}

TEST(Panic, IsReportedWithItsOwnPlaceAndFrames) {
  set_panic_hook();
  EXPECT_EQ(test::panic_of([] { panic("never decorated"); }), "never decorated");

  // The panic has to stay on the line right below this one: the report's place and its first frame
  // are both matched against that number.
  const int line = __LINE__ + 1;
  const std::string report = report_of([] { panic("row {}", 7); });
  EXPECT_THAT(report, StartsWith(fmt::format("# /quillet/engine/tests/base_test.cpp:{}:", line)));
  EXPECT_THAT(report,
              ContainsRegex(fmt::format(" \nrow 7, backtrace: \nSome\\(0: [^\n]*\n\t at [^\n]*:{}:", line)));
  EXPECT_THAT(report, EndsWith("\n)"));
}

TEST(Panic, AForeignExceptionHasNoPlace) {
  EXPECT_EQ(report_of([] { throw std::runtime_error("odd"); }), "# unknown:0:0 \nodd, backtrace: \nNone");
  EXPECT_EQ(report_of([] { throw 1; }), "# unknown:0:0 \nunknown panic payload, backtrace: \nNone");
}

TEST(Scope, KeepsAllocationsAlignedAndApart) {
  Scope scope;
  std::vector<std::span<char>> blocks;
  for (size_t i = 0; i < 300; ++i) {
    // Alignments go round 1, 2, 4, 8, 16 while sizes grow from 0 to 2093 in steps of 7, so many
    // blocks end at an odd address.
    const size_t alignment = size_t{1} << (i % 5);
    blocks.emplace_back(static_cast<char*>(scope.allocate(i * 7, alignment)), i * 7);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[i].data()) % alignment, 0U);
    std::memset(blocks[i].data(), static_cast<int>(i), blocks[i].size());
  }
  // Checked once all are filled, since a block that overlapped an earlier one would have
  // overwritten its bytes.
  for (size_t i = 0; i < blocks.size(); ++i) EXPECT_THAT(blocks[i], testing::Each(static_cast<char>(i)));
}

TEST(Scope, ReusesItsLastBucketAndRunsEachCallbackOnce) {
  int drops = 0;
  const auto count = [](void* counter) { ++*static_cast<int*>(counter); };
  {
    Scope scope;
    const void* large = scope.allocate(10'000, 8);
    scope.on_reset(count, &drops);
    scope.reset();
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(scope.allocate(10'000, 8), large);
    // The reset has used up the first registration. This one is left for the destructor, which
    // brings the count to 2.
    scope.on_reset(count, &drops);
  }
  EXPECT_EQ(drops, 2);
}

TEST(Log, TheLongestMatchingTargetDecides) {
  using enum log::Level;
  // All rows ask about `engine::task`. With "engine::task=info,engine=error" both targets match
  // and the longer one admits Info. With "engine::session=trace,warn" only the bare level applies,
  // and it refuses Info. A target without a level admits even Trace.
  const struct {
    const char* filter;
    log::Level level;
    bool wanted;
  } cases[] = {
      {"", Error, true},
      {"", Warn, false},
      {"DEBUG", Debug, true},
      {"debug", Trace, false},
      {"engine::task=off, trace", Error, false},
      {"engine::task=info,engine=error", Info, true},
      {"engine::session=trace,warn", Info, false},
      {"engine", Trace, true},
  };
  for (const auto& [filter, level, wanted] : cases) {
    log::configure(filter);
    EXPECT_EQ(log::enabled(level, "engine::task"), wanted) << filter;
  }
}

}  // namespace
}  // namespace engine
