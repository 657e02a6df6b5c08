#pragma once

#include "engine/src/column/column.h"

namespace engine::column {

/// In normal form, with no bytes under a NULL, and with the validity of the units.
BinaryArray encode_decimals(const ScaledDecimals& numbers);

}  // namespace engine::column
