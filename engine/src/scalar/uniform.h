#pragma once

#include "engine/src/scalar/scalar_node.h"

/// Expressions over constants alone, such as `DATE '1998-12-01' - INTERVAL '90' DAY`, are computed once a
/// batch. They still go by the column path, whose rules differ from those of `eval`, but over a single row.
namespace engine::scalar {

/// Whether every leaf of the tree is constant, in a batch that is not one row already.
bool is_uniform(const ScalarNode& node, const ScalarExecState& state);

/// The one row of a uniform expression. It is filler if no row of the batch is selected.
Result<Column> eval_once(const ScalarNode& node, const ScalarExecState& state, const RowMask& selection);

/// That row, in every row of the batch.
Result<Column> eval_once_and_repeat(const ScalarNode& node, const ScalarExecState& state,
                                    const RowMask& selection);

}  // namespace engine::scalar
