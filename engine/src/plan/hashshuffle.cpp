#include "engine/src/plan/hashshuffle.h"

#include "engine/src/plan/utils/input.h"

namespace engine::plan::hashshuffle {
namespace {

/// Not that of `BucketsShuffle`, whose buckets pass through here.
constexpr uint64_t SHUFFLE_SEED = 0x101e6ff957eb1;
/// An output gets its rows once it has this many, so that small input blocks do not become tiny ones.
constexpr size_t FLUSH_ROWS = 2000;

Async<Result<void>> flush(RowScatter& pending, std::span<const Sender<TaskOutput>> outputs,
                          size_t least_rows) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (pending.rows(i) < least_rows) continue;
    if (!co_await outputs[i].send(DataBlock::from_columns(pending.take(i)))) co_return fail("channel closed");
  }
  co_return {};
}

/// Scales each hash down to a number below `count`, without a division.
void choose_outputs(std::span<uint64_t> hashes, uint32_t count) {
  for (uint64_t& hash : hashes) hash = (hash >> 32) * count >> 32;
}

}  // namespace

Async<Result<void>> HashShuffle::execute(PlanExecuteContext& ctx) const {
  if (outputs_.empty()) panic("a shuffle has no output");
  InputReader input(ctx);
  ShuffleHasher hasher(keys_, collations_, SHUFFLE_SEED);
  RowScatter pending(input_layout_, outputs_.size());
  while (const auto data = CO_TRY(co_await input.next())) {
    if (data->block.num_rows() == 0) continue;
    const std::span<uint64_t> targets = CO_TRY(hasher.hash(data->block, ctx.params));
    choose_outputs(targets, outputs_.size());
    pending.add(data->block.columns, targets);
    CO_TRY(co_await flush(pending, outputs_, FLUSH_ROWS));
  }
  co_return co_await flush(pending, outputs_, 1);
}

}  // namespace engine::plan::hashshuffle
