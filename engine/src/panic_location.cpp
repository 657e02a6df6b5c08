/*
 * Raises panics and turns caught exceptions into text. `raise_panic` throws the formatted message
 * with its place and, once the hook flag is set, a backtrace. Whoever catches it passes the
 * exception pointer to `downcast_err` for the bare message or to `decorate_error` for the full
 * report. Both rethrow it to learn its type, so the pointer must not be null.
 */
#include "engine/src/panic_location.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace engine {
namespace {

std::atomic<bool> panic_hook_installed = false;

std::string demangled_name(const BacktraceSymbol& symbol) {
  if (!symbol.name) return "???";
  const std::string mangled(symbol.name->begin(), symbol.name->end());
  // The demangler allocates its result with malloc, hence `free` as the deleter. It returns null
  // for a name that it cannot demangle, and the raw name is used instead.
  const std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, nullptr), &std::free);
  return name ? name.get() : mangled;
}

/// The frames that lie in our own sources, as text.
std::string own_frames(const BacktraceWrapper& trace) {
  std::string text;
  size_t kept = 0;
  for (const BacktraceFrame& frame : trace.frames()) {
    if (frame.symbols.empty()) continue;
    const BacktraceSymbol& symbol = frame.symbols.front();
    if (!symbol.filename || !symbol.filename->starts_with(QUILLET_SOURCE_ROOT "/")) continue;
    // `kept` counts only the printed frames, so their numbers run from 0 without gaps although
    // others are skipped.
    text += fmt::format("{}: {}\n\t at {}:{}:{}\n", kept++, demangled_name(symbol), *symbol.filename,
                        symbol.lineno.value_or(0), symbol.colno.value_or(0));
  }
  return text;
}

}  // namespace

// Kept out of line, as `panic` is, so that the two are real frames on the stack and skipping
// `RAISING_FRAMES` of them starts the trace at the code that panicked.
[[gnu::noinline]] void detail::raise_panic(std::source_location place, fmt::string_view format,
                                           fmt::format_args args) {
  PanicLocation location{.place = place};
  constexpr int RAISING_FRAMES = 2;  // This function and `panic`.
  if (panic_hook_installed) location.frames = BacktraceWrapper::generate(RAISING_FRAMES);
  throw PanicException(fmt::vformat(format, args), std::move(location));
}

void set_panic_hook() { panic_hook_installed = true; }

std::string downcast_err(const std::exception_ptr& payload) {
  try {
    std::rethrow_exception(payload);
  } catch (const PanicException& panic) {
    // This handler must precede the next one, because `PanicException` is itself a
    // `std::exception`.
    return panic.message();
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return "unknown panic payload";
  }
}

std::string decorate_error(const std::exception_ptr& payload) {
  // These defaults stay for an exception that is not a panic. "None" also stays for a panic raised
  // before the hook was set.
  std::string place = "unknown:0:0";
  std::string frames = "None";
  try {
    std::rethrow_exception(payload);
  } catch (const PanicException& panic) {
    const auto& [at, trace] = panic.location();
    place = fmt::format("{}:{}:{}", at.file_name(), at.line(), at.column());
    if (trace) frames = fmt::format("Some({})", own_frames(*trace));
  } catch (...) {  // NOLINT(bugprone-empty-catch): a foreign exception has no location.
  }
  return fmt::format("# {} \n{}, backtrace: \n{}", place, downcast_err(payload), frames);
}

}  // namespace engine
