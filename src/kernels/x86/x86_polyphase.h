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
// The coefficients come from the bank of coef_bank.h when it serves the
// call (rows side by side, read with plain loads), else from the strided
// table lane by lane. Either way the last step is padded to four taps with
// zero coefficients; its extra samples lie within the frames the scalar
// loop reads (at most r + 2 on the left, r - 3 on the right) once
// taps >= 8, which every vector path requires; shorter filters run the
// scalar loop.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/isa_namespace.h"
#include "kernels/coef_bank.h"
#include "kernels/rational_kernel.h"
#include "kernels/x86/x86_vector.h"
#include "kernels/x86/x86_wide_planes.h"
#include "kernels/x86/x86_wide_rows.h"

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
    KELSRC_X86_INLINE __m128i four(int32_t k) const {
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
    KELSRC_X86_INLINE __m128i fourPadded(int32_t k) const {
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
    // Pairs k ... k + 7 in order.
    KELSRC_X86_INLINE __m256i eight(int32_t k) const {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(four(k)), four(k + 4), 1);
    }
#endif
};

// Coefficient pairs from a row kept in blocks of eight taps, the eight
// left-wing coefficients then the eight right-wing ones, zero past the
// filter up to a multiple of eight taps.
struct BlockPairs {
    const int16_t *row;

#if defined(__AVX2__)
    // k is a multiple of eight.
    KELSRC_X86_INLINE __m256i eight(int32_t k) const {
        // [cl0-7 | cr0-7] -> [cl0-3 cr0-3 | cl4-7 cr4-7] -> pairs 0-3 | 4-7.
        const __m256i b = _mm256_permute4x64_epi64(load256(row + 2 * k), _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i interleave = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
                                                    0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
        return _mm256_shuffle_epi8(b, interleave);
    }
    // Pairs k ... k + 3 and k + 8 ... k + 11 (lo), k + 4 ... k + 7 and
    // k + 12 ... k + 15 (hi): the order in which the in-half interleave of
    // sixteen mono samples leaves the taps. k is a multiple of sixteen.
    KELSRC_X86_INLINE void sixteenSplit(int32_t k, __m256i &lo, __m256i &hi) const {
        const __m256i b0 = load256(row + 2 * k), b1 = load256(row + 2 * (k + 8));
        const __m256i left = _mm256_permute2x128_si256(b0, b1, 0x20);   // cl of taps k ... k + 15
        const __m256i right = _mm256_permute2x128_si256(b0, b1, 0x31);  // cr of taps k ... k + 15
        lo = _mm256_unpacklo_epi16(left, right);
        hi = _mm256_unpackhi_epi16(left, right);
    }
#endif
};

// ---- 16-bit history, 32-bit accumulator ----

// One step of four or eight taps: x and y interleaved into (x_k, y_k)
// lanes, madd with (cl_k, cr_k) gives the Q30 pair sum exactly (it fits 32
// bits), shifted arithmetically to Q22 and added with wrap-around.
KELSRC_X86_INLINE __m128i pairSumsQ22(__m128i xy, __m128i coefPairs) { return _mm_srai_epi32(_mm_madd_epi16(xy, coefPairs), 8); }
#if defined(__AVX2__)
KELSRC_X86_INLINE __m256i pairSumsQ22(__m256i xy, __m256i coefPairs) {
    return _mm256_srai_epi32(_mm256_madd_epi16(xy, coefPairs), 8);
}

// Stereo int16 frames p ... p + 7 (one 32-bit lane each) in reverse order:
// each half broadcast from memory, the two joined by a blend and reversed
// within the halves. Loads and in-lane steps only, cheaper on some cores
// than reverse32x8's cross-lane permute.
KELSRC_X86_INLINE __m256i loadReversedFrames8(const int16_t *p) {
    const __m256i halves = _mm256_blend_epi32(_mm256_broadcastsi128_si256(load128(p + 8)),
                                              _mm256_broadcastsi128_si256(load128(p)), 0xF0);  // frames 4-7 | 0-3
    return _mm256_shuffle_epi32(halves, _MM_SHUFFLE(0, 1, 2, 3));
}
#endif

// Mono: left/right point at h[r - taps] and h[r + taps - 1].
// The result is a vector whose four lanes sum (with wrap-around) to the
// accumulator.
template <typename Pairs>
KELSRC_X86_INLINE __m128i narrowDotMono(const int16_t *left, const int16_t *right, const Pairs &c, int32_t taps) {
    // Eight taps per step on either path: inserting the strided lanes costs
    // the same per pair at any width, and wider steps only add the joins.
    __m128i acc = _mm_setzero_si128();
    int32_t k = 0;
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
    return acc;
}

// Stereo: a frame is two int16, i.e. one 32-bit lane, so a frame reversal is
// a 32-bit lane reversal. After the interleave the lanes hold channels 0, 1,
// 0, 1; the coefficient pairs are duplicated to match. The result holds the
// accumulator of channel 0 as the sum of lanes 0 and 2, of channel 1 as the
// sum of lanes 1 and 3.
//
// Taps k ... taps - 1 from k (a multiple of 4) on, four at a time, added to
// sum.
template <typename Pairs>
KELSRC_X86_INLINE __m128i narrowStereoQuads(const int16_t *left, const int16_t *right, const Pairs &c, int32_t taps,
                                            int32_t k, __m128i sum) {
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
    return sum;
}

#if defined(__AVX2__)
// Taps 0 ... 8n - 1 (n whole steps of eight), k left at 8n: per 128-bit
// half the lanes as narrowDotStereo's. Unrolled: the loop is unrolled for
// the walks whose tap count is fixed at compile time (the strided calls'
// counts are not, and stay a loop).
template <bool Unrolled, typename Pairs>
KELSRC_X86_INLINE __m256i narrowStereoEights(const int16_t *left, const int16_t *right, const Pairs &c, int32_t taps,
                                             int32_t &k) {
    __m256i wide = _mm256_setzero_si256();
    auto eight = [&](int32_t at) __attribute__((always_inline)) {
        const __m256i x = load256(left + 2 * at);                        // frames at ... at+7
        const __m256i y = reverse32x8(load256(right - 2 * (at + 7)));    // frames y_at ... y_at+7
        const __m256i cc = c.eight(at);
        // Per half: unpacklo holds taps (at, at+1), unpackhi (at+2, at+3).
        wide = _mm256_add_epi32(wide, pairSumsQ22(_mm256_unpacklo_epi16(x, y), _mm256_unpacklo_epi32(cc, cc)));
        wide = _mm256_add_epi32(wide, pairSumsQ22(_mm256_unpackhi_epi16(x, y), _mm256_unpackhi_epi32(cc, cc)));
    };
    if constexpr (Unrolled) {
        KELSRC_X86_UNROLL
        for (k = 0; k + 8 <= taps; k += 8) eight(k);
    } else {
        for (k = 0; k + 8 <= taps; k += 8) eight(k);
    }
    return wide;
}

// The sum as 256-bit partial sums, channel 0 in the even lanes and channel
// 1 in the odd ones (narrowStereoSum's form).
template <bool Unrolled, typename Pairs>
KELSRC_X86_INLINE __m256i narrowDotStereoWide(const int16_t *left, const int16_t *right, const Pairs &c,
                                              int32_t taps) {
    int32_t k;
    const __m256i wide = narrowStereoEights<Unrolled>(left, right, c, taps, k);
    return _mm256_add_epi32(wide, _mm256_zextsi128_si256(narrowStereoQuads(left, right, c, taps, k, _mm_setzero_si128())));
}
#endif

template <typename Pairs>
KELSRC_X86_INLINE __m128i narrowDotStereo(const int16_t *left, const int16_t *right, const Pairs &c, int32_t taps) {
    __m128i sum = _mm_setzero_si128();
    int32_t k = 0;
#if defined(__AVX2__)
    if (taps >= 8) sum = foldHalves32(narrowStereoEights<false>(left, right, c, taps, k));
#endif
    return narrowStereoQuads(left, right, c, taps, k, sum);
}

// Four Q22 accumulators to four Q15 samples, as NarrowPolyphase::scale: the
// 64-bit product with the Q14 gain (low 16 bits, signed) keeps bits 16..47
// (Q20, the shift by 16 then the cut to 32 bits), then (v + 16) >> 5
// rounds to Q15 and the saturating pack clamps to int16.
KELSRC_X86_INLINE __m128i scaleNarrow4(__m128i acc, __m128i gain) {
    const __m128i even = _mm_srli_epi64(_mm_mul_epi32(acc, gain), 16);
    const __m128i odd = _mm_slli_epi64(_mm_mul_epi32(_mm_srli_epi64(acc, 32), gain), 16);
    __m128i v = _mm_blend_epi16(even, odd, 0xCC);
    v = _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(16)), 5);
    return _mm_packs_epi32(v, v);
}

// ---- 32-bit history, 64-bit accumulator ----

// Q31 sample x Q15 coefficient = Q46, exact in 64 bits. _mm_mul_epi32 takes
// the low int32 of each 64-bit lane, so even and odd taps go separately.
KELSRC_X86_INLINE __m128i macEven(__m128i acc, __m128i a, __m128i b) { return _mm_add_epi64(acc, _mm_mul_epi32(a, b)); }
KELSRC_X86_INLINE __m128i macOdd(__m128i acc, __m128i a, __m128i b) {
    return _mm_add_epi64(acc, _mm_mul_epi32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32)));
}
// The left (low) and right (high) coefficient of each pair, as int32.
KELSRC_X86_INLINE __m128i leftCoefs32(__m128i pairs) { return _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16); }
KELSRC_X86_INLINE __m128i rightCoefs32(__m128i pairs) { return _mm_srai_epi32(pairs, 16); }
#if defined(__AVX2__)
KELSRC_X86_INLINE __m256i macEven(__m256i acc, __m256i a, __m256i b) { return _mm256_add_epi64(acc, _mm256_mul_epi32(a, b)); }
KELSRC_X86_INLINE __m256i macOdd(__m256i acc, __m256i a, __m256i b) {
    return _mm256_add_epi64(acc, _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)));
}
KELSRC_X86_INLINE __m256i leftCoefs32(__m256i pairs) { return _mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16); }
KELSRC_X86_INLINE __m256i rightCoefs32(__m256i pairs) { return _mm256_srai_epi32(pairs, 16); }
#endif

// Mono: samples and coefficients stay in tap order in their lanes; the odd
// taps' samples come from a load one sample on (read inside the frames the
// filter reads, as the padded tails are), their coefficients by a shift.
template <typename Pairs>
KELSRC_X86_INLINE int64_t wideDotMono(const int32_t *left, const int32_t *right, const Pairs &c, int32_t taps) {
    __m128i acc = _mm_setzero_si128();
    int32_t k = 0;
#if defined(__AVX2__)
    if (taps >= 8) {
        __m256i wide = _mm256_setzero_si256();
        for (; k + 8 <= taps; k += 8) {
            const __m256i x = load256(left + k);
            const __m256i y = reverse32x8(load256(right - k - 7));
            const __m256i cc = c.eight(k);
            const __m256i cl = leftCoefs32(cc), cr = rightCoefs32(cc);
            wide = macEven(macEven(wide, x, cl), load256(left + k + 1), _mm256_srli_epi64(cl, 32));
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
        acc = macEven(macEven(acc, x, cl), load128(left + k + 1), _mm_srli_epi64(cl, 32));
        acc = macOdd(macEven(acc, y, cr), y, cr);
    }
    return sumLanes64(acc);
}

// Stereo: a frame is two int32, one 64-bit lane. With the coefficient pairs
// widened to int32, cl sits in the low half of each 64-bit lane (taps in
// order) and a 32-bit shift brings cr there; on the left wing a load one
// sample on brings channel 1 down, on the right wing the same shift.
template <typename Pairs>
KELSRC_X86_INLINE void wideDotStereo(const int32_t *left, const int32_t *right, const Pairs &c, int32_t taps,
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
            w1 = macEven(macEven(w1, load256(left + 2 * k + 1), cl), _mm256_srli_epi64(y, 32), cr);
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
            ch1 = macEven(macEven(ch1, load128(left + 2 * kk + 1), cl), _mm_srli_epi64(y, 32), cr);
        }
    }
    acc[0] = sumLanes64(ch0);
    acc[1] = sumLanes64(ch1);
}

// 16-bit frames of one batch, four mono or two stereo frames at a time:
// their accumulators are summed across lanes together, scaled together and
// stored with one store. pairsOf(phase) gives a frame's coefficient pairs.
// 16-bit frames of one batch, four mono or two stereo frames at a time:
// their accumulators are summed across lanes together, scaled together and
// stored with one store. dot(left, right, phase) is a frame's sum as an
// int32 lane vector (narrowDotMono's or narrowDotStereo's form).
template <int Ch, typename FrameDot>
inline void narrowFrames(const PolyphaseCall<Pcm16> &call, const PolyphaseBatch &batch, const FrameDot &frameDot) {
    const __m128i gain = _mm_set1_epi32(static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(call.gain))));
    auto dot = [&](uint32_t j) __attribute__((always_inline)) {
        const int16_t *left, *right;
        call.frameWings(batch.readPos[j], left, right, Ch);
        return frameDot(left, right, batch.phase[j]);
    };
    int16_t *out = call.output;
    uint32_t j = 0;
    if constexpr (Ch == 1) {
        for (; j + 4 <= batch.count; j += 4) {
            const __m128i samples = scaleNarrow4(sumLanes32x4(dot(j), dot(j + 1), dot(j + 2), dot(j + 3)), gain);
            const size_t frame = batch.first + j;
            if (call.path == ChannelPath::Mono)
                store64(out + frame, samples);
            else
                store128(out + 2 * frame, _mm_unpacklo_epi16(samples, samples));
        }
        for (; j < batch.count; ++j) {
            const int32_t v = NarrowPolyphase::scale(sumLanes32(dot(j)), call.gain);
            storeFrame<Pcm16>(out, batch.first + j, call.path, v, v);
        }
    } else {
        for (; j + 2 <= batch.count; j += 2) {
            const __m128i a0 = dot(j), a1 = dot(j + 1);
            // Lanes: frame j channel 0, channel 1, frame j + 1 channel 0, 1.
            const __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(a0, a1), _mm_unpackhi_epi64(a0, a1));
            store64(out + 2 * (size_t(batch.first) + j), scaleNarrow4(sums, gain));
        }
        if (j < batch.count) {
            const __m128i a = dot(j);
            const __m128i pair = _mm_add_epi32(a, _mm_unpackhi_epi64(a, a));
            store32(out + 2 * (size_t(batch.first) + j), scaleNarrow4(pair, gain));
        }
    }
}

// ---- bank rows ----
//
// A bank row (coef_bank.h) holds blocks of eight left-wing then eight
// right-wing coefficients, zero past the filter up to a whole block. The
// sums below run over quads, four taps each, up to the first quad past the
// filter; the padded taps read frames inside r - taps ... r + taps - 1
// (taps >= 8), as StridedPairs' tails do. Quads is a compile-time count for
// the filters most conversions use, so that a frame's sum is straight-line
// code (the loops unroll completely then); 0 means (taps + 3) / 4 at run
// time.

template <int Quads>
KELSRC_X86_INLINE int32_t quadsOf(int32_t taps) {
    return Quads != 0 ? Quads : (taps + 3) / 4;
}

// Left and right coefficients of quad q.
KELSRC_X86_INLINE const int16_t *quadLeft(const int16_t *row, int32_t q) { return row + 16 * (q >> 1) + 4 * (q & 1); }
KELSRC_X86_INLINE const int16_t *quadRight(const int16_t *row, int32_t q) { return quadLeft(row, q) + 8; }

