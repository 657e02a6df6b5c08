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

/// `KERNEL`, with NULL wherever the divisor is zero.
template <class T, const BinaryKernel& KERNEL>
Column vectorized_eval_binary_div(KernelInput in) {
  if (in.right.repeated) {
    if (in.right.at<T>(0) == 0) return Column::all_null(in.result, in.rows);
  } else {
    Bitmap nonzero =
        Bitmap::from_bits(in.rows, [divisors = in.right.as<T>()](size_t row) { return divisors[row] != 0; });
    if (!nonzero.all()) in.validity = column::both_valid(in.validity, std::move(nonzero));
  }
  return KERNEL.vectorized_eval_binary(std::move(in));
}

template <class T, const BinaryKernel& KERNEL>
constexpr BinaryKernel DIVISION_KERNEL{KERNEL.eval_binary, vectorized_eval_binary_div<T, KERNEL>};

template <class T>
BinaryKernel arithmetic_kernel_of(Arithmetic operation) {
  switch (operation) {
    case Arithmetic::Plus: return MAP_KERNEL<wrapping_add<T>>;
    case Arithmetic::Sub: return MAP_KERNEL<wrapping_sub<T>>;
    case Arithmetic::Mul: return MAP_KERNEL<wrapping_mul<T>>;
    case Arithmetic::Rem: return DIVISION_KERNEL<T, GUARDED_KERNEL<truncated_remainder<T>>>;
    case Arithmetic::Div: break;
  }
  if constexpr (std::is_integral_v<T>) {
    return DIVISION_KERNEL<T, GUARDED_KERNEL<quotient<T>>>;
  } else {
    return DIVISION_KERNEL<T, MAP_KERNEL<quotient<T>>>;
  }
}

}  // namespace

BinaryKernel arithmetic_kernel(Arithmetic operation, ColumnType type) {
  switch (type) {
    case ColumnType::INT2: return arithmetic_kernel_of<int16_t>(operation);
    case ColumnType::INT4: return arithmetic_kernel_of<int32_t>(operation);
    case ColumnType::INT8: return arithmetic_kernel_of<int64_t>(operation);
    case ColumnType::FLOAT4: return arithmetic_kernel_of<float>(operation);
    case ColumnType::FLOAT8: return arithmetic_kernel_of<double>(operation);
    default: panic("no arithmetic kernel for {}", type);
  }
}

void add_arithmetic(Catalog& catalog) {
  for (const auto& [operation, word, symbol] : ARITHMETIC) {
    const bool divides = operation == Arithmetic::Div || operation == Arithmetic::Rem;
    const auto order = divides ? Operands::Order::Division : Operands::Order::Arithmetic;
    for (const NumberPair pair : number_pairs()) {
      const std::string_view second_code = pair.left == pair.right ? "" : type_code(pair.right);
      add_operator(catalog, fmt::format("{}{}{}", word, type_code(pair.left), second_code),
                   operator_signature(symbol, pair.left, pair.right),
                   {pair.left, pair.right, pair.wider(), arithmetic_kernel(operation, pair.wider()),
                    pair.wider(), order});
    }
  }
}

}  // namespace engine::scalar
