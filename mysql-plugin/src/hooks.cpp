/*
 * Points the engine's cursor hooks at the InnoDB cursors, and its thread hooks at the host's
 * per-thread setup and teardown.
 */
#include "mysql-plugin/src/hooks.h"

#include "engine/src/runtime.h"
#include "host/include/plugin.h"
#include "mysql-plugin/src/index_cursor.h"
#include "mysql-plugin/src/seqscan_cursor.h"

namespace quillet_sn {

using namespace engine;

void install_engine_hooks() {
  using plan::indexscan::INDEX_CURSOR_OPEN;
  using plan::seqscan::SEQSCAN_CURSOR_OPEN;
  if (INDEX_CURSOR_OPEN == nullptr) INDEX_CURSOR_OPEN = open_innodb_index_cursor;
  if (SEQSCAN_CURSOR_OPEN == nullptr) SEQSCAN_CURSOR_OPEN = open_innodb_seqscan_cursor;
  // The lambda discards the result of my_thread_init, which the hook has no use for.
  runtime::thread_init = [] { host::my_thread_init(); };
  runtime::thread_deinit = host::my_thread_end;
}

}  // namespace quillet_sn
