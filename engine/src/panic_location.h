#pragma once

#include <fmt/core.h>

#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>

#include "engine/src/backtrace.h"

namespace engine {

/// Where a panic was raised. It travels inside the panic, so a report never shows another panic's place.
struct PanicLocation {
  std::source_location place;
  std::optional<BacktraceWrapper> frames;  ///< Present once `set_panic_hook` has been called.
};

/// A broken invariant: the one exception that the engine throws. It is caught at the task boundary and at
/// every spawned root, and reported to the consumer. `what()` is the bare message.
class PanicException : public std::exception {
 public:
  PanicException(std::string message, PanicLocation location)
      : message_(std::move(message)), location_(std::move(location)) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  const PanicLocation& location() const { return location_; }

 private:
  std::string message_;
  PanicLocation location_;
};

namespace detail {

/// A checked format string that remembers where it was written.
template <class... Args>
struct PlacedFormat {
  template <class Text>
  consteval PlacedFormat(const Text& text, std::source_location place = std::source_location::current())
      : format(text), place(place) {}

  fmt::format_string<Args...> format;
  std::source_location place;
};

[[noreturn, gnu::cold]] void raise_panic(std::source_location place, fmt::string_view format,
                                         fmt::format_args args);

}  // namespace detail

/// Raises a panic: `if (row >= rows) panic("row {} of {}", row, rows);`
template <class... Args>
[[noreturn, gnu::cold, gnu::noinline]] void panic(detail::PlacedFormat<std::type_identity_t<Args>...> text,
                                                  Args... args) {
  detail::raise_panic(text.place, text.format, fmt::make_format_args(args...));
}

/// Makes every later panic record its stack.
void set_panic_hook();

/// The message of a caught exception, or a fixed text if it has none.
std::string downcast_err(const std::exception_ptr& payload);

/// The report of a caught exception: where it was raised, its message and the engine's own frames.
std::string decorate_error(const std::exception_ptr& payload);

}  // namespace engine