// Mono: sixteen taps per 256-bit step, then eight and four per 128-bit one.
template <int Quads>
KELSRC_X86_INLINE __m128i narrowBankMono(const int16_t *left, const int16_t *right, const int16_t *row, int32_t taps) {
    const int32_t quads = quadsOf<Quads>(taps);
    __m128i acc = _mm_setzero_si128();
    int32_t q = 0;
#if defined(__AVX2__)
    if (quads >= 4) {
        __m256i wide = _mm256_setzero_si256();
        KELSRC_X86_UNROLL
        for (; q + 4 <= quads; q += 4) {
            const int32_t k = 4 * q;
            const __m256i x = load256(left + k);
            const __m256i y = reverse16x16(load256(right - k - 15));
            __m256i cLo, cHi;
            BlockPairs{row}.sixteenSplit(k, cLo, cHi);
            wide = _mm256_add_epi32(wide, pairSumsQ22(_mm256_unpacklo_epi16(x, y), cLo));
            wide = _mm256_add_epi32(wide, pairSumsQ22(_mm256_unpackhi_epi16(x, y), cHi));
        }
        acc = foldHalves32(wide);
    }
#endif
    KELSRC_X86_UNROLL
    for (; q + 2 <= quads; q += 2) {
        const int32_t k = 4 * q;
        const __m128i x = load128(left + k);
        const __m128i y = reverse16x8(load128(right - k - 7));
        const __m128i cl = load128(quadLeft(row, q)), cr = load128(quadRight(row, q));
        acc = _mm_add_epi32(acc, pairSumsQ22(_mm_unpacklo_epi16(x, y), _mm_unpacklo_epi16(cl, cr)));
        acc = _mm_add_epi32(acc, pairSumsQ22(_mm_unpackhi_epi16(x, y), _mm_unpackhi_epi16(cl, cr)));
    }
    if (q < quads) {
        const int32_t k = 4 * q;
        const __m128i x = load64(left + k);
        const __m128i y = _mm_shufflelo_epi16(load64(right - k - 3), _MM_SHUFFLE(0, 1, 2, 3));
        const __m128i cc = _mm_unpacklo_epi16(load64(quadLeft(row, q)), load64(quadRight(row, q)));
        acc = _mm_add_epi32(acc, pairSumsQ22(_mm_unpacklo_epi16(x, y), cc));
    }
    return acc;
}

// Stereo: eight frames per 256-bit step, four per 128-bit one; the result
// as narrowDotStereo's.
template <int Quads>
KELSRC_X86_INLINE __m128i narrowBankStereo(const int16_t *left, const int16_t *right, const int16_t *row, int32_t taps) {
    const int32_t quads = quadsOf<Quads>(taps);
    __m128i sum = _mm_setzero_si128();
    int32_t q = 0;
#if defined(__AVX2__)
    if (quads >= 2) {
        __m256i wide = _mm256_setzero_si256();
        KELSRC_X86_UNROLL
        for (; q + 2 <= quads; q += 2) {
            const int32_t k = 4 * q;
            const __m256i x = load256(left + 2 * k);
            const __m256i y = reverse32x8(load256(right - 2 * (k + 7)));
            const __m256i cc = BlockPairs{row}.eight(k);
            wide = _mm256_add_epi32(wide, pairSumsQ22(_mm256_unpacklo_epi16(x, y), _mm256_unpacklo_epi32(cc, cc)));
            wide = _mm256_add_epi32(wide, pairSumsQ22(_mm256_unpackhi_epi16(x, y), _mm256_unpackhi_epi32(cc, cc)));
        }
        sum = foldHalves32(wide);
    }
#endif
    KELSRC_X86_UNROLL
    for (; q < quads; ++q) {
        const int32_t k = 4 * q;
        const __m128i x = load128(left + 2 * k);
        const __m128i y = reverse32x4(load128(right - 2 * (k + 3)));
        const __m128i cc = _mm_unpacklo_epi16(load64(quadLeft(row, q)), load64(quadRight(row, q)));
        sum = _mm_add_epi32(sum, pairSumsQ22(_mm_unpacklo_epi16(x, y), _mm_unpacklo_epi32(cc, cc)));
        sum = _mm_add_epi32(sum, pairSumsQ22(_mm_unpackhi_epi16(x, y), _mm_unpackhi_epi32(cc, cc)));
    }
    return sum;
}

// 32-bit history over bank rows. _mm_mul_epi32 reads the low int32 of each
// 64-bit lane, so every product set below is arranged with its samples and
// coefficients in the even int32 lanes; what sits in the odd lanes is never
// read. Per four taps of a wing that takes:
//  - left wing: a plain load has taps k, k + 2 in its even lanes, a load one
//    sample on has k + 1, k + 3 (no shuffle); the coefficients widen to
//    int32 in tap order, and a 64-bit shift brings the odd ones down;
//  - right wing (memory order y3 y2 y1 y0): as loaded, the even lanes hold
//    y3, y1, against the widened coefficients shuffled to cr3, cr1; an
//    in-lane reversal of the samples gives y0, y2 against cr0, cr2.
// The reads past the filter stay inside r - taps ... r + taps - 1 (see the
// bank notes above): a whole block's load one sample on ends at tap taps,
// frame r; the last taps' loads end at frame r + 3 at most on the left wing
// and start at frame r - 3 at least on the right one, inside the frames
// read when taps >= 8.

// Q31 x Q15 products of four taps of each wing added to acc (Q46, exact):
// samples left[0..3] and right[0], right[-1], right[-2], right[-3], the
// coefficients cl[0..3] and cr[0..3].
KELSRC_X86_INLINE __m128i wideQuadMono(__m128i acc, const int32_t *left, const int32_t *right, const int16_t *cl,
                                       const int16_t *cr) {
    const __m128i l = _mm_cvtepi16_epi32(load64(cl)), r = _mm_cvtepi16_epi32(load64(cr));
    acc = macEven(acc, load128(left), l);                               // taps 0, 2
    acc = macEven(acc, load128(left + 1), _mm_srli_epi64(l, 32));       // taps 1, 3
    const __m128i y = load128(right - 3);                               // y3 y2 y1 y0
    acc = macEven(acc, _mm_shuffle_epi32(y, _MM_SHUFFLE(0, 1, 2, 3)), r);  // y0, y2
    return macEven(acc, y, _mm_shuffle_epi32(r, _MM_SHUFFLE(1, 1, 3, 3)));   // y3, y1
}

#if defined(__AVX2__)
// The same over eight taps of each wing: cl[0..7], cr[0..7]. The two
// halves of the right wing come from two 128-bit broadcasts blended, so that
// y0 ... y3 sit in the low half and y4 ... y7 in the high one with a plain
// in-lane shuffle left to do.
KELSRC_X86_INLINE __m256i wideBlockMono(__m256i acc, const int32_t *left, const int32_t *right, const int16_t *cl,
                                        const int16_t *cr) {
    const __m256i l = _mm256_cvtepi16_epi32(load128(cl)), r = _mm256_cvtepi16_epi32(load128(cr));
    acc = macEven(acc, load256(left), l);                            // taps 0, 2 | 4, 6
    acc = macEven(acc, load256(left + 1), _mm256_srli_epi64(l, 32));  // taps 1, 3 | 5, 7
    const __m256i y = _mm256_blend_epi32(_mm256_broadcastsi128_si256(load128(right - 3)),
                                         _mm256_broadcastsi128_si256(load128(right - 7)), 0xF0);  // y3..y0 | y7..y4
    acc = macEven(acc, _mm256_shuffle_epi32(y, _MM_SHUFFLE(0, 1, 2, 3)), r);  // y0, y2 | y4, y6
    return macEven(acc, y, _mm256_shuffle_epi32(r, _MM_SHUFFLE(1, 1, 3, 3)));   // y3, y1 | y7, y5
}
#endif

// One tap of each wing, both in one register: x = left[0], y = right[0]
// against cl[0], cr[0] (the loads take a neighbour along, inside the frames
// the filter reads and in the row).
KELSRC_X86_INLINE __m128i wideTapMono(__m128i acc, const int32_t *left, const int32_t *right, const int16_t *cl,
                                      const int16_t *cr) {
    const __m128i xy = _mm_unpacklo_epi64(load64(left), load64(right));            // x, -, y, -
    const __m128i c = _mm_cvtepi16_epi32(_mm_unpacklo_epi32(load32(cl), load32(cr)));  // cl, -, cr, -
    return macEven(acc, xy, c);
}

// WidePolyphase::scale, its clamp written as two bounds one after the other
// (the nested form compiled to a third compare and move in the walks).
KELSRC_X86_INLINE int32_t scaleWide(int64_t acc, int32_t gain) {
    int64_t v = ((acc >> 14) * gain + 16384) >> 15;  // Q32 x Q14 gain = Q46, rounded to Q31
    v = v > INT32_MAX ? INT32_MAX : v;
    v = v < INT32_MIN ? INT32_MIN : v;
    return static_cast<int32_t>(v);
}

// One output frame of a wide container on a known channel path, the bytes
// of storeFrame with fewer stores: a frame's samples go out as one 32- or
// 64-bit word (and a 16-bit one for the packed format's six bytes).
template <typename C, ChannelPath P>
KELSRC_X86_INLINE void storeWideFrame(typename C::OutSample *out, size_t frame, int32_t v0, int32_t v1) {
    const uint32_t u0 = static_cast<uint32_t>(v0), u1 = static_cast<uint32_t>(P == ChannelPath::Stereo ? v1 : v0);
    if constexpr (std::is_same<C, Packed24>::value) {
        // Bits 8..31 of each sample, low byte first.
        const uint32_t t0 = u0 >> 8, t1 = u1 >> 8;
        if constexpr (P == ChannelPath::Mono) {
            uint8_t *o = out + 3 * frame;
            const uint16_t low = static_cast<uint16_t>(t0);
            std::memcpy(o, &low, 2);
            o[2] = static_cast<uint8_t>(t0 >> 16);
        } else {
            uint8_t *o = out + 6 * frame;
            const uint32_t first = t0 | (t1 << 24);
            const uint16_t rest = static_cast<uint16_t>(t1 >> 8);
            std::memcpy(o, &first, 4);
            std::memcpy(o + 4, &rest, 2);
        }
    } else if constexpr (P == ChannelPath::Mono) {
        std::memcpy(out + frame, &u0, 4);
    } else {
        const uint64_t both = u0 | (uint64_t{u1} << 32);
        std::memcpy(out + 2 * frame, &both, 8);
    }
}

// Whole blocks of eight taps in a sum: known at compile time for an odd
// quad count (one to four taps are left over), else counted from taps.
template <int Quads>
KELSRC_X86_INLINE int32_t fullBlocksOf(int32_t taps) {
    return Quads % 2 == 1 ? (4 * Quads - 3) / 8 : taps >> 3;
}

// 32-bit history, mono: blocks of eight taps, then the last one to seven
// taps as one tap, a quad or a padded block.
template <int Quads>
KELSRC_X86_INLINE int64_t wideBankMono(const int32_t *left, const int32_t *right, const int16_t *row, int32_t taps) {
    const int32_t blocks = fullBlocksOf<Quads>(taps);
    const int32_t rest = taps - 8 * blocks;
    __m128i acc = _mm_setzero_si128();
#if defined(__AVX2__)
    __m256i wide = _mm256_setzero_si256();
    if constexpr (Quads != 0) {
        KELSRC_X86_UNROLL
        for (int32_t b = 0; b < blocks; ++b)
            wide = wideBlockMono(wide, left + 8 * b, right - 8 * b, row + 16 * b, row + 16 * b + 8);
    } else {
        // A count known only at run time: unrolled in full, the loop's
        // entry picked its first block by a chain of compares.
        _Pragma("GCC unroll 2")
        for (int32_t b = 0; b < blocks; ++b)
            wide = wideBlockMono(wide, left + 8 * b, right - 8 * b, row + 16 * b, row + 16 * b + 8);
    }
#else
    KELSRC_X86_UNROLL
    for (int32_t b = 0; b < blocks; ++b) {
        acc = wideQuadMono(acc, left + 8 * b, right - 8 * b, row + 16 * b, row + 16 * b + 8);
        acc = wideQuadMono(acc, left + 8 * b + 4, right - 8 * b - 4, row + 16 * b + 4, row + 16 * b + 12);
    }
#endif
    const int32_t k = 8 * blocks;
    const int16_t *cl = row + 2 * k, *cr = cl + 8;
    if (rest == 1) {
        acc = wideTapMono(acc, left + k, right - k, cl, cr);
    } else if (rest != 0) {
        acc = wideQuadMono(acc, left + k, right - k, cl, cr);
        // Taps k + 4 ... k + 7, the padding's zero coefficients included.
        if (rest > 4) acc = wideQuadMono(acc, left + k + 4, right - k - 4, cl + 4, cr + 4);
    }
#if defined(__AVX2__)
    acc = _mm_add_epi64(acc, foldHalves64(wide));
#endif
    return sumLanes64(acc);
}

// 32-bit history, stereo: a frame is one 64-bit lane, channel 0 in its low
// int32; on the left wing a load one sample on brings channel 1 there (no
// shift). Each coefficient widens to its frame's lane. The right wing is
// reversed by frames and shifted for channel 1.
// Q31 x Q15 products (Q46, exact) of four taps k ... k + 3 (frames
// left[0..3], right[0], right[-1], ...) added to c0 (channel 0) and c1
// (channel 1).
template <typename V>
KELSRC_X86_INLINE void wideQuadStereo(V &c0, V &c1, const int32_t *left, const int32_t *right, const int16_t *cl,
                                      const int16_t *cr);
#if defined(__AVX2__)
template <>
KELSRC_X86_INLINE void wideQuadStereo<__m256i>(__m256i &c0, __m256i &c1, const int32_t *left, const int32_t *right,
                                               const int16_t *cl, const int16_t *cr) {
    const __m256i l = _mm256_cvtepi16_epi64(load64(cl)), r = _mm256_cvtepi16_epi64(load64(cr));
    c0 = macEven(c0, load256(left), l);
    c1 = macEven(c1, load256(left + 1), l);
    const __m256i y = reverse64x4(load256(right - 6));  // frames y0 ... y3
    c0 = macEven(c0, y, r);
    c1 = macEven(c1, _mm256_srli_epi64(y, 32), r);
}
#endif
template <>
KELSRC_X86_INLINE void wideQuadStereo<__m128i>(__m128i &c0, __m128i &c1, const int32_t *left, const int32_t *right,
                                               const int16_t *cl, const int16_t *cr) {
    KELSRC_X86_UNROLL
    for (int half = 0; half < 2; ++half) {  // two taps at a time
        const __m128i l = _mm_cvtepi16_epi64(load32(cl + 2 * half)), r = _mm_cvtepi16_epi64(load32(cr + 2 * half));
        const int32_t *x = left + 4 * half;
        c0 = macEven(c0, load128(x), l);
        c1 = macEven(c1, load128(x + 1), l);
        const __m128i y = _mm_shuffle_epi32(load128(right - 4 * half - 2), _MM_SHUFFLE(1, 0, 3, 2));
        c0 = macEven(c0, y, r);
        c1 = macEven(c1, _mm_srli_epi64(y, 32), r);
    }
}

