// The rational kernels' inner product over SSE4.1 or AVX2 registers.
//
// One output frame needs, for k = 0 ... taps - 1, the left-wing sample
// x_k = h[r - taps + k] (memory order), the right-wing sample
// y_k = h[r + taps - 1 - k] (reverse memory order) and the coefficient pair
// (cl_k, cr_k). The right wing is loaded forward and reversed in a register,
// then x and y are interleaved so that each 32-bit lane holds (x_k, y_k);
// the coefficients come as (cl_k, cr_k) pairs in the same lane. Lanes may
// hold their taps in any order: every accumulator below wraps (int32) or is
// exact (int64), so the sum does not depend on the order of its terms.
//
// Tail: the last step of a wing is padded to four taps with zero
// coefficients. Its extra samples lie within the frames the scalar loop
// reads (at most r + 2 on the left, r - 3 on the right) once taps >= 8,
// which every vector path requires; shorter filters run the scalar loop.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/isa_namespace.h"
#include "kernels/rational_kernel.h"
#include "kernels/x86/x86_vector.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN
namespace x86 {

constexpr int32_t kMinVectorTaps = 8;

// Coefficient pairs (cl_k, cr_k) read at a stride of phaseCount entries:
// each pair is one 32-bit lane, cl in the low half.
struct StridedPairs {
    const int16_t *left;
    const int16_t *right;
    ptrdiff_t stride;
    int32_t taps;

    // Pairs k ... k + 3; all four taps exist.
    __m128i four(int32_t k) const {
        const int16_t *l = left + k * stride;
        const int16_t *r = right + k * stride;
        __m128i v = _mm_cvtsi32_si128(l[0]);
        v = _mm_insert_epi16(v, r[0], 1);
        v = _mm_insert_epi16(v, l[stride], 2);
        v = _mm_insert_epi16(v, r[stride], 3);
        v = _mm_insert_epi16(v, l[2 * stride], 4);
        v = _mm_insert_epi16(v, r[2 * stride], 5);
        v = _mm_insert_epi16(v, l[3 * stride], 6);
        v = _mm_insert_epi16(v, r[3 * stride], 7);
        return v;
    }

    // Pairs k ... k + 3, zero from tap `taps` on (k < taps).
    __m128i fourPadded(int32_t k) const {
        const int16_t *l = left + k * stride;
        const int16_t *r = right + k * stride;
        const int32_t n = taps - k;
        __m128i v = _mm_cvtsi32_si128(static_cast<uint16_t>(l[0]));
        v = _mm_insert_epi16(v, r[0], 1);
        if (n > 1) {
            v = _mm_insert_epi16(v, l[stride], 2);
            v = _mm_insert_epi16(v, r[stride], 3);
        }
        if (n > 2) {
            v = _mm_insert_epi16(v, l[2 * stride], 4);
            v = _mm_insert_epi16(v, r[2 * stride], 5);
        }
        if (n > 3) {
            v = _mm_insert_epi16(v, l[3 * stride], 6);
            v = _mm_insert_epi16(v, r[3 * stride], 7);
        }
        return v;
    }

#if defined(__AVX2__)
    // Pairs k1 ... k1 + 3 in the low half, k2 ... k2 + 3 in the high half.
    __m256i twoFours(int32_t k1, int32_t k2) const {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(four(k1)), four(k2), 1);
    }
#endif
};

// ---- 16-bit history, 32-bit accumulator ----

// One step of four or eight taps: x and y interleaved into (x_k, y_k)
// lanes, madd with (cl_k, cr_k) gives the Q30 pair sum exactly (it fits 32
// bits), shifted arithmetically to Q22 and added with wrap-around.
inline __m128i pairSumsQ22(__m128i xy, __m128i coefPairs) { return _mm_srai_epi32(_mm_madd_epi16(xy, coefPairs), 8); }
#if defined(__AVX2__)
inline __m256i pairSumsQ22(__m256i xy, __m256i coefPairs) {
    return _mm256_srai_epi32(_mm256_madd_epi16(xy, coefPairs), 8);
}
#endif

