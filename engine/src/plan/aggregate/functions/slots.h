#pragma once

#include <cstring>
#include <string_view>
#include <type_traits>

#include "engine/src/column/builder.h"
#include "engine/src/plan/aggregate/function.h"
#include "engine/src/scalar/variable.h"
#include "engine/src/typ/decimal/decimal.h"

/// What the families of aggregate functions share: the loops between columns and slots.
namespace engine::plan::aggregate {

using column::BinaryArray;

/// One aggregate's slots in a list of state blocks.
template <class State>
struct Slots {
  StateAddrs addrs;
  size_t offset;

  size_t size() const { return addrs.size(); }
  State& operator[](size_t i) const { return *reinterpret_cast<State*>(addrs[i] + offset); }
  /// Where a row of a batch goes: a single slot takes them all.
  State& of_row(size_t row) const { return (*this)[size() == 1 ? 0 : row]; }
};

template <class State>
concept OwnsMemory = requires(State& state) { state.release(); };

enum class Extreme { Max, Min };

/// Panics if the call has none.
const Expr& first_argument(const ScalarAggref& aggref);

// Folding

/// Calls `visit(row)` for each row that is not NULL.
template <class Visit>
[[gnu::always_inline]] inline void for_each_valid(size_t rows, const column::Validity& validity,
                                                  Visit visit) {
  if (validity) return validity->for_each_one(visit);
  for (size_t row = 0; row < rows; ++row) visit(row);
}

/// Calls `step(state, value)` for each row that is not NULL, in order.
template <class Array, class State, class Step>
void fold_rows(const Array& array, Slots<State> slots, Step step) {
  const auto values = array.view();
  if constexpr (!OwnsMemory<State>) {
    if (slots.size() == 1) {
      State state = slots[0];  // A copy stays in registers.
      for_each_valid(array.size(), array.validity(), [&](size_t row) { step(state, values[row]); });
      slots[0] = state;
      return;
    }
  }
  const size_t row_mask = OwnsMemory<State> && slots.size() == 1 ? 0 : SIZE_MAX;
  for_each_valid(array.size(), array.validity(),
                 [=](size_t row) { step(slots[row & row_mask], values[row]); });
}

/// The column of partial states that `argument` refers to. Any other argument fails with `complaint`.
Result<BinaryArray> partial_states(const AggInput& input, const Expr& argument, std::string_view complaint);
inline constexpr std::string_view SUM_NEEDS_VAR =
    "The final Sum aggregation's input expected to be a Var, but got ";

Failure null_partial_state();
Failure partial_state_of_wrong_size(size_t size);

/// Calls `merge(state, partial)` for partial states that are the bytes of slots.
template <class State, class Merge>
Result<void> merge_images(const BinaryArray& partials, Slots<State> slots, Merge merge) {
  const BinaryArray::View images = partials.view();
  for (size_t row = 0; row < partials.size(); ++row) {
    if (!partials.is_valid(row)) return null_partial_state();
    if (images[row].size() != sizeof(State)) return partial_state_of_wrong_size(images[row].size());
    State partial;
    std::memcpy(&partial, images[row].data(), sizeof partial);
    merge(slots.of_row(row), partial);
  }
  return {};
}

// Reading

/// A column of `read(state)`, which is an optional element, for each slot.
template <ColumnType TYPE, class State, class Read>
Column aggregate_state_reader_loop(Slots<State> slots, Read read) {
  column::BuilderOf<typ::Native<TYPE>> builder;
  builder.reserve(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    if (const std::optional<typ::Native<TYPE>> value = read(slots[i])) {
      builder.push(*value);
    } else {
      builder.push_null();
    }
  }
  return {TYPE, builder.finish()};
}

/// A DECIMAL column of `compute(state, scope)`, a `Result<Decimal>`, for each slot whose state `has_value()`.
template <class State, class Compute>
Result<Column> compute_decimals(Slots<State> slots, Compute compute) {
  column::BinaryBuilder builder;
  builder.reserve(slots.size());
  Scope scope;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].has_value()) {
      builder.push(TRY(compute(slots[i], scope)).encoded());
      scope.reset();
    } else {
      builder.push_null();
    }
  }
  return Column(ColumnType::DECIMAL, builder.finish());
}

/// The column under the type that the plan declares. If that is another type, any value but NULL is a panic.
Column as_declared(Column column, ColumnType declared);

}  // namespace engine::plan::aggregate
