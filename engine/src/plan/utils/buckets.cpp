#include "engine/src/plan/utils/buckets.h"

#include <algorithm>
#include <bit>

#include "engine/src/async/scheduler.h"
#include "engine/src/column/column_io.h"
#include "engine/src/log.h"

namespace engine::plan {
namespace {

constexpr std::string_view BUCKETS_LOG = "engine::plan::hashjoin::auto_buckets";

/// Numbers the bucket lists of the process, for the names of their files.
std::atomic<uint64_t> bucket_id = 0;

/// The rows of a bucket go on into hash tables and shuffles, whose hashes must be unrelated to this one.
uint64_t bucket_hash(column::RowKey key) { return column::hash_key(key, 0); }

/// Writes each row's bucket, or `count` for a NULL key.
void choose_buckets(const Column& key, size_t count, std::span<uint64_t> buckets) {
  const uint64_t mask = count - 1;
  if (key.atttype() == ColumnType::BINARY) {
    const auto keys = key.as_array<column::BinaryArray>().view();
    for (size_t row = 0; row < buckets.size(); ++row) buckets[row] = bucket_hash(keys[row]) & mask;
  } else {
    const int64_t* words = key.as_array<column::PrimitiveArray<int64_t>>().view();
    for (size_t row = 0; row < buckets.size(); ++row)
      buckets[row] = bucket_hash({reinterpret_cast<const char*>(words + row), sizeof(int64_t)}) & mask;
  }
  if (const column::Validity& valid = key.validity())
    valid->for_each_zero([&](size_t row) { buckets[row] = count; });
}

/// Adds what each row of the column takes once staged: a text's offset and bytes, or the width of any other
/// value with its share of the NULL bits, rounded up.
void add_row_widths(const Column& column, std::span<uint64_t> widths) {
  if (column.scaled() == nullptr && column.kind() == column::ArrayKind::Binary) {
    const auto texts = column.as_array<column::BinaryArray>().view();
    for (size_t row = 0; row < widths.size(); ++row) widths[row] += sizeof(int32_t) + texts[row].size();
    return;
  }
  const size_t rows = std::max<size_t>(column.len(), 1);
  const uint64_t width = (column.estimate_mem_size() + rows - 1) / rows;
  for (uint64_t& each : widths) each += width;
}

std::vector<ColumnType> columns_then_key(const BucketLayout& layout) {
  std::vector<ColumnType> types = *layout.columns;
  types.push_back(layout.key);
  return types;
}

}  // namespace

Bucket::Store Bucket::make_store(std::optional<std::string> file_name) {
  if (!file_name) return Store(std::in_place_type<InMemory>);
  return Store(std::in_place_type<OnDisk>, *std::move(file_name));
}

Async<Result<uint64_t>> Bucket::write(BucketRecord record) {
  if (std::holds_alternative<InMemory>(store_)) co_return write_now(std::move(record));
  co_return co_await async::blocking([&] { return write_now(std::move(record)); });
}

Result<uint64_t> Bucket::write_now(BucketRecord record) {
  if (!writable_) return fail("The bucket is marked as read-only, but kv is still written to it.");
  rows_ += record.key.len();
  if (auto* memory = std::get_if<InMemory>(&store_)) {
    const size_t size = record.key.estimate_mem_size() + record.block.estimate_mem_size();
    const std::lock_guard lock(memory->mutex);
    memory->records.push_back(std::move(record));
    return bytes_ += size;
  }
  OnDisk& disk = std::get<OnDisk>(store_);
  const Spilled spilled = TRY(spill(disk, record));
  const std::lock_guard lock(disk.mutex);
  disk.records.push_back(spilled);
  return bytes_ += spilled.extent.len;
}

Result<Bucket::Spilled> Bucket::spill(OnDisk& disk, const BucketRecord& record) {
  std::string bytes;
  bytes.reserve(record.key.encoded_size() + record.block.encoded_size());
  column::StringSink sink(bytes);
  TRY(record.key.generic_write(sink));
  TRY(record.block.generic_write(sink));

  std::unique_lock lock(disk.file_mutex);
  std::shared_ptr<SpillFile> file = disk.file.lock();
  if (!file) disk.file = file = TRY(SpillFile::create(disk.file_name + "-", disk.next_file));
  lock.unlock();
  return Spilled{file, TRY(file->append(bytes)), record.key.len()};
}

Async<Result<std::optional<BucketRecord>>> Bucket::take_record() {
  std::optional<BucketRecord> record;
  if (auto* memory = std::get_if<InMemory>(&store_)) {
    std::vector<BucketRecord> taken = pop_rows(memory->mutex, memory->records);
    if (!taken.empty()) record = gather(std::move(taken));
  } else {
    OnDisk& disk = std::get<OnDisk>(store_);
    std::vector<Spilled> taken = pop_rows(disk.mutex, disk.records);
    if (!taken.empty()) {
      // Closing a large file takes long, so the last hold on it is given up on the blocking pool too.
      record = CO_TRY(co_await async::blocking([&]() -> Result<BucketRecord> {
        const std::vector<Spilled> spilled = std::exchange(taken, {});
        std::vector<BucketRecord> loaded;
        loaded.reserve(spilled.size());
        for (const Spilled& each : spilled) loaded.push_back(TRY(load(each)));
        return gather(std::move(loaded));
      }));
    }
  }
  if (record) rows_ -= record->key.len();
  co_return record;
}

template <class Entry>
std::vector<Entry> Bucket::pop_rows(std::mutex& mutex, std::vector<Entry>& entries) {
  std::vector<Entry> taken;
  uint64_t rows = 0;
  uint64_t bytes = 0;
  const std::lock_guard lock(mutex);
  while (!entries.empty() && rows < TAKEN_ROWS) {
    const uint64_t size = bytes_of(entries.back());
    if (!taken.empty() && bytes + size > TAKEN_BYTES) break;
    rows += rows_of(entries.back());
    bytes += size;
    taken.push_back(std::move(entries.back()));
    entries.pop_back();
  }
  return taken;
}

BucketRecord Bucket::gather(std::vector<BucketRecord> records) const {
  if (records.size() == 1) return std::move(records.front());
  MutableColumn key(layout_.key);
  MutableColumns columns = column::make_builders(*layout_.columns);
  for (const BucketRecord& record : records) {
    key.extend_column(record.key);
    for (size_t i = 0; i < columns.size(); ++i) columns[i].extend_column(record.block.columns[i]);
  }
  return {std::move(key).into_column(), {layout_.columns, column::finish_columns(columns)}};
}

Result<BucketRecord> Bucket::load(const Spilled& spilled) const {
  std::string bytes;
  TRY(spilled.file->read(spilled.extent, bytes));
  column::StringSource source(bytes);
  BucketRecord record{Column::new_empty(layout_.key), DataBlock::new_empty(layout_.columns)};
  if (!TRY(record.key.generic_read(source)) || !TRY(record.block.generic_read(source)))
    return fail("failed to fill whole buffer");
  for (const Column& column : record.block.columns) {
    if (column.len() != record.key.len())
      return fail("a spilled column has {} rows for {} keys", column.len(), record.key.len());
  }
  return record;
}

ElasticBuckets::ElasticBuckets(uint64_t count, int64_t limit, uint64_t floor, BucketLayout layout)
    : layout_(std::move(layout)),
      limit_(limit),
      floor_(floor),
      buckets_(create_buckets(count)),
      count_(buckets_.size()) {}

ElasticBuckets::BucketList ElasticBuckets::create_buckets(uint64_t count) const {
  const uint64_t id = bucket_id++;
  BucketList list(std::bit_ceil(std::min<uint64_t>(count, MAX_COUNT)));
  list[0] = std::make_unique<Bucket>(layout_, std::nullopt);
  for (size_t i = 1; i < list.size(); ++i)
    list[i] = std::make_unique<Bucket>(layout_, fmt::format("{}_{}.bucket", id, i));
  return list;
}

uint64_t ElasticBuckets::next_count(uint64_t count) const {
  return std::clamp<uint64_t>(floor_, 2 * count, MAX_COUNT);
}

bool ElasticBuckets::over_limit() const {
  return limit_ >= 0 && std::ranges::any_of(buckets_, [&](const auto& bucket) {
           return std::cmp_greater(bucket->bytes(), limit_);
         });
}

BucketCache::BucketCache(ElasticBuckets& set, std::function<Result<void>()> poll, uint64_t budget)
    : set_(set),
      poll_(std::move(poll)),
      budget_(budget),
      staged_types_(columns_then_key(set.layout_)),
      items_(staged_types_, set.count()),
      staged_by_bucket_(set.count()) {}

Async<Result<void>> BucketCache::put(BucketRecord record) { return store(std::move(record), RECORD_ROWS); }

Async<Result<void>> BucketCache::flush() {
  // A rescale that the last writes start stages their rows here again.
  do {
    CO_TRY(co_await store(std::nullopt, 0));
  } while (staged_bytes_ > 0);
  co_return {};
}

/// Stages the record, writes each bucket that has more than `above_rows` rows staged, and whatever else the
/// budget asks, and then starts or helps with a rescale if one is due.
Async<Result<void>> BucketCache::store(std::optional<BucketRecord> record, size_t above_rows) {
  async::RwLock::Guard reading = co_await set_.lock_.read();
  const size_t count = set_.count();
  resize_cache();
  if (record) fill_cache(*std::move(record));
  const bool over_limit = CO_TRY(co_await flush_cache(above_rows));
  const bool rescaling = !set_.old_buckets_.empty();
  reading.unlock();

  // A bucket of the new scale that this made too large is seen by the rescale once all have helped.
  if (rescaling) co_return co_await resize_help();
  if (over_limit && count < ElasticBuckets::MAX_COUNT) co_return co_await resize(set_.next_count(count));
  co_return {};
}

void BucketCache::fill_cache(BucketRecord record) {
  Columns& columns = record.block.columns;
  const size_t width = set_.layout_.columns->size();
  if (columns.size() < width) panic("a block of {} columns for buckets of {}", columns.size(), width);
  columns.resize(width);
  const Column& key = columns.emplace_back(std::move(record.key));
  const std::span targets(targets_.reserve(key.len()), key.len());
  if (items_.destinations() == 1 && !key.validity()) {
    std::ranges::fill(targets, 0);
    items_.add_all(columns, 0);
  } else {
    choose_buckets(key, items_.destinations(), targets);
    items_.add(columns, targets);
  }
  count_staged(columns, targets);
}

/// Adds what each row takes to the bytes of its bucket.
void BucketCache::count_staged(const Columns& columns, std::span<const uint64_t> targets) {
  const std::span widths(widths_.reserve(targets.size()), targets.size());
  std::ranges::fill(widths, 0);
  for (const Column& column : columns) add_row_widths(column, widths);
  for (size_t row = 0; row < targets.size(); ++row) {
    if (targets[row] == staged_by_bucket_.size()) continue;
    staged_by_bucket_[targets[row]] += widths[row];
    staged_bytes_ += widths[row];
  }
}

BucketRecord BucketCache::take_staged(RowScatter& items, size_t index) const {
  Columns columns = items.take(index);
  Column key = std::move(columns.back());
  columns.pop_back();
  return {std::move(key), {set_.layout_.columns, std::move(columns)}};
}

/// Follows a rescale with the staged rows. Needs the read side.
void BucketCache::resize_cache() {
  if (items_.destinations() == set_.count()) return;
  RowScatter old_items = std::exchange(items_, RowScatter(staged_types_, set_.count()));
  staged_by_bucket_.assign(set_.count(), 0);
  staged_bytes_ = 0;
  for (size_t i = 0; i < old_items.destinations(); ++i) {
    if (old_items.rows(i) > 0) fill_cache(take_staged(old_items, i));
  }
}

/// True if a bucket that it wrote to is over the limit. Once the staged rows are over the budget, it writes
/// the largest buckets until they are down to half of it, so that the next records are not tiny. Needs the
/// read side.
Async<Result<bool>> BucketCache::flush_cache(size_t above_rows) {
  for (size_t i = 0; i < items_.destinations(); ++i) {
    if (items_.rows(i) > above_rows) take_for_writing(i);
  }
  if (staged_bytes_ > budget_) {
    while (staged_bytes_ > budget_ / 2)
      take_for_writing(std::ranges::max_element(staged_by_bucket_) - staged_by_bucket_.begin());
  }
  co_return co_await write_taken();
}

void BucketCache::take_for_writing(size_t index) {
  staged_bytes_ -= std::exchange(staged_by_bucket_[index], 0);
  writing_.emplace_back(index, take_staged(items_, index));
}

/// Writes what `take_for_writing` took, in one trip to the blocking pool, and tells whether a bucket is now
/// over the limit. Needs the read side.
Async<Result<bool>> BucketCache::write_taken() {
  std::vector records = std::exchange(writing_, {});
  std::vector<uint64_t> sizes;
  if (records.size() == 1) {
    sizes.push_back(CO_TRY(co_await set_.bucket(records[0].first).write(std::move(records[0].second))));
  } else if (!records.empty()) {
    sizes = CO_TRY(co_await async::blocking([&]() -> Result<std::vector<uint64_t>> {
      std::vector<uint64_t> each;
      each.reserve(records.size());
      for (auto& [index, record] : records)
        each.push_back(TRY(set_.bucket(index).write_now(std::move(record))));
      return each;
    }));
  }
  co_return std::ranges::any_of(
      sizes, [&](uint64_t bytes) { return set_.limit_ >= 0 && std::cmp_greater(bytes, set_.limit_); });
}

/// Rescales to `count` buckets, and again while a bucket is over the limit. A rescale that has begun or
/// ended since the caller's write moves that write's rows, and looks at their buckets when it ends.
Async<Result<void>> BucketCache::resize(size_t count) {
  async::RwLock::Guard swapping = co_await set_.lock_.write();
  if (set_.count() >= count || !set_.old_buckets_.empty()) {
    swapping.unlock();
    co_return co_await resize_help();
  }
  while (true) {
    LOG_INFO(BUCKETS_LOG, "scale buckets from {} to {}", set_.count(), count);
    set_.old_buckets_ = std::exchange(set_.buckets_, set_.create_buckets(count));
    for (const auto& bucket : set_.old_buckets_) bucket->mark_readonly();
    set_.count_ = set_.buckets_.size();
    swapping.unlock();

    CO_TRY(co_await resize_help());

    // The write side is granted once the last helper has staged the record that it took and written what
    // it flushed. Helpers, and writers that saw the rescale, leave a bucket that they made too large to this.
    swapping = co_await set_.lock_.write();
    set_.old_buckets_.clear();
    LOG_INFO(BUCKETS_LOG, "scale buckets completed");
    if (set_.count() >= ElasticBuckets::MAX_COUNT || !set_.over_limit()) co_return {};
    count = set_.next_count(set_.count());
  }
}

Async<Result<void>> BucketCache::resize_help() {
  const async::RwLock::Guard reading = co_await set_.lock_.read();
  resize_cache();
  for (const auto& bucket : set_.old_buckets_) {
    while (auto record = CO_TRY(co_await bucket->take_record())) {
      if (poll_) CO_TRY(poll_());
      fill_cache(*std::move(record));
      // The rescale looks at the buckets when it ends.
      CO_TRY(co_await flush_cache(RECORD_ROWS));
    }
  }
  co_return {};
}

}  // namespace engine::plan
