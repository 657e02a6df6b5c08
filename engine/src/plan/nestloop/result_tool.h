#pragma once

#include <cstddef>
#include <vector>

#include "engine/src/column/column_shrink.h"
#include "engine/src/column/mutable_column.h"
#include "engine/src/plan/utils/projector.h"
#include "engine/src/plan_node.h"

namespace engine::plan::nestloop {

/// For each of a run of inner rows, the outer row that it belongs to.
using OuterIndex = std::vector<RowId>;

/// Keeps the entries of the selected rows, in order.
void shrink_outer_index(OuterIndex& outer_index, const column::Selection& selection);

/// Assembles the result of a nested loop, on whichever side does the join. It tests candidates against the
/// join condition and collects the rows; once it holds more than `FLUSH_ROWS`, it applies `other_clauses` and
/// `target_list` and sends one block, even if that leaves no row.
///
/// It serves one execution, whose context and join description it borrows. End with `flush`.
class NlJoinResultTool {
 public:
  static constexpr size_t FLUSH_ROWS = 1024;

  /// `inner_types` are those of the NULLs that follow an unmatched row of a LEFT join.
  NlJoinResultTool(PlanExecuteContext& ctx, const NLJoinInfo& join, std::vector<ColumnType> inner_types);

  /// Some inner row has matched the current outer row. The caller clears it for each.
  bool matched = false;

  /// For INNER and LEFT joins: row i of both blocks is a candidate pair. Collects the pairs that match, and
  /// keeps only their entries of `outer_index`, if there is one.
  Async<Result<void>> check_and_cache(DataBlock outer, DataBlock inner, OuterIndex* outer_index = nullptr);

  /// For SEMI and ANTI joins: sets `matched` if any of `inner` matches this row of `outer`.
  Result<void> check_any(const DataBlock& outer, size_t row, const DataBlock& inner);

  /// Collects what the join owes this row of `outer`, now that `matched` is final.
  Async<Result<void>> finish_inner_scan(const DataBlock& outer, size_t row);

  /// Collects outer rows for which no inner row stands: in a LEFT join, NULLs follow them.
  Async<Result<void>> cache_alone(DataBlock outer);

  /// Sends the collected rows, if there are any.
  Async<Result<void>> flush();

 private:
  Async<Result<void>> cache(DataBlock outer, DataBlock inner);
  Async<Result<void>> send(DataBlock outer, DataBlock inner);

  PlanExecuteContext& ctx_;
  const NLJoinInfo& join_;
  std::vector<ColumnType> inner_types_;
  Projector projector_;
  /// Of `cached_rows_` rows each. A SEMI or ANTI join has no inner ones.
  MutableColumns outer_builders_;
  MutableColumns inner_builders_;
  size_t cached_rows_ = 0;
};

}  // namespace engine::plan::nestloop
