#pragma once

// The one guard for the hand-vectorised paths: built only for x86-64 with a compiler that knows
// the target attributes, and taken only when the processor has the instructions.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RILLVIEW_X86_VECTORS 1
#include <immintrin.h>
#else
#define RILLVIEW_X86_VECTORS 0
#endif

namespace rillview {

// AVX2 with POPCNT, as every vector path here needs; false where none is built.
inline bool CpuHasAvx2() {
#if RILLVIEW_X86_VECTORS
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
                            __builtin_cpu_supports("bmi");
    return has;
#else
    return false;
#endif
}

} // namespace rillview
