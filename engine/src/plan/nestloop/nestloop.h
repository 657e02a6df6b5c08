#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "engine/src/plan_node.h"

namespace engine::plan::nestloop {

/// Joins its first child, the outer side, with its second, which takes `nest_params` of each outer row as
/// execution parameters. `join_clauses` decides which pairs match; `other_clauses` then filters the result,
/// NULL-extended rows included, and `target_list` projects it.
///
/// By row, the node executes the inner side once for each outer row, and the result keeps the outer order.
/// With `batch_mode`, and an inner side that can do so, it hands whole outer blocks to `parallelism` copies
/// of the inner task, which do the join themselves.
struct Nestloop final : PlanNodeOf<Nestloop> {
  /// A `JoinType`, not yet checked.
  uint64_t jointype = 0;
  std::optional<Expr> join_clauses;
  std::optional<Expr> other_clauses;
  std::optional<Exprs> target_list;
  std::optional<std::map<uint32_t, Expr>> nest_params;
  bool batch_mode = false;
  /// The most inner rows that a batched SEMI or ANTI join reads before it looks for a match.
  uint64_t semianti_batch_size = 0;
  uint64_t parallelism = 0;

  static constexpr auto record = wire::record(
      "Nestloop", field("jointype", &Nestloop::jointype), field("join_clauses", &Nestloop::join_clauses),
      field("other_clauses", &Nestloop::other_clauses), field("target_list", &Nestloop::target_list),
      field("nest_params", &Nestloop::nest_params), field("batch_mode", &Nestloop::batch_mode),
      field("semianti_batch_size", &Nestloop::semianti_batch_size),
      field("parallelism", &Nestloop::parallelism));

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override;

 private:
  Result<std::shared_ptr<const NLJoinInfo>> create_nlinfo() const;
};

}  // namespace engine::plan::nestloop
