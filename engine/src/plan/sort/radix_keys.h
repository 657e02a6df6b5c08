#pragma once

#include "engine/src/plan/sort/layout.h"

namespace engine::plan::sort {

/// The radix key of every row: bytes whose unsigned order is the order of the rows, as far as they reach.
/// Each sort key has a null byte, which places NULLs, then big-endian value bytes, inverted if it descends:
///
///     integers, dates, times   the sign bit flipped
///     floats                   -infinity first, the zeros as one, NaN last
///     INTERVAL                 its span in nanoseconds, a month being 30 days
///     DECIMAL                  sign, weight and the first digits; NaN last
///     BINARY                   the start of the text, or of its key under the collation
///
/// Fails if the block is not of the layout's schema, and panics at a malformed decimal.
Result<Keys> build_radix_sorting_data(const SortLayout& layout, const DataBlock& block);

}  // namespace engine::plan::sort
