#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/src/plan/indexscan/indexkey.h"
#include "engine/src/plan/scan.h"

namespace engine::plan::indexscan {

struct IndexInfo {
  std::string schema;
  std::string table;
  std::string name;
  /// The key columns as the planner knows them. The storage must agree, to the letter.
  std::vector<std::string> columns;

  static constexpr auto record =
      wire::record("IndexInfo", field("schema", &IndexInfo::schema), field("table", &IndexInfo::table),
                   field("name", &IndexInfo::name), field("columns", &IndexInfo::columns));
};

/// Reads `read_fields` of the rows that lie in the ranges of `scankeys`, then filters by `quals` and projects
/// by `targetlist`. With a `parallelism` of 0 it reads each range in index order, and can also be the inner
/// side of a batched nested loop. After a successful execution the task keeps the cursor, and so its
/// snapshot.
struct IndexScan final : PlanNodeOf<IndexScan> {
  /// The most rows that one read asks for.
  static constexpr uint64_t READ_ROWS = 4096;

  IndexInfo index;
  /// Without them, the whole index.
  std::optional<ScanKeys> scankeys;
  bool index_only = false;
  size_t parallelism = 0;
  ReadFields read_fields;
  std::optional<Expr> quals;
  std::optional<Exprs> targetlist;
  uint32_t snapshot_donor = 0;

  static constexpr auto record = wire::record(
      "IndexScan", field("index", &IndexScan::index), field("scankeys", &IndexScan::scankeys),
      field("index_only", &IndexScan::index_only), field("parallelism", &IndexScan::parallelism),
      field("read_fields", &IndexScan::read_fields), field("quals", &IndexScan::quals),
      field("targetlist", &IndexScan::targetlist), field("snapshot_donor", &IndexScan::snapshot_donor));

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override;

  bool can_execute_batch(const Task& /*task*/, JoinType /*jointype*/) const override {
    return parallelism == 0;
  }
  Async<Result<void>> execute_batch(NLJoinBatch batch, PlanExecuteContext& ctx) const override;

  /// Refills `ranges` for these parameters. The keys are checked when a cursor is opened, so call it after.
  Result<void> eval_ranges(const ScalarExecState& state, ScanRanges& ranges) const;
  /// The types of `read_fields`.
  std::vector<ColumnType> read_types() const;

 private:
  using OwnedCursor = std::unique_ptr<IndexCursor>;

  /// The cursor that the task kept, or else a new one.
  Async<Result<OwnedCursor>> open_cursor(PlanExecuteContext& ctx) const;
  /// Keeps it for the task's next execution.
  static void close_cursor(PlanExecuteContext& ctx, OwnedCursor cursor);

  Async<Result<void>> scan_serially(PlanExecuteContext& ctx, IndexCursor& cursor, ScanRanges& ranges) const;
  Async<Result<OwnedCursor>> scan_in_parallel(PlanExecuteContext& ctx, OwnedCursor cursor,
                                              ScanRanges ranges) const;
};

}  // namespace engine::plan::indexscan