// Mono: left/right point at h[r - taps] and h[r + taps - 1].
template <typename Pairs>
inline int32_t narrowDotMono(const int16_t *left, const int16_t *right, const Pairs &c, int32_t taps) {
    __m128i acc = _mm_setzero_si128();
    int32_t k = 0;
#if defined(__AVX2__)
    if (taps >= 16) {
        __m256i wide = _mm256_setzero_si256();
        for (; k + 16 <= taps; k += 16) {
            const __m256i x = load256(left + k);                         // x_k ... x_k+15
            const __m256i y = reverse16x16(load256(right - k - 15));     // y_k ... y_k+15
            // unpacklo takes taps k..k+3 and k+8..k+11, unpackhi the others.
            wide = _mm256_add_epi32(wide, pairSumsQ22(_mm256_unpacklo_epi16(x, y), c.twoFours(k, k + 8)));
            wide = _mm256_add_epi32(wide, pairSumsQ22(_mm256_unpackhi_epi16(x, y), c.twoFours(k + 4, k + 12)));
        }
        acc = foldHalves32(wide);
    }
#endif
    for (; k + 8 <= taps; k += 8) {
        const __m128i x = load128(left + k);
        const __m128i y = reverse16x8(load128(right - k - 7));
        acc = _mm_add_epi32(acc, pairSumsQ22(_mm_unpacklo_epi16(x, y), c.four(k)));
        acc = _mm_add_epi32(acc, pairSumsQ22(_mm_unpackhi_epi16(x, y), c.four(k + 4)));
    }
    if (k < taps) {
        if (taps - k > 4) {
            const __m128i x = load128(left + k);
            const __m128i y = reverse16x8(load128(right - k - 7));
            acc = _mm_add_epi32(acc, pairSumsQ22(_mm_unpacklo_epi16(x, y), c.four(k)));
            acc = _mm_add_epi32(acc, pairSumsQ22(_mm_unpackhi_epi16(x, y), c.fourPadded(k + 4)));
        } else {
            const __m128i x = load64(left + k);
            const __m128i y = _mm_shufflelo_epi16(load64(right - k - 3), _MM_SHUFFLE(0, 1, 2, 3));
            acc = _mm_add_epi32(acc, pairSumsQ22(_mm_unpacklo_epi16(x, y), c.fourPadded(k)));
        }
    }
    return sumLanes32(acc);
}

