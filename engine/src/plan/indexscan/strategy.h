#pragma once

#include <cstdint>

#include "engine/src/wire/table.h"

namespace engine::plan::indexscan {

/// How a column must compare with the argument of a scan key or of a pruning step.
enum class BTStrategy : uint8_t { BTLess = 1, BTLessEqual, BTEqual, BTGreaterEqual, BTGreater };

constexpr auto describe(wire::Of<BTStrategy>) {
  return wire::enumeration("BTLess", "BTLessEqual", "BTEqual", "BTGreaterEqual", "BTGreater").from(1);
}

}  // namespace engine::plan::indexscan
