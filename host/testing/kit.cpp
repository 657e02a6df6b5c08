/*
 * Builds tables for tests straight from rows, without SQL, and gives tests sessions that write
 * through a table's row store and read it back through the handler. Writes, snapshots and opens
 * call `begin` first, so that a test need not start a transaction itself. `commit` and `rollback`
 * end the transaction first and then call `release`, because other sessions must not get at the
 * table while the outcome is still open.
 */
#include "host/testing/kit.h"

#include <utility>

#include "host/include/handler.h"
#include "host/include/plugin.h"
#include "host/include/table.h"
#include "host/src/load/bulk.h"
#include "host/src/storage/catalogue.h"
#include "host/src/storage/row_store.h"

namespace host::test {

TestTable::TestTable(std::string name, const TableDef& def, const std::vector<Row>& rows)
    : name_(std::move(name)) {
  std::unique_ptr<dict_table_t> table = define_table(DB, name_, def);
  PageRun run(table->first_index());
  mem_heap_t heap;
  for (const Row& row : rows) {
    // The previous row's record loses its memory here, so the run cannot rely on it after
    // `append`.
    heap.empty();
    const std::vector<Text> texts(row.begin(), row.end());
    run.append(make_clustered_record(table.get(), texts, table->store->next_row_id++, true, &heap));
  }
  build_indexes(table.get(), {run});
  // Comes last, so that a session that finds the table finds its indexes built too.
  stored_ = publish_table(std::move(table));
  mysqld_server_started = true;
}

TestTable::~TestTable() { drop_table(stored_); }

dict_index_t* TestTable::index(const char* name) const {
  for (const auto& index : stored_->indexes) {
    if (index->name == name) return index.get();
  }
  throw BadInput(std::string("no index ") + name);
}

Client::Client(enum_tx_isolation isolation, unsigned long lock_wait) {
  thd_.tx_isolation = isolation;
  thd_.variables.innodb_lock_wait_timeout = lock_wait;
  thd_.set_new_thread_id();
}

void Client::begin() {
  trans_begin(&thd_);
  trx_start_if_not_started_xa(thd_to_trx(&thd_), false);
}

void Client::release() {
  // Table locks go before the open tables that they cover, and metadata locks last, since these
  // keep the definition of an open table from changing.
  if (thd_.lock != nullptr) mysql_unlock_tables(&thd_, std::exchange(thd_.lock, nullptr));
  close_mysql_tables(&thd_);
  thd_.mdl_context.release_transactional_locks();
}

void Client::snapshot() {
  begin();
  trx_assign_read_view(thd_to_trx(&thd_));
}

void Client::commit() {
  trans_commit(&thd_);
  release();
}

void Client::rollback() {
  trans_rollback(&thd_);
  release();
}

dberr_t Client::insert(const TestTable& table, const Row& row) {
  begin();
  return table.stored()->store->insert(thd_to_trx(&thd_), row);
}

dberr_t Client::update(const TestTable& table, const Row& key, const Row& row) {
  begin();
  return table.stored()->store->update(thd_to_trx(&thd_), key, row);
}

dberr_t Client::remove(const TestTable& table, const Row& key) {
  begin();
  return table.stored()->store->remove(thd_to_trx(&thd_), key);
}

TABLE* Client::open(const TestTable& table) {
  begin();
  TABLE_LIST wanted{.db = TestTable::DB, .table_name = table.name()};
  wanted.mdl_request.init(TestTable::DB, table.name(), MDL_SHARED_READ);
  if (open_table(&thd_, &wanted)) throw BadInput(thd_.get_stmt_da()->message_text());
  // A handler need not fill in columns that are missing from the read set.
  bitmap_set_all(wanted.table->read_set);
  return wanted.table;
}

std::vector<Row> Client::read(const TestTable& table, const char* key) {
  TABLE* opened = open(table);
  uint32_t number = 0;
  while (number < opened->s->keys && innobase_strcasecmp(opened->key_info[number].name, key) != 0) ++number;
  set_record_buffer(opened, 7);
  std::vector<Row> rows;
  int error = opened->file->ha_index_init(number, true);
  // No start and no end key make the range the whole index, in its order.
  if (error == 0) error = opened->file->ha_read_range_first(nullptr, nullptr, false, true);
  for (; error == 0; error = opened->file->ha_read_range_next()) rows.push_back(current_row(opened));
  thd_.open_tables.pop_back();
  trans_commit_stmt(&thd_);
  // Checked after the clean-up, so that a failed scan closes its table too; the end of the file is
  // how a good scan stops.
  if (error != HA_ERR_END_OF_FILE) throw BadInput("handler error " + std::to_string(error));
  return rows;
}

void Client::lock_metadata(const TestTable& table) {
  MDL_request request;
  request.init(TestTable::DB, table.name(), MDL_EXCLUSIVE);
  // Waits by `lock_wait_timeout`, not by the row-lock time-out that the constructor sets.
  if (thd_.mdl_context.acquire_lock(&request, thd_.variables.lock_wait_timeout)) {
    throw BadInput(thd_.get_stmt_da()->message_text());
  }
}

void Client::lock_table(const TestTable& table) {
  // `thd_.lock` holds one lock, so a second would overwrite the first, which `release` could then
  // not unlock.
  if (thd_.lock != nullptr) throw BadInput("the session already holds a table lock");
  TABLE* opened = open(table);
  opened->reginfo.lock_type = TL_WRITE;
  thd_.lock = mysql_lock_tables(&thd_, &opened, 1, 0);
  if (thd_.lock == nullptr) throw BadInput(thd_.get_stmt_da()->message_text());
}

Row current_row(const TABLE* table) {
  Row row;
  std::string buffer;
  for (const auto& field : table->field) {
    row.push_back(field->is_null() ? std::nullopt : std::optional<std::string>(field->val_str(&buffer)));
  }
  return row;
}

}  // namespace host::test
