/*
 * Runs sequential scans against a storage in memory. use_storage must come first: it replaces the
 * global storage and installs open_replay as SEQSCAN_CURSOR_OPEN. A scan that opens table "t" then
 * gets a ReplayCursor, which sends the stored items one by one, and the scan filters and projects
 * them. The tests check the order of the output, what a failure does to the rows around it, and
 * when a cursor is kept or opened again.
 */
#include "engine/src/plan/seqscan.h"

#include <gmock/gmock.h>

#include <atomic>

#include "engine/tests/support/plans.h"

namespace engine::plan::seqscan {
namespace {

using namespace test;
using enum ColumnType;
using testing::HasSubstr;

/// A storage whose one table replays a stream.
struct Storage {
  std::vector<TaskOutput> stream;
  bool panics_at_end = false;
  // Counts successful opens only, which tells a cursor that was kept from a new one.
  std::atomic<int> opened = 0;
};
std::shared_ptr<Storage> storage;

class ReplayCursor final : public SeqScanCursor {
 public:
  Result<void> set_output_cols(const ReadFields& cols) override {
    if (cols.empty()) return fail("no columns");
    return {};
  }
  Async<void> read_stream(uint64_t, ScanSender sender) override {
    for (const TaskOutput& item : storage_->stream) {
      // A refused send means that nobody reads any more, so the cursor stops and does not reach
      // the panic below.
      if (!co_await sender.send(item)) co_return;
    }
    if (storage_->panics_at_end) panic("the reader broke");
  }

 private:
  // Its own share of the storage, so a cursor survives a later use_storage that replaces the
  // global one.
  std::shared_ptr<const Storage> storage_ = storage;
};

Async<Result<std::unique_ptr<SeqScanCursor>>> open_replay(std::shared_ptr<Session>, std::string,
                                                          std::string table, uint32_t) {
  if (table != "t") co_return fail("no table {}", table);
  ++storage->opened;
  co_return std::make_unique<ReplayCursor>();
}

// The reference is good until the next call, which may destroy the storage behind it.
Storage& use_storage(std::vector<TaskOutput> stream) {
  storage = std::make_shared<Storage>();
  storage->stream = std::move(stream);
  SEQSCAN_CURSOR_OPEN = open_replay;
  return *storage;
}

// Takes a position from 0, while attrno counts from 1.
std::string variable(std::string_view type, int position) {
  return fmt::format(R"({{"type":"Variable","ty":"{}","varno":"DirectVar","attrno":{}}})", type,
                     position + 1);
}

/// Column 0 of the rows where column 1 is true.
SeqScan filtering_scan(size_t parallelism) {
  return parse<SeqScan>(fmt::format(
      R"({{"schema":"s","table":"t","parallelism":{},"read_fields":[["id","INT4"],["keep","BOOL"]],)"
      R"("quals":{},"targetlist":[{}],"snapshot_donor":0}})",
      parallelism, variable("BOOL", 1), variable("INT4", 0)));
}

DataBlock row(int id, bool keep) { return block_of({INT4, BOOL}, {{id, keep}}); }

TEST(SeqScanTest, SendsTheBlocksThatKeepARowInOrder) {
  std::vector<TaskOutput> stream;
  Rows kept;
  for (int id = 0; id < 200; ++id) {
    stream.emplace_back(row(id, id % 3 == 0));
    if (id % 3 == 0) kept.push_back(std::to_string(id));
  }
  use_storage(stream);
  // Includes the extremes 0 and SIZE_MAX, which must work like any other number. Order has to hold
  // even when blocks are filtered in parallel.
  for (const size_t parallelism : {size_t{0}, size_t{1}, size_t{4}, SIZE_MAX}) {
    SeqScan scan = filtering_scan(parallelism);
    const Collected got = run(task_of(scan));
    EXPECT_EQ(got.good_rows(), kept) << parallelism;
    // Each block holds one row, so equal counts show that blocks left empty by the filter are not
    // sent.
    EXPECT_EQ(got.blocks().size(), kept.size());

    scan.targetlist->clear();
    EXPECT_TRUE(run(task_of(scan)).outputs.empty());
  }
}

TEST(SeqScanTest, AFailureFollowsTheRowsBeforeItAndCostsTheCursor) {
  const struct {
    // Without an item the reader itself panics after its rows. The block of two INT4 columns fails
    // because the filter reads column 1 as BOOL.
    std::optional<TaskOutput> item;
    std::string error;
  } cases[] = {
      {report_err("disk"), "disk"},
      {TaskOutput::Message{"boom"}, "panic: boom"},
      {block_of({INT4, INT4}, {{2, 2}}), "panic: "},
      {std::nullopt, "the reader broke"},
  };
  for (const auto& [item, error] : cases) {
    for (const size_t parallelism : {1, 4}) {
      Storage& table = use_storage({row(1, true)});
      table.panics_at_end = !item;
      // Row 3 comes after the failure and must not appear in the output.
      if (item) table.stream.insert(table.stream.end(), {*item, row(3, true)});
      Prepared task(task_of(filtering_scan(parallelism)));
      for (const int execution : {1, 2}) {
        const Collected got = task.execute();
        EXPECT_EQ(got.rows(), Rows{"1"});
        EXPECT_THAT(got.error(), HasSubstr(error));
        // A failed execution gives up its cursor, so the second one opens another and meets the
        // same failure.
        EXPECT_EQ(table.opened, execution);
      }
    }
  }
}

TEST(SeqScanTest, KeepsItsCursorUntilItIsCancelled) {
  for (const size_t parallelism : {1, 4}) {
    const Storage& table = use_storage(std::vector<TaskOutput>(50, row(1, true)));
    Prepared task(task_of(filtering_scan(parallelism)));
    EXPECT_EQ(task.execute().good_rows().size(), 50);
    EXPECT_EQ(task.execute().good_rows().size(), 50);
    // Both executions read all 50 rows through the one cursor.
    EXPECT_EQ(table.opened, 1);

    Stream stream = task.start();
    // Takes one output first, so that the cancellation hits a scan already under way.
    stream.next();
    task.session().cancel();
    EXPECT_EQ(stream.rest().error(), "Task cancel");
  }
}

TEST(SeqScanTest, ReportsWhyItCannotOpen) {
  use_storage({});
  SeqScan scan = filtering_scan(1);
  scan.read_fields.clear();
  EXPECT_EQ(run(task_of(scan)).error(), "no columns");
  // The fields are still empty, but the table is opened before they are set, so its error comes
  // first.
  scan.table = "other";
  EXPECT_EQ(run(task_of(scan)).error(), "no table other");
  SEQSCAN_CURSOR_OPEN = nullptr;
  EXPECT_EQ(run(task_of(scan)).error(), "panic: SEQSCAN_CURSOR_OPEN is not set");
}

}  // namespace
}  // namespace engine::plan::seqscan
