// Comparisons of numbers, dates and times. Floats follow IEEE 754: beside a NaN only <> is true.

#include "engine/src/scalar/operator_binary.h"

namespace engine::scalar {
namespace {

template <class Test, class T>
bool compare_elements(T left, T right) {
  return Test{}(left, right);
}

template <class Test, class T, auto WL, auto WR>
constexpr BinaryKernel TEST_KERNEL = PACK_KERNEL<compare_elements<Test, T>, WL, WR>;

/// `a > b` is `b < a`, also for NaN, which spares a third of the loops.
template <class Test, class T, auto WL, auto WR>
constexpr BinaryKernel MIRRORED_KERNEL{
    // The widenings trade places along with the operands, since each fits the element type of its
    // own side: 7 > 3 runs as 3 < 7. Negating `<=` instead would make 7 > NaN true.
    [](Elements left, Elements right, void* result) {
      TEST_KERNEL<Test, T, WR, WL>.eval_binary(right, left, result);
    },
    [](KernelInput in) {
      // Validity needs no swap, as it marks the rows in which neither side is NULL, whichever
      // comes first.
      std::swap(in.left, in.right);
      return TEST_KERNEL<Test, T, WR, WL>.vectorized_eval_binary(std::move(in));
    }};

/// Over operands whose elements `WL` and `WR` turn into `T`.
template <class T, auto WL, auto WR>
BinaryKernel comparison_kernel_of(Comparison operation) {
  switch (operation) {
    case Comparison::LT: return TEST_KERNEL<std::less<>, T, WL, WR>;
    case Comparison::LE: return TEST_KERNEL<std::less_equal<>, T, WL, WR>;
    case Comparison::GT: return MIRRORED_KERNEL<std::less<>, T, WL, WR>;
    case Comparison::GE: return MIRRORED_KERNEL<std::less_equal<>, T, WL, WR>;
    case Comparison::EQ: return TEST_KERNEL<std::equal_to<>, T, WL, WR>;
    case Comparison::NE: break;
  }
  return TEST_KERNEL<std::not_equal_to<>, T, WL, WR>;
}

// In microseconds, so that successive dates land 86,400,000,000 apart on the scale of a TIMESTAMP.
int64_t midnight(int32_t date) { return Date{date}.to_timestamp().micros; }

}  // namespace

BinaryKernel comparison_kernel(Comparison operation, ColumnType left, ColumnType right) {
  using enum ColumnType;
  // The two mixed pairs are taken first because the check below would refuse them: their types
  // differ and neither is a number. Only the DATE side is converted.
  if (left == DATE && right == TIMESTAMP) return comparison_kernel_of<int64_t, midnight, nullptr>(operation);
  if (left == TIMESTAMP && right == DATE) return comparison_kernel_of<int64_t, nullptr, midnight>(operation);
  // A type beside itself goes on even if it is not a number. DATE with INT4 panics here, although
  // the arrays of both are of one kind.
  if (left != right && !(is_number(left) && is_number(right)))
    panic("no comparison kernel for {} and {}", left, right);
  return with_number_elements(left, right, [&]<class L, class R>() {
    using T = std::conditional_t<sizeof(L) < sizeof(R), R, L>;
    // Both sides are compared in the wider type. INT2 with INT8 compares as 64-bit integers, and a
    // FLOAT4 0.1 does not equal a FLOAT8 0.1, since it widens to about 0.1000000015.
    return comparison_kernel_of<T, WIDENING<L, T>, WIDENING<R, T>>(operation);
  });
}

BinaryKernel comparison_kernel(Comparison operation, ColumnType type) {
  return comparison_kernel(operation, type, type);
}

void add_comparisons(Catalog& catalog) {
  using enum ColumnType;
  static constexpr struct {
    std::string_view prefix;
    ColumnType left, right;
  } TEMPORAL_PAIRS[] = {
      {"Date", DATE, DATE},
      {"Time", TIME, TIME},
      {"Timestamp", TIMESTAMP, TIMESTAMP},
      {"TimestampTz", TIMESTAMPTZ, TIMESTAMPTZ},
      {"DateTimestamp", DATE, TIMESTAMP},
      {"TimestampDate", TIMESTAMP, DATE},
  };
  for (const auto& comparison : COMPARISONS) {
    const auto add = [&](std::string tag, ColumnType left, ColumnType right) {
      add_operator(catalog, std::move(tag), operator_signature(comparison.symbol, left, right),
                   {left, right, BOOL, comparison_kernel(comparison.operation, left, right),
                    Operands::Order::Comparison});
    };
    for (const NumberPair pair : number_pairs()) {
      // Both type codes are written even when they match, unlike in arithmetic tags, which leave
      // out a repeated one.
      add(fmt::format("{}{}{}", comparison.word, type_code(pair.left), type_code(pair.right)), pair.left,
          pair.right);
    }
    for (const auto& [prefix, left, right] : TEMPORAL_PAIRS) {
      // Here the word follows the prefix, as in `DateLT` or `DateTimestampGE`.
      add(fmt::format("{}{}", prefix, comparison.word), left, right);
    }
  }
}

}  // namespace engine::scalar
