// Casts to DECIMAL. Integers are exact; a float gives the number that its shortest text spells.

#include "engine/src/column/builder.h"
#include "engine/src/scalar/function_register.h"
#include "engine/src/scalar/rows.h"
#include "engine/src/scalar/scalar_state.h"
#include "engine/src/scalar/uniform.h"
#include "engine/src/typ/decimal/short_decimal.h"

namespace engine::scalar {
namespace {

Decimal to_decimal(std::integral auto number, Scope& scope) { return Decimal::into_decimal(number, scope); }
Decimal to_decimal(float number, Scope& scope) { return Decimal::from_f32(number, scope); }
Decimal to_decimal(double number, Scope& scope) { return Decimal::from_f64(number, scope); }

template <class T>
BinaryArray to_decimals(const PrimitiveArray<T>& numbers, const RowMask& selection) {
  const RowMask live = live_rows(numbers.size(), selection, numbers.validity());
  column::BinaryBuilder decimals;
  decimals.reserve(numbers.size());
  Scope scope;
  for (size_t row = 0; row < numbers.size(); ++row) {
    if (live && !(*live)[row]) {
      decimals.push(numbers.is_valid(row) ? Decimal::zero().encoded() : "");
    } else if constexpr (std::is_integral_v<T>) {
      decimals.end_value(
          ShortDecimal{numbers[row]}.encode(decimals.begin_value(WideDecimal::MAX_ENCODED_SIZE)));
    } else {
      decimals.push(to_decimal(numbers[row], scope).encoded());
      scope.reset();
    }
  }
  if (numbers.validity()) decimals.mask_last(*numbers.validity());
  return decimals.finish();
}

struct DecimalConversion {
  Decimal (*row)(Value, Scope&);
  BinaryArray (*column)(const Column&, const RowMask&);
};

template <ColumnType FROM>
constexpr DecimalConversion DECIMAL_FROM{
    [](Value value, Scope& scope) { return to_decimal(value.to_native<FROM>(), scope); },
    [](const Column& column, const RowMask& selection) {
      return to_decimals(column.as_array<PrimitiveArray<typ::Native<FROM>>>(), selection);
    }};

struct DecimalCast final : FamilyNode {
  DecimalConversion conversion;
  /// The result column's type. One that holds no bytes is a panic.
  ColumnType type = ColumnType::DECIMAL;

  static constexpr auto record =
      wire::record("DecimalCast", field("input", &DecimalCast::input), field("typ", &DecimalCast::type));

  explicit DecimalCast(DecimalConversion conversion) : conversion(conversion) {}

  wire::RecordView fields() const override { return wire::view<record>(*this); }
  void configure(ColumnType result, std::string_view /*collation*/) override { type = result; }
  ColumnType typ() const override { return type; }

  Result<RowValue> eval(const ScalarExecState& state) const override {
    const RowValue value = TRY(operand(0).eval(state));
    return value ? row_value(conversion.row(value->as_value(), state.scope).to_value()) : RowValue();
  }

  Result<Column> vectorized_eval(const ScalarExecState& state, const RowMask& selection) const override {
    if (is_uniform(operand(0), state)) return eval_once_and_repeat(*this, state, selection);
    return Column(type, conversion.column(TRY(operand(0).vectorized_eval(state, selection)), selection));
  }
};

}  // namespace

void add_decimal_casts(Catalog& catalog) {
  using enum ColumnType;
  catalog.add<DecimalCast>("DecimalFromInt2", "numeric(int2)", DECIMAL_FROM<INT2>);
  catalog.add<DecimalCast>("DecimalFromInt4", "numeric(int4)", DECIMAL_FROM<INT4>);
  catalog.add<DecimalCast>("DecimalFromInt8", "numeric(int8)", DECIMAL_FROM<INT8>);
  catalog.add<DecimalCast>("DecimalFromF32", "numeric(float4)", DECIMAL_FROM<FLOAT4>);
  catalog.add<DecimalCast>("DecimalFromF64", "numeric(float8)", DECIMAL_FROM<FLOAT8>);
}

}  // namespace engine::scalar
