/*
 * Picks, at start-up, the widest vector instructions that the processor supports.
 */
#include "engine/src/scalar/vectorize.h"

namespace engine::scalar {
namespace {

VectorWidth detect_vector_width() {
#ifdef __x86_64__
  // Needed because this runs during static initialisation, possibly before the processor data has
  // been filled in.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512cd") &&
      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")) {
    return VectorWidth::Avx512;
  }
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")) return VectorWidth::Avx2;
#endif
  return VectorWidth::Baseline;
}

}  // namespace

VectorWidth vector_width = detect_vector_width();

}  // namespace engine::scalar
