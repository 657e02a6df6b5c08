/*
 * Exercises the storage behind spilling plans from the bottom up: a spill file of byte records, a
 * bucket of keyed blocks, an elastic set of buckets that doubles when one grows past its limit,
 * and a cache that stages rows before they are written. Rows go in through a shuffle plan or
 * directly through the cache, and come back with take_record until it gives nothing. The tests
 * check that no row is lost or misplaced, that limits hold, and that disk failures surface as
 * errors.
 */
#include "engine/src/plan/utils/buckets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "engine/src/plan/bucketsshuffle.h"
#include "engine/src/plan/utils/worker_group.h"
#include "engine/src/scalar/variable.h"
#include "engine/tests/support/plans.h"
#include "engine/tests/support/spill.h"

namespace engine::test {
namespace {

using enum ColumnType;
using plan::ElasticBuckets;
using plan::SpillFile;

TEST(SpillFile, KeepsRecordsAndNeverOpensWhatIsAlreadyThere) {
  const SpillDirectory directory;
  std::ofstream(directory.path() + "/victim") << "precious";
  // Takes the first name that create would try and points it at a file that must not change.
  std::filesystem::create_symlink("victim", directory.path() + "/0.sort");
  std::atomic<uint64_t> sequence = 0;
  auto file = must(SpillFile::create("", sequence, ".sort"));
  // Number 0 was taken by the link, so the file got number 1 and the counter stands at 2.
  EXPECT_EQ(sequence, 2U);
  EXPECT_EQ(directory.files(), 3U);
  using enum std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(directory.open_files().at(0)).permissions(), owner_read | owner_write);

  const SpillFile::Extent first = must(file->append("first"));
  const SpillFile::Extent second = must(file->append("2nd"));
  std::string record;
  must(file->read(first, record));
  EXPECT_EQ(record, "first");
  must(file->read(second, record));
  EXPECT_EQ(record, "2nd");
  // The two records fill 8 bytes, so 4 bytes from offset 5 would end at 9, one past the end.
  EXPECT_EQ(error_of(file->read({.offset = 5, .len = 4}, record)), "failed to fill whole buffer");
  file->reset();
  EXPECT_EQ(must(file->append("again")).offset, 0U);

