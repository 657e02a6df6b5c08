/*
 * Turns a plan's sort into the layout that the rest of the sort runs on, and compares rows by it.
 * Compiling places the keys one behind the other in a radix key of fixed size and gathers them
 * into groups; a group ends at a key whose bytes may hold just the start of its value. Comparing
 * walks the groups in order: bytes first, then, on a tie, the real values of the group's last key.
 * Compile must come first, since checking and comparing rely on what it works out.
 */
#include "engine/src/plan/sort/layout.h"

#include "engine/src/typ/decimal/decimal.h"

namespace engine::plan::sort {
namespace {

/// The bytes that follow the item's null byte.
Result<size_t> value_size_of(const SortItem& item) {
  switch (item.col_type) {
    // Its whole span, since no shorter key orders intervals.
    case ColumnType::INTERVAL: return sizeof(__int128);
    case ColumnType::DECIMAL:
      if (item.prefix_size < 8) return fail("assertion failed: item.prefix_size >= 8");
      break;
    case ColumnType::BINARY:
      if (item.prefix_size == 0) return fail("a BINARY sort key needs a prefix_size of at least 1");
      break;
    default:
      // BOOL is counted as one byte and other types by their width, so an 8-byte value wants a
      // prefix_size of 9.
      const size_t wanted = 1 + (item.col_type == ColumnType::BOOL ? 1 : typ::traits_of(item.col_type).width);
      if (item.prefix_size != wanted) {
        return fail("a sort key of type {} needs a prefix_size of {}, not {}", item.col_type, wanted,
                    item.prefix_size);
      }
  }
  // The prefix_size counts the null byte and the value size does not: a BINARY key with a
  // prefix_size of 9 keeps 8 bytes of its value.
  return item.prefix_size - 1;
}

Result<SortKey> compile_key(const SortItem& item, std::span<const ColumnType> row_types, size_t offset) {
  if (item.col_idx >= row_types.size())
    return fail("cannot sort by column {} of {} columns", item.col_idx, row_types.size());
  if (item.col_type != row_types[item.col_idx])
    return fail("a sort key of type {} names a column of type {}", item.col_type, row_types[item.col_idx]);
  const size_t value_size = TRY(value_size_of(item));
  return SortKey{.column = item.col_idx,
                 .type = item.col_type,
                 .descending = item.direction == SortDirection::SortbyDesc,
                 .nullfirst = item.nullfirst,
                 .collation = item.collation.and_then(Collation::get_collation),
                 .offset = offset,
                 .value_size = value_size};
}

Result<void> check_entry_size(const Sort& sort) {
  if (sort.entry_size > SortLayout::MAX_ENTRY_SIZE)
    return fail("an entry_size of {} is above the limit of {}", sort.entry_size, SortLayout::MAX_ENTRY_SIZE);
  // Taking the keys from the room that is left, instead of adding them up, keeps huge prefix sizes
  // from overflowing a sum.
  size_t room = sort.entry_size;
  for (const SortItem& item : sort.sort_columns) {
    if (item.prefix_size > room) return fail("the sort keys exceed the entry_size of {}", sort.entry_size);
    room -= item.prefix_size;
  }
  return {};
}

}  // namespace

int SortKey::compare_values(const DataBlock& left, size_t left_row, const DataBlock& right,
                            size_t right_row) const {
  const auto& left_values = left.columns[column].as_array<column::BinaryArray>();
  // The null bytes have tied, so the left row's validity speaks for both rows, and two NULLs are
  // equal.
  if (!left_values.is_valid(left_row)) return 0;
  std::string_view a = left_values[left_row];
  std::string_view b = right.columns[column].as_array<column::BinaryArray>()[right_row];
  if (a == b) return 0;
  // Swapping the operands reverses the order for both kinds of comparison below.
  if (descending) std::swap(a, b);
  if (type == ColumnType::BINARY) return collation ? collation->compare(a, b) : a.compare(b);
  const auto order = Decimal::from_stored(a) <=> Decimal::from_stored(b);
  return (order > 0) - (order < 0);
}

Result<SortLayout> SortLayout::compile(const Sort& sort, std::vector<ColumnType> row_types, size_t limit) {
  TRY(check_entry_size(sort));
  SortLayout layout{
      .schema = column::make_meta(std::move(row_types)), .groups = {KeyGroup{}}, .limit = limit};
  for (const SortItem& item : sort.sort_columns) {
    const SortKey key = TRY(compile_key(item, *layout.schema, layout.entry_size));
    layout.keys.push_back(key);
    layout.entry_size += 1 + key.value_size;
    // Needed besides check_entry_size, because an INTERVAL takes 17 bytes whatever its prefix_size
    // says, and so the layout can outgrow the plan's entry_size.
    if (layout.entry_size > MAX_ENTRY_SIZE) return fail("the sort keys exceed {} bytes", MAX_ENTRY_SIZE);

    // A new group opens behind a key that needs a tie-break. Take a BINARY key of 9 bytes without
    // a constant size, then keys of 5 and 2 bytes: the first group covers bytes 0 to 8 and breaks
    // ties on the BINARY value, the second starts at offset 9 with size 7.
    if (layout.groups.back().tie_break) layout.groups.push_back({.offset = key.offset});
    layout.groups.back().size += 1 + key.value_size;
    if (item.constant_size || sort.variant_columns.empty()) continue;
    if (typ::traits_of(key.type).shape != typ::ArrayShape::Bytes)
      return fail("a sort key of type {} must have a constant size", key.type);
    layout.groups.back().tie_break = key;
  }
  return layout;
}

Result<void> SortLayout::check(const DataBlock& block) const {
  if (block.columns.size() != schema->size())
    return fail("a sort of {} columns got a block of {}", schema->size(), block.columns.size());
  if (block.num_rows() > UINT32_MAX) return fail("cannot sort {} rows as one block", block.num_rows());
  for (size_t i = 0; i < schema->size(); ++i) {
    const Column& column = block.columns[i];
    if (column.atttype() != (*schema)[i])
      return fail("The column type should be {}, but got {}", (*schema)[i], column.atttype());
    if (column.len() != block.num_rows())
      return fail("a block has columns of {} and of {} rows", block.num_rows(), column.len());
  }
  return {};
}

size_t SortLayout::estimated_row_bytes() const {
  // A key of 9 bytes over a DECIMAL and a BINARY column gives 9 + 16 + 64 = 89.
  size_t bytes = entry_size;
  for (const ColumnType type : *schema) {
    switch (type) {
      case ColumnType::BOOL: bytes += 1; break;
      case ColumnType::DECIMAL: bytes += 16; break;
      case ColumnType::BINARY: bytes += 64; break;
      default: bytes += typ::traits_of(type).width;
    }
  }
  return bytes;
}

int SortLayout::compare_tuple(const SortedBlock& left, const SortedBlock& right, size_t left_row,
                              size_t right_row) const {
  const char* left_key = key_at(left.keys, left_row);
  const char* right_key = key_at(right.keys, right_row);
  for (const KeyGroup& group : groups) {
    int order = compare_key_bytes(left_key + group.offset, right_key + group.offset, group.size);
    // Without this step, two long values that share their first bytes would be ordered by the next
    // key instead of by their remainder.
    if (order == 0 && group.tie_break)
      order = group.tie_break->compare_values(left.block, left_row, right.block, right_row);
    if (order != 0) return order;
  }
  return 0;
}

}  // namespace engine::plan::sort
