#include "engine/src/backtrace.h"

#include <backtrace.h>
#include <dlfcn.h>
#include <unwind.h>

#include <cstring>
#include <mutex>

namespace engine {
namespace {

constexpr size_t MAX_FRAMES = 64;

std::vector<uint8_t> name_bytes(const char* name) { return {name, name + std::strlen(name)}; }

/// A missing symbol leaves its fields null.
void ignore_lookup_failure(void* /*frame*/, const char* /*message*/, int /*code*/) {}

int add_source_position(void* frame, uintptr_t /*ip*/, const char* file, int line, const char* function) {
  BacktraceSymbol& symbol = static_cast<BacktraceFrame*>(frame)->symbols.emplace_back();
  if (function != nullptr) symbol.name = name_bytes(function);
  if (file != nullptr) symbol.filename = file;
  if (line > 0) symbol.lineno = line;
  return 0;
}

void name_enclosing_function(void* data, uintptr_t /*ip*/, const char* name, uintptr_t start,
                             uintptr_t /*size*/) {
  if (name == nullptr) return;
  auto& frame = *static_cast<BacktraceFrame*>(data);
  frame.symbol_address = start;
  frame.symbols.back().name = name_bytes(name);
  frame.symbols.back().addr = start;
}

BacktraceFrame resolve_frame(uintptr_t ip) {
  static std::mutex mutex;
  static backtrace_state* const state = backtrace_create_state(nullptr, 0, ignore_lookup_failure, nullptr);

  BacktraceFrame frame{.ip = ip};
  if (Dl_info module; dladdr(reinterpret_cast<void*>(ip), &module) != 0) {
    frame.module_base_address = reinterpret_cast<uintptr_t>(module.dli_fbase);
  }
  if (state == nullptr) return frame;

  const uintptr_t call = ip - 1;  // The return address may belong to the next line.
  const std::lock_guard lock(mutex);
  backtrace_pcinfo(state, call, add_source_position, ignore_lookup_failure, &frame);
  if (frame.symbols.empty()) frame.symbols.emplace_back();
  backtrace_syminfo(state, call, name_enclosing_function, ignore_lookup_failure, &frame);
  return frame;
}

}  // namespace

[[gnu::noinline]] BacktraceWrapper BacktraceWrapper::generate(int skip) {
  struct Walk {
    int skip;
    BacktraceWrapper trace;
  } walk{.skip = skip + 1};
  walk.trace.captured_.reserve(MAX_FRAMES);
  _Unwind_Backtrace(
      [](_Unwind_Context* context, void* data) {
        auto& [skip, trace] = *static_cast<Walk*>(data);
        const uintptr_t ip = _Unwind_GetIP(context);
        if (skip-- <= 0 && ip != 0) trace.captured_.push_back(ip);
        return trace.captured_.size() < MAX_FRAMES ? _URC_NO_REASON : _URC_END_OF_STACK;
      },
      &walk);
  return std::move(walk.trace);
}

std::vector<BacktraceFrame> BacktraceWrapper::frames() const {
  std::vector<BacktraceFrame> frames = received_;
  for (const uintptr_t ip : captured_) frames.push_back(resolve_frame(ip));
  return frames;
}

}  // namespace engine
