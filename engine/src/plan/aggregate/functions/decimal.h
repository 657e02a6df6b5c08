#pragma once

#include "engine/src/plan/aggregate/functions/decimal_storage.h"
#include "engine/src/plan/aggregate/functions/slots.h"
#include "engine/src/typ/decimal/short_decimal.h"

/// Sum, average, maximum and minimum of decimals. An empty value counts as NULL, and the partial state of a
/// group without values is an empty value. NaN is above every number, and makes a sum or an average NaN.
namespace engine::plan::aggregate {

/// An exact running sum. Terms are added in place as machine integers. The rare ones that do not fit, and
/// NaN, are summed apart on the heap.
class AggregateDecimalSumState {
 public:
  bool has_value() const { return has_value_; }

  /// False, and no change, if the term is for `add_long`.
  [[gnu::always_inline]] bool add_short(ShortDecimal term) {
    if (!short_sum_.accumulate(term)) return false;
    has_value_ = true;
    return true;
  }
  [[gnu::always_inline]] bool add_short(std::string_view term) {
    const std::optional<ShortDecimal> decoded = ShortDecimal::decode(term);
    return decoded && add_short(*decoded);
  }
  /// Resets `scope`.
  Result<void> add_long(std::string_view term, Scope& scope);
  Result<void> add(std::string_view term, Scope& scope) {
    return add_short(term) ? Result<void>() : add_long(term, scope);
  }

  Result<Decimal> total(Scope& scope) const;
  /// Appends the total, which there must be, as a row. May reset `scope`.
  Result<void> push_total(column::BinaryBuilder& builder, Scope& scope) const;

  void release() noexcept;

 private:
  // Four fraction digits from the start spare amounts of money a rescaling in every group.
  [[no_unique_address]] WideDecimal short_sum_{.exponent = -1};
  bool has_value_ = false;
  DecimalStorage* long_sum_ = nullptr;
};
static_assert(sizeof(AggregateDecimalSumState) == 32);

/// What the three records have in common.
struct DecimalFamily {
  static Column defaultfn() { return Column::all_null(ColumnType::DECIMAL, 1); }
  static ColumnType input_type() { return ColumnType::DECIMAL; }
};

/// Its partial state is the sum so far, and empty for a group without one.
struct AggregateDecimalSum : DecimalFamily {
  static constexpr bool EMPTY_PARTIAL_STATES = true;

  Expr input;

  static constexpr auto record =
      wire::record("AggregateDecimalSum", field("input", &AggregateDecimalSum::input));

  using State = AggregateDecimalSumState;

  static AggregateDecimalSum of(const ScalarAggref& aggref) { return {.input = first_argument(aggref)}; }

  Result<void> transfn(const AggInput& batch, Slots<State> slots) const;
  Result<void> combinefn(const AggInput& batch, Slots<State> slots) const;
  static Result<Column> serializefn(Slots<State> slots);
  static Result<Column> finalfn(Slots<State> slots);
  static ColumnType serialize_type() { return ColumnType::DECIMAL; }
};

/// Its partial state is the count in 8 bytes, then the sum if the count is not 0.
struct AggregateDecimalAvg : DecimalFamily {
  Expr input;

  static constexpr auto record =
      wire::record("AggregateDecimalAvg", field("input", &AggregateDecimalAvg::input));

  struct State {
    AggregateDecimalSumState sum;
    uint64_t count = 0;

    bool has_value() const { return count != 0; }
    void release() noexcept { sum.release(); }
  };

  static AggregateDecimalAvg of(const ScalarAggref& aggref) { return {.input = first_argument(aggref)}; }

  Result<void> transfn(const AggInput& batch, Slots<State> slots) const;
  Result<void> combinefn(const AggInput& batch, Slots<State> slots) const;
  static Result<Column> serializefn(Slots<State> slots);
  static Result<Column> finalfn(Slots<State> slots);
  static ColumnType serialize_type() { return ColumnType::BINARY; }
};

/// Its partial state is the best value so far, as BINARY.
template <Extreme EXTREME>
struct AggregateDecimalMaxMin : DecimalFamily {
  Expr input;

  static constexpr auto record =
      wire::record("AggregateDecimalMaxMin", field("input", &AggregateDecimalMaxMin::input));

  using State = DecimalStorage;

  static AggregateDecimalMaxMin of(const ScalarAggref& aggref) { return {.input = first_argument(aggref)}; }

  Result<void> transfn(const AggInput& batch, Slots<State> slots) const;
  Result<void> combinefn(const AggInput& batch, Slots<State> slots) const;
  static Column serializefn(Slots<State> slots);
  static Column finalfn(Slots<State> slots);
  static ColumnType serialize_type() { return ColumnType::BINARY; }
};

}  // namespace engine::plan::aggregate
