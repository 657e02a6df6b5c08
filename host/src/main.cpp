/*
 * Runs the host process: reads the options, loads the tables, starts the plugin and waits for a
 * signal to stop. serve takes the host's own options out of the map one by one and gives the rest
 * to the plugin as its variables. Two detached threads may run beside it, one to report where the
 * plugin listens and one to answer control commands. As they are never joined, the process ends
 * through leave once serving has begun. Faults during start-up reach main as exceptions, which
 * prints them and exits with status 1.
 */
#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <span>
#include <thread>
#include <utility>

#include "host/include/session.h"
#include "host/src/control/control.h"
#include "host/src/control/listening.h"
#include "host/src/load/loader.h"
#include "host/src/server/loaded_plugin.h"
#include "host/src/storage/schema.h"

namespace host {
namespace {

// The option names and defaults in this text are written out by hand, so a change to them in the
// code has to be repeated here.
constexpr std::string_view HELP =
    R"TEXT(usage: quillet-host --plugin-load=FILE [--tables=DIR] [--control] [--OPTION=VALUE ...]

A small stand-in for a MySQL 8.0 server. It loads tables into memory, starts a daemon plugin, and runs
until SIGTERM or SIGINT.

  --plugin-load=FILE         the plugin, such as build/release/quillet_sn.so
  --tables=DIR               the tables, loaded before the plugin starts
  --control                  reads commands on standard input, and answers each on standard output
  --innodb-lock-wait-timeout=SECONDS
                             how long a write waits for a row that another transaction holds (50)
  --quillet_sn_port=N        the executor's gRPC port (8080), on every interface, with no login or TLS
  --quillet_sn_data_dir=DIR  where the executor spills (/tmp)
  --help                     this text

DIR holds DB/TABLE.json and DB/TABLE.csv for each table. The first is like this:

  {"columns": [{"name": "id", "type": "int"},
               {"name": "s", "type": "varchar(25)", "nullable": true, "collation": "utf8mb4_bin"}],
   "primary_key": ["id"],
   "indexes": [{"name": "by_s", "columns": ["s"], "unique": false}]}

  Types     tinyint, smallint, int, bigint, float, double, decimal(15,2), char(n), varchar(n), text, blob,
            date, time(6), datetime(6), timestamp(6)
  Defaults  not nullable, utf8mb4_0900_ai_ci, not unique, no keys
  Keys      The primary key's index is called PRIMARY. A key column may be a prefix, "s(10)", and may
            descend, "s DESC".

The second is CSV (RFC 4180) without a header, in any row order, with lines that end in LF or CRLF.
\N is NULL and "" is the empty text. Values are written as MySQL takes them: ISO dates, timestamps in UTC,
times from -838:59:59 to 838:59:59, floats with or without an exponent, blobs as raw bytes. Surplus
fraction digits are rounded; a value out of range, or a NULL in a required column, is an error.

With --control, each line of standard input is a command, and each answer one line, "ok" with a result
or "error: " with the cause. A command that fails changes nothing. T and S are session ids.

