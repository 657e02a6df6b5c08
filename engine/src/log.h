#pragma once

#include <fmt/core.h>

#include <string_view>

/// Levelled logging to standard error, from any thread. A target is a module path such as "engine::task".
///
///     LOG_DEBUG("engine::task", "task {} starts", name);
///
/// The arguments are evaluated only if the line is wanted.
namespace engine::log {

enum class Level { Off, Error, Warn, Info, Debug, Trace };

/// `filter` is a comma-separated list of `level`, `target=level` and `target` (everything of that target).
/// The longest target that is a prefix of a line's own decides; an empty filter means "error".
/// `style` is "always", "never", or anything else to colour only a terminal.
void configure(std::string_view filter, std::string_view style = "auto");

/// Configures from `QUILLET_LOG` and `QUILLET_LOG_STYLE`.
void init_from_env();

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view text);

}  // namespace engine::log

#define LOG_ERROR(target, ...) QUILLET_LOG_AT(::engine::log::Level::Error, target, __VA_ARGS__)
#define LOG_WARN(target, ...) QUILLET_LOG_AT(::engine::log::Level::Warn, target, __VA_ARGS__)
#define LOG_INFO(target, ...) QUILLET_LOG_AT(::engine::log::Level::Info, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) QUILLET_LOG_AT(::engine::log::Level::Debug, target, __VA_ARGS__)
#define LOG_TRACE(target, ...) QUILLET_LOG_AT(::engine::log::Level::Trace, target, __VA_ARGS__)

#define QUILLET_LOG_AT(level, target, ...)                             \
  do {                                                                 \
    if (::engine::log::enabled(level, target))                         \
      ::engine::log::write(level, target, ::fmt::format(__VA_ARGS__)); \
  } while (false)
