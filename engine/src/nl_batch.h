#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/src/column/datablock.h"
#include "engine/src/scalar/param.h"
#include "engine/src/scalar/scalar_node.h"

namespace engine {

struct Task;
struct TaskParams;

/// A plan's `jointype`, once it has been checked.
enum class JoinType : uint8_t { INNER_JOIN, LEFT_JOIN, SEMI_JOIN, ANTI_JOIN };

/// Fails for any code but 0 to 3.
Result<JoinType> join_type_of(uint64_t code);

/// What the inner side of a batched nested loop must know to do the join itself. Shared read-only.
struct NLJoinInfo {
  JoinType jointype = JoinType::INNER_JOIN;
  std::optional<Expr> join_clauses;
  std::optional<Expr> other_clauses;
  std::optional<Exprs> target_list;
  /// By parameter id, the expression over the outer row that sets it.
  std::optional<std::map<uint32_t, Expr>> nest_params;
  uint64_t semianti_batch_size = 0;

  /// The join yields outer rows alone, each at most once.
  bool is_semi_or_anti() const { return jointype == JoinType::SEMI_JOIN || jointype == JoinType::ANTI_JOIN; }

  /// `params`, lengthened with unset entries until every nest parameter has one. An id above 65,535 fails.
  Result<TaskParams> with_nest_entries(TaskParams params) const;
};

/// One nest parameter for a whole batch: row i is its value for outer row i.
struct NestParamColumn {
  uint32_t id;
  Column values;
};

/// Sets each nest parameter to its value for one outer row. `params` came from `with_nest_entries`.
void bind_nest_params(std::span<const NestParamColumn> columns, size_t row, TaskParams& params);

/// One block of outer rows, which a start command hands to the inner side of a nested loop. Cheap to copy.
struct NLJoinBatch {
  std::shared_ptr<const NLJoinInfo> info;
  std::shared_ptr<const DataBlock> outer;

  /// The nest parameters over the outer rows, by ascending id. Empty if the join has none. Each must be of
  /// its expression's type and of the type in which the nodes of `reader` read it, and a DECIMAL one must
  /// hold decimals: what reads them takes them as they stand.
  Result<std::vector<NestParamColumn>> eval_nest_params(const TaskParams& params, const Task& reader) const;
};

}  // namespace engine
