// Small vector helpers shared by the x86 kernel steps. The file is compiled
// once with SSE4.1 and once with AVX2 flags; the 256-bit helpers exist only
// in the AVX2 build (__AVX2__).
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/isa_namespace.h"

// The inner steps run per output frame or per tap: they must inline into
// the frame loops, whatever the compiler's size heuristics say.
#define KELSRC_X86_INLINE inline __attribute__((always_inline))
// Loops over a compile-time count of vector steps unroll completely.
#define KELSRC_X86_UNROLL _Pragma("GCC unroll 16")

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN
namespace x86 {

// Unaligned loads and stores: history, tables and caller buffers carry no
// alignment promise.
KELSRC_X86_INLINE __m128i load128(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
KELSRC_X86_INLINE __m128i load64(const void *p) { return _mm_loadl_epi64(static_cast<const __m128i *>(p)); }
KELSRC_X86_INLINE __m128i load32(const void *p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return _mm_cvtsi32_si128(v);
}
KELSRC_X86_INLINE void store128(void *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }
KELSRC_X86_INLINE void store64(void *p, __m128i v) { _mm_storel_epi64(static_cast<__m128i *>(p), v); }
KELSRC_X86_INLINE void store32(void *p, __m128i v) {
    const int32_t low = _mm_cvtsi128_si32(v);
    std::memcpy(p, &low, sizeof low);
}

// Eight int16 in reverse order.
KELSRC_X86_INLINE __m128i reverse16x8(__m128i v) {
    return _mm_shuffle_epi8(v, _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1));
}

// Four int32 (or four stereo int16 frames) in reverse order.
KELSRC_X86_INLINE __m128i reverse32x4(__m128i v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3)); }

// Wrapping sum of the four int32 lanes.
KELSRC_X86_INLINE int32_t sumLanes32(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

// Lane j of the result is the wrapping sum of the lanes of aj.
KELSRC_X86_INLINE __m128i sumLanes32x4(__m128i a0, __m128i a1, __m128i a2, __m128i a3) {
    const __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(a0, a1), _mm_unpackhi_epi32(a0, a1));
    const __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(a2, a3), _mm_unpackhi_epi32(a2, a3));
    return _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
}

// Wrapping sum of the two int64 lanes.
KELSRC_X86_INLINE int64_t sumLanes64(__m128i v) {
    v = _mm_add_epi64(v, _mm_unpackhi_epi64(v, v));
    return _mm_cvtsi128_si64(v);
}

#if defined(__AVX2__)
KELSRC_X86_INLINE __m256i load256(const void *p) { return _mm256_loadu_si256(static_cast<const __m256i *>(p)); }
KELSRC_X86_INLINE void store256(void *p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i *>(p), v); }

// Sixteen int16 in reverse order: reversed within each half, halves swapped.
KELSRC_X86_INLINE __m256i reverse16x16(__m256i v) {
    const __m256i inLane = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,  //
                                            14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, inLane), _MM_SHUFFLE(1, 0, 3, 2));
}

// Eight int32 (or eight stereo int16 frames) in reverse order.
KELSRC_X86_INLINE __m256i reverse32x8(__m256i v) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

// Four int64 (or four stereo int32 frames) in reverse order.
KELSRC_X86_INLINE __m256i reverse64x4(__m256i v) { return _mm256_permute4x64_epi64(v, _MM_SHUFFLE(0, 1, 2, 3)); }

KELSRC_X86_INLINE __m128i foldHalves32(__m256i v) {
    return _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}
KELSRC_X86_INLINE __m128i foldHalves64(__m256i v) {
    return _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}
#endif

}  // namespace x86
KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
