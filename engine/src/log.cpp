/*
 * Decides by target and level which log lines are wanted, and writes lines to standard error.
 * Configuring parses a filter into directives ordered by target length and publishes the finest
 * level among them. A query is first held against that atomic level and takes the lock only if it
 * may pass. One mutex guards both the directives and the sink. Writing does no filtering, so
 * callers ask `enabled` first, as the macros do.
 */
#include "engine/src/log.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace engine::log {
namespace {

struct Directive {
  std::string target;
  Level level;
};

struct Logger {
  // `%n` prints the logger name, which `write` fills with the target. `%^` and `%$` enclose the
  // coloured part, the level.
  Logger() { sink.set_pattern("[%Y-%m-%dT%H:%M:%S.%e%z %^%l%$ %n] %v"); }

  std::mutex mutex;
  std::vector<Directive> directives{{"", Level::Error}};  // Shortest target first.
  spdlog::sinks::ansicolor_stderr_sink_mt sink;
};

/// Never destroyed: background threads may log while the process exits.
Logger& logger() {
  static auto* const logger = new Logger;
  return *logger;
}

/// The finest level of any directive. It turns most lines away without the lock.
std::atomic<Level> finest_level = Level::Error;

std::optional<Level> level_named(std::string_view name) {
  constexpr std::string_view NAMES[] = {"off", "error", "warn", "info", "debug", "trace"};
  for (size_t i = 0; i < std::size(NAMES); ++i) {
    // The sizes are compared first because `strncasecmp` looks at `name.size()` characters only:
    // "err" would otherwise pass for "error", and an empty name for "off". The index is the
    // result, so `NAMES` must keep the order of `Level`.
    if (name.size() == NAMES[i].size() && strncasecmp(name.data(), NAMES[i].data(), name.size()) == 0) {
      return static_cast<Level>(i);
    }
  }
  return std::nullopt;
}

// "warn, wire=debug,task" gives Warn for the empty target, Debug for "wire" and Trace for "task".
// An entry whose level after the `=` is unknown is dropped, while an unknown word alone counts as
// a target.
std::vector<Directive> parse_filter(std::string filter) {
  std::erase(filter, ' ');
  std::vector<Directive> directives;
  for (std::string_view rest = filter; !rest.empty();) {
    const std::string_view entry = rest.substr(0, rest.find(','));
    // Skips the entry and its comma. The last entry has no comma, so the minimum keeps the count
    // within `rest`.
    rest.remove_prefix(std::min(entry.size() + 1, rest.size()));
    if (const size_t equals = entry.find('='); equals != std::string_view::npos) {
      const std::optional<Level> level = level_named(entry.substr(equals + 1));
      if (level) directives.push_back({std::string(entry.substr(0, equals)), *level});
    } else if (const std::optional<Level> level = level_named(entry)) {
      directives.push_back({"", *level});
    } else if (!entry.empty()) {
      directives.push_back({std::string(entry), Level::Trace});
    }
  }
  // The list must not stay empty, for `configure` takes its maximum.
  if (directives.empty()) directives.push_back({"", Level::Error});
  // Stable, so that of two directives for one target the later one stays behind and wins in
  // `enabled`.
  std::ranges::stable_sort(directives, {},
                           [](const Directive& directive) { return directive.target.size(); });
  return directives;
}

std::string_view environment_variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

void configure(std::string_view filter, std::string_view style) {
  Logger& state = logger();
  const std::lock_guard lock(state.mutex);
  state.directives = parse_filter(std::string(filter));
  finest_level = std::ranges::max(state.directives, {}, &Directive::level).level;
  state.sink.set_color_mode(style == "always"  ? spdlog::color_mode::always
                            : style == "never" ? spdlog::color_mode::never
                                               : spdlog::color_mode::automatic);
}

void init_from_env() {
  configure(environment_variable("QUILLET_LOG"), environment_variable("QUILLET_LOG_STYLE"));
}

bool enabled(Level level, std::string_view target) {
  if (level > finest_level.load(std::memory_order_relaxed)) return false;
  Logger& state = logger();
  const std::lock_guard lock(state.mutex);
  // Without a matching directive the line is refused: the filter "wire=info" silences "task"
  // altogether.
  Level wanted = Level::Off;
  for (const Directive& directive : state.directives) {
    // No break here: a later match has a target at least as long and replaces the earlier one. The
    // prefix is plain text, so "engine::task" also covers "engine::tasks".
    if (target.starts_with(directive.target)) wanted = directive.level;
  }
  return level <= wanted;
}

void write(Level level, std::string_view target, std::string_view text) {
  namespace theirs = spdlog::level;
  // Indexed by `Level`, so the order must follow that enum.
  constexpr theirs::level_enum LEVELS[] = {theirs::off,  theirs::err,   theirs::warn,
                                           theirs::info, theirs::debug, theirs::trace};
  Logger& state = logger();
  const std::lock_guard lock(state.mutex);
  state.sink.log(spdlog::details::log_msg(target, LEVELS[static_cast<size_t>(level)], text));
}

}  // namespace engine::log
