/*
 * Joins two inputs by splitting both into buckets by key, so that a row meets just the rows of the
 * bucket with its own index. Builders fill the inner buckets, one call then sets up the outer
 * buckets and the first table, and probers stream or split the outer rows. The calls must come in
 * that order, since buckets, table and bucket counter are shared and a phase takes the one before
 * as finished.
 */
#include "engine/src/plan/hashjoin/algorithm.h"

#include <algorithm>

#include "engine/src/async/spawn.h"
#include "engine/src/log.h"
#include "engine/src/plan/hashjoin/prober.h"

namespace engine::plan::hashjoin {
namespace {

constexpr std::string_view ALGORITHM_LOG = "engine::plan::hashjoin::algorithm";

/// The outer rows that collect in bucket 0 before a worker probes with them.
constexpr uint64_t BUCKET0_PROBE_ROWS = 8197;
/// With fewer rows than this, another inserter costs more than it saves.
constexpr uint64_t ROWS_PER_INSERTER = 32768;

/// "12.5ms".
std::string elapsed_text(async::Clock::time_point start) {
  const auto nanos = static_cast<double>(std::chrono::nanoseconds(async::Clock::now() - start).count());
  for (const auto& [size, unit] : {std::pair{1e9, "s"}, {1e6, "ms"}, {1e3, "µs"}}) {
    if (nanos >= size) return fmt::format("{}{}", nanos / size, unit);
  }
  return fmt::format("{}ns", nanos);
}

/// Inserts beside a task that does the same, and that watches for cancellation.
Async<Result<void>> help_insert(std::shared_ptr<Bucket> bucket, std::shared_ptr<ConcurrentHashTable> table) {
  while (auto record = CO_TRY(co_await bucket->take_record()))
    CO_TRY(co_await table->put(*std::move(record)));
  co_return {};
}

Async<Result<void>> probe_hashtable(HashTableProber& prober, Bucket& bucket) {
  while (auto record = CO_TRY(co_await bucket.take_record()))
    CO_TRY(co_await prober.probe(*std::move(record)));
  co_return {};
}

/// The rows of a record that no bucket takes.
BucketRecord rows_without_key(const BucketRecord& record, const column::Bitmap& has_key) {
  std::vector<RowId> rows;
  has_key.for_each_zero([&](size_t row) { rows.push_back(static_cast<RowId>(row)); });
  return {record.key.permute(rows), record.block.permute(rows)};
}

}  // namespace

HybridHashJoin::HybridHashJoin(JoinPlan plan, uint64_t bucket_count, int64_t bucket_limit, size_t concurrency)
    : plan_(std::move(plan)),
      concurrency_(concurrency),
      inner_buckets_(bucket_count, bucket_limit, concurrency, plan_.inner.layout) {}

Async<Result<void>> HybridHashJoin::build(PlanExecuteContext& ctx, uint64_t worker) {
  InputReader input(ctx);
  LOG_INFO(ALGORITHM_LOG, "worker {} start building inner buckets...", worker);
  KeyFormer keys(plan_.inner, plan_.collations, ctx.params);
  BucketCache cache(inner_buckets_, [&] { return ctx.check_cancelled(); });
  while (auto data = CO_TRY(co_await input.next())) {
    if (data->block.num_rows() == 0) continue;
    BucketRecord record = CO_TRY(keys.form(data->block));
    CO_TRY(co_await cache.put(std::move(record)));
  }
  CO_TRY(co_await cache.flush());
  LOG_INFO(ALGORITHM_LOG, "worker {} complete the building of inner buckets!", worker);
  co_return {};
}

Async<Result<void>> HybridHashJoin::prepare_probe_once(const PlanExecuteContext& ctx) {
  // Comes after the last builder, because the inner bucket count may have grown. The outer side
  // takes the final count and has no limit of its own, so that equal keys get the same index on
  // both sides.
  outer_buckets_ = std::make_unique<ElasticBuckets>(inner_buckets_.count(), ElasticBuckets::NO_LIMIT,
                                                    concurrency_, plan_.outer.layout);
  hashtable_ = CO_TRY(co_await build_hashtable(ctx, 0, concurrency_));
  co_return {};
}

/// Empties an inner bucket into a new table, with at most `inserters` tasks.
Async<Result<HybridHashJoin::TablePtr>> HybridHashJoin::build_hashtable(const PlanExecuteContext& ctx,
                                                                        size_t index, size_t inserters) {
  // Shares ownership of the whole join, so a helper can keep using the bucket even if this
  // coroutine leaves early on a failure.
  const std::shared_ptr<Bucket> bucket(shared_from_this(), &inner_buckets_.bucket(index));
  bucket->mark_readonly();
  const uint64_t rows = bucket->rows();
  // The table wants two slots a row, so this estimate spares it from growing while it fills:
  // 10,000 rows give 21,024, rounded up to 32,768 slots.
  auto table = std::make_shared<ConcurrentHashTable>(plan_.inner.layout, 2 * rows + 1024);

  std::vector<async::JoinHandle<Result<void>>> helpers;
  // Counts from 1 because this task inserts too. With 100,000 rows and enough inserters allowed,
  // the quotient is 3 and two helpers start; below 65,536 rows none does.
  for (size_t i = 1; i < std::min(inserters, rows / ROWS_PER_INSERTER); ++i)
    helpers.push_back(async::spawn(help_insert(bucket, table)));
  while (auto record = CO_TRY(co_await bucket->take_record())) {
    CO_TRY(ctx.check_cancelled());
    CO_TRY(co_await table->put(*std::move(record)));
  }
  // An empty bucket does not mean a finished table: a helper may still be linking its last record.
  // The first check is for the task itself, the second for its insertions.
  for (auto& helper : helpers) {
    const Result<void> inserted = CO_TRY(co_await helper.join());
    CO_TRY(inserted);
  }
  LOG_DEBUG(ALGORITHM_LOG, "build hash table for bucket, size: {}", table->mem_size());
  co_return table;
}

Async<Result<void>> HybridHashJoin::probe(PlanExecuteContext& ctx, async::Barrier::Guard barrier,
                                          uint64_t worker) {
  HJProbeMethods methods(plan_, ctx);
  if (inner_buckets_.count() == 1) {
    CO_TRY(co_await probe_hashtable_with_stream(methods));
  } else {
    CO_TRY(co_await split_and_probe_bucket0(methods));
  }
  // The worker that poisoned the barrier reports why. Others may still be using the buckets and the table.
  if (!co_await barrier.detach_and_wait()) co_return {};
  // The probers have let go of the first table by now, so one of them frees it before tables for
  // the other buckets are built. With a single bucket the next step finds nothing to do.
  if (worker == 0) hashtable_.reset();
  co_return co_await join_spilled_buckets(methods, worker);
}

Async<Result<void>> HybridHashJoin::probe_hashtable_with_stream(HJProbeMethods& methods) {
  InputReader input(methods.context());
  HashTableProber prober(co_await hashtable_->create_probe_builder(), methods);
  while (auto data = CO_TRY(co_await input.next())) {
    if (data->block.num_rows() == 0) continue;
    BucketRecord record = CO_TRY(methods.key(data->block));
    CO_TRY(co_await prober.probe(std::move(record)));
  }
  co_return {};
}

Async<Result<void>> HybridHashJoin::split_and_probe_bucket0(HJProbeMethods& methods) {
  InputReader input(methods.context());
  HashTableProber prober(co_await hashtable_->create_probe_builder(), methods);
  BucketCache cache(*outer_buckets_);
  Bucket& bucket0 = outer_buckets_->bucket(0);
  while (auto data = CO_TRY(co_await input.next())) {
    if (data->block.num_rows() == 0) continue;
    BucketRecord record = CO_TRY(methods.key(data->block));
    // Rows with a NULL key match nothing, so the table of bucket 0 will do to report them as
    // unmatched. This has to come before `record` is moved into the cache, as no bucket keeps such
    // rows.
    if (const column::Validity& has_key = record.key.validity(); has_key && plan_.emits_unmatched())
      CO_TRY(co_await prober.probe(rows_without_key(record, *has_key)));
    CO_TRY(co_await cache.put(std::move(record)));
    if (bucket0.rows() >= BUCKET0_PROBE_ROWS) CO_TRY(co_await probe_hashtable(prober, bucket0));
  }
  // Flushes first, then drains. Another worker may add to bucket 0 later, but it drains after its
  // own flush too, so no record stays behind.
  CO_TRY(co_await cache.flush());
  co_return co_await probe_hashtable(prober, bucket0);
}

Async<Result<void>> HybridHashJoin::join_spilled_buckets(HJProbeMethods& methods, uint64_t worker) {
  const auto start = async::Clock::now();
  // The atomic counter gives an index to one worker. With 4 buckets and 2 workers, 1, 2 and 3 are
  // handed out, and the draws of 4 and 5 end the loops.
  for (size_t i = next_bucket_++; i < inner_buckets_.count(); i = next_bucket_++) {
    LOG_INFO(ALGORITHM_LOG, "worker {}, start handle bucket-{}...", worker, i);
    Bucket& outer = outer_buckets_->bucket(i);
    outer.mark_readonly();
    const TablePtr table = CO_TRY(co_await build_hashtable(methods.context(), i, 1));
    HashTableProber prober(co_await table->create_probe_builder(), methods);
    CO_TRY(co_await probe_hashtable(prober, outer));
    LOG_INFO(ALGORITHM_LOG, "worker {} complete bucket-{}!", worker, i);
  }
  LOG_INFO(ALGORITHM_LOG, "worker {} probe done, time cost: {}", worker, elapsed_text(start));
  co_return {};
}

}  // namespace engine::plan::hashjoin