// Stereo: a frame is two int16, i.e. one 32-bit lane, so a frame reversal is
// a 32-bit lane reversal. After the interleave the lanes hold channels 0, 1,
// 0, 1; the coefficient pairs are duplicated to match.
template <typename Pairs>
inline void narrowDotStereo(const int16_t *left, const int16_t *right, const Pairs &c, int32_t taps,
                            int32_t (&acc)[2]) {
    __m128i sum = _mm_setzero_si128();
    int32_t k = 0;
#if defined(__AVX2__)
    if (taps >= 8) {
        __m256i wide = _mm256_setzero_si256();
        for (; k + 8 <= taps; k += 8) {
            const __m256i x = load256(left + 2 * k);                        // frames k ... k+7
            const __m256i y = reverse32x8(load256(right - 2 * (k + 7)));    // frames y_k ... y_k+7
            const __m256i cc = c.twoFours(k, k + 4);
            // Per half: unpacklo holds taps (k, k+1), unpackhi (k+2, k+3).
            wide = _mm256_add_epi32(wide, pairSumsQ22(_mm256_unpacklo_epi16(x, y), _mm256_unpacklo_epi32(cc, cc)));
            wide = _mm256_add_epi32(wide, pairSumsQ22(_mm256_unpackhi_epi16(x, y), _mm256_unpackhi_epi32(cc, cc)));
        }
        sum = foldHalves32(wide);
    }
#endif
    for (; k + 4 <= taps; k += 4) {
        const __m128i x = load128(left + 2 * k);
        const __m128i y = reverse32x4(load128(right - 2 * (k + 3)));
        const __m128i cc = c.four(k);
        sum = _mm_add_epi32(sum, pairSumsQ22(_mm_unpacklo_epi16(x, y), _mm_unpacklo_epi32(cc, cc)));
        sum = _mm_add_epi32(sum, pairSumsQ22(_mm_unpackhi_epi16(x, y), _mm_unpackhi_epi32(cc, cc)));
    }
    if (k < taps) {
        const __m128i x = load128(left + 2 * k);
        const __m128i y = reverse32x4(load128(right - 2 * (k + 3)));
        const __m128i cc = c.fourPadded(k);
        sum = _mm_add_epi32(sum, pairSumsQ22(_mm_unpacklo_epi16(x, y), _mm_unpacklo_epi32(cc, cc)));
        sum = _mm_add_epi32(sum, pairSumsQ22(_mm_unpackhi_epi16(x, y), _mm_unpackhi_epi32(cc, cc)));
    }
    sum = _mm_add_epi32(sum, _mm_unpackhi_epi64(sum, sum));
    acc[0] = _mm_cvtsi128_si32(sum);
    acc[1] = _mm_extract_epi32(sum, 1);
}

// ---- 32-bit history, 64-bit accumulator ----

// Q31 sample x Q15 coefficient = Q46, exact in 64 bits. _mm_mul_epi32 takes
// the low int32 of each 64-bit lane, so even and odd taps go separately.
inline __m128i macEven(__m128i acc, __m128i a, __m128i b) { return _mm_add_epi64(acc, _mm_mul_epi32(a, b)); }
inline __m128i macOdd(__m128i acc, __m128i a, __m128i b) {
    return _mm_add_epi64(acc, _mm_mul_epi32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32)));
}
// The left (low) and right (high) coefficient of each pair, as int32.
inline __m128i leftCoefs32(__m128i pairs) { return _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16); }
inline __m128i rightCoefs32(__m128i pairs) { return _mm_srai_epi32(pairs, 16); }
#if defined(__AVX2__)
inline __m256i macEven(__m256i acc, __m256i a, __m256i b) { return _mm256_add_epi64(acc, _mm256_mul_epi32(a, b)); }
inline __m256i macOdd(__m256i acc, __m256i a, __m256i b) {
    return _mm256_add_epi64(acc, _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)));
}
inline __m256i leftCoefs32(__m256i pairs) { return _mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16); }
inline __m256i rightCoefs32(__m256i pairs) { return _mm256_srai_epi32(pairs, 16); }
#endif

// Mono: samples and coefficients stay in tap order in their lanes.
template <typename Pairs>
inline int64_t wideDotMono(const int32_t *left, const int32_t *right, const Pairs &c, int32_t taps) {
    __m128i acc = _mm_setzero_si128();
    int32_t k = 0;
#if defined(__AVX2__)
    if (taps >= 8) {
        __m256i wide = _mm256_setzero_si256();
        for (; k + 8 <= taps; k += 8) {
            const __m256i x = load256(left + k);
            const __m256i y = reverse32x8(load256(right - k - 7));
            const __m256i cc = c.twoFours(k, k + 4);
            const __m256i cl = leftCoefs32(cc), cr = rightCoefs32(cc);
            wide = macOdd(macEven(wide, x, cl), x, cl);
            wide = macOdd(macEven(wide, y, cr), y, cr);
        }
        acc = foldHalves64(wide);
    }
#endif
    for (; k < taps; k += 4) {
        const __m128i x = load128(left + k);
        const __m128i y = reverse32x4(load128(right - k - 3));
        const __m128i cc = k + 4 <= taps ? c.four(k) : c.fourPadded(k);
        const __m128i cl = leftCoefs32(cc), cr = rightCoefs32(cc);
        acc = macOdd(macEven(acc, x, cl), x, cl);
        acc = macOdd(macEven(acc, y, cr), y, cr);
    }
    return sumLanes64(acc);
}

