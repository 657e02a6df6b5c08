#pragma once

#include "engine/src/scalar/operator_binary.h"
#include "engine/src/typ/decimal/short_decimal.h"

/// Decimals as 64-bit integers with one scale for a whole batch, on which the integer kernels can work. Money
/// nearly always fits. Whatever may not is declined, and the caller then goes row by row to the same result.
namespace engine::scalar {

struct FixedPoint {
  /// An INT8 column or constant: each number times 10^scale.
  Operand units;
  int scale = 0;
  /// No slot of `units`, even under a NULL, is larger in magnitude.
  int64_t bound = 0;

  /// Declines unless a constant, or all the `live` rows of a column, are short and well formed.
  static std::optional<FixedPoint> decode(const Operand& decimals, const RowMask& live);

  /// Takes Plus, Sub and Mul, of which at least one side is a column. The result can always be encoded.
  static std::optional<FixedPoint> compute(Arithmetic operation, const FixedPoint& left,
                                           const FixedPoint& right, const Validity& validity);
  static std::optional<Column> compare(Comparison comparison, const FixedPoint& left, const FixedPoint& right,
                                       const Validity& validity);

  /// The DECIMAL column of a result of `compute`.
  Column to_column() && { return Column({*std::move(units.column), scale}); }
  /// What one unit is worth. In a column, every slot of `units` times its coefficient fits 64 bits.
  ShortDecimal unit() const;
};

}  // namespace engine::scalar
