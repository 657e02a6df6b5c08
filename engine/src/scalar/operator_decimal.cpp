// Arithmetic and comparisons of decimals. NaN spreads through arithmetic, equals itself and is above every
// number. A zero divisor is an error, by row and by column.
//
// A batch goes through the integer kernels if it fits a `FixedPoint`, and its result is a scaled column,
// which the next operator need not decode. Otherwise it goes row by row.

#include "engine/src/column/builder.h"
#include "engine/src/scalar/fixed_point.h"
#include "engine/src/scalar/scalar_state.h"
#include "engine/src/scalar/uniform.h"
#include "engine/src/typ/decimal/short_decimal.h"

namespace engine::scalar {
namespace {

/// The rows of an operand in their stored encoding.
class EncodedRows {
 public:
  // Without a column, `constant` is dereferenced unchecked, so it has to be there. Both callers of
  // `encoded()` have returned for `all_null()` by then.
  explicit EncodedRows(const Operand& operand) {
    if (operand.column) {
      column_ = operand.column->as_array<BinaryArray>().view();
    } else {
      // A constant is decoded once, before any row is looked at.
      const std::string_view bytes = operand.constant->as_value().unwrap_decimal();
      constant_ = Decimal::from_stored(bytes);
      // Stays empty if the constant has no short form, and then `apply_short` gives up on each row
      // and leaves it to `apply`.
      short_constant_ = ShortDecimal::decode(bytes);
    }
  }

  // A column is decoded anew on each call, and its validity is not consulted. Callers ask for live
  // rows only.
  Decimal operator[](size_t row) const { return column_ ? Decimal::from_stored((*column_)[row]) : constant_; }
  std::optional<ShortDecimal> as_short(size_t row) const {
    return column_ ? ShortDecimal::decode((*column_)[row]) : short_constant_;
  }

 private:
  std::optional<BinaryArray::View> column_;
  Decimal constant_;
  std::optional<ShortDecimal> short_constant_;
};

/// Operands in whichever form the operator can use.
class DecimalOperands final : public Operands {
 public:
  using Operands::Operands;

  // `live` is built from `rows`, `selection` and `validity`, so it can only follow the base call
  // that settles them.
  Result<void> evaluate(Order order) {
    TRY(Operands::evaluate(ColumnType::DECIMAL, ColumnType::DECIMAL, order));
    live = live_rows(rows, selection, validity);
    return {};
  }

  /// Fills in `fixed_left` and `fixed_right`, if that is possible and worth while.
  bool to_fixed_point() {
    // Decoding a whole column costs about as much as visiting one row in eight.
    if ((is_encoded(left) || is_encoded(right)) && live && live->count_ones() < rows / 8) return false;
    // The check above divides whole numbers: of 1000 encoded rows, 124 live ones are too few and
    // 125 are enough, and a batch of under 8 rows is never turned away. The left operand goes
    // first, so if it does not fit, the right one is not decoded at all.
    fixed_left = FixedPoint::decode(left, live);
    if (fixed_left) fixed_right = FixedPoint::decode(right, live);
    return fixed_left && fixed_right;
  }

  std::array<EncodedRows, 2> encoded() const { return {EncodedRows(left), EncodedRows(right)}; }

  // The rows to compute, which are selected and not NULL. No mask stands for all rows, not for
  // none.
  RowMask live;
  std::optional<FixedPoint> fixed_left, fixed_right;

 private:
  // Constants and scaled columns need no pass over stored decimals, so they do not count against a
  // batch with few live rows.
  static bool is_encoded(const Operand& operand) { return operand.column && !operand.column->scaled(); }
};

// Evaluates a single row for both families of operators: a NULL operand gives NULL without a call
// to `apply`, so `apply` only ever sees two numbers.
struct DecimalOperator : FamilyNode {
  static constexpr auto record = wire::record("DecimalOperator", field("input", &DecimalOperator::input));

  wire::RecordView fields() const final { return wire::view<record>(*this); }

  Result<RowValue> eval(const ScalarExecState& state) const final {
    const auto values = TRY(eval_both(*this, state));
    if (!values) return RowValue();
    const Decimal left = Decimal::from_value(values->front().as_value());
    const Decimal right = Decimal::from_value(values->back().as_value());
    return row_value(TRY(apply(left, right, state.scope)));
  }

  virtual Result<Value> apply(Decimal left, Decimal right, Scope& scope) const = 0;
};

// Tries the fixed-point kernels on the whole batch, then `ShortDecimal` on each row, then
// `Decimal` through `apply`. Each step may decline and leave the work to the next. Division takes
// only the last one.
class DecimalArithmetic final : public DecimalOperator {
 public:
  explicit DecimalArithmetic(Arithmetic operation) : operation_(operation) {}

  ColumnType typ() const override { return ColumnType::DECIMAL; }

  Result<Column> vectorized_eval(const ScalarExecState& state, const RowMask& selection) const override {
    DecimalOperands operands(*this, state, selection);
    if (operands.are_uniform()) return eval_once_and_repeat(*this, state, selection);
    TRY(operands.evaluate(Operands::Order::DecimalArithmetic));
    if (operands.all_null()) return Column::all_null(ColumnType::DECIMAL, operands.rows);
    if (operation_ != Arithmetic::Div && operands.to_fixed_point()) {
      auto numbers =
          FixedPoint::compute(operation_, *operands.fixed_left, *operands.fixed_right, operands.validity);
      // Two operands that fit do not ensure a result that fits. Without one, the batch falls
      // through to the row loop, which starts over from the operands.
      if (numbers) return std::move(*numbers).to_column();
    }
    return compute_by_row(operands);
  }

