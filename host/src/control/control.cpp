#include "host/src/control/control.h"

#include <fmt/core.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/include/dict.h"
#include "host/include/table.h"
#include "host/include/trx.h"
#include "host/src/load/csv.h"
#include "host/src/server/lock_manager.h"
#include "host/src/storage/record_writer.h"
#include "host/src/storage/row_store.h"

namespace host {
namespace {

/// A command that cannot be carried out, in words for the user.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The most bytes of a user's text that an answer quotes.
constexpr size_t QUOTED = 100;

constexpr std::string_view COMMANDS = "begin, insert, delete, commit, rollback, snapshot, release, status";

/// The first word and the rest, split at the first space; no rest without a space.
std::pair<std::string_view, std::optional<std::string_view>> cut(std::string_view text) {
  const size_t space = text.find(' ');
  if (space == std::string_view::npos) return {text, std::nullopt};
  return {text.substr(0, space), text.substr(space + 1)};
}

/// The values of one line of CSV.
Row parse_row(std::string_view line) {
  CsvReader reader(std::string(line) + '\n', 1);
  std::vector<Text> values;
  reader.next(&values);
  Row row;
  row.reserve(values.size());
  for (const Text& value : values) row.push_back(value ? std::optional<std::string>(*value) : std::nullopt);
  return row;
}

struct TableCloser {
  void operator()(dict_table_t* table) const { dd_table_close(table); }
};

}  // namespace

struct Control::Session {
  explicit Session(bool is_snapshot) : snapshot(is_snapshot) {
    // A metadata lock waits no longer than a row lock would.
    thd.variables.lock_wait_timeout = thd.variables.innodb_lock_wait_timeout;
    thd.set_new_thread_id();
    trans_begin(&thd);
    trx_start_if_not_started_xa(thd_to_trx(&thd), /*read_write=*/false);
    if (snapshot) trx_assign_read_view(thd_to_trx(&thd));
  }

  /// The text of a server error, as the session's diagnostics give it.
  std::string error_text(unsigned error, std::string_view subject = {}) {
    thd.get_stmt_da()->reset_diagnostics_area();
    thd.get_stmt_da()->set_error_status(error, subject);
    return thd.get_stmt_da()->message_text();
  }

  THD thd;
  const bool snapshot;
  /// The tables that the transaction holds a metadata lock on, until it ends.
  std::set<std::string> locked;
};

/// The metadata lock that a transaction holds on a table it writes to, from its first write there until it
/// ends. A write that fails changes nothing, so neither may the lock that it took outlast it: the lock is
/// given back at the end of the scope unless it is kept.
class Control::TableWriteLock {
 public:
  /// Takes the lock unless the transaction holds it already; throws `Refusal` when it cannot.
  TableWriteLock(Session* session, const std::string& db, const std::string& table, std::string stored_name)
      : session_(session), stored_name_(std::move(stored_name)) {
    if (session_->locked.contains(stored_name_)) return;
    request_.init(db, table, MDL_SHARED_WRITE);
    session_->thd.get_stmt_da()->reset_diagnostics_area();
    if (session_->thd.mdl_context.acquire_lock(&request_, session_->thd.variables.lock_wait_timeout)) {
      throw Refusal(session_->thd.get_stmt_da()->message_text());
    }
    taken_ = true;
  }
  TableWriteLock(const TableWriteLock&) = delete;
  TableWriteLock& operator=(const TableWriteLock&) = delete;
  ~TableWriteLock() {
    if (taken_) release_metadata_lock(&session_->thd.mdl_context, request_);
  }

  /// Leaves the lock to the transaction, after a write that succeeded.
  void keep() {
    if (std::exchange(taken_, false)) session_->locked.insert(stored_name_);
  }

 private:
  Session* session_;
  std::string stored_name_;
  MDL_request request_;
  bool taken_ = false;
};

Control::Control() = default;

Control::~Control() { close_all(); }

void Control::close_all() {
  // A session's end rolls its transaction back.
  sessions_.clear();
}

std::string Control::run(std::string_view command) try {
  const auto [verb, arguments] = cut(command);
  if (verb == "begin" || verb == "snapshot") {
    if (arguments) throw Refusal(fmt::format("{} takes nothing more", verb));
    return begin(verb == "snapshot");
  }
  if (verb == "insert" || verb == "delete") return write(verb, arguments.value_or(""));
  if (verb == "commit" || verb == "rollback" || verb == "release") return end(verb, arguments.value_or(""));
  if (verb == "status") {
    const HeldLocks locks = held_locks();
    size_t writers = 0;
    {
      const std::lock_guard system(trx_sys->mutex);
      writers = trx_sys->rw_trx_ids.size();
    }
    return fmt::format("ok views {} metadata_locks {} table_locks {} writers {}", trx_sys->mvcc->size(),
                       locks.metadata, locks.table, writers);
  }
  throw Refusal(fmt::format("unknown command '{}'; the commands are {}", excerpt(verb, QUOTED), COMMANDS));
} catch (const std::exception& failure) {
  // A cause may quote a name from deep inside, and the answer must stay one line whatever it quotes.
  return fmt::format("error: {}", escape_controls(failure.what()));
}

std::string Control::begin(bool snapshot) {
  auto session = std::make_unique<Session>(snapshot);
  const my_thread_id id = session->thd.thread_id();
  sessions_.emplace(id, std::move(session));
  return fmt::format("ok {}", id);
}

std::string Control::write(std::string_view verb, std::string_view arguments) {
  const auto [id, rest] = cut(arguments);
  const auto [name, values] = cut(rest.value_or(""));
  if (!values)
    throw Refusal(fmt::format("write it as: {} T DB.TABLE {}", verb, verb == "insert" ? "VALUES" : "KEY"));
  Session& session = find(id, /*snapshot=*/false);
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos)
    throw Refusal(fmt::format("name the table as DB.TABLE, not '{}'", excerpt(name, QUOTED)));
  std::string db(name.substr(0, dot));
  std::string table(name.substr(dot + 1));
  if (lower_case_table_names != 0) {
    my_casedn_name(&db);
    my_casedn_name(&table);
  }

