#pragma once

#include "engine/src/scalar/binary_kernel.h"
#include "engine/src/scalar/function_register.h"
#include "engine/src/scalar/operands.h"

/// The operators over numbers, dates and times. One class serves them all, from a row of a table.
namespace engine::scalar {

struct BinaryOperator {
  ColumnType left, right, result;
  /// Over elements of `left` and `right`, which it widens itself where they differ.
  BinaryKernel kernel;
  Operands::Order order = Operands::Order::Arithmetic;
};

void add_operator(Catalog& catalog, std::string tag, std::string signature, const BinaryOperator& op);

/// Runs a kernel over operands that have its element types and are not a NULL constant.
Column run_kernel(const BinaryKernel& kernel, ColumnType result, const Operand& left, const Operand& right,
                  Validity validity, const RowMask& selection);

/// The operand types of arithmetic and of comparisons: integers pair with integers and floats with floats.
struct NumberPair {
  ColumnType left, right;

  ColumnType wider() const { return std::max(left, right); }
};
std::vector<NumberPair> number_pairs();
/// INT2 to FLOAT8.
constexpr bool is_number(ColumnType type) { return type >= ColumnType::INT2 && type <= ColumnType::FLOAT8; }

enum class Arithmetic : uint8_t { Plus, Sub, Mul, Div, Rem };
enum class Comparison : uint8_t { LT, LE, GT, GE, EQ, NE };

template <class Operation>
struct Spelling {
  Operation operation;
  /// In tags.
  std::string_view word;
  /// In signatures.
  std::string_view symbol;
};

inline constexpr Spelling<Arithmetic> ARITHMETIC[] = {{Arithmetic::Plus, "Plus", "+"},
                                                      {Arithmetic::Sub, "Sub", "-"},
                                                      {Arithmetic::Mul, "Mul", "*"},
                                                      {Arithmetic::Div, "Div", "/"},
                                                      {Arithmetic::Rem, "Rem", "%"}};

inline constexpr Spelling<Comparison> COMPARISONS[] = {
    {Comparison::LT, "LT", "<"},  {Comparison::LE, "LE", "<="}, {Comparison::GT, "GT", ">"},
    {Comparison::GE, "GE", ">="}, {Comparison::EQ, "EQ", "="},  {Comparison::NE, "NE", "<>"}};

/// Calls `visit.template operator()<L, R>()` with the element types of two operands whose arrays hold
/// integers, or both floats. Any other pair is a panic.
template <class Visit>
BinaryKernel with_number_elements(ColumnType left, ColumnType right, Visit visit) {
  const auto element_of = [](ColumnType type, auto then) -> BinaryKernel {
    switch (typ::traits_of(type).kind) {
      case typ::ArrayKind::Int16: return then(std::type_identity<int16_t>());
      case typ::ArrayKind::Int32: return then(std::type_identity<int32_t>());
      case typ::ArrayKind::Int64: return then(std::type_identity<int64_t>());
      case typ::ArrayKind::Float32: return then(std::type_identity<float>());
      case typ::ArrayKind::Float64: return then(std::type_identity<double>());
      default: panic("no kernel for {}", type);
    }
  };
  return element_of(left, [&]<class L>(std::type_identity<L>) {
    return element_of(right, [&]<class R>(std::type_identity<R>) -> BinaryKernel {
      if constexpr (std::is_floating_point_v<L> == std::is_floating_point_v<R>) {
        return visit.template operator()<L, R>();
      } else {
        panic("no kernel for {} and {}", left, right);
      }
    });
  });
}

/// Over two number operands of one family, in the wider of their types.
BinaryKernel arithmetic_kernel(Arithmetic operation, ColumnType left, ColumnType right);
BinaryKernel arithmetic_kernel(Arithmetic operation, ColumnType type);
/// Over two operands of one number family, or of dates, times and timestamps, in the wider of their types;
/// a DATE beside a TIMESTAMP is its midnight.
BinaryKernel comparison_kernel(Comparison operation, ColumnType left, ColumnType right);
BinaryKernel comparison_kernel(Comparison operation, ColumnType type);

/// What a comparison makes of an ordering that is negative, zero or positive.
template <class Ordering>
bool holds(Comparison comparison, Ordering order) {
  // A bit each for less, equal and greater, so that a loop over rows does not branch.
  static constexpr uint8_t OUTCOMES[] = {0b001, 0b011, 0b100, 0b110, 0b010, 0b101};
  return OUTCOMES[static_cast<size_t>(comparison)] >> (int{order >= 0} + int{order > 0}) & 1;
}

}  // namespace engine::scalar
