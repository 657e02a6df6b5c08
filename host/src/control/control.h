#pragma once

#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "host/include/session.h"

namespace host {

/// Client sessions driven by lines of text, as connected clients would drive them: read-write transactions
/// that insert and delete rows, and snapshots that other sessions may borrow. Each command is one line, and
/// so is its answer: "ok" with a result, or "error: " and the cause, which writes the control characters of
/// what it quotes as escapes. A command that fails changes nothing.
///
///     begin                        ok T     a read-write transaction T of a new session
///     insert T DB.TABLE VALUES     ok       one row, its values as a line of the table's CSV file
///     delete T DB.TABLE KEY        ok       the row with that primary key, its values as CSV and whole
///                                           where the key keeps a prefix; a table without a primary key
///                                           is refused
///     commit T | rollback T        ok       ends T and its session
///     snapshot                     ok S     a session S with a read view taken now, which a scan may borrow
///     release S                    ok       ends S
///     status                       ok views V metadata_locks M table_locks L writers W
///
/// T and S are session ids, as `Global_THD_manager::find_thd` knows them. A write waits for a row that
/// another transaction has written, within the session's lock-wait time-out. One thread at a time.
class Control {
 public:
  Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  /// Closes what is open.
  ~Control();

  std::string run(std::string_view command);

  /// Rolls back every open transaction and releases every snapshot.
  void close_all();

 private:
  struct Session;
  class TableWriteLock;

  std::string begin(bool snapshot);
  std::string write(std::string_view verb, std::string_view arguments);
  std::string end(std::string_view verb, std::string_view arguments);
  Session& find(std::string_view id, bool snapshot);

  std::map<my_thread_id, std::unique_ptr<Session>> sessions_;
};

/// The longest command: a longer line is answered with an error and skipped, and is never held whole.
constexpr size_t LONGEST_LINE = size_t{1} << 20;

/// Answers each line of `in` on `out` at once, until the end of `in` or until an answer cannot be written;
/// then closes what is open. Returns 0 at the end of `in`, or the `errno` of the failed write.
int serve_control(std::FILE* in, std::FILE* out);

}  // namespace host
