#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/src/plan/scan.h"

namespace engine::plan::seqscan {

/// Reads `read_fields` of every row of a local table, in no particular order, then filters by `quals` and
/// projects by `targetlist`. After a successful execution the task keeps the cursor, and so its snapshot.
struct SeqScan final : PlanNodeOf<SeqScan> {
  std::string schema;
  std::string table;
  size_t parallelism = 0;
  ReadFields read_fields;
  std::optional<Expr> quals;
  std::optional<Exprs> targetlist;
  uint32_t snapshot_donor = 0;

  static constexpr auto record =
      wire::record("SeqScan", field("schema", &SeqScan::schema), field("table", &SeqScan::table),
                   field("parallelism", &SeqScan::parallelism), field("read_fields", &SeqScan::read_fields),
                   field("quals", &SeqScan::quals), field("targetlist", &SeqScan::targetlist),
                   field("snapshot_donor", &SeqScan::snapshot_donor));

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override;

 private:
  Async<Result<std::unique_ptr<SeqScanCursor>>> open_cursor(PlanExecuteContext& ctx) const;
};

}  // namespace engine::plan::seqscan
