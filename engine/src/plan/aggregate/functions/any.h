/*
 * Gives each group the value of its first row, through three plan records that share one set of
 * steps. `FirstValue` folds a column into slots of `AnyState` and reads the slots back as a
 * column. A slot goes from open to settled once, on the first row folded into it, so the order in
 * which batches arrive decides the result. Two records get their column by evaluating an
 * expression, and the one for text indexes the block's columns. Partial states are folded by the
 * same steps as arguments.
 */
#pragma once

#include "engine/src/plan/aggregate/functions/decimal_storage.h"
#include "engine/src/plan/aggregate/functions/slots.h"

/// Any-value: a group keeps what its first row holds, NULL too. The partial state is that value. Plans carry
/// the values of their group columns this way.
namespace engine::plan::aggregate {

// `settled` tells that a row has been seen, and `has_value` that this row was not NULL. Both are
// needed, since a group whose first row is NULL must not take a later value.
template <class T>
struct AnyState {
  T value{};
  bool has_value = false;
  bool settled = false;

  void store(T first) { value = first; }
  T load() const { return value; }
};

// The form for values that are read as views. Its bytes lie in a `DecimalStorage`, so unlike the
// fixed-width form it has a `release`.
template <>
struct AnyState<std::string_view> {
  DecimalStorage value;
  bool has_value = false;
  bool settled = false;

  void store(std::string_view first) { value.store_raw(first); }
  std::string_view load() const { return value.inner_bytes(); }
  void release() noexcept { value.release(); }
};

/// The steps of the three records.
template <ColumnType TYPE>
struct FirstValue {
  using State = AnyState<typ::Native<TYPE>>;

  /// Settles each open slot with its first row. A value of another type gives NULL in the place of a text or
  /// a decimal, and is otherwise a panic.
  static void take(const Column& column, Slots<State> slots) {
    // The type is compared once for the batch. A null `array` stands for a mismatch in the loop
    // below.
    const auto* array = column.atttype() == TYPE ? &column.as_array<column::ArrayFor<TYPE>>() : nullptr;
    // The loop runs over slots and not over rows, so a single slot shared by the whole batch looks
    // at row 0 alone.
    for (size_t row = 0; row < slots.size(); ++row) {
      State& state = slots[row];
      if (state.settled) continue;
      // Set before the value is looked at, so that a NULL closes the slot too. If a group's rows
      // are NULL and 5, the first leaves `has_value` false, the second is skipped, and the result
      // is NULL.
      state.settled = true;
      if (array != nullptr) {
        state.has_value = array->is_valid(row);
        if (state.has_value) state.store((*array)[row]);
      } else if (!OwnsMemory<State> && column.is_valid(row)) {
        // A NULL of the wrong type does not get here. It leaves the slot settled and without a
        // value.
        panic("unexpected value type: {}", *column.value_at(row));
      }
    }
  }

  /// Evaluates nothing once every slot is settled.
  static Result<void> take_argument(const AggInput& batch, const Expr& input, Slots<State> slots) {
    // Counts the settled slots up to the first open one. A single open slot is enough to have the
    // whole expression evaluated, and `take` then passes over the others.
    size_t settled = 0;
    while (settled < slots.size() && slots[settled].settled) ++settled;
    if (settled < slots.size()) take(TRY(batch.evaluate(*input)), slots);
    return {};
  }

  static Result<void> take_partial(const AggInput& batch, const Expr& input, Slots<State> slots) {
    // Tested ahead of the search for open slots, so a wrong plan panics even when nothing would be
    // evaluated.
    if (input->as<Variable>() == nullptr)
      panic("the partial state of an any-value is not a column reference");
    return take_argument(batch, input, slots);
  }

  static Column read(Slots<State> slots) {
    // A slot that saw no row and one whose first row was NULL both read as NULL.
    return aggregate_state_reader_loop<TYPE>(slots, [](const State& state) {
      return state.has_value ? std::optional(state.load()) : std::nullopt;
    });
  }
};

/// For the fixed-width types.
template <ColumnType TYPE>
struct AggregateAny {
  // The type that the call declares. `TYPE` decides how values are read and stored, and `ty` how
  // the result is labelled.
  ColumnType ty = TYPE;
  Expr input;