 private:
  Result<Value> apply(Decimal left, Decimal right, Scope& scope) const override {
    // The value of `Arithmetic` is the index, so the order here must follow the enumerators. Rem
    // has no entry, and `add_decimal_operators` does not register it.
    static constexpr std::array OPERATIONS{Decimal::add, Decimal::sub, Decimal::mul, Decimal::div};
    return TRY(OPERATIONS[static_cast<size_t>(operation_)](left, right, scope)).to_value();
  }

  // An empty result is not an error: it says that this row needs the full `Decimal` path.
  std::optional<WideDecimal> apply_short(const EncodedRows& left, const EncodedRows& right,
                                         size_t row) const {
    if (operation_ == Arithmetic::Div) return std::nullopt;
    const std::optional<ShortDecimal> a = left.as_short(row), b = right.as_short(row);
    if (!a || !b) return std::nullopt;
    if (operation_ == Arithmetic::Mul) return ShortDecimal::mul(*a, *b);
    // Div has returned above and Rem is never registered, so what is not Plus here is a
    // subtraction.
    return operation_ == Arithmetic::Plus ? ShortDecimal::add(*a, *b) : ShortDecimal::sub(*a, *b);
  }

  Result<Column> compute_by_row(const DecimalOperands& operands) const {
    const auto [left, right] = operands.encoded();
    column::BinaryBuilder results;
    // The reservation assumes short results. A wide one gets its room from `begin_value`, row by
    // row.
    results.reserve(operands.rows, operands.rows * ShortDecimal::MAX_ENCODED_SIZE);
    Scope scope;
    for (size_t row = 0; row < operands.rows; ++row) {
      // Every row must push exactly one value, or later slots would shift. A row that is not NULL
      // but not selected gets a zero, so that its slot still decodes as a decimal. A NULL row gets
      // a filler that `mask_last` hides.
      if (operands.live && !(*operands.live)[row]) {
        results.push(!operands.validity || (*operands.validity)[row] ? Decimal::zero().encoded() : "");
      } else if (const std::optional<WideDecimal> result = apply_short(left, right, row)) {
        // The digits are written straight into the builder: `begin_value` gives room for the
        // longest result, and `encode` returns what `end_value` needs to close the value.
        results.end_value(result->encode(results.begin_value(WideDecimal::MAX_ENCODED_SIZE)));
      } else {
        // Only live rows come here, so a zero divisor in a row that is NULL or not selected raises
        // no error. In a live row it ends the whole batch.
        results.push(TRY(apply(left[row], right[row], scope)).unwrap_decimal());
        // The result may lie in the scope, so it is pushed before the scope is emptied. Resetting
        // for each row keeps memory from growing with the batch.
        scope.reset();
      }
    }
    // Comes after the loop, when there is one slot for each bit of the mask.
    if (operands.validity) results.mask_last(*operands.validity);
    return Column(ColumnType::DECIMAL, results.finish());
  }

  Arithmetic operation_;
};

class DecimalComparison final : public DecimalOperator {
 public:
  explicit DecimalComparison(Comparison comparison) : comparison_(comparison) {}

  ColumnType typ() const override { return ColumnType::BOOL; }

  Result<Column> vectorized_eval(const ScalarExecState& state, const RowMask& selection) const override {
    DecimalOperands operands(*this, state, selection);
    if (operands.are_uniform()) return eval_once_and_repeat(*this, state, selection);
    TRY(operands.evaluate(Operands::Order::Comparison));
    if (operands.all_null()) return Column::all_null(ColumnType::BOOL, operands.rows);
    if (operands.to_fixed_point()) {
      auto answers =
          FixedPoint::compare(comparison_, *operands.fixed_left, *operands.fixed_right, operands.validity);
      // As in arithmetic, the kernel may give no answer, and the rows are then compared one by
      // one.
      if (answers) return *std::move(answers);
    }
    const auto [left, right] = operands.encoded();
    // Rows outside `live` are not decoded and read false. Those that are NULL are marked by
    // `validity`, which is moved out below as the last use of `operands`.
    Bitmap answers = test_rows(operands.rows, operands.live, [&](size_t row) {
      return holds(comparison_, Decimal::cmp(left[row], right[row]));
    });
    return boolean_column(std::move(answers), std::move(operands.validity));
  }

 private:
  // A comparison cannot fail and allocates nothing in the scope, so the batch path calls `cmp`
  // directly and not this.
  Result<Value> apply(Decimal left, Decimal right, Scope& /*scope*/) const override {
    return Value::boolean(holds(comparison_, Decimal::cmp(left, right)));
  }

  Comparison comparison_;
};

}  // namespace

void add_decimal_operators(Catalog& catalog) {
  const auto signature = [](std::string_view symbol) {
    return operator_signature(symbol, ColumnType::DECIMAL, ColumnType::DECIMAL);
  };
  for (const auto& [operation, word, symbol] : ARITHMETIC) {
    // `OPERATIONS` has no function for a remainder, so a node for it must not come into being.
    if (operation == Arithmetic::Rem) continue;
    catalog.add<DecimalArithmetic>(fmt::format("Decimal{}", word), signature(symbol), operation);
  }
  for (const auto& [comparison, word, symbol] : COMPARISONS) {
    catalog.add<DecimalComparison>(fmt::format("Decimal{}", word), signature(symbol), comparison);
  }
}

}  // namespace engine::scalar