// One tap of each wing: frames x = left[0, 1], y = right[0, 1] against
// cl[0], cr[0], channel 0 added to c0 and channel 1 to c1 (the coefficient
// loads take a neighbour along, inside the row).
KELSRC_X86_INLINE void wideTapStereo(__m128i &c0, __m128i &c1, const int32_t *left, const int32_t *right,
                                     const int16_t *cl, const int16_t *cr) {
    const __m128i xy = _mm_unpacklo_epi64(load64(left), load64(right));                  // x0 x1 y0 y1
    const __m128i c = _mm_cvtepi16_epi32(_mm_unpacklo_epi32(load32(cl), load32(cr)));  // cl, -, cr, -
    c0 = macEven(c0, xy, c);
    c1 = macEven(c1, _mm_srli_epi64(xy, 32), c);
}

template <int Quads>
KELSRC_X86_INLINE void wideBankStereo(const int32_t *left, const int32_t *right, const int16_t *row, int32_t taps,
                                      int64_t (&acc)[2]) {
    // Whole quads, then a last tap alone or a padded quad.
    const int32_t quads = Quads != 0 ? Quads - 1 : taps >> 2;
    const int32_t rest = taps - 4 * quads;
#if defined(__AVX2__)
    using V = __m256i;
    V a0 = _mm256_setzero_si256(), a1 = _mm256_setzero_si256();
#else
    using V = __m128i;
    V a0 = _mm_setzero_si128(), a1 = _mm_setzero_si128();
#endif
    if constexpr (Quads != 0) {
        KELSRC_X86_UNROLL
        for (int32_t q = 0; q < quads; ++q) {
            const int32_t k = 4 * q;
            wideQuadStereo<V>(a0, a1, left + 2 * k, right - 2 * k, quadLeft(row, q), quadRight(row, q));
        }
    } else {
        // Whole blocks (two quads) walking the row, two blocks a turn: the
        // count is known only at run time, and a loop unrolled in full that
        // works out each quad's row offset spent more on the offsets than
        // on the products.
        const int16_t *block = row;
        int32_t k = 0;
        _Pragma("GCC unroll 2")
        for (; k + 8 <= 4 * quads; k += 8, block += 16) {
            wideQuadStereo<V>(a0, a1, left + 2 * k, right - 2 * k, block, block + 8);
            wideQuadStereo<V>(a0, a1, left + 2 * k + 8, right - 2 * k - 8, block + 4, block + 12);
        }
        if (k < 4 * quads) wideQuadStereo<V>(a0, a1, left + 2 * k, right - 2 * k, block, block + 8);
    }
    const int32_t k = 4 * quads;
    if (rest > 1) wideQuadStereo<V>(a0, a1, left + 2 * k, right - 2 * k, quadLeft(row, quads), quadRight(row, quads));
#if defined(__AVX2__)
    __m128i c0 = foldHalves64(a0), c1 = foldHalves64(a1);
#else
    __m128i c0 = a0, c1 = a1;
#endif
    if (rest == 1) wideTapStereo(c0, c1, left + 2 * k, right - 2 * k, quadLeft(row, quads), quadRight(row, quads));
    const __m128i both = _mm_add_epi64(_mm_unpacklo_epi64(c0, c1), _mm_unpackhi_epi64(c0, c1));
    acc[0] = _mm_cvtsi128_si64(both);
    acc[1] = _mm_extract_epi64(both, 1);
}

// 24- and 32-bit frames of one batch: the vector sum per frame, the scale
// and store of the scalar rule (64-bit shifts have no SSE4.1 or AVX2 form).
// dot(left, right, phase, acc) writes a frame's Ch sums.
template <typename C, int Ch, typename FrameDot>
inline void wideFrames(const PolyphaseCall<C> &call, const PolyphaseBatch &batch, const FrameDot &frameDot) {
    for (uint32_t j = 0; j < batch.count; ++j) {
        const int32_t *left, *right;
        call.frameWings(batch.readPos[j], left, right, Ch);
        int64_t acc[Ch];
        frameDot(left, right, batch.phase[j], acc);
        const int32_t v0 = WidePolyphase::scale(acc[0], call.gain);
        const int32_t v1 = Ch == 2 ? WidePolyphase::scale(acc[Ch - 1], call.gain) : v0;
        storeFrame<C>(call.output, batch.first + j, call.path, v0, v1);
    }
}

// 16-bit output frames first ... first + n - 1 of a bank walk from their
// lane sums (narrowDotMono's or narrowDotStereo's form; G = 4 mono or 2
// stereo frames): a whole group is summed across lanes, scaled and stored
// together, a short one frame by frame.
template <int Ch, size_t G>
KELSRC_X86_INLINE void storeNarrowGroup(int16_t *out, ChannelPath path, int32_t gain, __m128i g, uint32_t first,
                                        const __m128i (&sums)[G], uint32_t n) {
    if (n == G) {
        if constexpr (Ch == 1) {
            const __m128i samples = scaleNarrow4(sumLanes32x4(sums[0], sums[1], sums[2], sums[3]), g);
            if (path == ChannelPath::Mono)
                store64(out + first, samples);
            else
                store128(out + 2 * size_t(first), _mm_unpacklo_epi16(samples, samples));
        } else {
            // Frame first channel 0, channel 1, frame first + 1 channel 0, 1.
            const __m128i both = _mm_add_epi32(_mm_unpacklo_epi64(sums[0], sums[1]), _mm_unpackhi_epi64(sums[0], sums[1]));
            store64(out + 2 * size_t(first), scaleNarrow4(both, g));
        }
        return;
    }
    for (uint32_t j = 0; j < n; ++j) {
        if constexpr (Ch == 1) {
            const int32_t v = NarrowPolyphase::scale(sumLanes32(sums[j]), gain);
            storeFrame<Pcm16>(out, first + j, path, v, v);
        } else {
            const __m128i pair = _mm_add_epi32(sums[j], _mm_unpackhi_epi64(sums[j], sums[j]));
            store32(out + 2 * (size_t(first) + j), scaleNarrow4(pair, g));
        }
    }
}

#if defined(__AVX2__)
// ---- 16-bit frames over two-wing bank rows, AVX2 ----
//
// A frame's sum stays a 256-bit vector of partial sums (any lane order for
// mono; channel 0 in the even lanes, channel 1 in the odd ones for stereo),
// and a group of eight mono or four stereo frames is summed across lanes,
// scaled, saturated and stored together, so that the per-frame cost is the
// inner product and the phase walk. Every accumulation wraps in int32, as
// the scalar one does, so no regrouping of terms changes a sum.

// Coefficient pairs (cl_k, cr_k) of one row, cl in the low half of each
// 32-bit lane, in the orders the sums below read them. BankRowPairs takes
// them from the bank's blocks of eight left then eight right coefficients;
// PreparedRowPairs from a copy of the row already in those orders (see
// prepareNarrowRow), with the same offsets: a mono step of taps k ... k+n-1
// reads entries 2k ... 2k + 2n - 1, a stereo one entries 4k ... 4k + 4n - 1
// (each pair twice).
struct BankRowPairs {
    const int16_t *row;

    // Taps k ... k + 15 (k a multiple of 16): k ... k + 3 and k + 8 ... k + 11
    // (lo), k + 4 ... k + 7 and k + 12 ... k + 15 (hi), as the in-half
    // interleave of sixteen samples leaves them.
    KELSRC_X86_INLINE void sixteen(int32_t k, __m256i &lo, __m256i &hi) const { BlockPairs{row}.sixteenSplit(k, lo, hi); }
    // Taps k ... k + 3 (lo) and k + 4 ... k + 7 (hi), k a multiple of 8.
    KELSRC_X86_INLINE void eight(int32_t k, __m128i &lo, __m128i &hi) const {
        const __m128i cl = load128(row + 2 * k), cr = load128(row + 2 * k + 8);
        lo = _mm_unpacklo_epi16(cl, cr);
        hi = _mm_unpackhi_epi16(cl, cr);
    }
    // Taps k ... k + 3, k a multiple of 8.
    KELSRC_X86_INLINE __m128i four(int32_t k) const {
        return _mm_unpacklo_epi16(load64(row + 2 * k), load64(row + 2 * k + 8));
    }
    // Stereo, each pair twice: taps k, k, k + 1, k + 1 | k + 4, k + 4, k + 5,
    // k + 5 (lo) and k + 2, ... | k + 6, ... (hi), k a multiple of 8.
    KELSRC_X86_INLINE void eightTwice(int32_t k, __m256i &lo, __m256i &hi) const {
        // [cl0-7 | cr0-7] -> [cl0-3 cr0-3 | cl4-7 cr4-7], then per half the
        // pairs of taps 0, 1 (lo) and 2, 3 (hi), each twice.
        const __m256i b = _mm256_permute4x64_epi64(load256(row + 2 * k), _MM_SHUFFLE(3, 1, 2, 0));
        lo = _mm256_shuffle_epi8(b, _mm256_setr_epi8(0, 1, 8, 9, 0, 1, 8, 9, 2, 3, 10, 11, 2, 3, 10, 11,  //
                                                     0, 1, 8, 9, 0, 1, 8, 9, 2, 3, 10, 11, 2, 3, 10, 11));
        hi = _mm256_shuffle_epi8(b, _mm256_setr_epi8(4, 5, 12, 13, 4, 5, 12, 13, 6, 7, 14, 15, 6, 7, 14, 15,  //
                                                     4, 5, 12, 13, 4, 5, 12, 13, 6, 7, 14, 15, 6, 7, 14, 15));
    }
    // Stereo: taps k, k, k + 1, k + 1 (lo) and k + 2, k + 2, k + 3, k + 3
    // (hi), k a multiple of 4.
    KELSRC_X86_INLINE void fourTwice(int32_t k, __m128i &lo, __m128i &hi) const {
        // cl0-3 in the low half, cr0-3 in the high one, then as eightTwice.
        const __m128i b = _mm_unpacklo_epi64(load64(quadLeft(row, k / 4)), load64(quadRight(row, k / 4)));
        lo = _mm_shuffle_epi8(b, _mm_setr_epi8(0, 1, 8, 9, 0, 1, 8, 9, 2, 3, 10, 11, 2, 3, 10, 11));
        hi = _mm_shuffle_epi8(b, _mm_setr_epi8(4, 5, 12, 13, 4, 5, 12, 13, 6, 7, 14, 15, 6, 7, 14, 15));
    }
};

struct PreparedRowPairs {
    const int16_t *row;

    KELSRC_X86_INLINE void sixteen(int32_t k, __m256i &lo, __m256i &hi) const {
        lo = load256(row + 2 * k);
        hi = load256(row + 2 * k + 16);
    }
    KELSRC_X86_INLINE void eight(int32_t k, __m128i &lo, __m128i &hi) const {
        lo = load128(row + 2 * k);
        hi = load128(row + 2 * k + 8);
    }
    KELSRC_X86_INLINE __m128i four(int32_t k) const { return load128(row + 2 * k); }
    // Mono: the last quad k ... k + 3 of a row as 256 bits whose high half
    // is zero (prepareNarrowRow zeroes it after an odd count of quads).
    KELSRC_X86_INLINE __m256i fourWide(int32_t k) const { return load256(row + 2 * k); }
    // Stereo: fourTwice's lo and hi as one register (hi in the high half).
    KELSRC_X86_INLINE __m256i fourTwiceWide(int32_t k) const { return load256(row + 4 * k); }
    KELSRC_X86_INLINE void eightTwice(int32_t k, __m256i &lo, __m256i &hi) const {
        lo = load256(row + 4 * k);
        hi = load256(row + 4 * k + 16);
    }
    KELSRC_X86_INLINE void fourTwice(int32_t k, __m128i &lo, __m128i &hi) const {
        lo = load128(row + 4 * k);
        hi = load128(row + 4 * k + 8);
    }
};

// Stereo rows prepared at half the size: the pairs once, in tap order (pair
// k at entries 2k, 2k + 1), doubled as they are read by one permute each.
struct PreparedOncePairs {
    const int16_t *row;

    // Pairs k ... k + 7 in tap order.
    KELSRC_X86_INLINE __m256i eight(int32_t k) const { return load256(row + 2 * k); }

    KELSRC_X86_INLINE void eightTwice(int32_t k, __m256i &lo, __m256i &hi) const {
        // In-lane unpacks, cheaper than cross-lane permutes on some cores.
        const __m256i p = load256(row + 2 * k);
        lo = _mm256_unpacklo_epi32(p, p);  // pairs 0, 0, 1, 1 | 4, 4, 5, 5
        hi = _mm256_unpackhi_epi32(p, p);  // pairs 2, 2, 3, 3 | 6, 6, 7, 7
    }
    KELSRC_X86_INLINE void fourTwice(int32_t k, __m128i &lo, __m128i &hi) const {
        const __m128i p = load128(row + 2 * k);
        lo = _mm_shuffle_epi32(p, _MM_SHUFFLE(1, 1, 0, 0));
        hi = _mm_shuffle_epi32(p, _MM_SHUFFLE(3, 3, 2, 2));
    }
};

// A loaded register the compiler must keep: left alone, it loads the left
// wing (and a one-wing row) twice, once for each unpack.
KELSRC_X86_INLINE __m256i pinnedLoad256(const void *p) {
    __m256i v = load256(p);
    __asm__("" : "+x"(v));
    return v;
}

// Mono: sixteen taps per 256-bit step, then eight and four per 128-bit one
// (the steps of narrowBankMono); padded taps as there.
//
// CenterTail = m (1 to 3): the steps leave one quad, and it holds m taps
// (taps = 4 x quads - 4 + m, as 17 = 16 + 1, 34 = 32 + 2, 51 = 48 + 3).
// Those are the centre taps, k = taps - m ... taps - 1, whose samples x_j =
// h[r - m + j] and y_j = h[r + m - 1 - j] are the 2m neighbours h[r - m] ...
// h[r + m - 1]: one load and one shuffle into (x_j, y_j) lanes (for m = 1
// already in pair order, the other lanes zero).
//
// Forward: `right` points at y_0 in a copy of the history in reverse frame
// order (see reverseFrames), y_k = right[k], so the right wing loads as the
// left one does, with no reversal in the register.
template <int Quads, typename Pairs, int CenterTail = 0, bool Forward = false>
KELSRC_X86_INLINE __m256i narrowMonoSum(const int16_t *left, const int16_t *right, const Pairs &c, int32_t taps) {
    const int32_t quads = quadsOf<Quads>(taps);
    __m256i wide = _mm256_setzero_si256();
    int32_t q = 0;
    KELSRC_X86_UNROLL
    for (; q + 4 <= quads; q += 4) {
        const int32_t k = 4 * q;
        const __m256i x = pinnedLoad256(left + k);
        const __m256i y = Forward ? load256(right + k) : reverse16x16(load256(right - k - 15));
        __m256i cLo, cHi;
        c.sixteen(k, cLo, cHi);
        wide = _mm256_add_epi32(wide, pairSumsQ22(_mm256_unpacklo_epi16(x, y), cLo));  // Q22, wraps
        wide = _mm256_add_epi32(wide, pairSumsQ22(_mm256_unpackhi_epi16(x, y), cHi));
    }
    __m128i acc = _mm_setzero_si128();
    KELSRC_X86_UNROLL
    for (; q + 2 <= quads; q += 2) {
        const int32_t k = 4 * q;
        const __m128i x = load128(left + k);
        const __m128i y = Forward ? load128(right + k) : reverse16x8(load128(right - k - 7));
        __m128i cLo, cHi;
        c.eight(k, cLo, cHi);
        acc = _mm_add_epi32(acc, pairSumsQ22(_mm_unpacklo_epi16(x, y), cLo));
        acc = _mm_add_epi32(acc, pairSumsQ22(_mm_unpackhi_epi16(x, y), cHi));
    }
    if (q < quads) {
        const int32_t k = 4 * q;
        if constexpr (CenterTail != 0) {
            __m128i xy;
            if constexpr (CenterTail == 1) {
                xy = load32(left + k);  // (h[r - 1], h[r]), 0, 0, 0
            } else if constexpr (CenterTail == 2) {
                // h[r - 2 ... r + 1] = x0 x1 y1 y0 -> (x0, y0), (x1, y1), 0, 0.
                xy = _mm_shufflelo_epi16(load64(left + k), _MM_SHUFFLE(2, 1, 3, 0));
            } else {
                // h[r - 3 ... r + 2] = x0 x1 x2 y2 y1 y0 -> (x0, y0), (x1, y1), (x2, y2), and
                // (x0, y0) again against the zero coefficients of the padded tap (the 128-bit
                // load takes h[r + 3], h[r + 4] along, inside the frames read).
                xy = _mm_shuffle_epi8(load128(left + k),
                                      _mm_setr_epi8(0, 1, 10, 11, 2, 3, 8, 9, 4, 5, 6, 7, 0, 1, 10, 11));
            }
            // With only the tail in acc and prepared rows, the tail's madd
            // runs at 256 bits against coefficients whose high half is
            // zero, whatever the register's high half holds, so that no
            // zero-extension joins it to the sum.
            if constexpr (std::is_same<Pairs, PreparedRowPairs>::value && Quads % 4 == 1)
                return _mm256_add_epi32(wide, pairSumsQ22(_mm256_castsi128_si256(xy), c.fourWide(k)));
            acc = _mm_add_epi32(acc, pairSumsQ22(xy, c.four(k)));
        } else {
            const __m128i x = load64(left + k);
            const __m128i y =
                Forward ? load64(right + k) : _mm_shufflelo_epi16(load64(right - k - 3), _MM_SHUFFLE(0, 1, 2, 3));
            acc = _mm_add_epi32(acc, pairSumsQ22(_mm_unpacklo_epi16(x, y), c.four(k)));
        }
    }
    return _mm256_add_epi32(wide, _mm256_zextsi128_si256(acc));
}

