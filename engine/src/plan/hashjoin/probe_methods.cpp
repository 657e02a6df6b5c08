/*
 * Filters and projects the rows that a prober has gathered, and queues the resulting blocks until
 * they are sent. `collect` does not suspend, so plain functions can call it; waiting for the
 * output is left to `sink`, which empties the queue.
 */
#include "engine/src/plan/hashjoin/probe_methods.h"

#include "engine/src/plan/utils/projector.h"

namespace engine::plan::hashjoin {

Result<void> HJProbeMethods::collect(SparseDataBlock outer, std::optional<SparseDataBlock> inner) {
  const ScalarExecState state = ctx_.params.exec_state(inner ? InputSlot(SlotJoinSparseColumns{outer, *inner})
                                                             : InputSlot(SlotSparseColumns{outer}));
  if (plan_.other_clauses) {
    const Column filter = TRY((*plan_.other_clauses)->vectorized_eval(state));
    // Both sides shrink by one filter, so that row i of one still belongs to row i of the other.
    outer.shrink(filter);
    if (inner) inner->shrink(filter);
  }
  if (outer.tuples == 0) return {};

  if (plan_.target_list) {
    pending_.push_back(DataBlock::from_columns(TRY(evaluate_all(*plan_.target_list, state))));
  } else if (inner) {
    pending_.push_back(
        DataBlock::from_join(std::move(outer).into_datablock(), std::move(*inner).into_datablock()));
  } else {
    pending_.push_back(std::move(outer).into_datablock());
  }
  return {};
}

Async<Result<void>> HJProbeMethods::sink() {
  for (; !pending_.empty(); pending_.pop_back())
    CO_TRY(co_await ctx_.output.instrumented_send(std::move(pending_.back())));
  co_return {};
}

}  // namespace engine::plan::hashjoin
