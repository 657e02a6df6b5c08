#include "engine/src/plan/aggregate/group_table.h"

#include <algorithm>

namespace engine::plan::aggregate {
namespace {

using column::RowKeys;

constexpr size_t MOST_SPELLINGS = 16'384;
/// The bit that ends a spelling of each length.
constexpr uint64_t END_BITS[] = {1,          1ULL << 8,  1ULL << 16, 1ULL << 24,
                                 1ULL << 32, 1ULL << 40, 1ULL << 48, 1ULL << 56};

/// Gives each part an equal share of a row's word: its bytes below a set bit, or nothing for NULL. False if a
/// part is no byte string, or too long.
bool pack_spellings(std::span<const Column> parts, column::MutableBuffer<uint64_t>& packed) {
  const size_t share = 64 / parts.size();
  if (share <= 8) return false;
  if (!std::ranges::all_of(parts, [](const Column& part) { return part.kind() == typ::ArrayKind::Binary; }))
    return false;

  const size_t rows = parts.front().len();
  packed.clear();
  uint64_t* words = packed.extend(rows);
  std::fill_n(words, rows, 0);
  for (const Column& part : parts) {
    const auto texts = part.as_array<column::BinaryArray>().view();
    const size_t longest = (share - 1) / 8;
    const size_t shift = share % 64;
    for (size_t row = 0; row < rows; ++row) {
      const std::string_view text = texts[row];
      if (text.size() > longest) [[unlikely]]
        return false;
      const uint64_t end = END_BITS[text.size()];
      uint64_t bytes = 0;
      std::memcpy(&bytes, text.data(), sizeof bytes);  // It may run into the buffer's slack.
      words[row] = words[row] << shift | end | (bytes & (end - 1));
    }
    if (part.validity())
      part.validity()->for_each_zero([=](size_t row) { words[row] &= ~column::low_bits(share); });
  }
  return true;
}

/// The NULL of a single part is left to `validity()`, so that an INT8 is one word.
RowKeys make_group_keys(std::span<const Column> parts, const Collations& collations) {
  std::vector<ColumnType> types(parts.size());
  std::ranges::transform(parts, types.begin(), &Column::atttype);
  return {types, collations, parts.size() == 1 ? RowKeys::Nulls::Unmarked : RowKeys::Nulls::Marked};
}

}  // namespace

GroupTable::GroupTable(const CollationNames& collations, uint64_t expected, std::string_view log_target)
    : collations_(find_collations(collations)),
      index_(expected, log_target),
      spellings_(Spellings{.index{0, log_target}}) {}

const Grouping& GroupTable::insert(std::span<const Column> parts) {
  if (!keys_) keys_.emplace(make_group_keys(parts, collations_));
  if (spellings_ && spellings_->index.size() <= MOST_SPELLINGS && pack_spellings(parts, spellings_->words)) {
    insert_spelt(parts);
  } else {
    spellings_.reset();
    insert_encoded(parts);
  }
  return grouping_;
}

void GroupTable::insert_encoded(std::span<const Column> parts) {
  if (parts.size() == 1 && keys_->stride() == sizeof(int64_t) && parts[0].kind() == typ::ArrayKind::Int64) {
    // Encoding would only copy these.
    const auto& numbers = parts[0].as_array<column::PrimitiveArray<int64_t>>();
    index_.insert({reinterpret_cast<const uint64_t*>(numbers.view()), numbers.size()}, numbers.validity(),
                  grouping_);
    return;
  }
  keys_->encode(parts);
  index_.insert(*keys_, parts.size() == 1 ? keys_->validity() : std::nullopt, grouping_);
}

void GroupTable::insert_spelt(std::span<const Column> parts) {
  auto& [index, group_of, words, of_block] = *spellings_;
  index.insert(words, {}, of_block);

  grouping_.new_rows.clear();
  if (!of_block.new_rows.empty()) {
    Columns fresh;
    for (const Column& part : parts) fresh.push_back(part.permute(of_block.new_rows));
    insert_encoded(fresh);
    group_of.insert(group_of.end(), grouping_.groups.begin(), grouping_.groups.end());
    for (RowId& row : grouping_.new_rows) row = of_block.new_rows[row];
  }
  std::swap(grouping_.groups, of_block.groups);
  // Until two spellings meet in one group, both are numbered alike.
  if (index.size() != size()) {
    for (GroupId& group : grouping_.groups) group = group_of[group];
  }
}

}  // namespace engine::plan::aggregate
