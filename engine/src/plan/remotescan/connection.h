#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/src/error.h"
#include "engine/src/plan/remotescan/mysql_value.h"
#include "engine/src/plan/remotescan/url.h"

struct st_mysql;

/// A MySQL-protocol client, over MariaDB Connector/C. Every call may block, the destructors too, so all of it
/// belongs on the blocking pool.
namespace engine::plan::remotescan {

/// Keeps a silent server from holding a thread for ever. While it lives, a call on this thread that waits for
/// its server asks `give_up` ten times a second. A yes fails the call with `TaskCancel`, and breaks the
/// connection.
class Interruption {
 public:
  explicit Interruption(std::function<bool()> give_up);
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;
  ~Interruption();

 private:
  friend class Connection;

  static int wait_for_socket(int socket, char to_read, int timeout_ms);

  std::function<bool()> give_up_;
  bool gave_up_ = false;
};

/// Some rows of a result, column by column. Its memory is reused from one batch to the next.
struct RowBatch {
  size_t rows = 0;
  std::vector<std::vector<MysqlValue>> columns;
  /// Holds the values' bytes.
  Scope scope;
};

/// One session on a server, for one thread at a time. A failure is an `InternalErr` with the client's text.
class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open(const DatabaseUrl& url);
  /// Does not wait for unread rows.
  ~Connection();

  bool is_alive();

  /// Runs a text statement and discards its result. No rows may be unread.
  Result<void> run(std::string_view statement);

  /// Prepares and executes a statement, whose rows `fetch` then reads. No rows may be unread.
  Result<void> execute(std::string_view query, std::span<const MysqlValue> params);
  /// Replaces the rows of `batch` by the next `count`, or by fewer at the end of the result.
  Result<void> fetch(size_t count, RowBatch& batch);

  /// The server may still be sending: nothing else can be said to it until all that has been read.
  bool has_unread_rows() const;

 private:
  struct Statement;

  Connection();
  Result<void> configure(const DatabaseUrl& url);
  Failure last_error() const;

  st_mysql* mysql_;
  std::unique_ptr<Statement> statement_;
};

}  // namespace engine::plan::remotescan
