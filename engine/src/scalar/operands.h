#pragma once

#include <array>

#include "engine/src/scalar/rows.h"

/// How the operators over numbers, dates and decimals come by their two operands.
namespace engine::scalar {

/// For one row: evaluates the left operand and then the right. Nothing if either is NULL.
Result<std::optional<std::array<MatValue, 2>>> eval_both(const OperatorNode& node,
                                                         const ScalarExecState& state);

/// One side of an operator over a batch: a column, or else a value for every row.
struct Operand {
  std::optional<Column> column;
  RowValue constant;
};

/// Both sides of an operator over a batch, of which at least one is a column.
///
/// A column is accepted by the kind of its array, so a DATE passes as INT4; a constant only in its exact
/// type. Anything else is a panic, as are columns of different lengths.
class Operands {
 public:
  /// Which of two faults is reported. The left operand is evaluated first, and a constant is checked at once.
  enum class Order : uint8_t {
    /// Columns are checked last.
    Arithmetic,
    /// A column is checked before a constant that follows it.
    Division,
    /// As `Division`, and a constant on the left follows the column too.
    Comparison,
    /// Every column is checked at once.
    DecimalArithmetic,
  };

  Operands(const OperatorNode& node, const ScalarExecState& state, const RowMask& selection);

  /// Whether one row would do for the whole batch: see uniform.h.
  bool are_uniform() const;

  /// Fills in the members below.
  Result<void> evaluate(ColumnType left_type, ColumnType right_type, Order order);

  /// Whether a NULL constant leaves nothing to compute.
  bool all_null() const { return (!left.column && !left.constant) || (!right.column && !right.constant); }

  Operand left, right;
  size_t rows = 0;
  /// The rows in which neither side is NULL.
  Validity validity;
  const RowMask& selection;

 private:
  Result<void> load(Operand& operand, const ScalarNode& source, ColumnType type, bool is_constant);

  const ScalarExecState& state_;
  const ScalarNode& left_source_;
  const ScalarNode& right_source_;
  bool folded_ = false;
};

}  // namespace engine::scalar
