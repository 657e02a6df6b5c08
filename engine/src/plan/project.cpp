#include "engine/src/plan/project.h"

#include "engine/src/plan/utils/input.h"
#include "engine/src/plan/utils/projector.h"

namespace engine::plan::project {

Async<Result<void>> Projection::execute(PlanExecuteContext& ctx) const {
  // Under a filter, there is no telling how many input rows the consumer's bound will take.
  InputReader input = co_await InputReader::of_child(ctx, {.bound = quals ? std::nullopt : ctx.bound});
  const Projector projector(quals, targetlist, ctx.params);
  while (auto data = CO_TRY(co_await input.next())) {
    DataBlock block = CO_TRY(projector.apply(std::move(data->block)));
    CO_TRY(co_await ctx.output.instrumented_send(std::move(block)));
  }
  co_return {};
}

}  // namespace engine::plan::project