  static constexpr auto record = wire::record("AggregateAny", field("ty", &AggregateAny::ty),
                                              field("input", &AggregateAny::input), wire::marker("_mark"));

  using First = FirstValue<TYPE>;
  using State = typename First::State;

  static AggregateAny of(const ScalarAggref& aggref) { return {aggref.type, first_argument(aggref)}; }

  Result<void> transfn(const AggInput& batch, Slots<State> slots) const {
    return First::take_argument(batch, input, slots);
  }
  Result<void> combinefn(const AggInput& batch, Slots<State> slots) const {
    return First::take_partial(batch, input, slots);
  }
  Column serializefn(Slots<State> slots) const { return finalfn(slots); }
  Column finalfn(Slots<State> slots) const { return as_declared(First::read(slots), ty); }
  Column defaultfn() const { return Column::all_null(ty, 1); }
  ColumnType input_type() const { return ty; }
  ColumnType serialize_type() const { return ty; }
};

/// Its columns are DECIMAL, whatever `ty` says. The bytes pass through unchecked.
struct AggregateDecimalAny {
  ColumnType ty = ColumnType::DECIMAL;
  Expr input;

  static constexpr auto record = wire::record("AggregateDecimalAny", field("ty", &AggregateDecimalAny::ty),
                                              field("input", &AggregateDecimalAny::input));

  using First = FirstValue<ColumnType::DECIMAL>;
  using State = First::State;

  static AggregateDecimalAny of(const ScalarAggref& aggref) { return {aggref.type, first_argument(aggref)}; }

  Result<void> transfn(const AggInput& batch, Slots<State> slots) const {
    return First::take_argument(batch, input, slots);
  }
  Result<void> combinefn(const AggInput& batch, Slots<State> slots) const {
    return First::take_partial(batch, input, slots);
  }
  static Column serializefn(Slots<State> slots) { return First::read(slots); }
  static Column finalfn(Slots<State> slots) { return First::read(slots); }
  Column defaultfn() const { return Column::all_null(ty, 1); }
  ColumnType input_type() const { return ty; }
  ColumnType serialize_type() const { return ty; }
};

/// For text. It reads a column by its position, and evaluates nothing.
struct AggregateDynAny {
  ColumnType ty = ColumnType::BINARY;
  /// Counts from 1.
  size_t in_slot = 0;

  static constexpr auto record = wire::record("AggregateDynAny", field("ty", &AggregateDynAny::ty),
                                              field("in_slot", &AggregateDynAny::in_slot));

  using First = FirstValue<ColumnType::BINARY>;
  using State = First::State;

  static AggregateDynAny of(const ScalarAggref& aggref) {
    const auto* variable = first_argument(aggref)->as<Variable>();
    // Only the position is kept from the expression, so anything that would have to be computed is
    // refused here.
    if (variable == nullptr) panic("the argument of an any-value over text is not a column reference");
    return {aggref.type, variable->attrno};
  }

  Result<void> transfn(const AggInput& batch, Slots<State> slots) const {
    const Columns& columns = batch.block.columns;
    // Zero has to be caught before the subtraction below, which would wrap. With 3 columns,
    // positions 1 to 3 pass, and 3 reads `columns[2]`.
    if (in_slot == 0 || in_slot > columns.size())
      return fail("in_slot {} is not one of the input's {} columns", in_slot, columns.size());
    // Open slots are not searched for first, because there is no evaluation to save.
    First::take(columns[in_slot - 1], slots);
    return {};
  }
  Result<void> combinefn(const AggInput& batch, Slots<State> slots) const { return transfn(batch, slots); }
  static Column serializefn(Slots<State> slots) { return First::read(slots); }
  Column finalfn(Slots<State> slots) const { return as_declared(First::read(slots), ty); }
  Column defaultfn() const { return Column::all_null(ty, 1); }
  ColumnType input_type() const { return ty; }
  // The partial state is BINARY even where `ty` is another type. Only `finalfn` applies the
  // declared one.
  static ColumnType serialize_type() { return ColumnType::BINARY; }
};

}  // namespace engine::plan::aggregate
