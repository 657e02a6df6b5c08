/*
 * Carries names, messages and open attempts between the engine's strings and the shim's C
 * pointers. A name going out is refused if it holds a NUL, a name coming in panics if it is not
 * UTF-8, and a message is repaired instead. Opening moves to the blocking pool only after a first
 * attempt has met a lock.
 */
#include "mysql-plugin/src/utils.h"

#include <algorithm>

#include "engine/src/async/scheduler.h"
#include "engine/src/wire/text.h"
#include "host/include/session.h"

namespace quillet_sn {

using namespace engine;

Result<const char*> to_cstring(const std::string& text) {
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) return fail("nul byte found in provided data at position: {}", nul);
  return text.c_str();
}

std::string to_ident(const char* name) {
  if (!wire::is_utf8(name)) panic("the name {} is not UTF-8", wire::debug_quoted(wire::to_utf8_lossy(name)));
  return name;
}

std::string message_to_string(const char* message, size_t size) {
  // Bytes after the first NUL are dropped, so "abc\0xy" gives "abc".
  const size_t length = std::string_view(message, size).find('\0');
  return length == std::string_view::npos ? std::string() : wire::to_utf8_lossy({message, length});
}

std::vector<std::string> names_of(uintptr_t cursor, uint64_t (*count)(uintptr_t),
                                  void (*fill)(uintptr_t, const char**)) {
  // The space must exist before `fill` writes its pointers. They are copied into strings before
  // returning.
  std::vector<const char*> borrowed(count(cursor));
  fill(cursor, borrowed.data());
  std::vector<std::string> names(borrowed.size());
  std::ranges::transform(borrowed, names.begin(), to_ident);
  return names;
}

Result<uint32_t> find_output_column(const std::vector<std::string>& output_names, const std::string& name) {
  const auto found = std::ranges::find(output_names, name);
  if (found == output_names.end()) return fail("cannot set column \"{}\" to be the output of cursor", name);
  return found - output_names.begin();
}

Async<OpenAttempt> open_with_retries(const Session& session, OpenCursor open) {
  OpenAttempt last;
  const auto is_locked = [&](int timeout_sec) {
    // Clearing first keeps the error and message of a failed attempt out of a later success.
    last = {};
    last.handle = open(timeout_sec, &last.error, last.message);
    return last.handle == 0 &&
           (last.error == host::ER_LOCK_WAIT_TIMEOUT || last.error == host::ER_XA_RBTIMEOUT);
  };
  if (is_locked(0)) {
    // The references stay valid because the coroutine is suspended until this ends. On
    // cancellation `last` still holds the lock error.
    co_await async::blocking([&] {
      while (!session.is_canceled() && is_locked(1)) continue;
    });
  }
  co_return last;
}

}  // namespace quillet_sn
