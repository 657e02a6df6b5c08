// Reads arbitrary bytes as plan text. Whatever is read must be written as a text that reads the same, and
// whatever is refused must be refused in words that a peer can read.

#include <cstdint>

#include "engine/src/wire/wire.h"
#include "engine/tests/wire/sample_plan.h"

namespace {

using namespace engine;
using namespace engine::test;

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
  if (!again || !wire::equal(*value, *again) || wire::debug(*value) != wire::debug(*again)) {
    panic("{} does not read back", written);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  [[maybe_unused]] static const bool REGISTERED = (sample::register_nodes(), true);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_round_trip<sample::Task>(text);
  check_round_trip<sample::Expr>(text);
  check_round_trip<std::vector<sample::Fault>>(text);
  wire::mask_passwords(text);
  return 0;
}