// Stereo: eight frames per 256-bit step, four per 128-bit one (the steps of
// narrowBankStereo). CenterTail as narrowMonoSum's for m = 1 and 2 (frames
// r - m ... r + m - 1 give the centre taps' pairs of both channels with one
// load); m = 3 takes the general tail, which measured faster in stereo than
// gathering the three pairs from one load by two lane permutes. Forward as
// narrowMonoSum's, by frames (y_k is frame k of `right`).
template <int Quads, typename Pairs, int CenterTail = 0, bool Forward = false>
KELSRC_X86_INLINE __m256i narrowStereoSum(const int16_t *left, const int16_t *right, const Pairs &c, int32_t taps) {
    const int32_t quads = quadsOf<Quads>(taps);
    __m256i wide = _mm256_setzero_si256();
    int32_t q = 0;
    if constexpr (std::is_same<Pairs, PreparedOncePairs>::value) {
        // The pairs once, in tap order: the channels in two registers, as
        // narrowOneWingStereoWide's steps, joined at the end.
        __m256i ch0 = _mm256_setzero_si256(), ch1 = _mm256_setzero_si256();
        KELSRC_X86_UNROLL
        for (; q + 2 <= quads; q += 2) {
            const int32_t k = 4 * q;
            const __m256i y = Forward ? load256(right + 2 * k) : loadReversedFrames8(right - 2 * (k + 7));
            const __m256i pairs0 = _mm256_blend_epi16(_mm256_slli_epi32(y, 16), load256(left + 2 * k), 0x55);  // (xL, yL)
            const __m256i pairs1 = _mm256_blend_epi16(y, load256(left + 2 * k + 1), 0x55);                      // (xR, yR)
            const __m256i cc = c.eight(k);
            ch0 = _mm256_add_epi32(ch0, pairSumsQ22(pairs0, cc));  // Q22, wraps
            ch1 = _mm256_add_epi32(ch1, pairSumsQ22(pairs1, cc));
        }
        wide = _mm256_add_epi32(_mm256_unpacklo_epi32(ch0, ch1), _mm256_unpackhi_epi32(ch0, ch1));
    } else {
        KELSRC_X86_UNROLL
        for (; q + 2 <= quads; q += 2) {
            const int32_t k = 4 * q;
            const __m256i x = load256(left + 2 * k);
            const __m256i y = Forward ? load256(right + 2 * k) : loadReversedFrames8(right - 2 * (k + 7));
            __m256i cLo, cHi;
            c.eightTwice(k, cLo, cHi);
            wide = _mm256_add_epi32(wide, pairSumsQ22(_mm256_unpacklo_epi16(x, y), cLo));  // Q22, wraps
            wide = _mm256_add_epi32(wide, pairSumsQ22(_mm256_unpackhi_epi16(x, y), cHi));
            // GCC regroups a long unrolled chain of additions into a tree
            // whose partial sums spill to the stack (51 taps and more); an
            // empty asm naming the sum keeps the chain as written.
            if constexpr (Quads >= 13) __asm__("" : "+x"(wide));
        }
    }
    __m128i acc = _mm_setzero_si128();
    if ((CenterTail == 1 || CenterTail == 2) && q < quads) {
        const int32_t k = 4 * q;
        // m = 1: x0 x1 y0 y1 -> (x0, y0), (x1, y1), 0, 0; m = 2: frames x0
        // x1 y1 y0, two samples each -> (x0, y0) of channels 0 and 1, then
        // (x1, y1) of both; against the pairs of taps k, k, k + 1, k + 1.
        const __m128i xy =
            CenterTail == 1 ? _mm_shufflelo_epi16(load64(left + 2 * k), _MM_SHUFFLE(3, 1, 2, 0))
                            : _mm_shuffle_epi8(load128(left + 2 * k),
                                               _mm_setr_epi8(0, 1, 12, 13, 2, 3, 14, 15, 4, 5, 8, 9, 6, 7, 10, 11));
        // Over prepared rows at 256 bits, as narrowMonoSum's tail.
        if constexpr (std::is_same<Pairs, PreparedRowPairs>::value)
            return _mm256_add_epi32(wide, pairSumsQ22(_mm256_castsi128_si256(xy), c.fourTwiceWide(k)));
        __m128i cLo, cHi;
        c.fourTwice(k, cLo, cHi);
        acc = pairSumsQ22(xy, cLo);
    } else if (q < quads) {
        const int32_t k = 4 * q;
        const __m128i x = load128(left + 2 * k);
        const __m128i y = Forward ? load128(right + 2 * k) : reverse32x4(load128(right - 2 * (k + 3)));
        __m128i cLo, cHi;
        c.fourTwice(k, cLo, cHi);
        acc = _mm_add_epi32(pairSumsQ22(_mm_unpacklo_epi16(x, y), cLo), pairSumsQ22(_mm_unpackhi_epi16(x, y), cHi));
    }
    return _mm256_add_epi32(wide, _mm256_zextsi128_si256(acc));
}

// Writes the coefficient vectors the sums above read from a bank row, at
// the offsets PreparedRowPairs (or PreparedOncePairs) reads them: a bank
// row's 2 x Tp entries (mono) or twice that (stereo), Tp >= 4 x quads.
template <int Ch, int Quads, typename Pairs>
KELSRC_X86_INLINE void prepareNarrowRow(const int16_t *bankRow, int16_t *out, int32_t taps) {
    const BankRowPairs c{bankRow};
    const int32_t quads = quadsOf<Quads>(taps);
    int32_t q = 0;
    if constexpr (std::is_same<Pairs, PreparedOncePairs>::value) {
        // Stereo, the pairs in tap order: a bank row's 2 x Tp entries.
        KELSRC_X86_UNROLL
        for (; q + 2 <= quads; q += 2) store256(out + 8 * q, BlockPairs{bankRow}.eight(4 * q));
        if (q < quads) store128(out + 8 * q, c.four(4 * q));
    } else if constexpr (Ch == 1) {
        KELSRC_X86_UNROLL
        for (; q + 4 <= quads; q += 4) {
            __m256i lo, hi;
            c.sixteen(4 * q, lo, hi);
            store256(out + 8 * q, lo);
            store256(out + 8 * q + 16, hi);
        }
        KELSRC_X86_UNROLL
        for (; q + 2 <= quads; q += 2) {
            __m128i lo, hi;
            c.eight(4 * q, lo, hi);
            store128(out + 8 * q, lo);
            store128(out + 8 * q + 8, hi);
        }
        // A lone last quad is followed by zeros (fourWide): 8 x quads + 8
        // entries fit the row's 2 x Tp, Tp being T rounded up to a multiple
        // of 8, when quads is odd.
        if (q < quads) {
            store128(out + 8 * q, c.four(4 * q));
            store128(out + 8 * q + 8, _mm_setzero_si128());
        }
    } else {
        KELSRC_X86_UNROLL
        for (; q + 2 <= quads; q += 2) {
            __m256i lo, hi;
            c.eightTwice(4 * q, lo, hi);
            store256(out + 16 * q, lo);
            store256(out + 16 * q + 16, hi);
        }
        if (q < quads) {
            __m128i lo, hi;
            c.fourTwice(4 * q, lo, hi);
            store128(out + 16 * q, lo);
            store128(out + 16 * q + 8, hi);
        }
    }
}

// Lane j of the result is the wrapping sum of the lanes of a[j].
KELSRC_X86_INLINE __m256i sumLanes32x8(const __m256i (&a)[8]) {
    __m256i s[4];
    KELSRC_X86_UNROLL
    for (int i = 0; i < 4; ++i)  // per half: a[2i], a[2i+1], a[2i], a[2i+1]
        s[i] = _mm256_add_epi32(_mm256_unpacklo_epi32(a[2 * i], a[2 * i + 1]),
                                _mm256_unpackhi_epi32(a[2 * i], a[2 * i + 1]));
    // Per half: a[0] ... a[3], and a[4] ... a[7].
    const __m256i t0 = _mm256_add_epi32(_mm256_unpacklo_epi64(s[0], s[1]), _mm256_unpackhi_epi64(s[0], s[1]));
    const __m256i t1 = _mm256_add_epi32(_mm256_unpacklo_epi64(s[2], s[3]), _mm256_unpackhi_epi64(s[2], s[3]));
    return _mm256_add_epi32(_mm256_permute2x128_si256(t0, t1, 0x20), _mm256_permute2x128_si256(t0, t1, 0x31));
}

// Lanes 2j and 2j + 1 of the result are channels 0 and 1 of a[j]: the
// wrapping sums of its even and of its odd lanes.
KELSRC_X86_INLINE __m256i sumChannels32x4(const __m256i (&a)[4]) {
    const __m256i s0 = _mm256_add_epi32(_mm256_unpacklo_epi64(a[0], a[1]), _mm256_unpackhi_epi64(a[0], a[1]));
    const __m256i s1 = _mm256_add_epi32(_mm256_unpacklo_epi64(a[2], a[3]), _mm256_unpackhi_epi64(a[2], a[3]));
    return _mm256_add_epi32(_mm256_permute2x128_si256(s0, s1, 0x20), _mm256_permute2x128_si256(s0, s1, 0x31));
}

// Eight Q22 accumulators to eight Q15 samples, as scaleNarrow4.
KELSRC_X86_INLINE __m128i scaleNarrow8(__m256i acc, __m256i gain) {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(acc, gain), 16);  // bits 16..47 (Q20) in the low int32
    const __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(acc, 32), gain), 16);  // in the high one
    __m256i v = _mm256_blend_epi32(even, odd, 0xAA);
    v = _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(16)), 5);  // Q15, rounded
    return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// A prepared row's step of the phase walk, stored after its coefficients:
// from this row's phase, the move of rationalFrames' step (phase, borrow,
// read position) carried into the row and wing pointers. The walk then costs
// two additions a frame; the phase comes back from the row it ends on.
// (The walk is linked only for an input advance below 2^20, so that the
// wing move fits 32 bits.)
struct RowLink {
    int64_t rowBytes;    // to the row of the next frame's phase
    uint32_t leftBytes;  // wing move: the read position's move x Ch samples
    int32_t phase;       // this row's phase
};
constexpr ptrdiff_t kRowLinkEntries = 8;  // int16 entries a link takes, 16 bytes
static_assert(sizeof(RowLink) == 2 * kRowLinkEntries, "a row link fills its entries");

template <typename T>
KELSRC_X86_INLINE T rowLinkField(const int16_t *link, size_t offset) {
    T v;
    std::memcpy(&v, reinterpret_cast<const uint8_t *>(link) + offset, sizeof v);
    return v;
}
template <typename T>
KELSRC_X86_INLINE const T *byteMoved(const T *p, ptrdiff_t bytes) {
    return reinterpret_cast<const T *>(reinterpret_cast<const uint8_t *>(p) + bytes);
}

