#pragma once

#include <fmt/core.h>

#include <expected>
#include <memory>
#include <string>
#include <variant>

#include "engine/src/backtrace.h"
#include "engine/src/panic_location.h"

namespace engine {

/// The engine's one error value. It is immutable and cheap to copy, and any thread may read it.
class Error {
 public:
  struct TaskTimeoutErr {};
  /// A panic that was caught elsewhere: by a worker, a scan thread or another executor.
  struct Panic {
    std::string message;
  };
  struct InternalErr {
    std::string detail;
    BacktraceWrapper backtrace;
  };
  struct TaskCancel {};
  using Variant = std::variant<TaskTimeoutErr, Panic, InternalErr, TaskCancel>;

  explicit Error(Variant variant);

  const Variant& variant() const { return *variant_; }
  template <class Kind>
  bool is() const {
    return std::holds_alternative<Kind>(*variant_);
  }
  /// Null if the error is of another kind.
  template <class Kind>
  const Kind* as() const {
    return std::get_if<Kind>(variant_.get());
  }

  /// The text for people, which `{}` also formats.
  std::string to_string() const;
  /// What went wrong, to be set in another text: the detail of an `InternalErr`, or else `to_string()`.
  std::string detail() const;
  /// The variant with its fields, the stack trace included.
  std::string debug() const;

 private:
  std::shared_ptr<const Variant> variant_;
};

template <class T>
using Result = std::expected<T, Error>;

/// What a failed `Result` of any type is made from.
using Failure = std::unexpected<Error>;

struct InternalErrContext {
  std::string detail;

  /// An `InternalErr` with the caller's stack.
  Error build() const;
};

/// Short for `InternalErrContext{detail}.build()`.
Error report_err(std::string detail);

/// `return fail("no column {}", name);` fails with an `InternalErr`.
template <class... Args>
[[gnu::cold]] Failure fail(fmt::format_string<Args...> format, Args&&... args) {
  return Failure(report_err(fmt::vformat(format, fmt::make_format_args(args...))));
}

/// `return cancelled();` fails with `TaskCancel`.
Failure cancelled();

}  // namespace engine

template <>
struct fmt::formatter<engine::Error> : fmt::formatter<fmt::string_view> {
  template <class Context>
  auto format(const engine::Error& error, Context& context) const {
    return fmt::formatter<fmt::string_view>::format(error.to_string(), context);
  }
};

/// The value of a `Result`, or else returns its error from the enclosing function:
/// `Column column = TRY(evaluate(block));`. In a coroutine: `CO_TRY(co_await output.send(block));`.
#define TRY(...) QUILLET_TRY(return, __VA_ARGS__)
#define CO_TRY(...) QUILLET_TRY(co_return, __VA_ARGS__)

#define QUILLET_TRY(leave, ...)                             \
  ({                                                        \
    auto tried_ = (__VA_ARGS__);                            \
    if (!tried_.has_value()) [[unlikely]]                   \
      leave ::std::unexpected(::std::move(tried_).error()); \
    *::std::move(tried_);                                   \
  })
