/*
 * Gathers the distinct tuples of the whole input first, then filters, projects and sends them, so
 * no output leaves before the child ends.
 */
#include "engine/src/plan/unique.h"

#include "engine/src/plan/aggregate/hash_deduplication.h"
#include "engine/src/plan/utils/input.h"
#include "engine/src/plan/utils/projector.h"

namespace engine::plan::unique {

Async<Result<void>> Unique::execute(PlanExecuteContext& ctx) const {
  InputReader input = co_await InputReader::of_child(ctx);
  aggregate::Deduplication seen(unique_clauses, collations, ndistinct);
  while (const auto data = CO_TRY(co_await input.next())) CO_TRY(seen.put(data->block, ctx.params));

  const Projector projector(quals, targetlist, ctx.params);
  // Blocks go out one at a time, so a failure here can follow blocks already sent.
  for (DataBlock& tuples : std::move(seen).values()) {
    DataBlock block = CO_TRY(projector.apply(std::move(tuples)));
    CO_TRY(co_await ctx.output.instrumented_send(std::move(block)));
  }
  co_return {};
}

}  // namespace engine::plan::unique
