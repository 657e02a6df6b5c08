// + - * / % over integers and floats. Integers wrap at the width of the result and floats follow IEEE 754.
//
// A zero divisor gives NULL in a column. By row it is a panic for integers, and infinity or NaN for floats.

#include <cmath>
#include <limits>

#include "engine/src/scalar/operator_binary.h"

namespace engine::scalar {
namespace {

template <class T>
T quotient(T dividend, T divisor) {
  if constexpr (std::is_integral_v<T>) {
    if (divisor == 0) panic("attempt to divide by zero");
    if (dividend == std::numeric_limits<T>::min() && divisor == -1) panic("attempt to divide with overflow");
  }
  return static_cast<T>(dividend / divisor);
}

template <class T>
T truncated_remainder(T dividend, T divisor) {
  if constexpr (std::is_integral_v<T>) {
    if (divisor == 0) panic("attempt to calculate the remainder with a divisor of zero");
    if (dividend == std::numeric_limits<T>::min() && divisor == -1) {
      panic("attempt to calculate the remainder with overflow");
    }
    return static_cast<T>(dividend % divisor);
  } else {
    return std::fmod(dividend, divisor);
  }
}

/// The rows whose divisor, of type `R`, is not zero.
template <class R>
Bitmap nonzero_divisors(const R* divisors, size_t rows) {
  return Bitmap::from_bits(rows, [divisors](size_t row) { return divisors[row] != 0; });
}

/// `KERNEL`, with NULL wherever the divisor, of type `R`, is zero.
template <class R, const BinaryKernel& KERNEL>
Column vectorized_eval_binary_div(KernelInput in) {
  if (in.right.repeated) {
    if (in.right.at<R>(0) == 0) return Column::all_null(in.result, in.rows);
  } else {
    // Zero divisors are rare, and a count of them is a tenth of the cost of their mask.
    const size_t zeros = vectorized([divisors = in.right.as<R>(), rows = in.rows] [[gnu::always_inline]] () {
      size_t count = 0;
      for (size_t row = 0; row < rows; ++row) count += divisors[row] == 0;
      return count;
    });
    if (zeros > 0) in.validity = column::both_valid(in.validity, nonzero_divisors(in.right.as<R>(), in.rows));
  }
  return KERNEL.vectorized_eval_binary(std::move(in));
}

template <class R, const BinaryKernel& KERNEL>
constexpr BinaryKernel DIVISION_KERNEL{KERNEL.eval_binary, vectorized_eval_binary_div<R, KERNEL>};

/// A float division on every slot, as a plain loop does it, which looks for a zero divisor as it reads them,
/// rather than in a pass of its own, and then makes their rows NULL.
template <class Loops>
Column vectorized_eval_float_div(KernelInput in) {
  using Out = Loops::Out;
  using Right = Loops::Right;
  if (in.right.repeated) {
    if (in.right.at<Right>(0) == 0) return Column::all_null(in.result, in.rows);
    return Loops::map(std::move(in));
  }
  // In lanes as wide as the divisor's, so that the look does not narrow the division's vectors.
  using Lane = std::conditional_t<sizeof(Right) == sizeof(uint64_t), uint64_t, uint32_t>;
  auto values = MutableBuffer<Out>::uninitialized(in.rows);
  const Lane zeros = vectorized(
      [left = in.left, right = in.right, rows = in.rows, out = values.data()] [[gnu::always_inline]] () {
        Lane any = 0;
        Loops::by_shape(left, right, [&, divisors = right.as<Right>()] [[gnu::always_inline]] (auto compute) {
          for (size_t row = 0; row < rows; ++row) {
            out[row] = compute(row);
            any |= Lane{divisors[row] == 0};
          }
        });
        return any;
      });
  if (zeros != 0)
    in.validity = column::both_valid(in.validity, nonzero_divisors(in.right.as<Right>(), in.rows));
  return {in.result, PrimitiveArray<Out>(std::move(values), std::move(in.validity))};
}

template <class Loops>
constexpr BinaryKernel FLOAT_DIVISION_KERNEL{Loops::row, vectorized_eval_float_div<Loops>};

/// Over operands of types `L` and `R`, of which the wider is the operation's.
template <class L, class R>
BinaryKernel arithmetic_kernel_of(Arithmetic operation) {
  using T = std::conditional_t<sizeof(L) < sizeof(R), R, L>;
  constexpr auto WL = WIDENING<L, T>;
  constexpr auto WR = WIDENING<R, T>;
  switch (operation) {
    case Arithmetic::Plus: return MAP_KERNEL<wrapping_add<T>, WL, WR>;
    case Arithmetic::Sub: return MAP_KERNEL<wrapping_sub<T>, WL, WR>;
    case Arithmetic::Mul: return MAP_KERNEL<wrapping_mul<T>, WL, WR>;
    case Arithmetic::Div:
    case Arithmetic::Rem: break;
  }
  // Only an integer divisor can fail: by zero, which the division kernel has made NULL, or the lowest by -1.
  if constexpr (std::is_integral_v<T>) {
    if (operation == Arithmetic::Rem)
      return DIVISION_KERNEL<R, GUARDED_KERNEL<truncated_remainder<T>, WL, WR>>;
    return DIVISION_KERNEL<R, GUARDED_KERNEL<quotient<T>, WL, WR>>;
  } else {
    if (operation == Arithmetic::Rem) return DIVISION_KERNEL<R, MAP_KERNEL<truncated_remainder<T>, WL, WR>>;
    return FLOAT_DIVISION_KERNEL<Loops<quotient<T>, WL, WR>>;
  }
}

}  // namespace

BinaryKernel arithmetic_kernel(Arithmetic operation, ColumnType left, ColumnType right) {
  if (!is_number(left) || !is_number(right)) panic("no arithmetic kernel for {} and {}", left, right);
  return with_number_elements(left, right,
                              [&]<class L, class R>() { return arithmetic_kernel_of<L, R>(operation); });
}

BinaryKernel arithmetic_kernel(Arithmetic operation, ColumnType type) {
  return arithmetic_kernel(operation, type, type);
}

void add_arithmetic(Catalog& catalog) {
  for (const auto& [operation, word, symbol] : ARITHMETIC) {
    const bool divides = operation == Arithmetic::Div || operation == Arithmetic::Rem;
    const auto order = divides ? Operands::Order::Division : Operands::Order::Arithmetic;
    for (const NumberPair pair : number_pairs()) {
      const std::string_view second_code = pair.left == pair.right ? "" : type_code(pair.right);
      add_operator(
          catalog, fmt::format("{}{}{}", word, type_code(pair.left), second_code),
          operator_signature(symbol, pair.left, pair.right),
          {pair.left, pair.right, pair.wider(), arithmetic_kernel(operation, pair.left, pair.right), order});
    }
  }
}

}  // namespace engine::scalar
