/*
 * Carries blocks from a scan's readers to its node over a bounded channel. `send` projects each
 * block before it enters the channel, and `forward` passes the results on. Both ends share one
 * `Projection`, which also takes a projector's exception across to the node.
 */
#include "engine/src/plan/scan.h"

#include <exception>
#include <mutex>

namespace engine::plan {

struct ScanSender::Projection {
  const Projector projector;
  std::mutex mutex;
  /// A reader cannot raise it, and no item can carry it.
  std::exception_ptr panic;
};

TaskOutput ScanSender::project(TaskOutput item) const {
  // A sender made without `open` has no projection, and an item that is already a failure has no
  // block to project.
  if (projection_ == nullptr || item.data() == nullptr) return item;
  try {
    Result<DataBlock> block = projection_->projector.apply(std::move(item.data()->block));
    return block ? TaskOutput(*std::move(block)) : TaskOutput(std::move(block).error());
  } catch (...) {
    const std::lock_guard lock(projection_->mutex);
    // The first panic is kept. It is stored before the cancelled item is sent, so `forward` finds
    // it when that item arrives.
    if (!projection_->panic) projection_->panic = std::current_exception();
    return cancelled().error();
  }
}

Async<Result<void>> send_result(PlanExecuteContext& ctx, DataBlock block) {
  if (block.num_rows() == 0) co_return {};
  co_return co_await ctx.output.instrumented_send(std::move(block));
}

std::pair<ScanSender, ScanStream> ScanStream::open(Projector projector) {
  auto [channel, items] = async::channel<TaskOutput>(SCAN_CHANNEL_SIZE);
  ScanSender sender(std::move(channel));
  sender.projection_ = std::make_shared<ScanSender::Projection>(std::move(projector));
  ScanStream stream(std::move(items), sender.projection_);
  return {std::move(sender), std::move(stream)};
}

Async<Result<void>> ScanStream::forward(PlanExecuteContext& ctx) {
  while (std::optional<TaskOutput> item = co_await items_.recv()) {
    CO_TRY(ctx.check_cancelled());
    Result<TaskOutput::Data> data = std::move(*item).into_data();
    if (!data) {
      const std::lock_guard lock(projection_->mutex);
      // A recorded panic outranks the received error, which may be just the cancellation standing
      // in for it.
      if (projection_->panic) std::rethrow_exception(projection_->panic);
      co_return Failure(std::move(data).error());
    }
    CO_TRY(co_await send_result(ctx, std::move(data->block)));
  }
  co_return {};
}

}  // namespace engine::plan
