// The half of remote_bench.py that reads the table, once through the engine and once with the connector
// alone.

#include <mysql.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/ratio.h"
#include "engine/src/plan/remotescan/remotescan.h"
#include "engine/tests/support/plans.h"

namespace {

using namespace engine;
using enum ColumnType;

// Both loops check their row count against this, so the table must hold exactly this many rows.
constexpr size_t ROWS = 1'000'000;
// The column order is a contract: `TYPES` in `bare_fetch` and `result_type` in `main` list the
// same six columns by position.
constexpr std::string_view QUERY = "select id, part, weight, price, shipped, comment from items";

void require(bool good, const char* what) {
  if (!good) throw std::runtime_error(what);
}

/// Fetches every row into the same buffers, and looks at none.
void bare_fetch(MYSQL* mysql) {
  constexpr std::array TYPES{MYSQL_TYPE_LONGLONG, MYSQL_TYPE_LONG, MYSQL_TYPE_DOUBLE,
                             MYSQL_TYPE_STRING,   MYSQL_TYPE_DATE, MYSQL_TYPE_STRING};
  // MYSQL_TIME needs the alignment for the date column. A value must fit in 64 bytes.
  alignas(MYSQL_TIME) char buffers[TYPES.size()][64];
  std::array<MYSQL_BIND, TYPES.size()> binds{};
  for (size_t i = 0; i < TYPES.size(); ++i)
    binds[i] = {.buffer = buffers[i], .buffer_length = sizeof buffers[i], .buffer_type = TYPES[i]};

  // The statement is closed on every way out, also when `require` throws, which leaves the
  // connection free for the next call.
  const std::unique_ptr<MYSQL_STMT, decltype(&mysql_stmt_close)> statement(mysql_stmt_init(mysql),
                                                                           mysql_stmt_close);
  require(mysql_stmt_prepare(statement.get(), QUERY.data(), QUERY.size()) == 0 &&
              mysql_stmt_execute(statement.get()) == 0 &&
              mysql_stmt_bind_result(statement.get(), binds.data()) == 0,
          "the bare query failed");
  // The end of the rows, an error and a truncated value all end the loop alike, so only the count
  // tells a full read from a broken one.
  size_t rows = 0;
  while (mysql_stmt_fetch(statement.get()) == 0) ++rows;
  require(rows == ROWS, "the bare loop lost rows");
}

void remote_scan(test::Prepared& task) {
  size_t rows = 0;
  // Each call starts a new stream from the one prepared task, and adds up the rows of its blocks
  // until `next` gives nothing.
  for (test::Stream stream = task.start(); auto output = stream.next();)
    rows += test::must(std::move(*output).into_data()).block.num_rows();
  require(rows == ROWS, "the scan lost rows");
}

using Connection = std::unique_ptr<MYSQL, decltype(&mysql_close)>;

Connection connect(int port, const char* password) {
  Connection mysql(mysql_init(nullptr), mysql_close);
  // The numeric address matters: for "localhost" the client library on Unix would take a socket
  // and ignore the port. A failed connection is still closed by its owner.
  require(mysql_real_connect(mysql.get(), "127.0.0.1", "reader", password, "db", port, nullptr, 0) != nullptr,
          "cannot connect");
  return mysql;
}

}  // namespace

/// The scan must pass through the proxy, which the bare loop then does too. The server's own port shows what
/// the proxy adds to both.
int main(int argc, char** argv) {
  require(argc == 4, "usage: remote_fetch PROXY_PORT SERVER_PORT PASSWORD");
  const int port = std::stoi(argv[1]);
  const char* password = argv[3];
  // Both connections are opened before any timing, so the bare loop's figures hold no connecting.
  const Connection mysql = connect(port, password);
  const Connection direct = connect(std::stoi(argv[2]), password);

  plan::remotescan::RemoteScan scan;
  scan.database_url = fmt::format("mysql://reader:{}@127.0.0.1:{}/db", password, port);
  scan.query = QUERY;
  scan.result_type = {INT8, INT4, FLOAT8, DECIMAL, DATE, BINARY};
  test::Prepared task(test::task_of(std::move(scan)));

  bench::compare(
      "RemoteScan of a million rows / bare fetch loop", [&] { remote_scan(task); },
      [&] { bare_fetch(mysql.get()); }, bench::at_most(1.5));
  // Runs the same loop on both connections, so the ratio is the proxy's cost alone, and it has no
  // target.
  bench::compare(
      "bare fetch loop: through the proxy / from the server", [&] { bare_fetch(mysql.get()); },
      [&] { bare_fetch(direct.get()); });
}
