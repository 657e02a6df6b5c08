#pragma once

#include <cstdint>

namespace engine::scalar {

enum class VectorWidth : uint8_t { Baseline, Avx2, Avx512 };

/// The widest that this processor offers. Tests lower it between evaluations, to reach the narrower loops.
extern VectorWidth vector_width;

#ifdef __x86_64__
namespace detail {

template <class Loop>
[[gnu::target("avx2,bmi,bmi2,lzcnt")]] auto run_avx2(Loop loop) {
  return loop();
}

template <class Loop>
[[gnu::target("avx512f,avx512bw,avx512cd,avx512dq,avx512vl,bmi,bmi2,lzcnt")]] auto run_avx512(Loop loop) {
  return loop();
}

}  // namespace detail
#endif

/// Compiles `loop` once for each vector width and runs the best. It must be `always_inline`, and should
/// capture by value, so that its operands stay in registers.
template <class Loop>
auto vectorized(Loop loop) {
#ifdef __x86_64__
  if (vector_width == VectorWidth::Avx512) return detail::run_avx512(loop);
  if (vector_width == VectorWidth::Avx2) return detail::run_avx2(loop);
#endif
  return loop();
}

}  // namespace engine::scalar