  const std::unique_ptr<dict_table_t, TableCloser> stored(dd_table_open_on_name((db + '/' + table).c_str()));
  if (!stored) throw Refusal(session.error_text(ER_NO_SUCH_TABLE, excerpt(db + '.' + table, QUOTED)));
  // Without a primary key nothing names a row but its place.
  if (verb == "delete" && !stored->first_index()->unique)
    throw Refusal(fmt::format("{}.{} has no primary key", db, table));
  const Row row = parse_row(*values);

  TableWriteLock lock(&session, db, table, stored->name);
  trx_t* trx = thd_to_trx(&session.thd);
  const dberr_t result = verb == "insert" ? stored->store->insert(trx, row) : stored->store->remove(trx, row);
  switch (result) {
    case DB_SUCCESS: lock.keep(); return "ok";
    case DB_DUPLICATE_KEY: throw Refusal("duplicate entry for a unique key");
    case DB_RECORD_NOT_FOUND: throw Refusal("no row has that key");
    case DB_LOCK_WAIT_TIMEOUT: throw Refusal(session.error_text(ER_LOCK_WAIT_TIMEOUT));
    case DB_INTERRUPTED: throw Refusal(session.error_text(ER_QUERY_INTERRUPTED));
    default: throw Refusal("the write failed");
  }
}

std::string Control::end(std::string_view verb, std::string_view arguments) {
  const bool snapshot = verb == "release";
  Session& session = find(arguments, snapshot);
  if (verb == "commit") trans_commit(&session.thd);
  sessions_.erase(session.thd.thread_id());
  return "ok";
}

Control::Session& Control::find(std::string_view id, bool snapshot) {
  const char* kind = snapshot ? "snapshot" : "transaction";
  my_thread_id number = 0;
  const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
  if (id.empty() || error != std::errc() || end != id.data() + id.size()) {
    throw Refusal(fmt::format("expected the number of a {}, found '{}'", kind, excerpt(id, QUOTED)));
  }
  const auto found = sessions_.find(number);
  if (found == sessions_.end()) throw Refusal(fmt::format("there is no {} {}", kind, number));
  if (found->second->snapshot != snapshot) {
    throw Refusal(snapshot ? fmt::format("{} is a transaction: commit it or roll it back", number)
                           : fmt::format("{} is a snapshot: release it", number));
  }
  return *found->second;
}

namespace {

/// Reads the next line of `in`, without its end, into `line`; false at the end of `in`. A line longer than
/// `LONGEST_LINE` is read to its end without being kept: `line` is then empty and `too_long` set.
bool next_line(std::FILE* in, std::string* line, bool* too_long) {
  line->clear();
  *too_long = false;
  int c = 0;
  while ((c = getc_unlocked(in)) != EOF && c != '\n') {
    if (*too_long) continue;
    if (line->size() < LONGEST_LINE) {
      line->push_back(static_cast<char>(c));
    } else {
      *too_long = true;
      line->clear();
    }
  }
  return c == '\n' || !line->empty() || *too_long;
}

/// Writes one line and flushes it. False, with the cause in `errno`, if it cannot.
bool write_line(std::FILE* out, std::string_view text) {
  errno = 0;
  return std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fputc('\n', out) != EOF &&
         std::fflush(out) == 0;
}

}  // namespace

int serve_control(std::FILE* in, std::FILE* out) {
  Control control;
  std::string line;
  bool too_long = false;
  int failure = 0;
  while (failure == 0 && next_line(in, &line, &too_long)) {
    if (line.ends_with('\r')) line.pop_back();
    const std::string answer =
        too_long ? fmt::format("error: a command fits in {} bytes; this line is skipped", LONGEST_LINE)
                 : control.run(line);
    if (!write_line(out, answer)) failure = errno != 0 ? errno : EIO;
  }
  control.close_all();
  return failure;
}

}  // namespace host