  // This destroys the object and removes its file, while file->reset() above only emptied it for
  // reuse.
  file.reset();
  EXPECT_EQ(directory.files(), 2U);
  // Still the 8 bytes of "precious": nothing was written through the link, nor was its target cut.
  EXPECT_EQ(std::filesystem::file_size(directory.path() + "/victim"), 8U);
  EXPECT_EQ(error_of(SpillFile::create("missing/", sequence)), "No such file or directory");
}

/// Deals its child's blocks to four shuffles, whose key is the first column.
struct FillBuckets final : InternalPlanNode {
  std::shared_ptr<ElasticBuckets> buckets;

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override {
    const Exprs keys{std::make_shared<Variable>(ctx.child_task(0).resultattrs[0], VarKind::DirectVar, 1)};
    const auto shuffle =
        std::make_shared<plan::bucketsshuffle::BucketsShuffle>(keys, plan::CollationNames{}, buckets);
    plan::WorkerGroup workers(ctx, plan::WorkerGroup::Output::None);
    // All four workers share one shuffle node, and so write to the same set of buckets at the same
    // time.
    for (int i = 0; i < 4; ++i) workers.start("shuffle", shuffle);
    plan::InputReader input = co_await plan::InputReader::of_child(ctx);
    CO_TRY(co_await workers.deal_all(input));
    co_return co_await workers.join();
  }
};

// Returns "no error" when all rows were stored, and the message of the failure otherwise.
std::string fill(std::shared_ptr<ElasticBuckets> buckets, const std::vector<DataBlock>& blocks) {
  FillBuckets node;
  node.buckets = std::move(buckets);
  return run(task_of(std::move(node), {source_of(blocks)})).error();
}

std::vector<DataBlock> blocks_to_shuffle(RandomShape shape) {
  // The fixed seed gives the same blocks for the same shape on each call.
  Random random(1);
  std::vector<DataBlock> blocks(12);
  for (DataBlock& block : blocks) block = random_block({BINARY, INT4}, random.below(6000), random, shape);
  return blocks;
}

TEST(Buckets, EveryRowEndsUpOnceInTheBucketOfItsKey) {
  // A count is rounded up to a power of two and capped at 256: 0 becomes 1, 20 becomes 32 and
  // INT32_MAX becomes 256. A limit makes the set double while a bucket is too large. With a single
  // key doubling cannot help, so 128 goes to 256 and stops there.
  const struct {
    const char* name;
    uint64_t count;
    int64_t limit;
    uint64_t distinct;
    size_t fewest, most;
  } cases[] = {
      {"in memory", 0, ElasticBuckets::NO_LIMIT, 5000, 1, 1},
      {"spilled", 20, ElasticBuckets::NO_LIMIT, 5000, 32, 32},
      {"an absurd count", INT32_MAX, ElasticBuckets::NO_LIMIT, 5000, 256, 256},
      {"rescaled", 1, 100'000, 5000, 4, 256},
      {"one key that no rescale can split", 128, 1, 1, 256, 256},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const SpillDirectory directory;
    const std::vector<DataBlock> blocks = blocks_to_shuffle({.null_share = 0.01, .distinct = each.distinct});
    const auto set =
        std::make_shared<ElasticBuckets>(each.count, each.limit, 3, plan::BucketLayout{blocks[0].meta});
    ASSERT_EQ(fill(set, blocks), "no error");
    EXPECT_GE(set->count(), each.fewest);
    EXPECT_LE(set->count(), each.most);
    // A lone bucket stays in memory; as soon as there are more, they are on disk.
    EXPECT_EQ(directory.files() == 0, set->count() == 1);
    // At the maximum count a bucket may exceed the limit, since the set can grow no further.
    // NO_LIMIT is negative and becomes a huge number in the cast, so it is never exceeded.
    for (size_t i = 0; i < set->count() && set->count() < ElasticBuckets::MAX_COUNT; ++i)
      EXPECT_LE(set->bucket(i).bytes(), static_cast<uint64_t>(each.limit)) << "bucket " << i;

    std::vector<DataBlock> stored;
    std::map<std::string, size_t> bucket_of;
    for (size_t i = 0; i < set->count(); ++i) {
      while (const auto record = must(async::spawn_and_wait(set->bucket(i).take_record()))) {
        stored.push_back(record->block);
        for (const std::string& key : rows_of(record->block.column(0)))
          ASSERT_EQ(bucket_of.emplace(key, i).first->second, i) << key;
      }
      EXPECT_EQ(set->bucket(i).rows(), 0U);
    }
    EXPECT_TRUE(sorted(rows_of(stored)) == sorted(rows_of(blocks)));
    // The set is still alive here, so taking the last record is what removes the files.
    EXPECT_EQ(directory.files(), 0U);
  }
}

TEST(Buckets, ARecordThatComesBackShortIsAnError) {
  const SpillDirectory directory;
  const DataBlock block = block_of({INT4}, {{1}, {2}});
  const struct {
    Cells keys;
    bool cut;
    const char* error;
  } cases[] = {
      {{1, 2, 3}, false, "a spilled column has 2 rows for 3 keys"},
      {{1, 2}, true, "failed to fill whole buffer"},
  };
  for (const auto& each : cases) {
    plan::Bucket bucket({block.meta}, "bucket");
    // A good record goes first, so the error has to be found while reading on from it.
    for (const Cells& keys : {Cells{1, 2}, each.keys})
      must(async::spawn_and_wait(bucket.write({column_of(INT8, keys), block})));
    if (each.cut) std::filesystem::resize_file(directory.open_files().at(0), 10);
    EXPECT_EQ(error_of(async::spawn_and_wait(bucket.take_record())), each.error);
  }
}

/// Rows of a number, which is also their key, and a text of 300 bytes.
plan::BucketRecord wide_rows(Random& random, size_t rows) {
  std::vector<Cells> cells;
  Cells keys;
  for (size_t row = 0; row < rows; ++row) {
    const auto number = static_cast<int64_t>(random.next());
    cells.push_back({number, std::string(300, static_cast<char>('a' + row % 26))});
    keys.emplace_back(number);
  }
  return {column_of(INT8, keys), block_of({INT8, BINARY}, cells)};
}
/// The number, the text with its offset, and the key.
constexpr uint64_t WIDE_ROW_BYTES = 8 + 4 + 300 + 8;

// Counts only what has reached the buckets; rows staged in a cache are left out.
uint64_t stored_rows(const ElasticBuckets& set) {
  uint64_t rows = 0;
  for (size_t i = 0; i < set.count(); ++i) rows += set.bucket(i).rows();
  return rows;
}

TEST(Buckets, AWriterHoldsBackNoMoreRowsThanItsBudgetAndTheyComeBackWhole) {
  constexpr uint64_t BUDGET = 64 << 10;
  const SpillDirectory directory;
  ElasticBuckets set(64, ElasticBuckets::NO_LIMIT, 1, {column::make_meta({INT8, BINARY})});
  plan::BucketCache cache(set, {}, BUDGET);
  Random random(7);
  uint64_t rows = 0;
  for (int i = 0; i < 40; ++i) {
    const size_t count = random.below(1000) + 1;
    must(async::spawn_and_wait(cache.put(wide_rows(random, count))));
    rows += count;
    // What was put but not stored is still held back. At 320 bytes a row, the 65536 bytes allow at
    // most 204 such rows, though a single put may bring 1000.
    ASSERT_LE((rows - stored_rows(set)) * WIDE_ROW_BYTES, BUDGET) << "after " << rows << " rows";
    ASSERT_LE(cache.staged_bytes(), BUDGET);
  }
  must(async::spawn_and_wait(cache.flush()));
  EXPECT_EQ(cache.staged_bytes(), 0U);
  EXPECT_EQ(stored_rows(set), rows);

  // Each bucket got many small records, and gives them back as one.
  for (size_t i = 0; i < set.count(); ++i) {
    const uint64_t bucket_rows = set.bucket(i).rows();
    // Makes sure that the row cap cannot split the bucket, so one take must return all of it and
    // the next one nothing.
    ASSERT_LT(bucket_rows, plan::Bucket::TAKEN_ROWS);
    EXPECT_EQ(must(async::spawn_and_wait(set.bucket(i).take_record()))->key.len(), bucket_rows);
    EXPECT_FALSE(must(async::spawn_and_wait(set.bucket(i).take_record())));
  }
}

TEST(Buckets, AfterTheLastFlushNoBucketIsOverTheLimit) {
  // Room for 64 rows of 320 bytes. The 2000 rows therefore need at least 32 buckets, and the set
  // starts with one.
  constexpr int64_t LIMIT = 20 << 10;
  const struct {
    const char* name;
    uint64_t budget;
  } cases[] = {
      // Rows that fill no record wait for the flush.
      {"no budget", UINT64_MAX},
      // Rows are written while a rescale moves them.
      {"a budget", 64 << 10},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const SpillDirectory directory;
    ElasticBuckets set(1, LIMIT, 1, {column::make_meta({INT8, BINARY})});
    plan::BucketCache cache(set, {}, each.budget);
    Random random(8);
    must(async::spawn_and_wait(cache.put(wide_rows(random, 2000))));
    must(async::spawn_and_wait(cache.flush()));
    EXPECT_EQ(stored_rows(set), 2000U);
    // At the maximum count the limit would no longer bind, and the check below would not be fair.
    ASSERT_LT(set.count(), ElasticBuckets::MAX_COUNT);
    for (size_t i = 0; i < set.count(); ++i)
      EXPECT_LE(set.bucket(i).bytes(), static_cast<uint64_t>(LIMIT)) << "bucket " << i;
  }
}

TEST(Buckets, ATakenRecordKeepsToItsBytesButForOneRecordLargerStill) {
  const SpillDirectory directory;
  for (const std::optional<std::string>& file :
       {std::optional<std::string>(), std::optional<std::string>("b")}) {
    SCOPED_TRACE(file ? "spilled" : "in memory");
    plan::Bucket bucket({column::make_meta({INT8, BINARY})}, file);
    Random random(9);
    for (int i = 0; i < 40; ++i) must(async::spawn_and_wait(bucket.write(wide_rows(random, 100))));
    constexpr uint64_t LARGE = 4000;
    // The large record, 1'280'000 bytes, is over the cap by itself, so it can only come back
    // whole.
    static_assert(LARGE * WIDE_ROW_BYTES > plan::Bucket::TAKEN_BYTES);
    must(async::spawn_and_wait(bucket.write(wide_rows(random, LARGE))));

    uint64_t rows = 0;
    while (const auto record = must(async::spawn_and_wait(bucket.take_record()))) {
      const uint64_t taken = record->key.len();
      // Small records may be joined up to the cap. Had the large one been joined with others, the
      // count would be above LARGE and fail here.
      if (taken != LARGE) EXPECT_LE(taken * WIDE_ROW_BYTES, plan::Bucket::TAKEN_BYTES);
      rows += taken;
    }
    EXPECT_EQ(rows, 40 * 100 + LARGE);
  }
}

TEST(Buckets, AWriteThatCannotBeKeptIsAnError) {
  const SpillDirectory directory;
  const std::vector<DataBlock> blocks = blocks_to_shuffle({});
  const plan::BucketLayout layout{blocks[0].meta};
  for (const int64_t limit : {ElasticBuckets::NO_LIMIT, int64_t{1}}) {
    // The temporary FullDisk lives until the end of the whole expression, so the disk is full just
    // while fill runs. Four buckets go to disk from the start; the single one with limit 1 meets
    // the disk when it has to split.
    const std::string error =
        (FullDisk(1000), fill(std::make_shared<ElasticBuckets>(limit < 0 ? 4 : 1, limit, 1, layout), blocks));
    EXPECT_EQ(error, FullDisk::ERROR);
  }
  const auto set = std::make_shared<ElasticBuckets>(1, ElasticBuckets::NO_LIMIT, 1, layout);
  // A single bucket without a limit needs no disk, so the error can only come from this mark.
  set->bucket(0).mark_readonly();
  EXPECT_EQ(fill(set, blocks), "The bucket is marked as read-only, but kv is still written to it.");
}

}  // namespace
}  // namespace engine::test
