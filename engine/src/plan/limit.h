#pragma once

#include <optional>

#include "engine/src/plan_node.h"

namespace engine::plan::limit {

/// Skips `offset` rows of its child, then passes at most `limit` through `targetlist`. A count that is absent
/// or NULL has no effect; a negative integer counts as a huge one; a float is truncated.
struct Limit final : PlanNodeOf<Limit> {
  std::optional<Expr> offset;
  std::optional<Expr> limit;
  std::optional<Exprs> targetlist;

  static constexpr auto record =
      wire::record("Limit", field("offset", &Limit::offset), field("limit", &Limit::limit),
                   field("targetlist", &Limit::targetlist));

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override;
};

}  // namespace engine::plan::limit
