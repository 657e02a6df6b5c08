#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/src/plan_node.h"
#include "engine/src/scalar/scalar_node.h"

namespace engine::plan::remotescan {

/// Runs `query` on another server, over the MySQL protocol, and reads its rows as `result_type`: a column
/// that the query lacks is NULL, and one too many is ignored. Then it filters by `quals` and projects by
/// `targetlist`. It sends a block for every 4096 rows read, even if none passes.
///
/// The server must know the two statements with which every execution begins:
///
///     set enable_sliced_cursors = true
///     start transaction read only from session <snapshot>
struct RemoteScan final : PlanNodeOf<RemoteScan> {
  /// See `DatabaseUrl`. Nodes with the same text share their connections.
  std::string database_url;
  std::string query;
  /// One for each `?` of the query.
  Exprs query_params;
  std::vector<ColumnType> result_type;
  std::optional<Expr> quals;
  std::optional<Exprs> targetlist;
  /// The session on that server whose snapshot is read.
  uint32_t snapshot = 0;

  static constexpr auto record =
      wire::record("RemoteScan", field("database_url", &RemoteScan::database_url),
                   field("query", &RemoteScan::query), field("query_params", &RemoteScan::query_params),
                   field("result_type", &RemoteScan::result_type), field("quals", &RemoteScan::quals),
                   field("targetlist", &RemoteScan::targetlist), field("snapshot", &RemoteScan::snapshot));

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override;

 private:
  /// On a thread of the blocking pool, while `execute` waits for it.
  Result<void> scan(PlanExecuteContext& ctx) const;
};

}  // namespace engine::plan::remotescan
