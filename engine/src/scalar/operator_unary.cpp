/*
 * Converts between the number types, and between DATE and TIMESTAMP. Each conversion is a constant
 * with one function for a single value and one for a whole column, both built around the same
 * scalar function, so the two paths agree. `add_casts` registers a `Cast` for each constant, which
 * evaluates its operand and passes the result through. Nodes refer to these constants and do not
 * copy them.
 */
#include <cmath>
#include <limits>

#include "engine/src/scalar/function_register.h"
#include "engine/src/scalar/rows.h"
#include "engine/src/scalar/vectorize.h"

namespace engine::scalar {
namespace {

using enum ColumnType;
using typ::Native;

/// Turns one fixed-width type into another, and never fails on a value of the right type.
struct Conversion {
  ColumnType from, to;
  Value (*eval_unary)(Value);
  Column (*vectorized_eval_unary)(const Column&);
};

/// Integers wrap when narrowed. A float becomes an integer by truncation, saturates, and is 0 if NaN.
template <class From, class To>
To cast_number(From number) {
  // Casting a float that is out of the integer's range is undefined in C++, so such values must be
  // caught before the cast at the end.
  if constexpr (std::is_floating_point_v<From> && std::is_integral_v<To>) {
    // The smallest integer is a power of two, so unlike the largest it is exact as a float.
    constexpr auto LOWEST = static_cast<From>(std::numeric_limits<To>::min());
    // Has to be tested by itself: NaN fails both comparisons below and would reach the cast.
    if (std::isnan(number)) return 0;
    if (number <= LOWEST) return std::numeric_limits<To>::min();
    // For INT2 the bound is 32768: 32767.9 passes on and truncates to 32767, while 32768 saturates
    // to 32767.
    if (number >= -LOWEST) return std::numeric_limits<To>::max();
  }
  // An integer keeps its low bits: 70000 as INT2 is 70000 - 65536 = 4464.
  return static_cast<To>(number);
}

int64_t date_to_timestamp(int32_t days) { return Date{days}.to_timestamp().micros; }

// Infinities go first, as dividing them would give ordinary days. The rest rounds down, not toward
// zero: one microsecond before the epoch is day -1, where plain division would say day 0.
int32_t timestamp_to_date(int64_t micros) {
  if (micros == Timestamp::PLUS_INFINITY) return Date::PLUS_INFINITY;
  if (micros == Timestamp::MINUS_INFINITY) return Date::MINUS_INFINITY;
  return static_cast<int32_t>(micros / typ::MICROS_PER_DAY - (micros % typ::MICROS_PER_DAY < 0 ? 1 : 0));
}

template <ColumnType FROM, ColumnType TO, auto APPLY = cast_number<Native<FROM>, Native<TO>>>
constexpr Conversion CONVERSION{
    FROM, TO, [](Value value) { return Value::of<TO>(APPLY(value.to_native<FROM>())); },
    [](const Column& column) {
      const auto& source = column.as_array<PrimitiveArray<Native<FROM>>>();
      // May start uninitialized because the loop writes every slot.
      auto values = MutableBuffer<Native<TO>>::uninitialized(source.size());
      vectorized([in = source.view(), out = values.data(), rows = source.size()] [[gnu::always_inline]] () {
        // Converts what lies under a NULL too, which spares a branch per row. That is sound only
        // while `APPLY` accepts any bits without failing; the validity of the source is carried
        // over and hides those results.
        for (size_t row = 0; row < rows; ++row) out[row] = APPLY(in[row]);
      });
      return Column(TO, PrimitiveArray<Native<TO>>(std::move(values), source.validity()));
    }};

constexpr std::array NUMBER_CONVERSIONS{
    CONVERSION<INT2, INT4>,   CONVERSION<INT2, INT8>,   CONVERSION<INT2, FLOAT4>, CONVERSION<INT2, FLOAT8>,
    CONVERSION<INT4, INT2>,   CONVERSION<INT4, INT8>,   CONVERSION<INT4, FLOAT4>, CONVERSION<INT4, FLOAT8>,
    CONVERSION<INT8, INT2>,   CONVERSION<INT8, INT4>,   CONVERSION<INT8, FLOAT4>, CONVERSION<INT8, FLOAT8>,
    CONVERSION<FLOAT4, INT2>, CONVERSION<FLOAT4, INT4>, CONVERSION<FLOAT4, INT8>, CONVERSION<FLOAT4, FLOAT8>,
    CONVERSION<FLOAT8, INT2>, CONVERSION<FLOAT8, INT4>, CONVERSION<FLOAT8, INT8>, CONVERSION<FLOAT8, FLOAT4>,
};
constexpr Conversion DATE_TO_TIMESTAMP = CONVERSION<DATE, TIMESTAMP, date_to_timestamp>;
constexpr Conversion TIMESTAMP_TO_DATE = CONVERSION<TIMESTAMP, DATE, timestamp_to_date>;

class Cast final : public FamilyNode {
 public:
  explicit Cast(const Conversion* conversion) : conversion_(*conversion) {}

  ColumnType typ() const override { return conversion_.to; }

  Result<RowValue> eval(const ScalarExecState& state) const override {
    const RowValue value = TRY(operand(0).eval(state));
    return value ? row_value(conversion_.eval_unary(value->as_value())) : RowValue();
  }

  Result<Column> vectorized_eval(const ScalarExecState& state, const RowMask& selection) const override {
    return conversion_.vectorized_eval_unary(TRY(operand(0).vectorized_eval(state, selection)));
  }

 private:
  // Refers to the constant that the constructor got a pointer to, so that must not be null and
  // must outlive the node.
  const Conversion& conversion_;
};

}  // namespace

void add_casts(Catalog& catalog) {
  const auto add = [&](std::string tag, const Conversion& conversion) {
    catalog.add<Cast>(std::move(tag),
                      fmt::format("{}({})", sql_name(conversion.to), sql_name(conversion.from)), &conversion);
  };
  // The reference matters: `add` stores the address of the element in the catalog, and a copy
  // would be gone after the loop's turn.
  for (const Conversion& conversion : NUMBER_CONVERSIONS) {
    add(fmt::format("Cast{}to{}", type_code(conversion.from), type_code(conversion.to)), conversion);
  }
  add("Date2Timestamp", DATE_TO_TIMESTAMP);
  add("Timestamp2Date", TIMESTAMP_TO_DATE);
}

}  // namespace engine::scalar
