/*
 * Prepares the process for running engine plans over host tables and builds scan nodes that name
 * such a table. Constructing a table creates it in the host first and then triggers the setup. The
 * nodes carry no keys or conditions, which a test adds before running them.
 */
#include "mysql-plugin/testing/kit.h"

#include <mutex>

#include "engine/src/runtime.h"
#include "host/include/plugin.h"
#include "mysql-plugin/src/hooks.h"
#include "storage/quillet_sn/cshim/cshim.h"

namespace quillet_sn::test {

void connect_engine_to_host() {
  static std::once_flag once;
  // Callers that arrive during the setup wait until all of it has finished.
  std::call_once(once, [] {
    host::my_thread_init();
    cshim::init_common();
    install_engine_hooks();
    engine::EngineRT::get_instance();
  });
}

HostTable::HostTable(std::string name, const host::TableDef& def, const std::vector<host::Row>& rows)
    : TestTable(std::move(name), def, rows) {
  connect_engine_to_host();
}

engine::plan::seqscan::SeqScan HostTable::seqscan(engine::plan::ReadFields fields, size_t parallelism) const {
  engine::plan::seqscan::SeqScan scan;
  scan.schema = DB;
  scan.table = name();
  scan.parallelism = parallelism;
  scan.read_fields = std::move(fields);
  return scan;
}

engine::plan::indexscan::IndexScan HostTable::indexscan(const char* index_name,
                                                        engine::plan::ReadFields fields,
                                                        size_t parallelism) const {
  engine::plan::indexscan::IndexScan scan;
  scan.index = {.schema = DB, .table = name(), .name = index_name};
  const host::dict_index_t* key = index(index_name);
  // The names come from the host's own index, because a scan whose column list differs from
  // storage is refused.
  for (uint32_t i = 0; i < key->n_user_defined_cols; ++i)
    scan.index.columns.emplace_back(key->fields[i].name());
  scan.parallelism = parallelism;
  scan.read_fields = std::move(fields);
  return scan;
}

}  // namespace quillet_sn::test
