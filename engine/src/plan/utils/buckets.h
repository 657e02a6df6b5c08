#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/src/async/async.h"
#include "engine/src/async/lock.h"
#include "engine/src/plan/utils/shuffle.h"
#include "engine/src/plan/utils/spill_file.h"

/// Rows partitioned by the hash of a key, for operators whose input may not fit in memory. Each writer fills
/// the set through a cache of its own. Once all have flushed, the buckets are read back:
///
///     for (size_t i = 0; i < set.count(); ++i) {
///       while (auto record = CO_TRY(co_await set.bucket(i).take_record())) use(record->block);
///     }
namespace engine::plan {

/// Rows, and the key of each. The key is an INT8 column of one-word keys or a BINARY column of `RowKey`s. It
/// alone gives the row count, as the block may have no columns.
struct BucketRecord {
  Column key;
  DataBlock block;
};

/// What the records of a set look like.
struct BucketLayout {
  BlockMeta columns;
  ColumnType key = ColumnType::INT8;
};

/// One partition: its records, in memory or in a spill file. Any number of tasks may write and take at once.
class Bucket {
 public:
  /// It spills if it is given the name of a file, which it creates at the first write.
  Bucket(BucketLayout layout, std::optional<std::string> file_name)
      : layout_(std::move(layout)), file_name_(std::move(file_name)) {}

  /// The rows that have been stored and not yet taken.
  uint64_t rows() const { return rows_; }

  /// Stores a record of at least one row. Gives the bytes of all that has been stored so far.
  Async<Result<uint64_t>> write(BucketRecord record);
  /// Makes later writes fail. None may be in progress.
  void mark_readonly() { writable_ = false; }

  /// Removes a record, in no particular order. Nothing if none is left; the file goes with the last one.
  Async<Result<std::optional<BucketRecord>>> take_record();

 private:
  struct Spilled {
    std::shared_ptr<SpillFile> file;
    SpillFile::Extent extent;
  };

  Result<Spilled> spill(const BucketRecord& record);
  Result<BucketRecord> load(const Spilled& spilled) const;
  template <class Entry>
  std::optional<Entry> pop(std::vector<Entry>& entries);

  const BucketLayout layout_;
  const std::optional<std::string> file_name_;
  std::atomic<uint64_t> rows_ = 0;
  std::atomic<uint64_t> bytes_ = 0;
  std::atomic<bool> writable_ = true;

  std::mutex records_mutex_;
  std::vector<BucketRecord> memory_records_;
  std::vector<Spilled> spilled_records_;

  /// Held while the file is created, so only on the blocking pool.
  std::mutex file_mutex_;
  std::weak_ptr<SpillFile> file_;
  std::atomic<uint64_t> next_file_ = 0;
};

/// A power of two of buckets, of which the first stays in memory and all others spill. When one grows beyond
/// the byte limit, the writers double their number and partition the rows anew.
class ElasticBuckets {
 public:
  /// One key may outgrow any limit, so the doubling must stop. From here on the buckets just grow.
  static constexpr size_t MAX_COUNT = 256;
  static constexpr int64_t NO_LIMIT = -1;

  /// `count` is rounded up to a power of two, and a rescale asks for at least `floor`; both are cut to
  /// `MAX_COUNT`. Any negative `limit` is none.
  ElasticBuckets(uint64_t count, int64_t limit, uint64_t floor, BucketLayout layout);

  size_t count() const { return count_; }
  /// Only while no rescale can begin: the set has no limit, or its writers have finished.
  Bucket& bucket(size_t index) const { return *buckets_[index]; }

 private:
  friend class BucketCache;
  using BucketList = std::vector<std::unique_ptr<Bucket>>;

  BucketList create_buckets(uint64_t count) const;

  const BucketLayout layout_;
  const int64_t limit_;
  const uint64_t floor_;

  /// Guards both lists. Writers hold the read side; a rescale takes the write side to swap them.
  async::RwLock lock_;
  BucketList buckets_;
  /// Empty unless a rescale is moving their records.
  BucketList old_buckets_;
  std::atomic<size_t> count_;
};

/// One writer's way into a set. It stages rows by bucket, so that a bucket gets few, large records, and it
/// starts rescales and helps with them. After a failure the set is incomplete, and good for nothing.
class BucketCache {
 public:
  /// A bucket's rows are written once more than these are staged.
  static constexpr size_t RECORD_ROWS = 4096;

  /// A rescale, which can take long, calls `poll` once a record and gives up with its error.
  explicit BucketCache(ElasticBuckets& set, std::function<Result<void>()> poll = {});

  /// Rows with a NULL key are dropped.
  Async<Result<void>> put(BucketRecord record);
  /// Writes all that is still staged, which would otherwise be lost.
  Async<Result<void>> flush();

 private:
  void fill_cache(BucketRecord record);
  BucketRecord take_staged(RowScatter& items, size_t index) const;
  void resize_cache();
  Async<Result<bool>> flush_cache(size_t above_rows);
  Async<Result<void>> resize(size_t count);
  Async<Result<void>> resize_help();

  ElasticBuckets& set_;
  std::function<Result<void>()> poll_;
  /// The set's columns, then the key.
  std::vector<ColumnType> staged_types_;
  RowScatter items_;
  column::MutableBuffer<uint64_t> targets_;
};

}  // namespace engine::plan
