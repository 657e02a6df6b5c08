// Casts to DECIMAL. Integers are exact; a float gives the number that its shortest text spells.
//
// Row and column go through one conversion for each type, so that both give the same bytes.

#include <cstring>

#include "engine/src/column/builder.h"
#include "engine/src/scalar/function_register.h"
#include "engine/src/scalar/rows.h"
#include "engine/src/scalar/scalar_state.h"
#include "engine/src/scalar/uniform.h"
#include "engine/src/typ/decimal/decimal.h"

namespace engine::scalar {
namespace {

/// The room that `encode_integer` needs: five digits hold any 64-bit magnitude.
constexpr size_t MAX_INTEGER_SIZE = Decimal::HEADER_SIZE + 2 * 5;

/// The stored form of an integer as its casts write it: every digit from the first that is not zero, so
/// 10000 is the words 1, 1, 1, 0. That is the number of the normal form 1, 1, 1, which arithmetic writes;
/// decimals compare and group by value, so nothing tells the two apart but their bytes.
size_t encode_integer(int64_t number, char* out) {
  const auto bits = static_cast<uint64_t>(number);
  uint64_t magnitude = number < 0 ? -bits : bits;
  uint16_t digits[5];
  size_t count = 0;
  for (; magnitude != 0; magnitude /= typ::DIGIT_BASE) {
    digits[std::size(digits) - ++count] = static_cast<uint16_t>(magnitude % typ::DIGIT_BASE);
  }
  const int16_t header[] = {static_cast<int16_t>(number < 0   ? -1
                                                 : number > 0 ? 1
                                                              : 0),
                            static_cast<int16_t>(count == 0 ? 0 : count - 1)};
  std::memcpy(out, header, sizeof header);
  std::memcpy(out + sizeof header, digits + std::size(digits) - count, 2 * count);
  return sizeof header + 2 * count;
}

Decimal to_decimal(std::integral auto number, Scope& scope) {
  char* out = static_cast<char*>(scope.allocate(MAX_INTEGER_SIZE, alignof(int16_t)));
  return Decimal::from_stored({out, encode_integer(number, out)});
}
Decimal to_decimal(float number, Scope& scope) { return Decimal::from_f32(number, scope); }
Decimal to_decimal(double number, Scope& scope) { return Decimal::from_f64(number, scope); }

template <class T>
BinaryArray to_decimals(const PrimitiveArray<T>& numbers, const RowMask& selection) {
  const RowMask live =
      std::is_integral_v<T> ? RowMask() : live_rows(numbers.size(), selection, numbers.validity());
  column::BinaryBuilder decimals;
  decimals.reserve(numbers.size());
  Scope scope;
  for (size_t row = 0; row < numbers.size(); ++row) {
    if (!numbers.is_valid(row)) {
      decimals.push("");
    } else if constexpr (std::is_integral_v<T>) {
      decimals.end_value(encode_integer(numbers[row], decimals.begin_value(MAX_INTEGER_SIZE)));
    } else if (live && !(*live)[row]) {
      // A float is dear to convert, and a row that nobody looks at may hold filler.
      decimals.push(Decimal::zero().encoded());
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
  bool equal(const ScalarNode& other) const override {
    const auto* that = like<DecimalCast>(other);
    return that != nullptr && that->type == type;
  }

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