// The frame loop of the 16-bit walks over bank rows, two-wing or one-wing:
// dot() is the frame's sum as 256-bit partial sums (narrowMonoSum's or
// narrowStereoSum's form), move() the walk of one frame on everything but
// the read position r, step() the walk with r. A frame is due on entry.
// Whole groups of eight mono or four stereo frames while every frame of the
// group is due whatever the borrows (r moves by at most advance + 1 a
// frame), with r recovered at the group's end from its wing pointer `left`
// (within the group r + advance + 1 never wraps); the rest frame by frame,
// as the scalar loop's conditions say. Returns the frames made.
template <int Ch, typename Dot, typename Move, typename Step>
KELSRC_X86_INLINE uint32_t narrowFrameGroups(int16_t *out, uint32_t wanted, uint32_t end, ChannelPath path,
                                             __m256i g, uint32_t advance, uint32_t &r, const int16_t *const &left,
                                             const Dot &dot, const Move &move, const Step &step) {
    constexpr uint32_t kGroup = Ch == 1 ? 8 : 4;
    uint32_t produced = 0;
    const uint64_t reach = uint64_t{kGroup - 1} * (uint64_t{advance} + 1);
    bool more = true;
    while (produced + kGroup <= wanted && uint64_t{r} + reach < end) {
        const int16_t *const groupLeft = left;
        // Two frames at a time, their lanes joined at once (the first level
        // of sumLanes32x8 or sumChannels32x4), so that few sums stay live.
        auto twoFrames = [&]() __attribute__((always_inline)) {
            const __m256i a = dot();
            move();
            const __m256i b = dot();
            move();
            if constexpr (Ch == 1)
                return _mm256_add_epi32(_mm256_unpacklo_epi32(a, b), _mm256_unpackhi_epi32(a, b));
            else
                return _mm256_add_epi32(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
        };
        auto halves = [](__m256i t0, __m256i t1) __attribute__((always_inline)) {
            return _mm256_add_epi32(_mm256_permute2x128_si256(t0, t1, 0x20), _mm256_permute2x128_si256(t0, t1, 0x31));
        };
        __m256i sums;
        if constexpr (Ch == 1) {
            auto fourFrames = [&]() __attribute__((always_inline)) {
                const __m256i s0 = twoFrames(), s1 = twoFrames();
                return _mm256_add_epi32(_mm256_unpacklo_epi64(s0, s1), _mm256_unpackhi_epi64(s0, s1));
            };
            const __m256i t0 = fourFrames(), t1 = fourFrames();
            sums = halves(t0, t1);
        } else {
            const __m256i s0 = twoFrames(), s1 = twoFrames();
            sums = halves(s0, s1);
        }
        r += static_cast<uint32_t>((left - groupLeft) / Ch);
        const __m128i samples = scaleNarrow8(sums, g);  // Q22 -> Q15, saturated
        if (Ch == 2 || path == ChannelPath::Mono) {
            store128(out + Ch * size_t(produced), samples);
        } else {
            store128(out + 2 * size_t(produced), _mm_unpacklo_epi16(samples, samples));
            store128(out + 2 * size_t(produced) + 8, _mm_unpackhi_epi16(samples, samples));
        }
        produced += kGroup;
        if (produced >= wanted || r >= end) {
            more = false;
            break;
        }
    }
    while (more) {
        __m256i s[kGroup];
        const uint32_t first = produced;
        uint32_t n = 0;
        do {
            s[n++] = dot();
            step();
            ++produced;
            more = produced < wanted && r < end;
        } while (more && n < kGroup);
        for (uint32_t j = n; j < kGroup; ++j) s[j] = _mm256_setzero_si256();
        alignas(16) int16_t v[8];
        if constexpr (Ch == 1)
            store128(v, scaleNarrow8(sumLanes32x8(s), g));
        else
            store128(v, scaleNarrow8(sumChannels32x4(s), g));
        for (uint32_t j = 0; j < n; ++j)
            storeFrame<Pcm16>(out, first + j, path, v[Ch * j], v[Ch * j + Ch - 1]);
    }
    return produced;
}

// Entries of the stack copy of prepared rows (20 KiB), also the room of
// the reversed history copy beside them.
constexpr ptrdiff_t kPreparedRowEntries = 10240;

// Frames 0 ... n - 1 of src (Ch int16 samples each) into dst in reverse
// order: frame i of dst is frame n - 1 - i of src. Reads nothing outside the
// n frames. dst is written from its end down, so that the stores still in
// flight when the walk starts are those of its last frames' right wings,
// not of the first frames' (whose loads would otherwise wait on stores
// they straddle).
template <int Ch>
KELSRC_X86_INLINE void reverseFrames(const int16_t *src, size_t n, int16_t *dst) {
    constexpr size_t kStep = Ch == 1 ? 16 : 8;  // frames per 256-bit register
    const size_t whole = n - n % kStep;
    for (size_t i = n; i > whole; --i) std::memcpy(dst + Ch * (i - 1), src + Ch * (n - i), 2 * Ch);
    for (size_t i = whole; i != 0; i -= kStep) {
        const __m256i v = load256(src + Ch * (n - i));
        store256(dst + Ch * (i - kStep), Ch == 1 ? reverse16x16(v) : reverse32x8(v));
    }
}

// How a 16-bit two-wing call reads its right wings and walks its frames:
// InPlace reverses each right-wing register from the history; Reversed
// reads them from a copy of the history in reverse frame order
// (narrowMonoSum's Forward form), which trades the reversal of every
// right-wing register of every frame for one reversal of each input frame;
// Fixed as Reversed for a walk that never borrows (phaseIncrement 0 from a
// phase >= 0: integer down-conversions), so that every frame keeps its row
// and moves both wings by inputAdvance frames.
enum class NarrowWalk { InPlace, Reversed, Fixed };

// Frames r - taps ... e + taps - 2 a call from read position r can read:
// the frames it makes start below e, the smaller of `end` and r + wanted x
// (advance + 1) (a frame moves r by at most advance + 1), and above r (the
// first frame is due even at r >= end).
KELSRC_X86_INLINE uint64_t narrowReadFrames(const ConverterState *state, uint32_t r, uint32_t end, uint32_t wanted) {
    const uint64_t reach = uint64_t{wanted} * (uint64_t(uint32_t(state->inputAdvance)) + 1);
    const uint64_t last = std::min<uint64_t>(end, uint64_t{r} + reach);
    return std::max<uint64_t>(last, uint64_t{r} + 1) - r + 2 * uint64_t(uint32_t(state->tapCount)) - 1;
}

// The walk of a call with `spareEntries` int16 free for a reversed copy:
// the filters of down-conversions (26 taps and more) repay the copy, and so
// do the up-conversions' 17 and 19 taps: in mono one 256-bit reversal a frame
// costs more than one per sixteen input frames, in stereo each output
// frame's in-place reversals take a broadcast pair, a blend and a shuffle per
// eight taps.
KELSRC_X86_INLINE NarrowWalk narrowWalkFor(const ConverterState *state, ptrdiff_t spareEntries, int Ch, uint32_t r,
                                           uint32_t end, uint32_t wanted) {
    if ((Ch == 2 && state->tapCount < 17) || narrowReadFrames(state, r, end, wanted) > uint64_t(spareEntries / Ch))
        return NarrowWalk::InPlace;
    return state->phaseIncrement == 0 && state->phase >= 0 ? NarrowWalk::Fixed : NarrowWalk::Reversed;
}

// Where a prepared row's RowLink lies: linkAt entries on, as the caller
// says, except that a mono row over a compile-time count of quads puts it
// right after the entries prepareNarrowRow writes (8 x quads, plus the 8
// zeros after a lone last quad), so that the walk reads it at a constant
// displacement from the row.
template <int Ch, int Quads, typename Pairs>
KELSRC_X86_INLINE ptrdiff_t preparedLinkAt(ptrdiff_t linkAt) {
    if constexpr (Ch == 1 && Quads != 0 && std::is_same<Pairs, PreparedRowPairs>::value)
        return 16 * ((Quads + 1) / 2);
    return linkAt;
}

// A 16-bit call over two-wing bank rows (prepared or the bank's): the phase
// walk of rationalFrames carried into the row and wing pointers, as
// BankWalk's. row points at the state's row; over the bank, rowStep and
// rowWrap are the entries a row moves per frame and per wrap; over prepared
// rows, each row's RowLink (linkAt entries on) gives its moves instead.
//
// The Reversed and Fixed walks make their copy at `spare`, which holds
// every frame the call can read (narrowWalkFor).
//
// Kept out of line: inlined into narrowPreparedRun, the fixed walks of the
// integer down-conversions kept fewer coefficients in registers.
template <int Ch, int Quads, typename Pairs, int CenterTail, NarrowWalk Walk>
__attribute__((noinline)) uint32_t narrowBankFrames(ConverterState *state, int16_t *out, uint32_t wanted,
                                                    uint32_t end, ChannelPath path, uint32_t &readPos,
                                                    const int16_t *row, ptrdiff_t rowStep, ptrdiff_t rowWrap,
                                                    ptrdiff_t linkAtArg, int16_t *spare) {
    // Prepared rows carry their RowLink linkAt entries on.
    const ptrdiff_t linkAt = preparedLinkAt<Ch, Quads, Pairs>(linkAtArg);
    constexpr bool kLinked = !std::is_same<Pairs, BankRowPairs>::value;
    constexpr bool kReversed = Walk != NarrowWalk::InPlace;
    const int32_t increment = state->phaseIncrement, phaseCount = state->phaseCount, taps = state->tapCount;
    const uint32_t advance = static_cast<uint32_t>(state->inputAdvance);
    const __m256i g =
        _mm256_set1_epi32(static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(state->gain))));
    int32_t phase = state->phase;
    uint32_t r = readPos;
    const int16_t *left = historyOf<Pcm16>(state) + (static_cast<ptrdiff_t>(r) - taps) * Ch;  // frame r - taps
    const ptrdiff_t span = (2 * static_cast<ptrdiff_t>(taps) - 1) * Ch;  // to frame r + taps - 1
    const int16_t *right = nullptr;  // y_0 in the reversed copy (set once it is made)
    auto dot = [&]() __attribute__((always_inline)) {
        const Pairs c{row};
        const int16_t *y = kReversed ? right : left + span;
        if constexpr (Ch == 1)
            return narrowMonoSum<Quads, Pairs, CenterTail, kReversed>(left, y, c, taps);
        else
            return narrowStereoSum<Quads, Pairs, CenterTail, kReversed>(left, y, c, taps);
    };
    // In the copy the right wing moves down as the left one moves up.
    auto moveWings = [&](ptrdiff_t bytes) __attribute__((always_inline)) {
        left = byteMoved(left, bytes);
        if constexpr (kReversed) right = byteMoved(right, -bytes);
    };
    const ptrdiff_t fixedBytes = static_cast<ptrdiff_t>(advance) * Ch * 2;
    // After a frame: phase falls by |phaseIncrement|, a borrow (all ones)
    // adds phaseCount back, moves the row by one cycle and carries one extra
    // input frame.
    auto move = [&]() __attribute__((always_inline)) {
        if constexpr (Walk == NarrowWalk::Fixed) {
            moveWings(fixedBytes);
        } else if constexpr (kLinked) {
            const int16_t *link = row + linkAt;
            moveWings(rowLinkField<uint32_t>(link, offsetof(RowLink, leftBytes)));
            row = byteMoved(row, rowLinkField<int64_t>(link, offsetof(RowLink, rowBytes)));
        } else {
            phase += increment;
            const int32_t borrow = phase >> 31;
            phase += phaseCount & borrow;
            row += rowStep + (rowWrap & borrow);
            moveWings(static_cast<ptrdiff_t>(advance - static_cast<uint32_t>(borrow)) * Ch * 2);
        }
    };
    auto step = [&]() __attribute__((always_inline)) {
        if constexpr (Walk == NarrowWalk::Fixed) {
            r += advance;
            moveWings(fixedBytes);
        } else if constexpr (kLinked) {
            const int16_t *link = row + linkAt;
            const uint32_t leftBytes = rowLinkField<uint32_t>(link, offsetof(RowLink, leftBytes));
            r += leftBytes / (2 * Ch);
            moveWings(leftBytes);
            row = byteMoved(row, rowLinkField<int64_t>(link, offsetof(RowLink, rowBytes)));
        } else {
            phase += increment;
            const int32_t borrow = phase >> 31;
            phase += phaseCount & borrow;
            row += rowStep + (rowWrap & borrow);
            const uint32_t frames = advance - static_cast<uint32_t>(borrow);
            r += frames;
            moveWings(static_cast<ptrdiff_t>(frames) * Ch * 2);
        }
    };
    uint32_t produced = 0;
    if constexpr (!kReversed) {
        (void)spare;
        produced = narrowFrameGroups<Ch>(out, wanted, end, path, g, advance, r, left, dot, move, step);
    } else {
        const uint64_t frames = narrowReadFrames(state, r, end, wanted);
        reverseFrames<Ch>(left, static_cast<size_t>(frames), spare);
        // Frame r - taps + j of the history is frame frames - 1 - j of the
        // copy; y_0 is frame r + taps - 1.
        right = spare + (frames - 2 * uint64_t(taps)) * Ch;
        produced = narrowFrameGroups<Ch>(out, wanted, end, path, g, advance, r, left, dot, move, step);
    }
    if constexpr (kLinked && Walk != NarrowWalk::Fixed)
        phase = rowLinkField<int32_t>(row + linkAt, offsetof(RowLink, phase));
    state->phase = phase;
    readPos = r;
    return produced;
}

// A call over a copy of rows 0 ... rows - 1 made first into `prepared`, each
// row linkAt entries of coefficients in the order Pairs reads them, then its
// RowLink.
template <int Ch, int Quads, int CenterTail, typename Pairs>
uint32_t narrowPreparedRun(ConverterState *state, int16_t *out, uint32_t wanted, uint32_t end, ChannelPath path,
                           uint32_t &readPos, const CoefBankCursor &bank, int16_t *prepared, int32_t rows,
                           ptrdiff_t linkAtArg) {
    const ptrdiff_t linkAt = preparedLinkAt<Ch, Quads, Pairs>(linkAtArg);
    // The caller sized the copy for links linkAtArg entries on; rows
    // narrower than the set-ups make them (no set-up's bank) walk the bank.
    if (linkAt > linkAtArg) {
        const ptrdiff_t bankRow = 2 * static_cast<ptrdiff_t>(bank.rowTaps);
        return narrowBankFrames<Ch, Quads, BankRowPairs, CenterTail, NarrowWalk::InPlace>(
            state, out, wanted, end, path, readPos, coefBankRow(bank, bank.row), bank.rowStep * bankRow,
            bank.rowCount * bankRow, 0, prepared);
    }
    // Row j holds phase phase0 + (j - j0) x g (g = phaseCount / rowCount):
    // the walk moves row and phase together, by rowStep and phaseIncrement
    // = rowStep x g, and wraps them together, by rowCount and phaseCount.
    const ptrdiff_t stride = linkAt + kRowLinkEntries;
    const int32_t g = state->phaseCount / bank.rowCount, increment = state->phaseIncrement, taps = state->tapCount;
    const uint32_t advanceBytes = static_cast<uint32_t>(state->inputAdvance) * Ch * 2;
    const int64_t stepBytes = bank.rowStep * stride * 2, wrapBytes = bank.rowCount * stride * 2;
    const int16_t *from = coefBankRow(bank, 0);
    const ptrdiff_t bankRow = 2 * static_cast<ptrdiff_t>(bank.rowTaps);
    int32_t phase = static_cast<int32_t>(state->phase - int64_t{bank.row} * g);  // row 0's
    // A row's step borrows when its phase plus the increment is negative;
    // the phase rises with the row, so the borrowing rows come first and
    // each run of rows shares its moves.
    const RowLink borrows{stepBytes + wrapBytes, advanceBytes + Ch * 2, 0}, stays{stepBytes, advanceBytes, 0};
    int16_t *at = prepared, *const last = prepared + rows * stride;
    auto prepare = [&](const RowLink &moves) __attribute__((always_inline)) {
        prepareNarrowRow<Ch, Quads, Pairs>(from, at, taps);
        RowLink link = moves;
        link.phase = phase;
        std::memcpy(at + linkAt, &link, sizeof link);
        phase += g;
        at += stride;
        from += bankRow;
    };
    while (at != last && phase + increment < 0) prepare(borrows);
    while (at != last) prepare(stays);
    // The reversed history copy takes what the rows leave, from a 32-byte boundary.
    const ptrdiff_t used = (rows * stride + 15) & ~ptrdiff_t{15};
    int16_t *const spare = prepared + used, *const first = prepared + bank.row * stride;
    const ptrdiff_t spareEntries = kPreparedRowEntries - used;
#define KELSRC_NARROW_WALK(w)                                                                                   \
    narrowBankFrames<Ch, Quads, Pairs, CenterTail, NarrowWalk::w>(state, out, wanted, end, path, readPos, first, \
                                                                   0, 0, linkAt, spare)
    switch (narrowWalkFor(state, spareEntries, Ch, readPos, end, wanted)) {
        case NarrowWalk::Fixed: return KELSRC_NARROW_WALK(Fixed);
        case NarrowWalk::Reversed: return KELSRC_NARROW_WALK(Reversed);
        default: return KELSRC_NARROW_WALK(InPlace);
    }
#undef KELSRC_NARROW_WALK
}

// How a call reads its rows.
enum class NarrowRows { Bank, Prepared, PreparedOnce };

