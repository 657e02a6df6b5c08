#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace engine {

/// One function at an address. Inlining puts several at one address.
struct BacktraceSymbol {
  std::optional<std::vector<uint8_t>> name;  ///< Mangled.
  std::optional<uint64_t> addr;
  std::optional<std::string> filename;
  std::optional<uint32_t> lineno;
  std::optional<uint32_t> colno;
};

struct BacktraceFrame {
  uint64_t ip = 0;
  uint64_t symbol_address = 0;
  std::optional<uint64_t> module_base_address;
  std::vector<BacktraceSymbol> symbols;  ///< Innermost first.
};

/// A stack trace, captured here or received from a peer. Capturing records addresses only: most errors are
/// never written out, and resolving symbols is slow.
class BacktraceWrapper {
 public:
  BacktraceWrapper() = default;
  explicit BacktraceWrapper(std::vector<BacktraceFrame> received) : received_(std::move(received)) {}

  /// The stack of the caller, less its `skip` innermost frames.
  static BacktraceWrapper generate(int skip = 0);

  /// The frames with their symbols, innermost first. Any thread may call it.
  std::vector<BacktraceFrame> frames() const;

 private:
  std::vector<uintptr_t> captured_;
  std::vector<BacktraceFrame> received_;
};

}  // namespace engine
