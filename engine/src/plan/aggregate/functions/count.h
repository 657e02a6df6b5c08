#pragma once

#include "engine/src/plan/aggregate/functions/slots.h"

namespace engine::plan::aggregate {

/// Counts the values of `input` that are not NULL or, without an input, the rows.
struct AggregateCount {
  std::optional<Expr> input;

  static constexpr auto record = wire::record("AggregateCount", field("input", &AggregateCount::input));

  /// Unsigned, so that it wraps.
  using State = uint64_t;

  static AggregateCount of(const ScalarAggref& aggref);

  Result<void> transfn(const AggInput& batch, Slots<State> slots) const;
  Result<void> combinefn(const AggInput& batch, Slots<State> slots) const;
  static Column finalfn(Slots<State> slots);
  static Column defaultfn() { return Column::repeat(ColumnType::INT8, Value::int8(0), 1); }
  std::optional<ColumnType> input_type() const {
    return input ? std::optional((*input)->typ()) : std::nullopt;
  }
};

}  // namespace engine::plan::aggregate