template <int Ch, int Quads, int CenterTail = 0>
uint32_t narrowBankRun(ConverterState *state, int16_t *out, uint32_t wanted, uint32_t end, ChannelPath path,
                       uint32_t &readPos, const CoefBankCursor &bank, NarrowRows how, int16_t *prepared,
                       int32_t rows) {
    const ptrdiff_t bankRow = 2 * static_cast<ptrdiff_t>(bank.rowTaps);
    if (how == NarrowRows::Prepared)
        return narrowPreparedRun<Ch, Quads, CenterTail, PreparedRowPairs>(state, out, wanted, end, path, readPos,
                                                                          bank, prepared, rows, Ch * bankRow);
    if constexpr (Ch == 2) {
        if (how == NarrowRows::PreparedOnce)
            return narrowPreparedRun<Ch, Quads, CenterTail, PreparedOncePairs>(state, out, wanted, end, path,
                                                                               readPos, bank, prepared, rows, bankRow);
    }
    // Over the bank the whole stack copy is free for the reversed history.
    if (narrowWalkFor(state, kPreparedRowEntries, Ch, readPos, end, wanted) != NarrowWalk::InPlace)
        return narrowBankFrames<Ch, Quads, BankRowPairs, CenterTail, NarrowWalk::Reversed>(
            state, out, wanted, end, path, readPos, coefBankRow(bank, bank.row), bank.rowStep * bankRow,
            bank.rowCount * bankRow, 0, prepared);
    return narrowBankFrames<Ch, Quads, BankRowPairs, CenterTail, NarrowWalk::InPlace>(
        state, out, wanted, end, path, readPos, coefBankRow(bank, bank.row), bank.rowStep * bankRow,
        bank.rowCount * bankRow, 0, prepared);
}

// A 16-bit call over a two-wing bank (taps >= 8, rowTaps >= taps). When the
// rows the call may visit fit the stack copy and the call has frames enough
// to repay the copy (four per row), they are copied first in the
// order the sums read them, each with its step of the phase walk (RowLink),
// so that a frame reads its coefficients with plain loads and walks with two
// additions: integer down-conversions visit one row, 16000 -> 48000 three,
// 44100 -> 48000 160 (stereo with each pair once, PreparedOncePairs, when
// the doubled pairs do not fit). The phase walk stays inside the copied rows, as
// it stays inside the bank's cycle, for every increment from -rowCount to 0
// rows.
template <int Ch>
__attribute__((noinline)) uint32_t narrowBankCall(ConverterState *state, int16_t *out, uint32_t wanted,
                                                   uint32_t entryCount, ChannelPath path, uint32_t &readPos,
                                                   const CoefBankCursor &bank) {
    const uint32_t end = state->historyLead + entryCount;
    const int32_t rows = (bank.row >= bank.rowCount ? bank.row : bank.rowCount - 1) + 1;
    alignas(32) int16_t prepared[kPreparedRowEntries];
    NarrowRows how = NarrowRows::Bank;
    const uint64_t frames = state->phaseIncrement <= 0 ? rationalFramesEstimate(state, readPos, end, wanted) : wanted;
    // The links need phaseIncrement = rowStep x g and phaseCount = rowCount x g.
    const int32_t g = bank.rowCount > 0 ? state->phaseCount / bank.rowCount : 0;
    if (bank.rowStep <= 0 && bank.rowStep >= -bank.rowCount && g > 0 && int64_t{g} * bank.rowCount == state->phaseCount &&
        int64_t{bank.rowStep} * g == state->phaseIncrement && state->inputAdvance >= 0 &&
        state->inputAdvance < (1 << 20) && 4 * uint64_t(rows) <= frames) {
        const ptrdiff_t bankRow = 2 * static_cast<ptrdiff_t>(bank.rowTaps);
        if (rows * (Ch * bankRow + kRowLinkEntries) <= kPreparedRowEntries)
            how = NarrowRows::Prepared;
        else if (Ch == 2 && rows * (bankRow + kRowLinkEntries) <= kPreparedRowEntries)
            how = NarrowRows::PreparedOnce;
    }
    // The filters of the pairs with two-wing banks, as whole quads: up-
    // conversions have 17 or 19 taps (5 quads), 48000 -> 32000 26 (7),
    // conversions down by 2, 3, 4 and 6 have 34, 51, 68 and 102 taps (9, 13,
    // 17, 26); 17, 19, 26, 34 and 51 end on a quad of centre taps. The others
    // share the loop over any count.
    switch (state->tapCount) {
#define KELSRC_NARROW_CENTRE(taps, n, m) \
    case taps: return narrowBankRun<Ch, n, m>(state, out, wanted, end, path, readPos, bank, how, prepared, rows);
        KELSRC_NARROW_CENTRE(17, 5, 1)
        KELSRC_NARROW_CENTRE(19, 5, 3)
        KELSRC_NARROW_CENTRE(26, 7, 2)
        KELSRC_NARROW_CENTRE(34, 9, 2)
        KELSRC_NARROW_CENTRE(51, 13, 3)
#undef KELSRC_NARROW_CENTRE
        default: break;
    }
    switch ((state->tapCount + 3) / 4) {
#define KELSRC_NARROW_QUADS(n) \
    case n: return narrowBankRun<Ch, n>(state, out, wanted, end, path, readPos, bank, how, prepared, rows);
        KELSRC_NARROW_QUADS(5)
        KELSRC_NARROW_QUADS(17)
        KELSRC_NARROW_QUADS(26)
#undef KELSRC_NARROW_QUADS
        default: return narrowBankRun<Ch, 0>(state, out, wanted, end, path, readPos, bank, how, prepared, rows);
    }
}
#endif

// ---- one-wing bank rows ----
//
// A one-wing bank (coef_bank.h) holds per phase only the left-wing
// coefficients, T entries per row in tap order, rows back to back: a frame
// of phase p reads its left coefficients from row p and its right ones from
// row P - p. A load that runs past tap T picks up the next row's entries
// (or the zeroed trailer after row P), so the last step of every sum ANDs
// the lanes of taps >= T away: the padded products are then 0, as in the
// two-wing rows, and the sum equals the scalar one. The padded lanes read
// history frames inside r - T ... r + T - 1 (T >= 8).

// 32-bit lanes j < n all ones, the rest zero: a load from kFirstLanesMask + 4 - n
// (n = 1 ... 4) for the pairs of a partial quad.
alignas(16) constexpr int32_t kFirstLanesMask[8] = {-1, -1, -1, -1, 0, 0, 0, 0};

KELSRC_X86_INLINE __m128i firstLanes32(int32_t n) { return load128(kFirstLanesMask + 4 - n); }

// Coefficient pairs (cl_k, cr_k) from two one-wing rows, cl in the low half
// of each 32-bit lane, the form StridedPairs gives.
struct OneWingPairs {
    const int16_t *left;   // row p
    const int16_t *right;  // row P - p
    int32_t taps;

    // Pairs k ... k + 3; all four taps exist.
    KELSRC_X86_INLINE __m128i four(int32_t k) const { return _mm_unpacklo_epi16(load64(left + k), load64(right + k)); }
    // Pairs k ... k + 3, zero from tap `taps` on (k < taps): the entries
    // past the row are the next row's.
    KELSRC_X86_INLINE __m128i fourPadded(int32_t k) const {
        const int32_t n = taps - k;
        return n >= 4 ? four(k) : _mm_and_si128(four(k), firstLanes32(n));
    }
#if defined(__AVX2__)
    // Pairs k ... k + 7 in order; all eight taps exist.
    KELSRC_X86_INLINE __m256i eight(int32_t k) const {
        const __m128i l = load128(left + k), r = load128(right + k);
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(l, r)), _mm_unpackhi_epi16(l, r), 1);
    }
#endif
};

// 16-bit mono over one-wing rows: sixteen taps per 256-bit step (AVX2),
// eight per 128-bit one, then one masked step of up to eight. The lanes as
// narrowDotMono's (any order; wrapping sums).
//
// Taps k ... taps - 1 from k (a multiple of 8) on, added to acc.
KELSRC_X86_INLINE __m128i narrowOneWingEights(const int16_t *left, const int16_t *right, const int16_t *leftRow,
                                              const int16_t *rightRow, int32_t taps, int32_t k, __m128i acc) {
    KELSRC_X86_UNROLL
    for (; k + 8 <= taps; k += 8) {
        const __m128i x = load128(left + k);
        const __m128i y = reverse16x8(load128(right - k - 7));
        const __m128i cl = load128(leftRow + k), cr = load128(rightRow + k);
        acc = _mm_add_epi32(acc, pairSumsQ22(_mm_unpacklo_epi16(x, y), _mm_unpacklo_epi16(cl, cr)));
        acc = _mm_add_epi32(acc, pairSumsQ22(_mm_unpackhi_epi16(x, y), _mm_unpackhi_epi16(cl, cr)));
    }
    const int32_t n = taps - k;
    if (n > 4) {
        const __m128i x = load128(left + k);
        const __m128i y = reverse16x8(load128(right - k - 7));
        const __m128i cl = load128(leftRow + k), cr = load128(rightRow + k);
        const __m128i high = _mm_and_si128(_mm_unpackhi_epi16(cl, cr), firstLanes32(n - 4));
        acc = _mm_add_epi32(acc, pairSumsQ22(_mm_unpacklo_epi16(x, y), _mm_unpacklo_epi16(cl, cr)));
        acc = _mm_add_epi32(acc, pairSumsQ22(_mm_unpackhi_epi16(x, y), high));
    } else if (n > 0) {
        const __m128i x = load64(left + k);
        const __m128i y = _mm_shufflelo_epi16(load64(right - k - 3), _MM_SHUFFLE(0, 1, 2, 3));
        const __m128i cc = OneWingPairs{leftRow, rightRow, taps}.fourPadded(k);
        acc = _mm_add_epi32(acc, pairSumsQ22(_mm_unpacklo_epi16(x, y), cc));
    }
    return acc;
}

#if defined(__AVX2__)
// The sum as 256-bit partial sums (narrowMonoSum's form).
template <int Taps>
KELSRC_X86_INLINE __m256i narrowOneWingMonoWide(const int16_t *left, const int16_t *right, const int16_t *leftRow,
                                                const int16_t *rightRow, int32_t runTaps) {
    const int32_t taps = Taps != 0 ? Taps : runTaps;
    __m256i wide = _mm256_setzero_si256();
    int32_t k = 0;
    KELSRC_X86_UNROLL
    for (; k + 16 <= taps; k += 16) {
        const __m256i x = pinnedLoad256(left + k);
        const __m256i y = reverse16x16(load256(right - k - 15));
        const __m256i cl = pinnedLoad256(leftRow + k), cr = load256(rightRow + k);
        // Per half: taps k ... k + 3 (k + 8 ...) low, k + 4 ... (k + 12 ...) high.
        wide = _mm256_add_epi32(wide, pairSumsQ22(_mm256_unpacklo_epi16(x, y), _mm256_unpacklo_epi16(cl, cr)));
        wide = _mm256_add_epi32(wide, pairSumsQ22(_mm256_unpackhi_epi16(x, y), _mm256_unpackhi_epi16(cl, cr)));
    }
    __m128i rest;
    if constexpr (Taps % 16 == 1) {
        // One tap left, the centre one: x = h[r - 1] and y = h[r], in pair
        // order in memory (narrowMonoSum's centre tail), taken at 256 bits
        // by a masked load that zeroes every other lane, so that whatever
        // the coefficient register holds past its pair adds nothing and no
        // zero-extension joins the sum.
        const __m256i xy = _mm256_maskload_epi32(reinterpret_cast<const int *>(left + k),
                                                 _mm256_setr_epi32(-1, 0, 0, 0, 0, 0, 0, 0));
        const __m128i pair = _mm_insert_epi16(load32(leftRow + k), rightRow[k], 1);  // (cl, cr) in lane 0
        return _mm256_add_epi32(wide, pairSumsQ22(xy, _mm256_castsi128_si256(pair)));
    } else {
        rest = narrowOneWingEights(left, right, leftRow, rightRow, taps, k, _mm_setzero_si128());
    }
    return _mm256_add_epi32(wide, _mm256_zextsi128_si256(rest));
}

// Stereo, as narrowDotStereoWide over OneWingPairs; a last tap left alone
// is the centre one, frames r - 1 and r, whose pairs of both channels
// come from one 64-bit load (narrowStereoSum's centre tail) against its
// coefficient pair twice, the lanes past them zero.
//
// The whole steps of eight taps keep the channels in two registers, so
// that one vector of pairs (cl_k, cr_k), taps in order, serves both and
// needs no doubling: channel 0's (x_k, y_k) lanes are blended from the
// left frames and the right ones shifted up by a sample (each frame's
// channel 0 in the high half of its lane), channel 1's from the left frames
// loaded one sample late (channel 1 in the low half) and the right ones; the
// sample that load takes past frame r - taps + 7 + k lies in the frames
// read (k + 8 <= taps). The two registers join into the one-register form at the
// end (each lane a wrapping sum of two).
//
// Forward: the whole steps read the right wing from `copy`, y_0 in a copy of
// the history in reverse frame order (see reverseFrames) with one frame
// before it, y_k = frame k, so that its frames and the same frames one
// sample early are plain loads; the tails read `right` as without it.
template <int Taps, bool Forward = false>
KELSRC_X86_INLINE __m256i narrowOneWingStereoWide(const int16_t *left, const int16_t *right, const int16_t *leftRow,
                                                  const int16_t *rightRow, int32_t runTaps,
                                                  const int16_t *copy = nullptr) {
    const int32_t taps = Taps != 0 ? Taps : runTaps;
    const OneWingPairs c{leftRow, rightRow, taps};
    __m256i ch0 = _mm256_setzero_si256(), ch1 = _mm256_setzero_si256();
    int32_t k = 0;
    auto eight = [&](int32_t at) __attribute__((always_inline)) {
        const int16_t *const x = left + 2 * at;                          // frames at ... at+7
        const __m256i yFrames = Forward ? load256(copy + 2 * at) : loadReversedFrames8(right - 2 * (at + 7));  // (yL_j, yR_j)
        const __m256i yHigh = Forward ? load256(copy + 2 * at - 1) : _mm256_slli_epi32(yFrames, 16);            // (-, yL_j)
        // The left frames as the blends' second source, so that their loads fold into them.
        const __m256i pairs0 = _mm256_blend_epi16(yHigh, load256(x), 0x55);        // (xL_j, yL_j)
        const __m256i pairs1 = _mm256_blend_epi16(yFrames, load256(x + 1), 0x55);  // (xR_j, yR_j)
        // Pairs at ... at+7 from both rows broadcast to both halves: pairs 0-3 | 0-3 and 4-7 | 4-7, blended.
        const __m256i cl = _mm256_broadcastsi128_si256(load128(leftRow + at));
        const __m256i cr = _mm256_broadcastsi128_si256(load128(rightRow + at));
        const __m256i cc = _mm256_blend_epi32(_mm256_unpacklo_epi16(cl, cr), _mm256_unpackhi_epi16(cl, cr), 0xF0);
        ch0 = _mm256_add_epi32(ch0, pairSumsQ22(pairs0, cc));  // Q22, wraps
        ch1 = _mm256_add_epi32(ch1, pairSumsQ22(pairs1, cc));
        // Long unrolled chains kept as written, as narrowStereoSum's.
        if constexpr (Taps >= 47) __asm__("" : "+x"(ch0), "+x"(ch1));
    };
    if constexpr (Taps != 0) {
        KELSRC_X86_UNROLL
        for (; k + 8 <= taps; k += 8) eight(k);
    } else {
        for (; k + 8 <= taps; k += 8) eight(k);
    }
    // Channel 0 in the even lanes, channel 1 in the odd ones.
    const __m256i wide = _mm256_add_epi32(_mm256_unpacklo_epi32(ch0, ch1), _mm256_unpackhi_epi32(ch0, ch1));
    if constexpr (Taps % 8 == 1) {
        const __m128i xy = _mm_shufflelo_epi16(load64(left + 2 * k), _MM_SHUFFLE(3, 1, 2, 0));  // (x, y) of ch 0, 1
        const __m128i pair = _mm_unpacklo_epi16(load32(leftRow + k), load32(rightRow + k));  // (cl, cr) in lane 0
        return _mm256_add_epi32(wide, _mm256_zextsi128_si256(pairSumsQ22(xy, _mm_unpacklo_epi32(pair, pair))));
    } else if constexpr (Taps % 8 == 0 && Taps != 0) {
        return wide;
    } else {
        return _mm256_add_epi32(wide, _mm256_zextsi128_si256(narrowStereoQuads(left, right, c, taps, k, _mm_setzero_si128())));
    }
}
#else
template <int Taps>
KELSRC_X86_INLINE __m128i narrowOneWingMono(const int16_t *left, const int16_t *right, const int16_t *leftRow,
                                            const int16_t *rightRow, int32_t runTaps) {
    return narrowOneWingEights(left, right, leftRow, rightRow, Taps != 0 ? Taps : runTaps, 0, _mm_setzero_si128());
}
#endif

