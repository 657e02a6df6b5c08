#include "engine/src/plan/scan.h"

#include <algorithm>
#include <exception>

namespace engine::plan {
namespace {

/// An item of a scan's stream after projection. A panic travels with it, to be raised in the node.
struct ProjectedItem {
  Result<DataBlock> block;
  std::exception_ptr panic;
};
using PendingItem = async::JoinHandle<ProjectedItem>;

Result<DataBlock> project_item(TaskOutput item, const Projector& projector) {
  return projector.apply(TRY(std::move(item).into_data()).block);
}

Async<ProjectedItem> project_elsewhere(TaskOutput item, std::shared_ptr<const Projector> projector) {
  ProjectedItem projected;
  try {
    projected.block = project_item(std::move(item), *projector);
  } catch (...) {
    projected.panic = std::current_exception();
  }
  co_return projected;
}

Async<void> start_projections(Receiver<TaskOutput> stream, std::shared_ptr<const Projector> projector,
                              Sender<PendingItem> pending) {
  while (std::optional<TaskOutput> item = co_await stream.recv()) {
    if (!co_await pending.send(async::spawn(project_elsewhere(*std::move(item), projector)))) break;
  }
}

Async<Result<void>> forward_in_parallel(PlanExecuteContext& ctx, Receiver<TaskOutput> stream,
                                        Projector projector, size_t window) {
  auto [sender, pending] = async::channel<PendingItem>(window);
  auto starter = async::spawn(start_projections(
      std::move(stream), std::make_shared<const Projector>(std::move(projector)), std::move(sender)));
  while (std::optional<PendingItem> item = co_await pending.recv()) {
    CO_TRY(ctx.check_cancelled());
    ProjectedItem projected = CO_TRY(co_await item->join());
    if (projected.panic) std::rethrow_exception(projected.panic);
    DataBlock block = CO_TRY(std::move(projected.block));
    CO_TRY(co_await send_result(ctx, std::move(block)));
  }
  co_return co_await starter.join();
}

}  // namespace

Async<Result<void>> send_result(PlanExecuteContext& ctx, DataBlock block) {
  if (block.num_rows() == 0) co_return {};
  co_return co_await ctx.output.instrumented_send(std::move(block));
}

Async<Result<void>> forward_scan(PlanExecuteContext& ctx, Receiver<TaskOutput> stream, Projector projector,
                                 uint64_t parallelism) {
  if (parallelism > 1 && !projector.is_identity()) {
    co_return co_await forward_in_parallel(ctx, std::move(stream), std::move(projector),
                                           std::min<uint64_t>(parallelism, async::WORKER_THREADS));
  }
  while (std::optional<TaskOutput> item = co_await stream.recv()) {
    CO_TRY(ctx.check_cancelled());
    DataBlock block = CO_TRY(project_item(*std::move(item), projector));
    CO_TRY(co_await send_result(ctx, std::move(block)));
  }
  co_return {};
}

}  // namespace engine::plan
