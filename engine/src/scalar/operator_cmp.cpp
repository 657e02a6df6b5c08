// Comparisons of numbers, dates and times. Floats follow IEEE 754: beside a NaN only <> is true.

#include "engine/src/scalar/operator_binary.h"

namespace engine::scalar {
namespace {

template <class Test, class T>
bool compare_elements(T left, T right) {
  return Test{}(left, right);
}

template <class Test, class T>
constexpr BinaryKernel TEST_KERNEL = PACK_KERNEL<compare_elements<Test, T>>;

/// `a > b` is `b < a`, also for NaN, which spares a third of the loops.
template <class Test, class T>
constexpr BinaryKernel MIRRORED_KERNEL{[](Elements left, Elements right, void* result) {
                                         TEST_KERNEL<Test, T>.eval_binary(right, left, result);
                                       },
                                       [](KernelInput in) {
                                         std::swap(in.left, in.right);
                                         return TEST_KERNEL<Test, T>.vectorized_eval_binary(std::move(in));
                                       }};

template <class T>
BinaryKernel comparison_kernel_of(Comparison operation) {
  switch (operation) {
    case Comparison::LT: return TEST_KERNEL<std::less<>, T>;
    case Comparison::LE: return TEST_KERNEL<std::less_equal<>, T>;
    case Comparison::GT: return MIRRORED_KERNEL<std::less<>, T>;
    case Comparison::GE: return MIRRORED_KERNEL<std::less_equal<>, T>;
    case Comparison::EQ: return TEST_KERNEL<std::equal_to<>, T>;
    case Comparison::NE: break;
  }
  return TEST_KERNEL<std::not_equal_to<>, T>;
}

}  // namespace

BinaryKernel comparison_kernel(Comparison operation, ColumnType type) {
  switch (typ::traits_of(type).kind) {
    case typ::ArrayKind::Int16: return comparison_kernel_of<int16_t>(operation);
    case typ::ArrayKind::Int32: return comparison_kernel_of<int32_t>(operation);
    case typ::ArrayKind::Int64: return comparison_kernel_of<int64_t>(operation);
    case typ::ArrayKind::Float32: return comparison_kernel_of<float>(operation);
    case typ::ArrayKind::Float64: return comparison_kernel_of<double>(operation);
    default: panic("no comparison kernel for {}", type);
  }
}

void add_comparisons(Catalog& catalog) {
  using enum ColumnType;
  static constexpr struct {
    std::string_view prefix;
    ColumnType left, right, common;
  } TEMPORAL_PAIRS[] = {
      {"Date", DATE, DATE, DATE},
      {"Time", TIME, TIME, TIME},
      {"Timestamp", TIMESTAMP, TIMESTAMP, TIMESTAMP},
      {"TimestampTz", TIMESTAMPTZ, TIMESTAMPTZ, TIMESTAMPTZ},
      {"DateTimestamp", DATE, TIMESTAMP, TIMESTAMP},
      {"TimestampDate", TIMESTAMP, DATE, TIMESTAMP},
  };
  for (const auto& comparison : COMPARISONS) {
    const auto add = [&](std::string tag, ColumnType left, ColumnType right, ColumnType common) {
      add_operator(catalog, std::move(tag), operator_signature(comparison.symbol, left, right),
                   {left, right, BOOL, comparison_kernel(comparison.operation, common), common,
                    Operands::Order::Comparison});
    };
    for (const NumberPair pair : number_pairs()) {
      add(fmt::format("{}{}{}", comparison.word, type_code(pair.left), type_code(pair.right)), pair.left,
          pair.right, pair.wider());
    }
    for (const auto& [prefix, left, right, common] : TEMPORAL_PAIRS) {
      add(fmt::format("{}{}", prefix, comparison.word), left, right, common);
    }
  }
}

}  // namespace engine::scalar
