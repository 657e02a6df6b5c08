#pragma once

/// Before a function, has it compiled for AVX2 as well; the loader picks the best that the machine runs.
/// The loader's choice is made before the thread sanitizer is ready, and would crash it.
#if __has_feature(thread_sanitizer)
#define WIDE_VECTORS
#else
#define WIDE_VECTORS [[gnu::target_clones("avx2", "default")]]
#endif
