#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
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
  /// It spills if it is given the name of a file, which it creates at the first write. It never holds records
  /// of the other kind.
  Bucket(BucketLayout layout, std::optional<std::string> file_name)
      : layout_(std::move(layout)), store_(make_store(std::move(file_name))) {}

  /// The rows that have been stored and not yet taken.
  uint64_t rows() const { return rows_; }
  /// The bytes of all that has been stored, as `write` gives them.
  uint64_t bytes() const { return bytes_; }

  /// Stores a record of at least one row. Gives the bytes of all that has been stored so far.
  Async<Result<uint64_t>> write(BucketRecord record);
  /// The same on the calling thread, which it may block while it spills: for the blocking pool.
  Result<uint64_t> write_now(BucketRecord record);
  /// Makes later writes fail. None may be in progress.
  void mark_readonly() { writable_ = false; }

  /// Removes stored records, in no particular order, and gives them as one: it gathers until it has
  /// `TAKEN_ROWS` rows, or until the next record would take it past `TAKEN_BYTES` bytes, as `write` counts
  /// them. A record larger than that comes alone, and whole. Nothing if none is left; the file goes with the
  /// last one. If one cannot be read back, all that it removed are lost with the error.
  Async<Result<std::optional<BucketRecord>>> take_record();

  /// Records may be small, and their readers pay mostly a record's cost.
  static constexpr uint64_t TAKEN_ROWS = 4096;
  /// But wide rows must not make one huge block of them.
  static constexpr uint64_t TAKEN_BYTES = 1 << 20;

 private:
  struct Spilled {
    std::shared_ptr<SpillFile> file;
    SpillFile::Extent extent;
    uint64_t rows = 0;
  };
  struct InMemory {
    std::mutex mutex;
    std::vector<BucketRecord> records;
  };
  struct OnDisk {
    explicit OnDisk(std::string file_name) : file_name(std::move(file_name)) {}

    const std::string file_name;
    std::mutex mutex;
    std::vector<Spilled> records;
    /// Held while the file is created, so only on the blocking pool.
    std::mutex file_mutex;
    std::weak_ptr<SpillFile> file;
    std::atomic<uint64_t> next_file = 0;
  };
  using Store = std::variant<InMemory, OnDisk>;

  static Store make_store(std::optional<std::string> file_name);
  static Result<Spilled> spill(OnDisk& disk, const BucketRecord& record);
  Result<BucketRecord> load(const Spilled& spilled) const;
  static uint64_t rows_of(const BucketRecord& record) { return record.key.len(); }
  static uint64_t rows_of(const Spilled& spilled) { return spilled.rows; }
  static uint64_t bytes_of(const BucketRecord& record) {
    return record.key.estimate_mem_size() + record.block.estimate_mem_size();
  }
  static uint64_t bytes_of(const Spilled& spilled) { return spilled.extent.len; }
  template <class Entry>
  static std::vector<Entry> pop_rows(std::mutex& mutex, std::vector<Entry>& entries);
  BucketRecord gather(std::vector<BucketRecord> records) const;

  const BucketLayout layout_;
  std::atomic<uint64_t> rows_ = 0;
  std::atomic<uint64_t> bytes_ = 0;
  std::atomic<bool> writable_ = true;
  Store store_;
};

/// A power of two of buckets, of which the first stays in memory and all others spill. When one grows beyond
/// the byte limit, the writers double their number and partition the rows anew, until none is beyond it or
/// there are `MAX_COUNT`. Once the writers have flushed, each bucket keeps to the limit, but at `MAX_COUNT`.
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
  /// The count that a rescale of `count` buckets, fewer than `MAX_COUNT`, asks for.
  uint64_t next_count(uint64_t count) const;
  /// Whether one of the current buckets has more bytes than the limit. Needs a side of the lock.
  bool over_limit() const;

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
///
/// Between calls, the rows that it holds back take at most `budget` bytes: a row counts its values, each text
/// with its offset, rounded up to whole bytes. Their builders may have reserved up to twice that, and while
/// `put` runs, its record and the records being written are held on top.
class BucketCache {
 public:
  /// A bucket's rows are written once more than these are staged.
  static constexpr size_t RECORD_ROWS = 4096;
  /// With 256 buckets, a record still gets a few KiB.
  static constexpr uint64_t STAGED_BYTES = 1 << 20;

  /// A rescale, which can take long, calls `poll` once a record and gives up with its error.
  explicit BucketCache(ElasticBuckets& set, std::function<Result<void>()> poll = {},
                       uint64_t budget = STAGED_BYTES);

  /// Rows with a NULL key are dropped.
  Async<Result<void>> put(BucketRecord record);
  /// Writes all that is still staged, which would otherwise be lost. A bucket that this makes too large is
  /// rescaled as after `put`.
  Async<Result<void>> flush();

  /// The bytes of the rows held back, as the budget counts them.
  uint64_t staged_bytes() const { return staged_bytes_; }

 private:
  Async<Result<void>> store(std::optional<BucketRecord> record, size_t above_rows);
  void fill_cache(BucketRecord record);
  void count_staged(const Columns& columns, std::span<const uint64_t> targets);
  BucketRecord take_staged(RowScatter& items, size_t index) const;
  void resize_cache();
  Async<Result<bool>> flush_cache(size_t above_rows);
  void take_for_writing(size_t index);
  Async<Result<bool>> write_taken();
  Async<Result<void>> resize(size_t count);
  Async<Result<void>> resize_help();

  ElasticBuckets& set_;
  std::function<Result<void>()> poll_;
  const uint64_t budget_;
  /// The set's columns, then the key.
  std::vector<ColumnType> staged_types_;
  RowScatter items_;
  /// By bucket, as `items_`, and their sum.
  std::vector<uint64_t> staged_by_bucket_;
  uint64_t staged_bytes_ = 0;
  column::MutableBuffer<uint64_t> targets_;
  column::MutableBuffer<uint64_t> widths_;
  /// Records on their way to these buckets.
  std::vector<std::pair<size_t, BucketRecord>> writing_;
};

}  // namespace engine::plan
