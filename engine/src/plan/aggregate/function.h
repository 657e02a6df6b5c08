#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/src/column/datablock.h"
#include "engine/src/scalar/aggref.h"
#include "engine/src/task.h"

namespace engine::plan::aggregate {

/// The address of a group's state block, in which each aggregate has a slot at an offset of its own.
using StateAddr = std::byte*;
using StateAddrs = std::span<const StateAddr>;

struct SlotLayout {
  size_t align;
  size_t size;
};

/// A batch to fold, and the parameters that expressions over it may read.
struct AggInput {
  const DataBlock& block;
  const TaskParams& params;

  /// A row for each row of the block. A column reference is taken as it is, whatever its `varno`.
  Result<Column> evaluate(const ScalarNode& expression) const;
};

/// One aggregate call: which function, over which argument. It is immutable, and any number of workers may
/// use it at once, because all that changes lies in slots which the caller owns. Every operation but
/// `init_state` works on a whole batch.
///
///     phase      for each batch   at the end
///     Initial    transfn          serializefn
///     Final      combinefn        finalfn
///     Simple     transfn          finalfn
class AggregateFunction : public wire::Tagged {
 public:
  static constexpr wire::Interface INTERFACE{"AggregateFunction"};

  virtual SlotLayout state_layout() const = 0;
  /// A fresh slot owns nothing, so a copy of its bytes is another fresh slot.
  virtual void init_state(StateAddr addr, size_t offset) const = 0;
  /// Whether slots come to own memory, which `deinit_state` then frees.
  virtual bool need_deinit() const = 0;
  virtual void deinit_state(StateAddrs stateaddrs, size_t offset) const noexcept = 0;

  /// Folds rows into slots. `stateaddrs` has an entry for each row, or a single one for them all.
  virtual Result<void> transfn(const AggInput& input, StateAddrs stateaddrs, size_t offset) const = 0;
  /// The same for partial states, to whose column the argument must refer.
  virtual Result<void> combinefn(const AggInput& input, StateAddrs stateaddrs, size_t offset) const = 0;

  /// Whether a group's first row decides its result, so that a batch without a new group need not be folded.
  virtual bool keeps_first_row() const = 0;

  /// The partial state of each slot. Other executors read these bytes.
  virtual Result<Column> serializefn(StateAddrs stateaddrs, size_t offset) const = 0;
  virtual Result<Column> finalfn(StateAddrs stateaddrs, size_t offset) const = 0;
  /// One row: the value over no rows at all.
  virtual Result<Column> defaultfn() const = 0;

  virtual const ScalarAggref& aggref() const = 0;
  /// Nothing for a count of rows.
  virtual std::optional<ColumnType> input_type() const = 0;
  virtual ColumnType serialize_type() const = 0;
  /// Whether the partial state of a group without a value is an empty DECIMAL, which is not NULL. Only the
  /// final phase takes such a value for none.
  virtual bool empty_partial_states() const = 0;
};

using AggFn = std::shared_ptr<const AggregateFunction>;
using AggFns = std::vector<AggFn>;

/// The function of the call's signature, such as "sum(numeric)", over the call's first argument. Null if
/// there is no such signature. A missing argument is a panic, except in a count, which then counts rows.
AggFn make_aggfn(const ScalarAggref& aggref);

/// The any-value of an expression. One of type BINARY must be a column reference.
AggFn make_any_aggfn(const Expr& expression, size_t aggno);

/// Fills the registry of `AggregateFunction`. Call it once, before the first plan is read.
void register_aggregate_functions();

}  // namespace engine::plan::aggregate