// 32-bit history over one-wing rows: the coefficients widen straight from
// each row to int32 (mono) or int64 (stereo) lanes in tap order, and the
// lanes of the last quad past tap T are ANDed away after the widening.
KELSRC_X86_INLINE __m128i wideLaneMask(int32_t taps, int32_t k) {
    const int32_t n = taps - k;
    return firstLanes32(n < 0 ? 0 : (n > 4 ? 4 : n));
}

template <int Taps>
KELSRC_X86_INLINE int64_t wideOneWingMono(const int32_t *left, const int32_t *right, const int16_t *leftRow,
                                          const int16_t *rightRow, int32_t runTaps) {
    const int32_t taps = Taps != 0 ? Taps : runTaps;
    const int32_t quads = (taps + 3) / 4;
    __m128i acc = _mm_setzero_si128();
    int32_t q = 0;
#if defined(__AVX2__)
    // Whole blocks of eight taps, then a masked block when five to seven
    // taps are left; one to four go to the quad loop below.
    __m256i wide = _mm256_setzero_si256();
    auto block = [&](int32_t k, bool masked) __attribute__((always_inline)) {
        const __m256i y = reverse32x8(load256(right - k - 7));
        __m256i cl = _mm256_cvtepi16_epi32(load128(leftRow + k));  // Q15 as int32
        __m256i cr = _mm256_cvtepi16_epi32(load128(rightRow + k));
        if (masked) {
            const __m256i m = _mm256_inserti128_si256(_mm256_castsi128_si256(wideLaneMask(taps, k)),
                                                      wideLaneMask(taps, k + 4), 1);
            cl = _mm256_and_si256(cl, m);
            cr = _mm256_and_si256(cr, m);
        }
        // The left wing's odd taps from a load one sample on (its last
        // sample at most frame r + 3, inside the frames read).
        wide = macEven(macEven(wide, load256(left + k), cl), load256(left + k + 1), _mm256_srli_epi64(cl, 32));
        wide = macOdd(macEven(wide, y, cr), y, cr);  // Q46, exact
    };
    const int32_t blocks = taps >> 3;
    if constexpr (Taps != 0 && Taps <= 24) {
        KELSRC_X86_UNROLL
        for (int32_t b = 0; b < blocks; ++b) block(8 * b, false);
    } else {
        // Unrolled in full, the longer filters' loads were hoisted and
        // their registers spilled.
        _Pragma("GCC unroll 2")
        for (int32_t b = 0; b < blocks; ++b) block(8 * b, false);
    }
    q = 2 * blocks;
    if (taps - 8 * blocks > 4) {
        block(8 * blocks, true);
        q += 2;
    }
    acc = foldHalves64(wide);
#endif
    KELSRC_X86_UNROLL
    for (; q < quads; ++q) {
        const int32_t k = 4 * q;
        const __m128i x = load128(left + k);
        const __m128i y = reverse32x4(load128(right - k - 3));
        __m128i cl = _mm_cvtepi16_epi32(load64(leftRow + k));
        __m128i cr = _mm_cvtepi16_epi32(load64(rightRow + k));
        if (k + 4 > taps) {
            const __m128i m = wideLaneMask(taps, k);
            cl = _mm_and_si128(cl, m);
            cr = _mm_and_si128(cr, m);
        }
        acc = macOdd(macEven(acc, x, cl), x, cl);
        acc = macOdd(macEven(acc, y, cr), y, cr);
    }
    return sumLanes64(acc);
}

// Stereo: a frame is one 64-bit lane. On the 128-bit steps the coefficient
// pairs (cl_k, cr_k) widened to int32 put cl in the low half of each 64-bit
// lane (taps in order) and a 32-bit shift brings cr there, as in
// wideDotStereo; the pairs of the last quad past tap T are zero
// (fourPadded).
template <int Taps>
KELSRC_X86_INLINE void wideOneWingStereo(const int32_t *left, const int32_t *right, const int16_t *leftRow,
                                         const int16_t *rightRow, int32_t runTaps, int64_t (&acc)[2]) {
    const int32_t taps = Taps != 0 ? Taps : runTaps;
    const OneWingPairs c{leftRow, rightRow, taps};
    __m128i ch0 = _mm_setzero_si128(), ch1 = _mm_setzero_si128();
    int32_t k = 0;
    // Loops unrolled by two at most: unrolled whole, the longer filters ran
    // slower.
#if defined(__AVX2__)
    // Each coefficient widens straight to its frame's 64-bit lane; the
    // right wing stays in memory order (frames y_k+3 ... y_k) against its
    // coefficients reversed, and on the left wing a load one sample on
    // brings channel 1 down (its last sample is frame r's channel 0).
    __m256i w0 = _mm256_setzero_si256(), w1 = _mm256_setzero_si256();
    _Pragma("GCC unroll 2")
    for (; k + 4 <= taps; k += 4) {
        const __m256i cl = _mm256_cvtepi16_epi64(load64(leftRow + k));                // cl_k ... cl_k+3
        const __m256i cr = reverse64x4(_mm256_cvtepi16_epi64(load64(rightRow + k)));  // cr_k+3 ... cr_k
        const __m256i y = load256(right - 2 * (k + 3));                               // frames y_k+3 ... y_k
        w0 = macEven(macEven(w0, load256(left + 2 * k), cl), y, cr);  // Q46, exact
        w1 = macEven(macEven(w1, load256(left + 2 * k + 1), cl), _mm256_srli_epi64(y, 32), cr);
    }
    ch0 = foldHalves64(w0);
    ch1 = foldHalves64(w1);
#endif
    // Whole quads, then the last one to three taps: a tap alone, or a
    // padded quad whose second half runs only when it holds a tap.
    for (; k < taps; k += 4) {
        const int32_t n = taps - k;
        if (n == 1) {
            wideTapStereo(ch0, ch1, left + 2 * k, right - 2 * k, leftRow + k, rightRow + k);
            break;
        }
        const __m128i cc = n >= 4 ? c.four(k) : c.fourPadded(k);
        for (int half = 0; half < (n > 2 ? 2 : 1); ++half) {  // two taps at a time
            const int32_t kk = k + 2 * half;
            const __m128i x = load128(left + 2 * kk);
            const __m128i y = _mm_shuffle_epi32(load128(right - 2 * (kk + 1)), _MM_SHUFFLE(1, 0, 3, 2));
            const __m128i cl = _mm_cvtepi16_epi32(half == 0 ? cc : _mm_srli_si128(cc, 8));
            const __m128i cr = _mm_srli_epi64(cl, 32);
            ch0 = macEven(macEven(ch0, x, cl), y, cr);  // Q46, exact
            ch1 = macEven(macEven(ch1, _mm_srli_epi64(x, 32), cl), _mm_srli_epi64(y, 32), cr);
        }
    }
    acc[0] = sumLanes64(ch0);
    acc[1] = sumLanes64(ch1);
}

// The frame loop of a call over one-wing rows, as BankWalk's: per output
// frame the sum, then the phase walk of rationalFrames carried into the
// wing pointers and the two row pointers (the left row moves with the
// phase, the right row against it).
template <typename C, int Ch>
struct OneWingWalk {
    using H = typename C::HistorySample;
    typename C::OutSample *output;
    uint32_t wanted, end;
    ChannelPath path;
    const H *history;
    int32_t phaseCount, taps, increment, gain;
    uint32_t advance;
    OneWingCursor bank;
    ptrdiff_t rowStep, rowWrap;  // int16 entries per phase step and per wrap

    OneWingWalk(const ConverterState *state, typename C::OutSample *out, uint32_t outFramesWanted,
                uint32_t entryCount, ChannelPath channelPath, const OneWingCursor &oneWing)
        : output(out),
          wanted(outFramesWanted),
          end(state->historyLead + entryCount),
          path(channelPath),
          history(historyOf<C>(state)),
          phaseCount(state->phaseCount),
          taps(state->tapCount),
          increment(state->phaseIncrement),
          gain(state->gain),
          advance(static_cast<uint32_t>(state->inputAdvance)),
          bank(oneWing),
          rowStep(static_cast<ptrdiff_t>(state->phaseIncrement / oneWing.phaseGroup) *
                  static_cast<ptrdiff_t>(oneWing.rowTaps)),
          rowWrap(static_cast<ptrdiff_t>(state->phaseCount / oneWing.phaseGroup) *
                  static_cast<ptrdiff_t>(oneWing.rowTaps)) {}

#if defined(__AVX2__)
    // The 16-bit frame loop (Forward: copy points at the first frame's y_0
    // in the reversed copy, see narrowOneWingStereoWide).
    template <int Taps, bool Forward>
    KELSRC_X86_INLINE uint32_t narrowWalk(int32_t &phase, uint32_t &r, const int16_t *leftRow, const int16_t *rightRow,
                                          const int16_t *left, const int16_t *copy) const {
        const int32_t t = Taps != 0 ? Taps : taps;
        const ptrdiff_t span = (2 * static_cast<ptrdiff_t>(t) - 1) * Ch;  // to frame r + taps - 1
        // Groups of eight mono or four stereo frames, as the two-wing
        // walk's (narrowFrameGroups).
        const __m256i g =
            _mm256_set1_epi32(static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(gain))));
        auto dot = [&]() __attribute__((always_inline)) {
            if constexpr (Ch == 1)
                return narrowOneWingMonoWide<Taps>(left, left + span, leftRow, rightRow, t);
            else
                return narrowOneWingStereoWide<Taps, Forward>(left, left + span, leftRow, rightRow, t, copy);
        };
        // After a frame: phase falls by |phaseIncrement|, a borrow (all
        // ones) adds phaseCount back, moves both rows by one cycle and
        // carries one extra input frame; move() leaves r to the group.
        // The walk's fields as locals, so that they stay in registers
        // rather than being read again after every frame's store.
        const int32_t stepPhase = increment, wrapPhase = phaseCount;
        const ptrdiff_t rowAdvance = rowStep, rowBack = rowWrap;
        const uint32_t frameAdvance = advance;
        // Mono walks on the left row's byte offset from row 0 alone: the
        // phase borrows exactly when that offset is below the bytes a row
        // moves down per frame (the stored phases are residue + j x group,
        // residue < group, and the increment is a multiple of the group),
        // the right row is the left one's mirror (its row index is
        // (P - 2 x residue) / group minus the left one's), and the phase
        // comes back from the offset after the walk. The left wing moves by
        // an index, so that the borrow's extra frame is a carry.
        const uintptr_t rowDown = static_cast<uintptr_t>(-rowAdvance) * 2;
        const uintptr_t rowUp = static_cast<uintptr_t>(rowBack + rowAdvance) * 2;  // on a borrow
        const int16_t *const rowZero = bank.rows;
        const int16_t *const frameZero = history;
        const uint64_t leftStep = frameAdvance;
        uintptr_t rowOffset = static_cast<uintptr_t>(leftRow - rowZero) * 2;
        const uintptr_t mirror = rowOffset + static_cast<uintptr_t>(rightRow - rowZero) * 2;
        const int16_t *const mirrorZero = byteMoved(rowZero, static_cast<ptrdiff_t>(mirror));
        uint64_t leftAt = static_cast<uint64_t>(left - frameZero);  // modulo 2^64
        auto move = [&]() __attribute__((always_inline)) {
            if constexpr (Ch == 1) {
                const bool borrow = rowOffset < rowDown;
                const uintptr_t down = rowOffset - rowDown, up = rowOffset + rowUp;
                leftAt += leftStep + borrow;
                rowOffset = borrow ? up : down;
                left = frameZero + static_cast<ptrdiff_t>(leftAt);
                leftRow = byteMoved(rowZero, static_cast<ptrdiff_t>(rowOffset));
                rightRow = byteMoved(mirrorZero, -static_cast<ptrdiff_t>(rowOffset));
                return;
            }
            phase += stepPhase;
            const int32_t borrow = phase >> 31;
            phase += wrapPhase & borrow;
            const ptrdiff_t rows = rowAdvance + (rowBack & borrow);
            leftRow += rows;
            rightRow -= rows;
            const ptrdiff_t wing = static_cast<ptrdiff_t>(frameAdvance - static_cast<uint32_t>(borrow)) * Ch;
            left += wing;
            if constexpr (Forward) copy -= wing;  // in the copy the right wing moves down
        };
        auto frame = [&]() __attribute__((always_inline)) {
            const int16_t *const before = left;
            move();
            r += static_cast<uint32_t>((left - before) / Ch);
        };
        const uint32_t produced = narrowFrameGroups<Ch>(reinterpret_cast<int16_t *>(output), wanted, end, path, g,
                                                        advance, r, left, dot, move, frame);
        if constexpr (Ch == 1)
            phase = bank.residue + static_cast<int32_t>(rowOffset / (2 * uintptr_t{bank.rowTaps})) * bank.phaseGroup;
        return produced;
    }
#endif

    // Taps: a compile-time tap count, 0 for taps at run time.
    template <int Taps>
    uint32_t run(ConverterState *state, uint32_t &readPos) const {
        const int32_t t = Taps != 0 ? Taps : taps;
        int32_t phase = state->phase;
        uint32_t r = readPos;
        const int16_t *leftRow = oneWingRow(bank, phase);
        const int16_t *rightRow = oneWingRow(bank, phaseCount - phase);
        const H *left = history + (static_cast<ptrdiff_t>(r) - t) * Ch;  // frame r - taps
        uint32_t produced = 0;
        if constexpr (std::is_same<C, Pcm16>::value) {
#if defined(__AVX2__)
            if constexpr (Ch == 2) {
                // Stereo reads its right wings from a copy of the frames
                // the call can read in reverse order when they fit the
                // stack copy (one frame left before them, which the loads
                // one sample early reach into).
                const uint64_t frames = narrowReadFrames(state, r, end, wanted);
                if (frames + 1 <= uint64_t(kPreparedRowEntries / Ch)) {
                    alignas(32) int16_t copy[kPreparedRowEntries];
                    reverseFrames<Ch>(left, static_cast<size_t>(frames), copy + Ch);
                    // Frame r - taps + j of the history is frame frames - 1 - j of the copy; y_0 is frame
                    // r + taps - 1.
                    const int16_t *const y0 = copy + Ch + (frames - 2 * uint64_t(t)) * Ch;
                    produced = narrowWalk<Taps, true>(phase, r, leftRow, rightRow, left, y0);
                } else {
                    produced = narrowWalk<Taps, false>(phase, r, leftRow, rightRow, left, nullptr);
                }
            } else {
                produced = narrowWalk<Taps, false>(phase, r, leftRow, rightRow, left, nullptr);
            }
#else
            const H *right = left + (2 * static_cast<ptrdiff_t>(t) - 1) * Ch;  // frame r + taps - 1
            // After a frame: phase falls by |phaseIncrement|, a borrow (all
            // ones) adds phaseCount back, moves both rows by one cycle and
            // carries one extra input frame. True while frames are due.
            auto step = [&]() __attribute__((always_inline)) {
                phase += increment;
                const int32_t borrow = phase >> 31;
                phase += phaseCount & borrow;
                const ptrdiff_t move = rowStep + (rowWrap & borrow);
                leftRow += move;
                rightRow -= move;
                const uint32_t frames = advance - static_cast<uint32_t>(borrow);
                r += frames;
                left += static_cast<ptrdiff_t>(frames) * Ch;
                right += static_cast<ptrdiff_t>(frames) * Ch;
                ++produced;
                return produced < wanted && r < end;
            };
            constexpr uint32_t kGroup = Ch == 1 ? 4 : 2;
            const __m128i g = _mm_set1_epi32(static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(gain))));
            bool more = true;
            while (more) {
                __m128i sums[kGroup];
                const uint32_t first = produced;
                uint32_t n = 0;
                do {
                    sums[n++] = Ch == 1 ? narrowOneWingMono<Taps>(left, right, leftRow, rightRow, t)
                                        : narrowDotStereo(left, right, OneWingPairs{leftRow, rightRow, t}, t);
                    more = step();
                } while (more && n < kGroup);
                storeNarrowGroup<Ch>(reinterpret_cast<int16_t *>(output), path, gain, g, first, sums, n);
            }
