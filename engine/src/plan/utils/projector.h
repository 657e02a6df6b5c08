#pragma once

#include <optional>
#include <set>

#include "engine/src/column/datablock.h"
#include "engine/src/scalar/scalar_node.h"
#include "engine/src/task.h"

namespace engine::plan {

/// A column for each expression, each checked to be as long as the state's batch.
Result<Columns> evaluate_all(std::span<const Expr> exprs, const ScalarExecState& state);

/// Filters blocks by a condition and then replaces their columns by a list of expressions. Either step may be
/// absent. Of the rows that pass, only the columns that the expressions read are copied.
///
/// Make one for an execution. It keeps its own share of all it is given, and any number of threads may apply
/// it at once.
class Projector {
 public:
  Projector(std::optional<Expr> quals, std::optional<Exprs> targetlist, TaskParams params);

  /// One block for one block, even if no row passes.
  Result<DataBlock> apply(DataBlock block) const { return apply(std::move(block), params_); }
  /// The same, for parameters that change from block to block.
  Result<DataBlock> apply(DataBlock block, const TaskParams& params) const;
  /// For the two sides of a join, row by row. Without expressions the inner columns follow the outer ones.
  Result<DataBlock> apply_to_pairs(DataBlock outer, DataBlock inner) const;

 private:
  SparseDataBlock columns_read(DataBlock block) const;
  Result<DataBlock> project(InputSlot input, const TaskParams& params) const;

  std::optional<Expr> quals_;
  std::optional<Exprs> targetlist_;
  TaskParams params_;
  /// The positions of the columns that the target list reads.
  std::set<size_t> read_columns_;
};

}  // namespace engine::plan
