#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/async/async.h"
#include "engine/src/error.h"
#include "engine/src/session.h"
#include "storage/quillet_sn/cshim/cshim.h"

/// What the two cursor adapters share: names and messages across the shim's interface, and opening.
namespace quillet_sn {

/// The text as the shim takes it, for as long as `text` lives. Fails if it contains a NUL.
engine::Result<const char*> to_cstring(const std::string& text);
/// Panics on a name that is not UTF-8.
std::string to_ident(const char* name);
/// The text before the first NUL, with replacements for what is not UTF-8. Empty if there is no NUL.
std::string message_to_string(const char* message, size_t size);

/// A list of names from a pair of shim functions, one to count and one to fill.
std::vector<std::string> names_of(uintptr_t cursor, uint64_t (*count)(uintptr_t),
                                  void (*fill)(uintptr_t, const char**));

/// The position of a column among those that a cursor can deliver. Letter case matters.
engine::Result<uint32_t> find_output_column(const std::vector<std::string>& output_names,
                                            const std::string& name);

/// A shim handle, which is closed when its last holder lets go.
class CursorHandle {
 public:
  using Close = void (*)(uintptr_t);

  CursorHandle(uintptr_t handle, Close close) : owner_(reinterpret_cast<void*>(handle), Closer{close}) {}
  uintptr_t get() const { return reinterpret_cast<uintptr_t>(owner_.get()); }

 private:
  struct Closer {
    Close close;
    void operator()(void* handle) const { close(reinterpret_cast<uintptr_t>(handle)); }
  };
  std::shared_ptr<void> owner_;
};

/// How an attempt to open a cursor ended.
struct OpenAttempt {
  uintptr_t handle = 0;
  unsigned error = 0;
  char message[cshim::MESSAGE_SIZE] = {};

  std::string text() const { return message_to_string(message, sizeof message); }
};

using OpenCursor = std::function<uintptr_t(int timeout_sec, unsigned* error, char* message)>;

/// The last attempt to `open`. The first does not wait, as it runs on a worker. While the table is locked,
/// more follow on the blocking pool, a second each, until the session is cancelled.
engine::Async<OpenAttempt> open_with_retries(const engine::Session& session, OpenCursor open);

}  // namespace quillet_sn
