#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/src/plan_node.h"

namespace engine::plan::unique {

/// Reads its child to the end, and sends each different tuple of `unique_clauses` once. `quals` and
/// `targetlist` see those tuples, not the child's columns.
struct Unique final : PlanNodeOf<Unique> {
  Exprs unique_clauses;
  std::vector<std::optional<std::string>> collations;
  /// The planner's estimate.
  uint64_t ndistinct = 0;
  std::optional<Expr> quals;
  std::optional<Exprs> targetlist;

  static constexpr auto record =
      wire::record("Unique", field("unique_clauses", &Unique::unique_clauses),
                   field("collations", &Unique::collations), field("ndistinct", &Unique::ndistinct),
                   field("quals", &Unique::quals), field("targetlist", &Unique::targetlist));

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override;
};

}  // namespace engine::plan::unique
