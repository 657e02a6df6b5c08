/*
 * Folds columns of numbers into small fixed-size states, one for each group, and reads those out
 * as columns again. `transfn` takes raw values, while `combinefn` takes the byte images of states
 * that an earlier phase has filled, and both end in the same arithmetic. NULL inputs leave a state
 * untouched, so a group that saw nothing else stays unset, by a flag or by a count of zero, and
 * `finalfn` turns it into NULL. `defaultfn` gives the single NULL row for an aggregation that had
 * no input at all.
 */
#pragma once

#include <cmath>
#include <limits>

#include "engine/src/plan/aggregate/functions/slots.h"

/// Sum, average, maximum and minimum of integers and floats. Every state starts from the record's `initval`.
namespace engine::plan::aggregate {

// These slots are also the partial states that other executors read, byte for byte. They align a 128-bit
// field to 8 bytes only, and their padding is spelt out so that it is always zero.
#pragma pack(push, 8)
template <class T>
struct FlaggedState {
  T value{};
  // Starts at 1, so a fresh state reads as NULL until a row clears it, whatever `value` holds by
  // then.
  uint8_t not_set = 1;
  // Fills the state up to the alignment of `T`, at most 8. An int16_t takes 2 + 1 + 1 = 4 bytes, a
  // float 4 + 1 + 3 = 8 and an __int128 16 + 1 + 7 = 24.
  uint8_t padding[(sizeof(T) < 8 ? sizeof(T) : 8) - 1]{};

  bool has_value() const { return not_set == 0; }
  // `T{value}` is a copy, so the optional's constructor gets no reference to a field that may be
  // aligned less strictly than `T` wants.
  std::optional<T> get() const { return has_value() ? std::optional(T{value}) : std::nullopt; }
};

template <class T>
struct CountedState {
  T value{};
  uint64_t count = 0;

  bool has_value() const { return count != 0; }
};
#pragma pack(pop)

// `merge_images` refuses an image whose length is not `sizeof(State)`, so a change in these sizes
// would break the exchange of partial states.
static_assert(sizeof(FlaggedState<int16_t>) == 4 && sizeof(FlaggedState<float>) == 8 &&
              sizeof(FlaggedState<__int128>) == 24 && sizeof(CountedState<__int128>) == 24);

/// Integers wrap.
template <class T>
T add_to_sum(T sum, std::type_identity_t<T> term) {
  if constexpr (std::is_floating_point_v<T>) {
    return sum + term;
  } else {
    using Unsigned = std::make_unsigned_t<T>;
    // Signed overflow is undefined in C++, so the addition is done unsigned and converted back:
    // for an int64_t, the largest value plus 1 gives the smallest.
    return static_cast<T>(static_cast<Unsigned>(sum) + static_cast<Unsigned>(term));
  }
}

/// Adds a column of `INPUT` in a `Sum`. A 128-bit sum comes out as a DECIMAL, whatever `ty` says.
template <ColumnType INPUT, class Sum>
struct AggregateSum {
  ColumnType ty = INPUT;
  Expr input;
  Sum initval = 0;

  static constexpr auto record =
      wire::record("AggregateSum", field("ty", &AggregateSum::ty), field("input", &AggregateSum::input),
                   field("initval", &AggregateSum::initval), wire::marker("_mark"));

  using State = FlaggedState<Sum>;
  static constexpr bool WIDE = std::is_same_v<Sum, __int128>;

  static AggregateSum of(const ScalarAggref& aggref) { return {aggref.type, first_argument(aggref)}; }

  // From an `initval` of 0, the rows 5, NULL and 7 give 12 with the flag cleared; rows that are
  // all NULL leave the flag set, so the sum is NULL and not 0.
  Result<void> transfn(const AggInput& batch, Slots<State> slots) const {
    const Column terms = TRY(batch.evaluate(*input));
    fold_rows(terms.as_array<column::ArrayFor<INPUT>>(), slots, [](State& state, Sum term) {
      state.value = add_to_sum(state.value, term);
      state.not_set = 0;
    });
    return {};
  }

  Result<void> combinefn(const AggInput& batch, Slots<State> slots) const {
    return merge_images(TRY(partial_states(batch, input, SUM_NEEDS_VAR)), slots,
                        [](State& state, State partial) {
                          // An unset partial may be added too, as it holds just the `initval` it
                          // started from, by default 0. Only the flag has to depend on it, or a
                          // group of nothing but NULLs would turn from NULL into 0.
                          state.value = add_to_sum(state.value, partial.value);
                          if (partial.has_value()) state.not_set = 0;
                        });
  }

  Result<Column> finalfn(Slots<State> slots) const {
    if constexpr (WIDE) {
      return compute_decimals(slots, [](const State& state, Scope& scope) -> Result<Decimal> {
        return Decimal::into_decimal(state.value, scope);
      });
    } else {
      // Integer sums narrower than 128 bits are read out as INT8, float sums in the type of their
      // input; `as_declared` then compares that with the plan's `ty`.
      constexpr ColumnType RESULT = std::is_integral_v<Sum> ? ColumnType::INT8 : INPUT;
      return as_declared(
          aggregate_state_reader_loop<RESULT>(slots, [](const State& state) { return state.get(); }), ty);
    }
  }

  Column defaultfn() const { return Column::all_null(WIDE ? ColumnType::DECIMAL : ty, 1); }
  static ColumnType input_type() { return INPUT; }
};

/// The average of integers is a DECIMAL, that of floats a FLOAT8.
template <ColumnType INPUT, class Sum>
struct AggregateAvg {
  Expr input;
  Sum initval = 0;

