#pragma once

#include <optional>

#include "engine/src/plan_node.h"

namespace engine::plan::project {

/// Filters each block of its child by `quals`, then replaces its columns by `targetlist`.
struct Projection final : PlanNodeOf<Projection> {
  std::optional<Expr> quals;
  std::optional<Exprs> targetlist;

  static constexpr auto record = wire::record("Projection", field("quals", &Projection::quals),
                                              field("targetlist", &Projection::targetlist));

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override;
};

}  // namespace engine::plan::project
