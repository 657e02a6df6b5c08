/*
 * Hashes the key columns of each input block and stores the block, with those hashes as its key,
 * in buckets shared with other workers, through a cache of its own. Keys that differ but hash
 * alike become one key here.
 */
#include "engine/src/plan/bucketsshuffle.h"

#include <algorithm>

#include "engine/src/plan/utils/input.h"

namespace engine::plan::bucketsshuffle {
namespace {

/// Not that of `HashShuffle`, which spreads the rows of each bucket once more.
constexpr uint64_t BUCKETS_SEED = 0x12f840b;

Column column_of_hashes(std::span<const uint64_t> hashes) {
  auto words = column::MutableBuffer<int64_t>::uninitialized(hashes.size());
  std::copy(hashes.begin(), hashes.end(), words.begin());
  return {ColumnType::INT8, column::PrimitiveArray<int64_t>(std::move(words))};
}

}  // namespace

Async<Result<void>> BucketsShuffle::execute(PlanExecuteContext& ctx) const {
  InputReader input(ctx);
  ShuffleHasher hasher(keys_, collations_, BUCKETS_SEED);
  BucketCache cache(*buckets_, [&] { return ctx.check_cancelled(); });
  while (auto data = CO_TRY(co_await input.next())) {
    if (data->block.num_rows() == 0) continue;
    Column key = column_of_hashes(CO_TRY(hasher.hash(data->block, ctx.params)));
    CO_TRY(co_await cache.put({std::move(key), std::move(data->block)}));
  }
  // Records still held in the cache reach the buckets here.
  co_return co_await cache.flush();
}

}  // namespace engine::plan::bucketsshuffle