  static constexpr auto record =
      wire::record("AggregateAvg", field("input", &AggregateAvg::input),
                   field("initval", &AggregateAvg::initval), wire::marker("_mark"));

  using State = CountedState<Sum>;
  static constexpr ColumnType RESULT =
      std::is_floating_point_v<Sum> ? ColumnType::FLOAT8 : ColumnType::DECIMAL;

  static AggregateAvg of(const ScalarAggref& aggref) { return {first_argument(aggref)}; }

  Result<void> transfn(const AggInput& batch, Slots<State> slots) const {
    const Column terms = TRY(batch.evaluate(*input));
    // The count grows only for rows that are not NULL: 2, NULL and 4 leave the sum 6 and the count
    // 2, hence an average of 3.
    fold_rows(terms.as_array<column::ArrayFor<INPUT>>(), slots, [](State& state, Sum term) {
      state.value = add_to_sum(state.value, term);
      ++state.count;
    });
    return {};
  }

  Result<void> combinefn(const AggInput& batch, Slots<State> slots) const {
    const BinaryArray partials =
        TRY(partial_states(batch, input, "Final AVG aggregation's input expected to be a VAR,  but got "));
    // Sums and counts are merged apart, so that a partial weighs as much as the rows behind it:
    // (6, 2) and (9, 1) become (15, 3), an average of 5, where the mean of both averages would be
    // 6.
    return merge_images(partials, slots, [](State& state, State partial) {
      state.value = add_to_sum(state.value, partial.value);
      state.count += partial.count;
    });
  }

  static Result<Column> finalfn(Slots<State> slots) {
    if constexpr (RESULT == ColumnType::DECIMAL) {
      // `compute_decimals` calls this only for states with a count above zero, so the divisor is
      // never 0.
      return compute_decimals(slots, [](const State& state, Scope& scope) {
        return Decimal::div(Decimal::into_decimal(state.value, scope),
                            Decimal::into_decimal(state.count, scope), scope);
      });
    } else {
      return aggregate_state_reader_loop<RESULT>(slots, [](const State& state) {
        return state.has_value() ? std::optional(state.value / static_cast<double>(state.count))
                                 : std::nullopt;
      });
    }
  }

  static Column defaultfn() { return Column::all_null(RESULT, 1); }
  static ColumnType input_type() { return INPUT; }
};

/// `initval` competes with the values, unless it is `SENTINEL`. NaN never beats a number, and of equal values
/// the first stays.
template <ColumnType TYPE, Extreme EXTREME>
struct AggregateMaxMin {
  using T = typ::Native<TYPE>;
  // The weakest finite start for the comparison. It has to be `lowest()`, because for floats
  // `min()` is the smallest positive normal number and would beat negative values.
  static constexpr T SENTINEL =
      EXTREME == Extreme::Max ? std::numeric_limits<T>::lowest() : std::numeric_limits<T>::max();

  ColumnType ty = TYPE;
  Expr input;
  T initval = SENTINEL;

  static constexpr auto record =
      wire::record("AggregateMaxMin", field("ty", &AggregateMaxMin::ty),
                   field("input", &AggregateMaxMin::input), field("initval", &AggregateMaxMin::initval));

  using State = FlaggedState<T>;

  static AggregateMaxMin of(const ScalarAggref& aggref) { return {aggref.type, first_argument(aggref)}; }

  struct Offer {
    // Whether the states started from `SENTINEL`, in which case the start is no candidate of its
    // own.
    bool from_sentinel;

    // Takes a maximum over NaN, 3 and NaN from the sentinel as follows: the first NaN wins because
    // the state is unset, 3 wins because the state is NaN, and the last NaN loses its comparison
    // with 3.
    void operator()(State& state, T value) const {
      bool wins = EXTREME == Extreme::Max ? value > state.value : value < state.value;
      // A plan can only carry a finite sentinel, which an infinity or NaN would never beat.
      if constexpr (std::is_floating_point_v<T>)
        wins |= from_sentinel && (!state.has_value() || std::isnan(state.value));
      state.value = wins ? value : state.value;
      // Cleared even if the value lost. With an `initval` of 10, a maximum over 3 is 10; and an
      // integer equal to the sentinel wins nothing, but the state already holds that number.
      state.not_set = 0;
    }
  };

  Result<void> transfn(const AggInput& batch, Slots<State> slots) const {
    const Column values = TRY(batch.evaluate(*input));
    fold_rows(values.as_array<column::ArrayFor<TYPE>>(), slots, Offer{initval == SENTINEL});
    return {};
  }

  Result<void> combinefn(const AggInput& batch, Slots<State> slots) const {
    const Offer offer{initval == SENTINEL};
    return merge_images(TRY(partial_states(batch, input, SUM_NEEDS_VAR)), slots,
                        [&](State& state, State partial) {
                          // An unset partial carries only its starting value. Offering that would
                          // clear the flag and make an empty group read as a number.
                          if (partial.has_value()) offer(state, partial.value);
                        });
  }

  Column finalfn(Slots<State> slots) const {
    return as_declared(
        aggregate_state_reader_loop<TYPE>(slots, [](const State& state) { return state.get(); }), ty);
  }

  Column defaultfn() const { return Column::all_null(ty, 1); }
  static ColumnType input_type() { return TYPE; }
};

}  // namespace engine::plan::aggregate
