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

std::vector<ColumnType> columns_then_key(const BucketLayout& layout) {
  std::vector<ColumnType> types = *layout.columns;
  types.push_back(layout.key);
  return types;
}

}  // namespace

Async<Result<uint64_t>> Bucket::write(BucketRecord record) {
  if (!writable_) co_return fail("The bucket is marked as read-only, but kv is still written to it.");
  rows_ += record.key.len();
  if (!file_name_) {
    const size_t size = record.key.estimate_mem_size() + record.block.estimate_mem_size();
    const std::lock_guard lock(records_mutex_);
    memory_records_.push_back(std::move(record));
    co_return bytes_ += size;
  }
  const Spilled spilled = CO_TRY(co_await async::blocking([&] { return spill(record); }));
  const std::lock_guard lock(records_mutex_);
  spilled_records_.push_back(spilled);
  co_return bytes_ += spilled.extent.len;
}

Result<Bucket::Spilled> Bucket::spill(const BucketRecord& record) {
  std::string bytes;
  bytes.reserve(record.key.encoded_size() + record.block.encoded_size());
  column::StringSink sink(bytes);
  TRY(record.key.generic_write(sink));
  TRY(record.block.generic_write(sink));

  std::unique_lock lock(file_mutex_);
  std::shared_ptr<SpillFile> file = file_.lock();
  if (!file) file_ = file = TRY(SpillFile::create(file_name_.value_or("") + "-", next_file_));
  lock.unlock();
  return Spilled{file, TRY(file->append(bytes))};
}

Async<Result<std::optional<BucketRecord>>> Bucket::take_record() {
  std::optional<BucketRecord> record = pop(memory_records_);
  if (std::optional<Spilled> spilled = pop(spilled_records_)) {
    // Closing a large file takes long, so the last hold on it is given up on the blocking pool too.
    record = CO_TRY(co_await async::blocking([&] { return load(std::exchange(*spilled, {})); }));
  }
  if (record) rows_ -= record->key.len();
  co_return record;
}

template <class Entry>
std::optional<Entry> Bucket::pop(std::vector<Entry>& entries) {
  const std::lock_guard lock(records_mutex_);
  if (entries.empty()) return std::nullopt;
  std::optional<Entry> last = std::move(entries.back());
  entries.pop_back();
  return last;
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

BucketCache::BucketCache(ElasticBuckets& set, std::function<Result<void>()> poll)
    : set_(set),
      poll_(std::move(poll)),
      staged_types_(columns_then_key(set.layout_)),
      items_(staged_types_, set.count()) {}

Async<Result<void>> BucketCache::put(BucketRecord record) {
  async::RwLock::Guard reading = co_await set_.lock_.read();
  const size_t count = set_.count();
  resize_cache();
  fill_cache(std::move(record));
  const bool over_limit = CO_TRY(co_await flush_cache(RECORD_ROWS));
  const bool rescaling = !set_.old_buckets_.empty();
  reading.unlock();

  if (rescaling) co_return co_await resize_help();
  if (over_limit && count < ElasticBuckets::MAX_COUNT)
    co_return co_await resize(std::clamp<uint64_t>(set_.floor_, 2 * count, ElasticBuckets::MAX_COUNT));
  co_return {};
}

Async<Result<void>> BucketCache::flush() {
  const async::RwLock::Guard reading = co_await set_.lock_.read();
  resize_cache();
  CO_TRY(co_await flush_cache(0));
  co_return {};
}

void BucketCache::fill_cache(BucketRecord record) {
  Columns& columns = record.block.columns;
  const size_t width = set_.layout_.columns->size();
  if (columns.size() < width) panic("a block of {} columns for buckets of {}", columns.size(), width);
  columns.resize(width);
  const Column& key = columns.emplace_back(std::move(record.key));
  if (items_.destinations() == 1 && !key.validity()) return items_.add_all(columns, 0);

  const std::span targets(targets_.reserve(key.len()), key.len());
  choose_buckets(key, items_.destinations(), targets);
  items_.add(columns, targets);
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
  for (size_t i = 0; i < old_items.destinations(); ++i) fill_cache(take_staged(old_items, i));
}

/// True if a bucket that it wrote to is over the limit. Needs the read side.
Async<Result<bool>> BucketCache::flush_cache(size_t above_rows) {
  bool over_limit = false;
  for (size_t i = 0; i < items_.destinations(); ++i) {
    if (items_.rows(i) <= above_rows) continue;
    const uint64_t bytes = CO_TRY(co_await set_.bucket(i).write(take_staged(items_, i)));
    over_limit |= set_.limit_ >= 0 && std::cmp_greater(bytes, set_.limit_);
  }
  co_return over_limit;
}

Async<Result<void>> BucketCache::resize(size_t count) {
  async::RwLock::Guard swapping = co_await set_.lock_.write();
  if (set_.count() >= count || !set_.old_buckets_.empty()) {
    swapping.unlock();
    co_return co_await resize_help();
  }
  LOG_INFO(BUCKETS_LOG, "scale buckets from {} to {}", set_.count(), count);
  set_.old_buckets_ = std::exchange(set_.buckets_, set_.create_buckets(count));
  for (const auto& bucket : set_.old_buckets_) bucket->mark_readonly();
  set_.count_ = set_.buckets_.size();
  swapping.unlock();

  CO_TRY(co_await resize_help());

  // The write side is granted once the last helper has staged the record that it took.
  swapping = co_await set_.lock_.write();
  set_.old_buckets_.clear();
  LOG_INFO(BUCKETS_LOG, "scale buckets completed");
  co_return {};
}

Async<Result<void>> BucketCache::resize_help() {
  const async::RwLock::Guard reading = co_await set_.lock_.read();
  resize_cache();
  for (const auto& bucket : set_.old_buckets_) {
    while (auto record = CO_TRY(co_await bucket->take_record())) {
      if (poll_) CO_TRY(poll_());
      fill_cache(*std::move(record));
      CO_TRY(co_await flush_cache(RECORD_ROWS));
    }
  }
  co_return {};
}

}  // namespace engine::plan