// Stereo: a frame is two int32, one 64-bit lane. With the coefficient pairs
// widened to int32, cl sits in the low half of each 64-bit lane (taps in
// order) and a 32-bit shift brings cr there; the same shift of the samples
// brings channel 1 down.
template <typename Pairs>
inline void wideDotStereo(const int32_t *left, const int32_t *right, const Pairs &c, int32_t taps,
                          int64_t (&acc)[2]) {
    __m128i ch0 = _mm_setzero_si128(), ch1 = _mm_setzero_si128();
    int32_t k = 0;
#if defined(__AVX2__)
    if (taps >= 4) {
        __m256i w0 = _mm256_setzero_si256(), w1 = _mm256_setzero_si256();
        for (; k + 4 <= taps; k += 4) {
            const __m256i x = load256(left + 2 * k);                      // frames k ... k+3
            const __m256i y = reverse64x4(load256(right - 2 * (k + 3)));  // frames y_k ... y_k+3
            const __m256i cl = _mm256_cvtepi16_epi32(c.four(k));        // cl_k, cr_k, cl_k+1, ...
            const __m256i cr = _mm256_srli_epi64(cl, 32);
            w0 = macEven(macEven(w0, x, cl), y, cr);
            w1 = macEven(macEven(w1, _mm256_srli_epi64(x, 32), cl), _mm256_srli_epi64(y, 32), cr);
        }
        ch0 = foldHalves64(w0);
        ch1 = foldHalves64(w1);
    }
#endif
    for (; k < taps; k += 4) {
        const __m128i cc = k + 4 <= taps ? c.four(k) : c.fourPadded(k);
        for (int half = 0; half < 2; ++half) {
            const int32_t kk = k + 2 * half;
            const __m128i x = load128(left + 2 * kk);                            // frames kk, kk+1
            const __m128i y = _mm_shuffle_epi32(load128(right - 2 * (kk + 1)), _MM_SHUFFLE(1, 0, 3, 2));
            const __m128i cl = _mm_cvtepi16_epi32(half == 0 ? cc : _mm_srli_si128(cc, 8));
            const __m128i cr = _mm_srli_epi64(cl, 32);
            ch0 = macEven(macEven(ch0, x, cl), y, cr);
            ch1 = macEven(macEven(ch1, _mm_srli_epi64(x, 32), cl), _mm_srli_epi64(y, 32), cr);
        }
    }
    acc[0] = sumLanes64(ch0);
    acc[1] = sumLanes64(ch1);
}

// The rational family's inner step (see ScalarPolyphaseSteps for its
// contract), on strided coefficients gathered lane by lane.
struct PolyphaseSteps : ScalarPolyphaseSteps {
    template <typename A, int Ch, typename H>
    static void polyphaseDot(const H *left, const H *right, const int16_t *leftCoef, const int16_t *rightCoef,
                             int32_t taps, int32_t stride, typename A::Accumulator (&acc)[Ch]) {
        if (taps < kMinVectorTaps) {
            ScalarPolyphaseSteps::polyphaseDot<A, Ch>(left, right, leftCoef, rightCoef, taps, stride, acc);
            return;
        }
        const StridedPairs pairs{leftCoef, rightCoef, stride, taps};
        if constexpr (sizeof(H) == 2) {
            if constexpr (Ch == 1)
                acc[0] = narrowDotMono(left, right, pairs, taps);
            else
                narrowDotStereo(left, right, pairs, taps, acc);
        } else {
            if constexpr (Ch == 1)
                acc[0] = wideDotMono(left, right, pairs, taps);
            else
                wideDotStereo(left, right, pairs, taps, acc);
        }
    }
};

}  // namespace x86
KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
