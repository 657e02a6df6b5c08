#pragma once

#include "engine/src/plan/scan.h"

namespace quillet_sn {

/// The engine's `INDEX_CURSOR_OPEN`, over the host's tables.
engine::Async<engine::Result<std::unique_ptr<engine::plan::indexscan::IndexCursor>>> open_innodb_index_cursor(
    std::shared_ptr<engine::Session> session, std::string schema, std::string table, std::string index,
    bool index_only, uint32_t snapshot_donor);

}  // namespace quillet_sn
