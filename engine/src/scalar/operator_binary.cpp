/*
 * Runs operators over fixed-width values through kernels: `add_operator` enters a `BinaryOperator`
 * in the catalog, and a node built from it evaluates both operands and hands them to its kernel as
 * `Elements`. A row's values and a batch's constants are copied into an `Element` and presented as
 * repeated, while a column lends its own array. A batch whose operands are both uniform is worked
 * out once and repeated, and one with a NULL constant skips the kernel.
 */
#include "engine/src/scalar/operator_binary.h"

#include "engine/src/scalar/uniform.h"

namespace engine::scalar {
namespace {

/// A fixed-width value as a kernel sees it.
struct Element {
  alignas(16) char bytes[16] = {};

  /// A value of another type is a panic.
  static Element of(Value value, ColumnType type) {
    Element element;
    typ::dispatch(type, [&]<ColumnType TYPE>(typ::TypeTag<TYPE>) {
      const auto native = value.to_native<TYPE>();
      std::memcpy(element.bytes, &native, sizeof native);
    });
    return element;
  }

  Elements repeated() const { return {bytes, true}; }

  Value as(ColumnType type) const {
    return typ::dispatch(type, [&]<ColumnType TYPE>(typ::TypeTag<TYPE>) {
      return Value::of<TYPE>(repeated().at<typ::Native<TYPE>>(0));
    });
  }
};

// For a constant the result points into `room`, which must therefore outlive every use of it; for
// a column it points into that column's array. A NULL constant has no value to copy, so callers
// rule it out first.
Elements elements_of(const Operand& operand, Element& room) {
  if (!operand.column) {
    room = Element::of(operand.constant->as_value(), operand.constant->type());
    return room.repeated();
  }
  return operand.column->visit([]<class Array>(const Array& array) -> Elements {
    if constexpr (std::is_pointer_v<typename Array::View>) return {array.view(), false};
    panic("a kernel needs fixed-width operands");
  });
}

class BinaryNode final : public FamilyNode {
 public:
  explicit BinaryNode(const BinaryOperator& op)
      : left_(op.left), right_(op.right), result_(op.result), kernel_(op.kernel), order_(op.order) {}

  ColumnType typ() const override { return result_; }

  Result<RowValue> eval(const ScalarExecState& state) const override {
    // A missing operand is reported before the other is evaluated.
    operand(0);
    operand(1);
    const auto values = TRY(eval_both(*this, state));
    // Returns before the kernel runs, so by row NULL / 0 over integers is NULL, while 1 / 0 is a
    // panic.
    if (!values) return RowValue();
    const Element left = Element::of(values->front().as_value(), left_);
    const Element right = Element::of(values->back().as_value(), right_);
    Element result;
    kernel_.eval_binary(left.repeated(), right.repeated(), result.bytes);
    return row_value(result.as(result_));
  }

  Result<Column> vectorized_eval(const ScalarExecState& state, const RowMask& selection) const override {
    Operands operands(*this, state, selection);
    // Has to come before `evaluate`, which takes its row count from a column and would find none
    // if both sides were constants.
    if (operands.are_uniform()) return eval_once_and_repeat(*this, state, selection);
    TRY(operands.evaluate(left_, right_, order_));
    if (operands.all_null()) return Column::all_null(result_, operands.rows);
    return run_kernel(kernel_, result_, operands.left, operands.right, std::move(operands.validity),
                      selection);
  }

 private:
  ColumnType left_, right_, result_;
  BinaryKernel kernel_;
  Operands::Order order_;
};

}  // namespace

void add_operator(Catalog& catalog, std::string tag, std::string signature, const BinaryOperator& op) {
  catalog.add<BinaryNode>(std::move(tag), std::move(signature), op);
}

Column run_kernel(const BinaryKernel& kernel, ColumnType result, const Operand& left, const Operand& right,
                  Validity validity, const RowMask& selection) {
  Element left_room, right_room;
  const size_t rows = left.column ? left.column->len() : right.column->len();
  return kernel.vectorized_eval_binary({elements_of(left, left_room), elements_of(right, right_room), rows,
                                        result, std::move(validity), selection});
}

std::vector<NumberPair> number_pairs() {
  using enum ColumnType;
  // Mixed pairs such as INT4 with FLOAT8 stay out: `with_number_elements` panics on them, and
  // arithmetic and comparisons both ask for a kernel for every pair listed here.
  return {{INT2, INT2},     {INT2, INT4},     {INT2, INT8},    {INT4, INT2}, {INT4, INT4},
          {INT4, INT8},     {INT8, INT2},     {INT8, INT4},    {INT8, INT8}, {FLOAT4, FLOAT4},
          {FLOAT4, FLOAT8}, {FLOAT8, FLOAT4}, {FLOAT8, FLOAT8}};
}

}  // namespace engine::scalar