  begin                      ok T   starts a read-write transaction T in a new session
  insert T DB.TABLE VALUES   ok     adds a row, its values written as a line of the table's CSV file
  delete T DB.TABLE KEY      ok     deletes the row with that primary key, written as CSV and whole
                                    where the key keeps a prefix; a table without a primary key is
                                    refused
  commit T, rollback T       ok     ends T and its session
  snapshot                   ok S   a session with a consistent read view taken now, which a plan may
                                    name as its snapshot_donor until `release S`
  release S                  ok     ends S
  status                     ok views V metadata_locks M table_locks L writers W

A row deleted and inserted again in one transaction is updated. Commands run in turn, so a write that
waits for a row of another open transaction waits out the time-out. A line longer than 1 MiB is answered
with an error and skipped. At the end of the input, or once an answer cannot be written, every open
transaction is rolled back and every snapshot released; the host serves on. Standard output carries the
answers alone: whatever else the process writes there goes to standard error.
)TEXT";

/// By name, with "_" for "-".
using Options = std::map<std::string, std::optional<std::string>>;

// "--quillet-sn-port=8081" is stored as quillet_sn_port with the value "8081", "--control" without
// a value, and "--tables=" with an empty one. If an option is repeated, the last one counts.
Options parse_options(std::span<char*> arguments) {
  Options options;
  for (const std::string_view argument : arguments) {
    if (!argument.starts_with("--"))
      throw BadInput(fmt::format("unexpected argument '{}' (see --help)", argument));
    const size_t equals = argument.find('=');
    std::string name(argument.substr(0, equals).substr(2));
    // Only the name is changed, so dashes in a value, such as a path, are kept.
    std::ranges::replace(name, '-', '_');
    options[name] =
        equals == argument.npos ? std::nullopt : std::optional<std::string>(argument.substr(equals + 1));
  }
  return options;
}

// extract removes the option from the map, so it is not offered to the plugin later.
bool take_flag(Options* options, const std::string& name) {
  const auto option = options->extract(name);
  if (option.empty()) return false;
  // "--control=" is refused as well, since an empty value is still a value.
  if (option.mapped()) throw BadInput(fmt::format("--{} takes no value", name));
  return true;
}

// The name is a copy because the error message turns it back into the form with dashes.
std::optional<unsigned long> take_seconds(Options* options, std::string name) {
  const auto option = options->extract(name);
  if (option.empty()) return std::nullopt;
  const std::string text = option.mapped().value_or("");
  unsigned long seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The whole text must be digits: "50s" stops short of the end, "-1" does not parse as an
  // unsigned number, and a number too large for the type sets the error.
  if (!text.empty() && error == std::errc() && end == text.data() + text.size()) return seconds;
  std::ranges::replace(name, '_', '-');
  throw BadInput(fmt::format("--{0} needs a number of seconds, as in --{0}=50", name));
}

std::optional<std::string> take_path(Options* options, std::string name) {
  const auto option = options->extract(name);
  if (option.empty()) return std::nullopt;
  // "--tables" and "--tables=" are both refused; only an absent option gives nullopt.
  if (!option.mapped().value_or("").empty()) return option.mapped();
  std::ranges::replace(name, '_', '-');
  throw BadInput(fmt::format("--{0} needs a path, as in --{0}=PATH", name));
}

/// One line of a terminal, from the moment that a load has proved to be long until it ends.
class ProgressLine {
 public:
  // Also runs when a load throws, so the error that main prints starts on an empty line.
  ~ProgressLine() {
    if (shown_) fmt::print(stderr, "\r\33[K");
  }

  void clear() {
    // Resetting the flag keeps the destructor from erasing a line that is no longer there.
    if (std::exchange(shown_, false)) fmt::print(stderr, "\r\33[K");
  }

  void show(const std::string& path, size_t done, size_t total) {
    // Nothing appears in the first 300 ms, and after that at most one update per 100 ms. There is
    // no lock here: the loader makes these calls one at a time.
    if (!on_terminal_ || Clock::now() < next_) return;
    // Comparing first shows 100% for an empty file, where the division would be by zero. Otherwise
    // the percentage is rounded down, so 2 of 3 bytes show as 66%.
    fmt::print(stderr, "\r\33[KLoading {}: {}%", path, done == total ? 100 : 100 * done / total);
    next_ = Clock::now() + std::chrono::milliseconds(100);
    shown_ = true;
  }

 private:
  using Clock = std::chrono::steady_clock;

