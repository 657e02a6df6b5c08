/*
 * Compares two constants of one key column, so that scan keys can be sorted, merged and tested
 * against bounds. Each comparator checks that both operands are of its kind and brings them to one
 * native type, then lets `order_of` decide; text goes to its collation instead. An operand of the
 * wrong kind is a returned failure, while a NULL panics for decimals and temporals and fails for
 * the rest.
 */
#include "engine/src/plan/indexscan/comparator.h"

#include "engine/src/collation.h"
#include "engine/src/plan/indexscan/key_conversion.h"
#include "engine/src/typ/decimal/decimal.h"

namespace engine::plan::indexscan {
namespace {

using enum ColumnType;

template <class T>
int32_t order_of(T a, T b) {
  // Both tests are false for a float NaN, which leaves 1 whichever side it is on;
  // `ColumnKeys::eval_values` drops NaN before equality values are sorted.
  if (a == b) return 0;
  return a < b ? -1 : 1;
}

/// Compares the numbers that `widen` makes of the operands, which it may refuse.
template <class Number>
Result<int32_t> compare_widened(const ScanKeyComparator& comparator, const Constant& a, const Constant& b,
                                std::optional<Number> (*widen)(Value)) {
  const auto number_of = [&](const Constant& operand) -> Result<Number> {
    const std::optional<Value> value = operand.value();
    // A NULL skips `widen` and ends in the same failure as a value that it refuses, printed as
    // None.
    if (const std::optional<Number> number = value.and_then(widen)) return *number;
    return fail("Unexpected arguments for {}: {}", comparator.tag_name(),
                value ? fmt::format("Some({})", *value) : "None");
  };
  const Number left = TRY(number_of(a));
  return order_of(left, TRY(number_of(b)));
}

// `ColumnKeys` drops NULL arguments before it compares, so one that gets here is a broken
// precondition and not bad input.
Value not_null(const Constant& operand) {
  if (!operand.val) panic("a scan key comparator was given NULL");
  return *operand.value();
}

std::optional<Timestamp> as_timestamp(Value value) {
  if (value.type() == DATE) return Date{value.to_native<DATE>()}.to_timestamp();
  if (value.type() == TIMESTAMP) return Timestamp{value.to_native<TIMESTAMP>()};
  return std::nullopt;
}

}  // namespace

Result<int32_t> IntegerComparator::cmp(const Constant& a, const Constant& b) const {
  return compare_widened(*this, a, b, as_integer);
}

Result<int32_t> FloatComparator::cmp(const Constant& a, const Constant& b) const {
  return compare_widened(*this, a, b, as_float);
}

Result<int32_t> TextComparator::cmp(const Constant& a, const Constant& b) const {
  const std::optional<Collation> order = Collation::get_collation(collation);
  if (!order) return fail("Invalid collation {}", collation);
  // `val` is tested before its type is read, so a NULL ends in this error; the message prints the
  // declared types, which a NULL has too.
  if (!a.val || !b.val || a.val->type() != BINARY || b.val->type() != BINARY)
    return fail("TextComparator arguments' type should be slice, but got type {} and {}", a.type, b.type);
  return order->compare(a.value()->unwrap_binary(), b.value()->unwrap_binary());
}

Result<int32_t> DecimalComparator::cmp(const Constant& a, const Constant& b) const {
  const Value left = not_null(a);
  const Value right = not_null(b);
  if (left.type() != DECIMAL || right.type() != DECIMAL)
    return fail("Unexpected argument for DecimalComparator: {} and {} ", left, right);
  const auto decode = [](Value value) {
    const auto number = typ::Decimal::from_value(value);
    if (number.is_nan()) panic("assertion failed: sign != NUMERIC_NAN");
    return number;
  };
  return order_of(decode(left), decode(right));
}

Result<int32_t> TemporalComparator::cmp(const Constant& a, const Constant& b) const {
  const Value left = not_null(a);
  const Value right = not_null(b);
  const auto both = [&](ColumnType type) { return left.type() == type && right.type() == type; };
  if (both(DATE)) return order_of(left.to_native<DATE>(), right.to_native<DATE>());
  if (both(TIME)) return order_of(left.to_native<TIME>(), right.to_native<TIME>());
  if (both(TIMESTAMPTZ)) return order_of(left.to_native<TIMESTAMPTZ>(), right.to_native<TIMESTAMPTZ>());
  // Two plain timestamps are compared here as well as a date with one. TIME and TIMESTAMPTZ do not
  // convert, so mixing either with another type fails.
  if (const auto first = as_timestamp(left), second = as_timestamp(right); first && second)
    return order_of(*first, *second);
  return fail("Unexpected arguments for TemporalComparator: {} and {}", left, right);
}

void register_comparators() {
  wire::registry<ScanKeyComparator>()
      .add<IntegerComparator, FloatComparator, TextComparator, DecimalComparator, TemporalComparator>();
}

}  // namespace engine::plan::indexscan
