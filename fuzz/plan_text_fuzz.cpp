// Reads arbitrary bytes as each text that a peer can send. Whatever is read must be written as a text that
// reads the same, and whatever is refused must be refused in words that a peer can read.

#include <cstdint>
#include <map>

#include "engine/src/config.h"
#include "engine/src/error_record.h"
#include "engine/src/instrument.h"
#include "engine/src/registry.h"
#include "engine/src/task.h"

namespace {

using namespace engine;

template <class T>
void check_round_trip(std::string_view text) {
  const auto value = wire::parse<T>(text);
  if (!value) {
    const wire::ReadError& error = value.error();
    if (error.message.empty() || !wire::is_utf8(error.message) || error.column > text.size()) {
      panic("bad error: {}", error.debug());
    }
    return;
  }
  const std::string written = wire::to_json(*value).value();
  const auto again = wire::parse<T>(written);
  // A float that overflowed is infinite, which has no written form.
  if (!again && again.error().message == "invalid type: null, expected f32") return;
  if (!again || wire::to_json(*again).value() != written || wire::debug(*value) != wire::debug(*again)) {
    panic("{} does not read back", written);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  register_all();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_round_trip<Task>(text);
  check_round_trip<TaskParams>(text);
  check_round_trip<PlanConfig>(text);
  check_round_trip<std::map<uint64_t, Instrumentation>>(text);
  if (const Result<Error> error = error_from_json(text)) error_to_json(*error).value();
  wire::mask_passwords(text);
  return 0;
}
