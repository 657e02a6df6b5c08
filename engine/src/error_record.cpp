#include "engine/src/error_record.h"

#include "engine/src/wire/wire.h"

namespace engine {

constexpr auto describe(wire::Of<BacktraceSymbol>) {
  using Symbol = BacktraceSymbol;
  return wire::record("SerializedSymbol", field("name", &Symbol::name), field("addr", &Symbol::addr),
                      field("filename", &Symbol::filename), field("lineno", &Symbol::lineno),
                      field("colno", &Symbol::colno));
}

namespace {

/// A `BacktraceFrame` whose symbols a peer may leave out.
struct FrameRecord {
  uint64_t ip = 0;
  uint64_t symbol_address = 0;
  std::optional<uint64_t> module_base_address;
  std::optional<std::vector<BacktraceSymbol>> symbols;

  static constexpr auto record = wire::record("SerializedFrame", field("ip", &FrameRecord::ip),
                                              field("symbol_address", &FrameRecord::symbol_address),
                                              field("module_base_address", &FrameRecord::module_base_address),
                                              field("symbols", &FrameRecord::symbols));
};

struct TraceRecord {
  std::vector<FrameRecord> frames;

  static constexpr auto record = wire::record("Backtrace", field("frames", &TraceRecord::frames));
};

struct TraceCodec {
  static bool read(wire::Reader& reader, BacktraceWrapper& trace) {
    TraceRecord written;
    if (!wire::Auto::read(reader, written)) return false;
    std::vector<BacktraceFrame> frames;
    frames.reserve(written.frames.size());
    for (auto& [ip, address, base, symbols] : written.frames)
      frames.push_back({ip, address, base, std::move(symbols).value_or(std::vector<BacktraceSymbol>())});
    trace = BacktraceWrapper(std::move(frames));
    return true;
  }

  static void write(wire::Writer& writer, const BacktraceWrapper& trace) {
    TraceRecord written;
    for (auto& [ip, address, base, symbols] : trace.frames())
      written.frames.push_back({ip, address, base, std::move(symbols)});
    wire::Auto::write(writer, written);
  }
};

}  // namespace

constexpr auto describe(wire::Of<Error::TaskTimeoutErr>) { return wire::record("Error::TaskTimeoutErr"); }
constexpr auto describe(wire::Of<Error::Panic>) {
  return wire::record("Error::Panic", field("message", &Error::Panic::message));
}
constexpr auto describe(wire::Of<Error::InternalErr>) {
  return wire::record("Error::InternalErr", field("detail", &Error::InternalErr::detail),
                      field<TraceCodec>("backtrace", &Error::InternalErr::backtrace));
}
constexpr auto describe(wire::Of<Error::TaskCancel>) { return wire::record("Error::TaskCancel"); }

namespace {

struct ErrorRecord {
  Error::Variant variant;

  static constexpr auto record =
      wire::variants("TaskTimeoutErr", "Panic", "InternalErr", "TaskCancel").in(&ErrorRecord::variant);
};

}  // namespace

Result<std::string> error_to_json(const Error& error) { return wire::to_json(ErrorRecord{error.variant()}); }

Result<Error> error_from_json(std::string_view text) {
  return Error(TRY(wire::from_json<ErrorRecord>(text)).variant);
}

}  // namespace engine
