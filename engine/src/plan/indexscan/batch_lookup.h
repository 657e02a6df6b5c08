#pragma once

#include "engine/src/plan/indexscan/indexscan.h"

namespace engine::plan::indexscan {

/// The inner side of a batched nested loop: looks up each outer row through `cursor`, which is open for
/// `scan`, and sends the join's result for the batch. The scan's keys, `quals` and `targetlist` see the row's
/// nest parameters; the join's own clauses see only the execution's.
Async<Result<void>> join_batch(const IndexScan& scan, IndexCursor& cursor, const NLJoinBatch& batch,
                               PlanExecuteContext& ctx);

}  // namespace engine::plan::indexscan
