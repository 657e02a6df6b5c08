#pragma once

#include <string>
#include <vector>

#include "engine/src/plan/indexscan/indexscan.h"
#include "engine/src/plan/seqscan.h"
#include "engine/tests/support/plans.h"
#include "host/testing/kit.h"

/// Runs plans on real tables of the host, inside the test's own process. Link `plugin_testing`; writers and
/// locks come from host/testing/kit.h.
///
///     const HostTable table("t", {.columns = {{"id", "int"}, {"s", "text", true}}, .primary_key = {"id"}},
///                           {{"1", "one"}, {"2", std::nullopt}});
///     EXPECT_EQ(run(task_of(table.seqscan({{"s", BINARY}}))).good_rows(), (Rows{"'one'", "NULL"}));
namespace quillet_sn::test {

/// Does what the plugin does at start-up, but for the service: starts the shim and the runtime, and installs
/// the cursor hooks. Only the first call counts.
void connect_engine_to_host();

/// A table of schema `DB` that scan nodes can read.
class HostTable : public host::test::TestTable {
 public:
  HostTable(std::string name, const host::TableDef& def, const std::vector<host::Row>& rows = {});

  engine::plan::seqscan::SeqScan seqscan(engine::plan::ReadFields fields, size_t parallelism = 1) const;
  /// Without scan keys.
  engine::plan::indexscan::IndexScan indexscan(const char* index_name, engine::plan::ReadFields fields,
                                               size_t parallelism = 0) const;
};

}  // namespace quillet_sn::test
