#include "core/isa.h"

namespace kelsrc {

const char *isaName(Isa isa) {
    switch (isa) {
        case Isa::Scalar: return "scalar";
        case Isa::Sse41: return "sse4.1";
        case Isa::Avx2: return "avx2";
        case Isa::Neon: return "neon";
    }
    return "unknown";
}

uint32_t usableIsas() {
    uint32_t usable = isaBit(Isa::Scalar);
#if defined(KELSRC_HAVE_NEON)
    // Advanced SIMD is part of every AArch64 processor.
    usable |= isaBit(Isa::Neon);
#endif
#if defined(KELSRC_HAVE_SSE41)
    if (__builtin_cpu_supports("sse4.1")) usable |= isaBit(Isa::Sse41);
#endif
#if defined(KELSRC_HAVE_AVX2)
    // The set is built with FMA as well (the wide rational sums use it),
    // which every AVX2 processor has in practice; check both all the same.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) usable |= isaBit(Isa::Avx2);
#endif
#if defined(KELSRC_FORCE_ISA)
    // A build for tests and comparisons: only the named path (and scalar).
    usable &= isaBit(Isa::KELSRC_FORCE_ISA) | isaBit(Isa::Scalar);
#endif
    return usable;
}

}  // namespace kelsrc
