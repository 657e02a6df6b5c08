#pragma once

#include <span>
#include <vector>

#include "engine/src/plan/sort/layout.h"

/// Sorting one block in memory. `keys` are those of all its rows, and `rows` lists some of them.
namespace engine::plan::sort {

/// Puts `rows` in order and cuts the list to `limit`. Equal rows come in no particular order.
void sort_common(const SortLayout& layout, const DataBlock& block, const Keys& keys, std::vector<RowId>& rows,
                 size_t limit);

/// Appends the keys of `rows`.
void gather_keys(const SortLayout& layout, const Keys& keys, std::span<const RowId> rows,
                 column::MutableBuffer<char>& out);

/// The listed rows and their keys, in the order of the list.
SortedBlock reorder_data(const SortLayout& layout, const DataBlock& block, const Keys& keys,
                         std::span<const RowId> rows);

}  // namespace engine::plan::sort
