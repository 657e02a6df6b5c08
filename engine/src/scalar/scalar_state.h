#pragma once

#include <memory>
#include <span>
#include <variant>

#include "engine/src/column/datablock.h"
#include "engine/src/scalar/param.h"
#include "engine/src/scope.h"

namespace engine::scalar {

struct SlotColumns {
  const DataBlock& block;
};
/// Two blocks of one length: the sides of a join, row by row.
struct SlotJoinColumns {
  const DataBlock& outer;
  const DataBlock& inner;
};
/// One outer row against a whole inner batch.
struct SlotSemiAntiColumns {
  const DataBlock& outer;
  size_t outer_row;
  const DataBlock& inner;
};
struct SlotSparseColumns {
  const SparseDataBlock& block;
};
struct SlotJoinSparseColumns {
  const SparseDataBlock& outer;
  const SparseDataBlock& inner;
};
/// No columns, for expressions over parameters and aggregate results.
struct SlotDummy {};

/// Where variables find their columns.
using InputSlot = std::variant<SlotColumns, SlotJoinColumns, SlotSemiAntiColumns, SlotSparseColumns,
                               SlotJoinSparseColumns, SlotDummy>;

/// The results of an aggregation, by aggregate number: the values of one group, or a column each.
using AggrefValues = std::span<const std::optional<Value>>;
using AggrefColumns = std::span<const Column>;
using AggrefSlot = std::variant<AggrefValues, AggrefColumns>;

/// What the expressions of one evaluation can see. It borrows the blocks, the aggregate results and
/// `exec_params`, is cheap to build, and belongs to one thread:
///
///     const ScalarExecState state{.input = SlotColumns{block}, .exec_params = &params};
///     Column result = TRY(expression->vectorized_eval(state));
///
/// Positions count from 0, and one past the end of its list is a panic.
struct ScalarExecState {
  InputSlot input = SlotDummy{};
  const ParamList* exec_params = nullptr;
  std::shared_ptr<const ParamList> extern_params;
  std::optional<AggrefSlot> aggref_slot;
  /// For the temporary values of row evaluation.
  mutable Scope scope;

  /// The rows of the batch. A block without columns has none, and aggregate values make one.
  Result<size_t> tuples() const;
  /// The value in every row of the batch.
  Result<Column> broadcast(const std::optional<Value>& value, ColumnType type) const;

  /// A column of the single input.
  Result<const Column*> column(size_t index) const;
  /// A column of that side of a join, or else as `column`.
  Result<const Column*> inner_column(size_t index) const;
  Result<const Column*> outer_column(size_t index) const;
  /// A value of the outer row of a `SlotSemiAntiColumns`.
  Result<std::optional<Value>> outer_var(size_t index) const;

  /// Null if the parameter is not set.
  Result<const ParamVal*> param(uint32_t id) const;
  Result<const ParamVal*> extern_param(uint32_t id) const;

  /// NULL in a state without aggregate results.
  Result<std::optional<Value>> aggref(size_t aggno) const;
  Result<const Column*> aggref_column(size_t aggno) const;
};

/// What asking for a row of an input column gives.
Failure no_tuple_interface();

}  // namespace engine::scalar

namespace engine {
using scalar::AggrefColumns;
using scalar::AggrefValues;
using scalar::InputSlot;
using scalar::SlotColumns;
using scalar::SlotDummy;
using scalar::SlotJoinColumns;
using scalar::SlotJoinSparseColumns;
using scalar::SlotSemiAntiColumns;
using scalar::SlotSparseColumns;
}  // namespace engine
