#pragma once

#include <string>
#include <vector>

#include "host/include/session.h"
#include "host/src/storage/schema.h"

/// Tables and writers for tests that run inside the server. Link `host_testing`. Misuse throws `BadInput`.
///
///     TestTable table("t", {.columns = {{"id", "int"}, {"s", "varchar(9)", true}}, .primary_key = {"id"},
///                           .indexes = {{"by_s", {"s DESC"}}}, .fan_out = 5},
///                     {{"1", "one"}, {"2", std::nullopt}});
///     Client writer;
///     writer.update(table, {"2"}, {"2", "two"});
///     writer.commit();
namespace host::test {

/// A table of database "test", bulk-loaded from rows in any order, and dropped with this object. Making one
/// sets `mysqld_server_started`.
class TestTable {
 public:
  static constexpr const char* DB = "test";

  TestTable(std::string name, const TableDef& def, const std::vector<Row>& rows = {});
  TestTable(const TestTable&) = delete;
  TestTable& operator=(const TestTable&) = delete;
  ~TestTable();

  const char* name() const { return name_.c_str(); }
  dict_table_t* stored() const { return stored_; }
  dict_index_t* index(const char* name) const;

 private:
  std::string name_;
  dict_table_t* stored_;
};

/// A session as a connected client would have it, for one thread at a time. Its transaction starts with its
/// first write or snapshot and lasts until `commit`, `rollback` or its end, which rolls back.
///
/// A write waits for the latches that it needs: a leaf, and for a split the tree. So a write made from inside
/// a scan, or waited for there, may never end. It waits `lock_wait` seconds for a row that another
/// transaction has written, and then fails with `DB_LOCK_WAIT_TIMEOUT`: by default at once. A write that
/// fails changes nothing.
class Client {
 public:
  explicit Client(enum_tx_isolation isolation = ISO_REPEATABLE_READ, unsigned long lock_wait = 0);

  THD* thd() { return &thd_; }
  my_thread_id id() const { return thd_.thread_id(); }

  /// Opens the transaction's read view, after which others can name this session as their snapshot donor.
  void snapshot();
  void commit();
  void rollback();

  /// `key` is the primary key, or without one the row's number from 1, in the order of loading and inserting.
  dberr_t insert(const TestTable& table, const Row& row);
  dberr_t update(const TestTable& table, const Row& key, const Row& row);
  dberr_t remove(const TestTable& table, const Row& key);

  /// Every column of every row that the transaction sees, through the handler, in the order of a key.
  std::vector<Row> read(const TestTable& table, const char* key = "PRIMARY");

  /// Hold an exclusive metadata lock, or a table write lock, until the transaction ends.
  void lock_metadata(const TestTable& table);
  void lock_table(const TestTable& table);

  /// Opens the table, with every column in its read set, until the transaction ends.
  TABLE* open(const TestTable& table);

 private:
  void begin();
  void release();

  THD thd_;
};

/// The current row of an open table.
Row current_row(const TABLE* table);

}  // namespace host::test