#endif
        } else if constexpr (Ch == 2) {
            wideWalk<Taps, ChannelPath::Stereo>(phase, r, leftRow, rightRow, left, produced);
        } else if (path == ChannelPath::Mono) {
            wideWalk<Taps, ChannelPath::Mono>(phase, r, leftRow, rightRow, left, produced);
        } else {
            wideWalk<Taps, ChannelPath::MonoToStereo>(phase, r, leftRow, rightRow, left, produced);
        }
        state->phase = phase;
        readPos = r;
        return produced;
    }

    // The wide frame loop for one channel path, as BankWalk::wideWalk: the
    // phase walk on locals, each frame's sum started before the
    // previous frame's scale and store, and a frame stored in one or two
    // words.
    template <int Taps, ChannelPath P>
    KELSRC_X86_INLINE void wideWalk(int32_t &phaseAt, uint32_t &readAt, const int16_t *leftRow, const int16_t *rightRow,
                                    const H *left, uint32_t &producedAt) const {
        typename C::OutSample *const out = output;
        const int32_t t = Taps != 0 ? Taps : taps;
        const int32_t stepPhase = increment, wrapPhase = phaseCount, g = gain;
        const uint32_t frameAdvance = advance, last = end, due = wanted;
        const ptrdiff_t rowAdvance = rowStep, rowBack = rowWrap;
        const ptrdiff_t span = (2 * static_cast<ptrdiff_t>(t) - 1) * Ch;  // frame r - taps to frame r + taps - 1
        int32_t phase = phaseAt;
        uint32_t r = readAt, produced = 0;
        auto dot = [&](int64_t(&acc)[Ch]) __attribute__((always_inline)) {
            if constexpr (Ch == 1)
                acc[0] = wideOneWingMono<Taps>(left, left + span, leftRow, rightRow, t);
            else
                wideOneWingStereo<Taps>(left, left + span, leftRow, rightRow, t, acc);
        };
        int64_t acc[Ch];
        dot(acc);
        for (;;) {
            const uint32_t frame = produced;
            phase += stepPhase;
            const int32_t borrow = phase >> 31;
            phase += wrapPhase & borrow;
            const ptrdiff_t move = rowAdvance + (rowBack & borrow);
            leftRow += move;
            rightRow -= move;
            const uint32_t frames = frameAdvance - static_cast<uint32_t>(borrow);
            r += frames;
            left += static_cast<ptrdiff_t>(frames) * Ch;
            ++produced;
            const bool more = produced < due && r < last;
            int64_t next[Ch];
            if (more) dot(next);
            const int32_t v0 = scaleWide(acc[0], g);
            const int32_t v1 = Ch == 2 ? scaleWide(acc[Ch - 1], g) : v0;
            storeWideFrame<C, P>(out, frame, v0, v1);
            if (!more) break;
            for (int c = 0; c < Ch; ++c) acc[c] = next[c];
        }
        phaseAt = phase;
        readAt = r;
        producedAt = produced;
    }

};

// The one-wing walk with the tap counts of the pairs that use the kind
// fixed at compile time (8000 -> 11025 and the other 441-phase
// up-conversions, 44100 -> 32000, -> 16000, -> 8000).
// Kept out of line, so that the two-wing walk next to its call site is
// compiled as it is without it.
template <typename C, int Ch>
__attribute__((noinline)) uint32_t runOneWing(ConverterState *state, typename C::OutSample *output, uint32_t outFramesWanted,
                    uint32_t entryCount, ChannelPath path, uint32_t &readPos, const OneWingCursor &bank) {
    const OneWingWalk<C, Ch> walk(state, output, outFramesWanted, entryCount, path, bank);
    switch (state->tapCount) {
        case 17: return walk.template run<17>(state, readPos);
        case 24: return walk.template run<24>(state, readPos);
        case 47: return walk.template run<47>(state, readPos);
        case 94: return walk.template run<94>(state, readPos);
        default: return walk.template run<0>(state, readPos);
    }
}

// The rational family's inner steps (see ScalarPolyphaseSteps for their
// contract). The coefficients come from the bank of coef_bank.h when it
// serves the call, read at the phaseCount stride lane by lane otherwise.
struct PolyphaseSteps : ScalarPolyphaseSteps {
    // With a bank, the whole frame loop: the phase walk of rationalFrames
    // moves the row and wing pointers along with the phase, so that a
    // frame costs its sum and a few additions. Without one, the generic
    // loop with the strided batch step below.
    template <typename C, typename Steps, int Ch>
    static uint32_t runRationalFrames(ConverterState *state, typename C::OutSample *output, uint32_t outFramesWanted,
                                      uint32_t entryCount, ChannelPath path, uint32_t &readPos) {
        const CoefBankCursor bank = coefBankFor(state);
        const int32_t taps = state->tapCount;
        if (bank.rows == nullptr || taps < kMinVectorTaps || bank.rowTaps < static_cast<uint32_t>(taps)) {
            // No two-wing bank: the one-wing kind, when the state has one.
            const OneWingCursor wing = taps >= kMinVectorTaps ? oneWingBankFor(state) : OneWingCursor{};
            if (wing.rows != nullptr)
                return runOneWing<C, Ch>(state, output, outFramesWanted, entryCount, path, readPos, wing);
            return ScalarPolyphaseSteps::runRationalFrames<C, Steps, Ch>(state, output, outFramesWanted, entryCount,
                                                                         path, readPos);
        }
#if defined(__AVX2__)
        if constexpr (std::is_same<C, Pcm16>::value) {
            return narrowBankCall<Ch>(state, output, outFramesWanted, entryCount, path, readPos, bank);
        } else {
            uint32_t produced = 0;
            if (wideRowsCall<C, Ch>(state, output, outFramesWanted, entryCount, path, readPos, bank, produced))
                return produced;
            // Packed 24-bit rows too many for the doubles: int16 planes.
            if constexpr (std::is_same<C, Packed24>::value) {
                if (widePlanesCall<Ch>(state, output, outFramesWanted, entryCount, path, readPos, bank, produced))
                    return produced;
            }
        }
#endif
        // Up-conversions have 17 taps (5 quads), conversions down by 2 have
        // 34 (9 quads); the others share the loop over any count.
        const BankWalk<C, Ch> walk(state, output, outFramesWanted, entryCount, path, bank);
        switch ((taps + 3) / 4) {
            case 5: return walk.template run<5>(state, readPos);
            case 9: return walk.template run<9>(state, readPos);
            default: return walk.template run<0>(state, readPos);
        }
    }

    template <typename Self, typename C, int Ch, typename Plan>
    static void polyphaseBatchFrames(const PolyphaseCall<C> &call, const Plan &plan, const PolyphaseBatch &batch) {
        if (call.taps < kMinVectorTaps)
            ScalarPolyphaseSteps::polyphaseBatchFrames<Self, C, Ch>(call, plan, batch);
        else
            stridedFrames<C, Ch>(call, batch);
    }

private:
    // The frame loop of a call over bank rows: per output frame the sum, then
    // the position update of rationalFrames (phase, borrow, read position)
    // carried into the row and wing pointers.
    template <typename C, int Ch>
    struct BankWalk {
        using H = typename C::HistorySample;
        typename C::OutSample *output;
        uint32_t wanted, end;
        ChannelPath path;
        const H *history;
        int32_t phaseCount, taps, increment, gain;
        uint32_t advance;
        ptrdiff_t rowStep, rowWrap;  // int16 entries per phase step and per wrap
        const int16_t *firstRow;

        BankWalk(const ConverterState *state, typename C::OutSample *out, uint32_t outFramesWanted, uint32_t entryCount,
                 ChannelPath channelPath, const CoefBankCursor &bank)
            : output(out),
              wanted(outFramesWanted),
              end(state->historyLead + entryCount),
              path(channelPath),
              history(historyOf<C>(state)),
              phaseCount(state->phaseCount),
              taps(state->tapCount),
              increment(state->phaseIncrement),
              gain(state->gain),
              advance(static_cast<uint32_t>(state->inputAdvance)),
              rowStep(static_cast<ptrdiff_t>(bank.rowStep) * 2 * bank.rowTaps),
              rowWrap(static_cast<ptrdiff_t>(bank.rowCount) * 2 * bank.rowTaps),
              firstRow(coefBankRow(bank, bank.row)) {}

        template <int Quads>
        uint32_t run(ConverterState *state, uint32_t &readPos) const {
            int32_t phase = state->phase;
            uint32_t r = readPos;
            const int16_t *row = firstRow;
            const H *left = history + (static_cast<ptrdiff_t>(r) - taps) * Ch;  // frame r - taps
            const H *right = left + (2 * static_cast<ptrdiff_t>(taps) - 1) * Ch;  // frame r + taps - 1
            uint32_t produced = 0;
            // After a frame: phase falls by |phaseIncrement|, a borrow (all
            // ones) adds phaseCount back, moves the row by one cycle and
            // carries one extra input frame. True while frames are due.
            auto step = [&]() __attribute__((always_inline)) {
                phase += increment;
                const int32_t borrow = phase >> 31;
                phase += phaseCount & borrow;
                row += rowStep + (rowWrap & borrow);
                const uint32_t frames = advance - static_cast<uint32_t>(borrow);
                r += frames;
                left += static_cast<ptrdiff_t>(frames) * Ch;
                right += static_cast<ptrdiff_t>(frames) * Ch;
                ++produced;
                return produced < wanted && r < end;
            };
            if constexpr (std::is_same<C, Pcm16>::value) {
                // Four mono or two stereo frames are summed across lanes,
                // scaled and stored together.
                constexpr uint32_t kGroup = Ch == 1 ? 4 : 2;
                const __m128i g = _mm_set1_epi32(static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(gain))));
                bool more = true;
                while (more) {
                    __m128i sums[kGroup];
                    const uint32_t first = produced;
                    uint32_t n = 0;
                    do {
                        sums[n++] = Ch == 1 ? narrowBankMono<Quads>(left, right, row, taps)
                                            : narrowBankStereo<Quads>(left, right, row, taps);
                        more = step();
                    } while (more && n < kGroup);
                    storeNarrowGroup<Ch>(reinterpret_cast<int16_t *>(output), path, gain, g, first, sums, n);
                }
            } else if constexpr (Ch == 2) {
                wideWalk<Quads, ChannelPath::Stereo>(phase, r, row, left, produced);
            } else if (path == ChannelPath::Mono) {
                wideWalk<Quads, ChannelPath::Mono>(phase, r, row, left, produced);
            } else {
                wideWalk<Quads, ChannelPath::MonoToStereo>(phase, r, row, left, produced);
            }
            state->phase = phase;
            readPos = r;
            return produced;
        }

        // The wide frame loop, for one channel path: the walk of step()
        // above on locals (the stores may alias the members, the packed
        // format's bytes anything, which would reload them per frame).
        template <int Quads, ChannelPath P>
        KELSRC_X86_INLINE void wideWalk(int32_t &phaseAt, uint32_t &readAt, const int16_t *row, const H *left,
                                        uint32_t &producedAt) const {
            typename C::OutSample *const out = output;
            const int32_t stepPhase = increment, wrapPhase = phaseCount, n = taps, g = gain;
            const uint32_t frameAdvance = advance, last = end, due = wanted;
            const ptrdiff_t rowAdvance = rowStep, rowBack = rowWrap;
            const ptrdiff_t span = (2 * static_cast<ptrdiff_t>(n) - 1) * Ch;  // frame r - taps to frame r + taps - 1
            int32_t phase = phaseAt;
            uint32_t r = readAt, produced = 0;
            auto dot = [&](int64_t(&acc)[Ch]) __attribute__((always_inline)) {
                if constexpr (Ch == 1)
                    acc[0] = wideBankMono<Quads>(left, left + span, row, n);
                else
                    wideBankStereo<Quads>(left, left + span, row, n, acc);
            };
            // Software-pipelined: a frame's sum starts before the previous
            // frame's scale and store, which wait for the end of its sum.
            int64_t acc[Ch];
            dot(acc);
            for (;;) {
                const uint32_t frame = produced;
                phase += stepPhase;
                const int32_t borrow = phase >> 31;
                phase += wrapPhase & borrow;
                row += rowAdvance + (rowBack & borrow);
                const uint32_t frames = frameAdvance - static_cast<uint32_t>(borrow);
                r += frames;
                left += static_cast<ptrdiff_t>(frames) * Ch;
                ++produced;
                const bool more = produced < due && r < last;
                int64_t next[Ch];
                if (more) dot(next);
                const int32_t v0 = scaleWide(acc[0], g);
                const int32_t v1 = Ch == 2 ? scaleWide(acc[Ch - 1], g) : v0;
                storeWideFrame<C, P>(out, frame, v0, v1);
                if (!more) break;
                for (int c = 0; c < Ch; ++c) acc[c] = next[c];
            }
            phaseAt = phase;
            readAt = r;
            producedAt = produced;
        }

    };

private:
    template <typename C, int Ch>
    static void stridedFrames(const PolyphaseCall<C> &call, const PolyphaseBatch &batch) {
        const int16_t *coef = call.coef;
        const int32_t phaseCount = call.phaseCount, taps = call.taps;
        auto pairsOf = [=](int32_t phase) __attribute__((always_inline)) {
            return StridedPairs{coef + phase, coef + (phaseCount - phase), phaseCount, taps};
        };
        if constexpr (std::is_same<C, Pcm16>::value) {
            narrowFrames<Ch>(call, batch, [=](const int16_t *l, const int16_t *r, int32_t phase) __attribute__((always_inline)) {
                if constexpr (Ch == 1)
                    return narrowDotMono(l, r, pairsOf(phase), taps);
                else
                    return narrowDotStereo(l, r, pairsOf(phase), taps);
            });
        } else {
            wideFrames<C, Ch>(call, batch, [=](const int32_t *l, const int32_t *r, int32_t phase, int64_t(&acc)[Ch])
                                                  __attribute__((always_inline)) {
                if constexpr (Ch == 1)
                    acc[0] = wideDotMono(l, r, pairsOf(phase), taps);
                else
                    wideDotStereo(l, r, pairsOf(phase), taps, acc);
            });
        }
    }

};

}  // namespace x86
KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