  bool on_terminal_ = isatty(STDERR_FILENO) != 0;
  bool shown_ = false;
  Clock::time_point next_ = Clock::now() + std::chrono::milliseconds(300);
};

void load(const std::string& folder) {
  ProgressLine line;
  const std::vector<dict_table_t*> tables = load_tables(
      folder, {.progress = [&](const auto& path, size_t done, size_t total) { line.show(path, done, total); },
               .loaded =
                   [&](const dict_table_t& table, size_t rows, double seconds) {
                     // The progress line has to go first, or the message would be appended to it.
                     line.clear();
                     std::string name = table.name;
                     // Turns a name like "shop/item" into "shop.item", the form that the control
                     // commands use.
                     std::ranges::replace(name, '/', '.');
                     fmt::print(stderr, "quillet-host: loaded {}: {} rows in {:.2f} s\n", name, rows,
                                seconds);
                   }});
  if (tables.empty()) fmt::print(stderr, "quillet-host: {}\n", explain_no_tables(folder));
}

/// One line on standard error, where a failure to write is no reason to stop.
void say(std::string_view text) {
  // The line is built first and written in one call, so lines from different threads do not mix.
  // fwrite reports a failure through its result, where fmt::print would throw.
  const std::string line = fmt::format("quillet-host: {}\n", text);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

/// Says where the plugin listens, once it does, or that it cannot listen on `port`.
void report_listening(std::optional<unsigned> port) noexcept {
  // Long enough for a build with a sanitizer on a busy machine.
  constexpr std::chrono::seconds PATIENCE(60);
  // An exception that left this noexcept function would terminate the whole process.
  try {
    for (const std::string& line : await_listening(PATIENCE, port)) say(line);
  } catch (const std::exception& error) {
    // Only a report is lost, and the server goes on.
    say(std::string("cannot tell where the plugin listens: ") + error.what());
  }
}

/// Keeps standard output for the answers: whatever else the process writes there goes to standard error.
std::FILE* take_standard_output() {
  // The copy gets a descriptor of 3 or above, clear of the standard ones, and is closed in any
  // program that this process executes.
  const int answers = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  std::FILE* output = answers < 0 ? nullptr : fdopen(answers, "w");
  // The copy must be made before dup2 points descriptor 1 at standard error, as the original
  // output could not be reached afterwards.
  if (output == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    throw BadInput(fmt::format("--control cannot keep standard output: {}", std::strerror(errno)));
  }
  return output;
}

/// Nothing leaves this thread: the server serves on whatever becomes of its control input.
void read_control(std::FILE* answers) noexcept {
  constexpr std::string_view CLOSED = "open transactions are rolled back and snapshots released";
  try {
    // A result of 0 means that the input ended; any other is an errno value from writing the
    // answers.
    if (const int failure = serve_control(stdin, answers); failure == 0) {
      say(fmt::format("the control input has ended: {}", CLOSED));
    } else {
      say(fmt::format("the answers cannot be written ({}), so the control input has ended: {}",
                      std::strerror(failure), CLOSED));
    }
  } catch (const std::exception& failure) {
    say(fmt::format("the control input has failed: {}", failure.what()));
  }
}

/// The plugin's threads may still be winding down, so no static object may be destroyed under them. Only the
/// standard streams are flushed, as flushing all would wait for a reader of standard input.
[[noreturn]] void leave(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

/// Blocks the stop signals in this thread and in all that it starts.
sigset_t block_stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

// Takes the options by value because it removes entries from them.
[[noreturn]] void serve(Options options) {
  const std::optional<std::string> tables = take_path(&options, "tables");
  const std::optional<std::string> library = take_path(&options, "plugin_load");
  // Done before the plugin's library is loaded, so that nothing the library prints can get among
  // the answers.
  std::FILE* const answers = take_flag(&options, "control") ? take_standard_output() : nullptr;
  if (const std::optional<unsigned long> seconds = take_seconds(&options, "innodb_lock_wait_timeout")) {
    global_innodb_lock_wait_timeout = *seconds;
  }
  if (!library) throw BadInput("--plugin-load=FILE is required (see --help)");
  LoadedPlugin plugin(*library);
  // Whatever is left must be a variable of the plugin, so a misspelt option of the host is also
  // reported here as unknown.
  for (const auto& [name, value] : options) {
    if (!plugin.set_variable(name, value))
      throw BadInput(fmt::format("unknown option --{} (see --help)", name));
  }

  // Until the plugin starts there is nothing to wind down.
  for (const int stop : {SIGTERM, SIGINT}) std::signal(stop, [](int) { std::_Exit(0); });
  // A write to a closed socket, or beyond `ulimit -f`, fails with an error and need not end the server.
  for (const int failed_write : {SIGPIPE, SIGXFSZ}) std::signal(failed_write, SIG_IGN);
  // Loading comes before the stop signals are blocked, so Ctrl-C ends a long load at once, and
  // before plugin.init, so the plugin starts with the tables in place.
  if (tables) load(*tables);

  // Must come before plugin.init and the threads below, which inherit the mask. In a thread that
  // had not blocked them, a signal would run the handler above and exit without the orderly
  // shutdown.
  const sigset_t stop_signals = block_stop_signals();
  my_thread_init();
  // Set before init and cleared just before deinit, so the plugin finds the server marked as
  // started throughout its start.
  mysqld_server_started = true;
  plugin.init();
  notify_server_state(&Server_state_observer::before_handle_connection);
  const std::optional<int> port = plugin.integer_variable("quillet_sn_port");
  // Detached, so that waiting for the plugin to listen does not delay the wait for a stop signal.
  std::thread(report_listening, port ? std::optional<unsigned>(*port) : std::nullopt).detach();
  if (answers != nullptr) std::thread(read_control, answers).detach();

  int received = 0;
  // A signal that came while the plugin was starting is still pending and is taken here. The
  // shutdown then runs as ordinary code on this thread, free of the limits of a signal handler.
  sigwait(&stop_signals, &received);
  notify_server_state(&Server_state_observer::before_server_shutdown);
  mysqld_server_started = false;
  plugin.deinit();
  notify_server_state(&Server_state_observer::after_server_shutdown);
  leave(0);
}

}  // namespace
}  // namespace host

int main(int argc, char** argv) try {
  const host::Options options = host::parse_options(std::span(argv, argc).subspan(1));
  // serve does not return, so the lines below run only for --help, which takes precedence over all
  // other options.
  if (!options.contains("help")) host::serve(options);
  // The text is passed as an argument because the braces of its JSON example would be taken for
  // placeholders in a format string.
  fmt::print("{}", host::HELP);
  return 0;
} catch (const std::exception& error) {
  fmt::print(stderr, "quillet-host: {}\n", error.what());
  // The plugin's threads may already be running if the exception came late in serve, so this does
  // not return from main, which would destroy static objects.
  host::leave(1);
}
