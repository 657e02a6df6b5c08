#pragma once

#include "engine/src/plan/scan.h"

namespace quillet_sn {

/// The engine's `SEQSCAN_CURSOR_OPEN`, over the host's tables.
engine::Async<engine::Result<std::unique_ptr<engine::plan::seqscan::SeqScanCursor>>>
open_innodb_seqscan_cursor(std::shared_ptr<engine::Session> session, std::string schema, std::string table,
                           uint32_t snapshot_donor);

}  // namespace quillet_sn
