/*
 * Builds the engine's errors and renders them as text. `Error` puts its variant in a shared
 * constant object, so copies share it. An internal error takes its backtrace in `build`, which
 * therefore has to run where the failure is found. The text methods test for one variant after
 * another.
 */
#include "engine/src/error.h"

#include <fmt/format.h>

namespace engine {
namespace {

std::string source_positions(const BacktraceWrapper& trace) {
  std::vector<std::string> positions;
  for (const BacktraceFrame& frame : trace.frames()) {
    for (const BacktraceSymbol& symbol : frame.symbols) {
      // A symbol without a file name is skipped, and a missing line number prints as 0, as in
      // `[a.cpp:12, b.cpp:0]`.
      if (symbol.filename)
        positions.push_back(fmt::format("{}:{}", *symbol.filename, symbol.lineno.value_or(0)));
    }
  }
  return fmt::format("[{}]", fmt::join(positions, ", "));
}

}  // namespace

Error::Error(Variant variant) : variant_(std::make_shared<const Variant>(std::move(variant))) {}

std::string Error::detail() const {
  const auto* internal = as<InternalErr>();
  return internal != nullptr ? internal->detail : to_string();
}

std::string Error::to_string() const {
  if (const auto* panic = as<Panic>()) return "<Panic> :" + panic->message;
  if (const auto* internal = as<InternalErr>()) return "<Internal error> " + internal->detail + " ";
  // Two of the four variants remain, so what is no cancel is a timeout.
  return is<TaskCancel>() ? "Task cancel" : "Task timeout";
}

std::string Error::debug() const {
  if (const auto* panic = as<Panic>()) return fmt::format("Panic {{ message: {:?} }}", panic->message);
  if (const auto* internal = as<InternalErr>()) {
    return fmt::format("InternalErr {{ detail: {:?}, backtrace: {} }}", internal->detail,
                       source_positions(internal->backtrace));
  }
  return is<TaskCancel>() ? "TaskCancel" : "TaskTimeoutErr";
}

Error InternalErrContext::build() const {
  return Error(Error::InternalErr{detail, BacktraceWrapper::generate()});
}

Error report_err(std::string detail) { return InternalErrContext{std::move(detail)}.build(); }

Failure cancelled() { return Failure(Error(Error::TaskCancel{})); }

}  // namespace engine
