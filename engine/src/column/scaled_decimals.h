#pragma once

#include "engine/src/column/column.h"

namespace engine::column {

/// In normal form, with no bytes under a NULL, and with the validity of the units.
BinaryArray encode_decimals(const ScaledDecimals& numbers);

/// The size of the bytes of `encode_decimals(numbers)`, without writing them.
size_t encoded_bytes(const ScaledDecimals& numbers);

}  // namespace engine::column
