#pragma once

#include <cstdint>
#include <span>

#include "engine/src/column/builder.h"

namespace engine::column {

/// Appends the decimals `units[i]` × 10^-`scale`, in normal form, and NULL where `validity` says so. The
/// scale is at most 18.
void push_scaled_decimals(BinaryBuilder& builder, std::span<const int64_t> units, unsigned scale,
                          const Validity& validity);

}  // namespace engine::column
