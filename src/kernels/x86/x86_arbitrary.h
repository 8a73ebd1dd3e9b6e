// The arbitrary-ratio kernels' wing sums over SSE4.1 or AVX2 registers.
//
// A wing is a run of taps j = 0 ... n - 1 over consecutive history frames
// (r - 1 - j on the left, r + j on the right). A vector step takes four or
// eight taps: their Q15 coefficients in int32 lanes, each
//   c = A[i] + ((f x D[i]) >> 7) = (128 A[i] + f D[i]) >> 7,
// which one madd of the (A, D) pair with (128, f) forms exactly (the sum
// fits 32 bits, and 128 A[i] is a multiple of 128, so the shift of the sum
// floors f D[i] / 128 as the scalar shift does). Each tap's term is then
// formed and added lane by lane: (c x h) >> 8 into a wrapping int32 sum for
// 16-bit samples, c x h into an int64 sum for 32-bit ones; lanes may hold
// their taps in any order, the sums do not depend on it.
//
// Every load stays within the frames the scalar wing reads: full steps
// first, then one step that ends at the wing's last tap and zeroes the lanes
// of taps already taken; a wing shorter than four taps runs the scalar rule.
//
// Coefficients come from one of three sources. When the state's tables are
// the set-up's tables (checked once per call against read-only copies) and
// the filter is not stretched (sigma = 32768), the taps of a wing are the
// entries q, q + 256, q + 512, ... with one fraction f for all of them, read
// side by side from the regrouped copies; 16-bit mono frames then form the
// coefficients of taps 1 ... 16 in int16 lanes (see splitFrame). With the
// set-up's tables and a stretched filter each lane's (A, D) pair is one
// 32-bit load from the copy that keeps entries beside their differences.
// Otherwise each lane's pair is read from the state's own tables at its own
// position. The set-up's tables keep every interpolated coefficient within
// int16 (and within 2^13 past row 0), which the products over them rely on.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/isa_namespace.h"
#include "kernels/arbitrary_kernel.h"
#include "kernels/x86/x86_vector.h"
#include "tables/arbitrary_reference.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN
namespace x86 {

// The lanes of taps from `from` on: mask lanes from the zero half of this
// table for the taps a final, overlapping step must not count again.
alignas(32) constexpr int32_t kLaneMask[16] = {0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1};
// Lanes 0 ... skip - 1 zero, the others all ones (skip <= 8).
KELSRC_X86_INLINE __m128i laneMask4(int32_t skip) { return load128(kLaneMask + 8 - skip); }
#if defined(__AVX2__)
KELSRC_X86_INLINE __m256i laneMask8(int32_t skip) { return load256(kLaneMask + 8 - skip); }
#endif

// A value the compiler must keep as it is: left alone, it rebuilds vector
// constants inside the frame loops from scalar moves and broadcasts.
template <typename V>
KELSRC_X86_INLINE V opaque(V v) {
    __asm__("" : "+x"(v));
    return v;
}

// Constants of the int16-coefficient steps over the set-up's tables (see
// WingSums): 255 and 1 in every int16 lane, and for stereo the byte orders
// that regroup frames by channel (forward: frames m, m + 1; backward:
// m + 1, m).
#if defined(__AVX2__)
using SplitVector = __m256i;
#else
using SplitVector = __m128i;
#endif
struct SplitConstants {
    SplitVector lowBytes, ones, forward, backward;
    static KELSRC_X86_INLINE SplitConstants make() {
#if defined(__AVX2__)
        const __m256i forwardOrder = _mm256_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15,  //
                                                      0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15);
        const __m256i backwardOrder = _mm256_setr_epi8(4, 5, 0, 1, 6, 7, 2, 3, 12, 13, 8, 9, 14, 15, 10, 11,  //
                                                       4, 5, 0, 1, 6, 7, 2, 3, 12, 13, 8, 9, 14, 15, 10, 11);
        return {opaque(_mm256_set1_epi16(255)), opaque(_mm256_set1_epi16(1)), opaque(forwardOrder), opaque(backwardOrder)};
#else
        return {opaque(_mm_set1_epi16(255)), opaque(_mm_set1_epi16(1)),
                opaque(_mm_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15)),
                opaque(_mm_setr_epi8(4, 5, 0, 1, 6, 7, 2, 3, 12, 13, 8, 9, 14, 15, 10, 11))};
#endif
    }
};

// (128, f) in every 32-bit lane, for the coefficient madd.
KELSRC_X86_INLINE __m128i fractionPairs(__m128i f) { return _mm_or_si128(_mm_slli_epi32(f, 16), _mm_set1_epi32(128)); }
KELSRC_X86_INLINE __m128i coefsFromPairs(__m128i ad, __m128i fPairs) { return _mm_srai_epi32(_mm_madd_epi16(ad, fPairs), 7); }
#if defined(__AVX2__)
KELSRC_X86_INLINE __m256i coefsFromPairs(__m256i ad, __m256i fPairs) {
    return _mm256_srai_epi32(_mm256_madd_epi16(ad, fPairs), 7);
}
#endif

// Taps of an unstretched wing from the regrouped copy: pairs (A, D) of taps
// 0, 1, ... side by side, one fraction for all.
struct RowTaps {
    const int16_t *pairs;
    __m128i fPairs;
#if defined(__AVX2__)
    __m256i fPairs8;
#endif
    RowTaps(const int16_t *rowPairs, uint32_t f) : pairs(rowPairs), fPairs(fractionPairs(_mm_set1_epi32(int32_t(f)))) {
#if defined(__AVX2__)
        fPairs8 = _mm256_broadcastsi128_si256(fPairs);
#endif
    }
    KELSRC_X86_INLINE __m128i four(int32_t j) const { return coefsFromPairs(load128(pairs + 2 * j), fPairs); }
#if defined(__AVX2__)
    KELSRC_X86_INLINE __m256i eight(int32_t j) const { return coefsFromPairs(load256(pairs + 2 * j), fPairs8); }
#endif
};

// Coefficients of the four taps at positions p, p + sigma, p + 2 sigma,
// p + 3 sigma from their (A, D) pairs: each lane's fraction is its
// position & 127.
KELSRC_X86_INLINE __m128i coefsAtPositions(__m128i ad, uint32_t p, uint32_t sigma) {
    const __m128i positions =
        _mm_add_epi32(_mm_set1_epi32(int32_t(p)), _mm_mullo_epi32(_mm_set1_epi32(int32_t(sigma)), _mm_setr_epi32(0, 1, 2, 3)));
    return coefsFromPairs(ad, fractionPairs(_mm_and_si128(positions, _mm_set1_epi32(127))));
}

// Taps of any wing from the state's tables: tap j sits at position
// p0 + j sigma, entry p >> 7, fraction p & 127.
struct LaneTaps {
    const int16_t *interp;
    const int16_t *diff;
    uint32_t p0;
    uint32_t sigma;

    KELSRC_X86_INLINE __m128i four(int32_t j) const {
        const uint32_t p = p0 + uint32_t(j) * sigma;
        const uint32_t i0 = p >> 7, i1 = (p + sigma) >> 7, i2 = (p + 2 * sigma) >> 7, i3 = (p + 3 * sigma) >> 7;
        __m128i ad = _mm_cvtsi32_si128(static_cast<uint16_t>(interp[i0]));
        ad = _mm_insert_epi16(ad, diff[i0], 1);
        ad = _mm_insert_epi16(ad, interp[i1], 2);
        ad = _mm_insert_epi16(ad, diff[i1], 3);
        ad = _mm_insert_epi16(ad, interp[i2], 4);
        ad = _mm_insert_epi16(ad, diff[i2], 5);
        ad = _mm_insert_epi16(ad, interp[i3], 6);
        ad = _mm_insert_epi16(ad, diff[i3], 7);
        return coefsAtPositions(ad, p, sigma);
    }
#if defined(__AVX2__)
    KELSRC_X86_INLINE __m256i eight(int32_t j) const {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(four(j)), four(j + 4), 1);
    }
#endif
};

// Taps of any wing over the set-up's tables, read from the copy that keeps
// each entry beside its difference: one 32-bit (A, D) load per tap, at the
// same positions as LaneTaps.
struct PairLaneTaps {
    uint32_t p0;
    uint32_t sigma;

    KELSRC_X86_INLINE __m128i four(int32_t j) const {
        const uint32_t p = p0 + uint32_t(j) * sigma;
        const size_t i0 = p >> 7, i1 = (p + sigma) >> 7, i2 = (p + 2 * sigma) >> 7, i3 = (p + 3 * sigma) >> 7;
        __m128i ad = load32(kArbEntryPairs + 2 * i0);
        ad = _mm_insert_epi32(ad, int32_t(loadPair(i1)), 1);
        ad = _mm_insert_epi32(ad, int32_t(loadPair(i2)), 2);
        ad = _mm_insert_epi32(ad, int32_t(loadPair(i3)), 3);
        return coefsAtPositions(ad, p, sigma);
    }
#if defined(__AVX2__)
    // Two halves of scalar loads: a gather of eight is slower on the
    // processors measured.
    KELSRC_X86_INLINE __m256i eight(int32_t j) const {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(four(j)), four(j + 4), 1);
    }
#endif

private:
    static KELSRC_X86_INLINE uint32_t loadPair(size_t i) {
        uint32_t v;
        std::memcpy(&v, kArbEntryPairs + 2 * i, sizeof v);
        return v;
    }
};

// Reverses lanes for a left wing, whose taps run backward through memory.
KELSRC_X86_INLINE __m128i inMemoryOrder(__m128i c, bool backward) { return backward ? reverse32x4(c) : c; }
#if defined(__AVX2__)
KELSRC_X86_INLINE __m256i inMemoryOrder(__m256i c, bool backward) { return backward ? reverse32x8(c) : c; }
#endif

// Wing sums of one frame, per container and channel count. addN takes the
// coefficients of N taps in memory order (lane m for frame `frames` + m).
template <typename H, int Ch>
struct WingSums;

// 16-bit mono: (c x h) >> 8, the product exact in 32 bits.
template <>
struct WingSums<int16_t, 1> {
    __m128i acc = _mm_setzero_si128();
#if defined(__AVX2__)
    __m256i acc8 = _mm256_setzero_si256();
#endif
    KELSRC_X86_INLINE void add4(const int16_t *frames, __m128i c) {
        const __m128i h = _mm_cvtepi16_epi32(load64(frames));
        acc = _mm_add_epi32(acc, _mm_srai_epi32(_mm_mullo_epi32(c, h), 8));
    }
    // Two taps at frames a and b, coefficients in lanes 0 and 1 (2, 3 zero).
    KELSRC_X86_INLINE void addTwo(const int16_t *a, const int16_t *b, __m128i c) {
        const __m128i h = _mm_insert_epi32(_mm_cvtsi32_si128(a[0]), b[0], 1);
        acc = _mm_add_epi32(acc, _mm_srai_epi32(_mm_mullo_epi32(c, h), 8));
    }
    // Two taps at adjacent frames, coefficients in lanes 0 and 1 (2, 3 zero);
    // reads the two frames after them as well.
    KELSRC_X86_INLINE void addPair(const int16_t *frames, __m128i c) { add4(frames, c); }
    // With coefficients in int16 range (the set-up's tables): a madd of
    // (c, sign of c) with (h, 0) is c x h, one multiply cheaper than the
    // 32-bit product.
    KELSRC_X86_INLINE void addPairShort(const int16_t *frames, __m128i c) {
        const __m128i h = _mm_cvtepu16_epi32(load64(frames));
        acc = _mm_add_epi32(acc, _mm_srai_epi32(_mm_madd_epi16(c, h), 8));
    }
    // Steps of eight or sixteen int16 coefficients: cl of the left taps at
    // frames lowL + n - 1 down to lowL (lane m at lowL + n - 1 - m), cr of
    // the right taps at frames lowR + m. With |c| < 2^13 the madd of a
    // 32-bit lane sums four products exactly (|x| < 2^28); subtracting the
    // four products' low bytes (x mod 256, from the 16-bit products) leaves
    // 256 x the sum of their floors (x >> 8), so the shift is exact lane by
    // lane. lowBytes holds 255 and ones 1 in every int16 lane.
#if !defined(__AVX2__)
    KELSRC_X86_INLINE void addWings8(const int16_t *lowL, __m128i cl, const int16_t *lowR, __m128i cr,
                                     const SplitConstants &k) {
        const __m128i hl = reverse16x8(load128(lowL)), hr = load128(lowR);
        const __m128i x = _mm_add_epi32(_mm_madd_epi16(cl, hl), _mm_madd_epi16(cr, hr));
        const __m128i rem = _mm_add_epi16(_mm_and_si128(_mm_mullo_epi16(cl, hl), k.lowBytes),
                                          _mm_and_si128(_mm_mullo_epi16(cr, hr), k.lowBytes));
        acc = _mm_add_epi32(acc, _mm_srai_epi32(_mm_sub_epi32(x, _mm_madd_epi16(rem, k.ones)), 8));
    }
#else
    KELSRC_X86_INLINE void addWings16(const int16_t *lowL, __m256i cl, const int16_t *lowR, __m256i cr,
                                      const SplitConstants &k) {
        const __m256i hl = reverse16x16(load256(lowL)), hr = load256(lowR);
        const __m256i x = _mm256_add_epi32(_mm256_madd_epi16(cl, hl), _mm256_madd_epi16(cr, hr));
        const __m256i rem = _mm256_add_epi16(_mm256_and_si256(_mm256_mullo_epi16(cl, hl), k.lowBytes),
                                             _mm256_and_si256(_mm256_mullo_epi16(cr, hr), k.lowBytes));
        acc8 = _mm256_add_epi32(acc8, _mm256_srai_epi32(_mm256_sub_epi32(x, _mm256_madd_epi16(rem, k.ones)), 8));
    }
#endif
#if defined(__AVX2__)
    KELSRC_X86_INLINE void add8(const int16_t *frames, __m256i c) {
        const __m256i h = _mm256_cvtepi16_epi32(load128(frames));
        acc8 = _mm256_add_epi32(acc8, _mm256_srai_epi32(_mm256_mullo_epi32(c, h), 8));
    }
#endif
    // The whole sum spread over the lanes (wrapping).
    KELSRC_X86_INLINE __m128i lanes() const {
#if defined(__AVX2__)
        return _mm_add_epi32(acc, foldHalves32(acc8));
#else
        return acc;
#endif
    }
    KELSRC_X86_INLINE void addPairMixed(const int16_t *frames, __m128i c) { addPairShort(frames, c); }
    // The whole sum spread over the lanes of a split frame's result: eight
    // lanes with AVX2 (the frames of a group fold their halves together).
#if defined(__AVX2__)
    KELSRC_X86_INLINE __m256i splitLanes() const { return _mm256_add_epi32(acc8, _mm256_zextsi128_si256(acc)); }
#else
    KELSRC_X86_INLINE __m128i splitLanes() const { return acc; }
#endif
};

// 16-bit stereo: a frame is one 32-bit lane; channel 0 in its low half.
template <>
struct WingSums<int16_t, 2> {
    __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
#if defined(__AVX2__)
    __m256i acc80 = _mm256_setzero_si256(), acc81 = _mm256_setzero_si256();
#endif
    KELSRC_X86_INLINE void addFrames(__m128i h, __m128i c) {
        const __m128i h0 = _mm_srai_epi32(_mm_slli_epi32(h, 16), 16), h1 = _mm_srai_epi32(h, 16);
        acc0 = _mm_add_epi32(acc0, _mm_srai_epi32(_mm_mullo_epi32(c, h0), 8));
        acc1 = _mm_add_epi32(acc1, _mm_srai_epi32(_mm_mullo_epi32(c, h1), 8));
    }
    KELSRC_X86_INLINE void add4(const int16_t *frames, __m128i c) { addFrames(load128(frames), c); }
    KELSRC_X86_INLINE void addTwo(const int16_t *a, const int16_t *b, __m128i c) {
        addFrames(_mm_unpacklo_epi32(load32(a), load32(b)), c);
    }
    KELSRC_X86_INLINE void addPair(const int16_t *frames, __m128i c) { addFrames(load64(frames), c); }
#if defined(__AVX2__)
    KELSRC_X86_INLINE void add8(const int16_t *frames, __m256i c) {
        const __m256i h = load256(frames);
        const __m256i h0 = _mm256_srai_epi32(_mm256_slli_epi32(h, 16), 16), h1 = _mm256_srai_epi32(h, 16);
        acc80 = _mm256_add_epi32(acc80, _mm256_srai_epi32(_mm256_mullo_epi32(c, h0), 8));
        acc81 = _mm256_add_epi32(acc81, _mm256_srai_epi32(_mm256_mullo_epi32(c, h1), 8));
    }
#endif
    // Steps of int16 coefficients (taps 1 ... 16 of each wing, as
    // WingSums<int16_t, 1> takes them): the frames are regrouped so that a
    // 32-bit lane holds one channel of two neighbouring frames, and a madd
    // with their two coefficients sums both products; lanes alternate
    // channel 0, channel 1 (accMixed). With |c| < 2^13 up to eight products
    // add up exactly in a lane (|x| < 2^28 each); their floors come from the
    // sum less the products' low bytes, as in the mono steps.
    __m128i accMixed = _mm_setzero_si128();
#if defined(__AVX2__)
    __m256i accMixed8 = _mm256_setzero_si256();
#endif
    // Madd sums and low bytes of one block of frames (h as loaded) against
    // coefficient pairs cPairs, after the regrouping `order`.
    template <typename V>
    static KELSRC_X86_INLINE void splitBlock(V h, V cPairs, V order, const SplitConstants &k, V &x, V &rem) {
#if defined(__AVX2__)
        const __m256i g = _mm256_shuffle_epi8(h, order);
        x = _mm256_add_epi32(x, _mm256_madd_epi16(g, cPairs));
        rem = _mm256_add_epi16(rem, _mm256_and_si256(_mm256_mullo_epi16(g, cPairs), k.lowBytes));
#else
        const __m128i g = _mm_shuffle_epi8(h, order);
        x = _mm_add_epi32(x, _mm_madd_epi16(g, cPairs));
        rem = _mm_add_epi16(rem, _mm_and_si128(_mm_mullo_epi16(g, cPairs), k.lowBytes));
#endif
    }
#if defined(__AVX2__)
    // frame points at frame r; cl and cr hold taps 1 ... 16 of the left and
    // right wings.
    KELSRC_X86_INLINE void addSplitWings(const int16_t *frame, __m256i cl, __m256i cr, const SplitConstants &k) {
        __m256i x = _mm256_setzero_si256(), rem = _mm256_setzero_si256();
        // Right: frames r + 1 ... r + 8 take coefficient pairs 0 0 1 1 2 2 3 3,
        // frames r + 9 ... r + 16 pairs 4 4 5 5 6 6 7 7. Left, frames in
        // memory order: r - 9 ... r - 2 take pairs 3 3 2 2 1 1 0 0, r - 17 ...
        // r - 10 pairs 7 7 6 6 5 5 4 4 (each pair's frames swapped).
        // Pairs 0 1 | 4 5 and 2 3 | 6 7 side by side first, then spread.
        const __m256i r = _mm256_permute4x64_epi64(cr, _MM_SHUFFLE(3, 1, 2, 0));
        splitBlock(load256(frame + 2), _mm256_unpacklo_epi32(r, r), k.forward, k, x, rem);
        splitBlock(load256(frame + 18), _mm256_unpackhi_epi32(r, r), k.forward, k, x, rem);
        const __m256i l = _mm256_permute4x64_epi64(cl, _MM_SHUFFLE(2, 0, 3, 1));
        splitBlock(load256(frame - 18), _mm256_shuffle_epi32(l, 0x05), k.backward, k, x, rem);
        splitBlock(load256(frame - 34), _mm256_shuffle_epi32(l, 0xAF), k.backward, k, x, rem);
        accMixed8 = _mm256_add_epi32(accMixed8, _mm256_srai_epi32(_mm256_sub_epi32(x, _mm256_madd_epi16(rem, k.ones)), 8));
    }
#else
    // As above with taps 1 ... 8 in cl0, cr0 and 9 ... 16 in cl1, cr1; one
    // wing at a time (eight products per lane).
    KELSRC_X86_INLINE void addSplitWings(const int16_t *frame, __m128i cl0, __m128i cl1, __m128i cr0, __m128i cr1,
                                         const SplitConstants &k) {
        __m128i x = _mm_setzero_si128(), rem = _mm_setzero_si128();
        splitBlock(load128(frame + 2), _mm_shuffle_epi32(cr0, 0x50), k.forward, k, x, rem);
        splitBlock(load128(frame + 10), _mm_shuffle_epi32(cr0, 0xFA), k.forward, k, x, rem);
        splitBlock(load128(frame + 18), _mm_shuffle_epi32(cr1, 0x50), k.forward, k, x, rem);
        splitBlock(load128(frame + 26), _mm_shuffle_epi32(cr1, 0xFA), k.forward, k, x, rem);
        accMixed = _mm_add_epi32(accMixed, _mm_srai_epi32(_mm_sub_epi32(x, _mm_madd_epi16(rem, k.ones)), 8));
        x = _mm_setzero_si128();
        rem = _mm_setzero_si128();
        // Frames r - 5 ... r - 2 take pairs 1 1 0 0 of taps 1 ... 4, and so on.
        splitBlock(load128(frame - 10), _mm_shuffle_epi32(cl0, 0x05), k.backward, k, x, rem);
        splitBlock(load128(frame - 18), _mm_shuffle_epi32(cl0, 0xAF), k.backward, k, x, rem);
        splitBlock(load128(frame - 26), _mm_shuffle_epi32(cl1, 0x05), k.backward, k, x, rem);
        splitBlock(load128(frame - 34), _mm_shuffle_epi32(cl1, 0xAF), k.backward, k, x, rem);
        accMixed = _mm_add_epi32(accMixed, _mm_srai_epi32(_mm_sub_epi32(x, _mm_madd_epi16(rem, k.ones)), 8));
    }
#endif
    // Tap 0 of both wings (adjacent frames r - 1, r; coefficients in lanes
    // 0 and 1, lanes 2 and 3 zero) into accMixed: with coefficients in int16
    // range, each beside both samples of its frame, the low and high halves
    // of the 16-bit products interleave to c x h of each channel in turn.
    KELSRC_X86_INLINE void addPairMixed(const int16_t *frames, __m128i c) {
        const __m128i h = load64(frames);
        const __m128i cc = _mm_shufflelo_epi16(c, _MM_SHUFFLE(2, 2, 0, 0));  // c(r - 1) twice, c(r) twice
        const __m128i x = _mm_unpacklo_epi16(_mm_mullo_epi16(h, cc), _mm_mulhi_epi16(h, cc));
        accMixed = _mm_add_epi32(accMixed, _mm_srai_epi32(x, 8));
    }
    // Channel 0 summed in lanes 0 and 2, channel 1 in lanes 1 and 3 (each
    // a wrapping sum of the lanes listed).
    KELSRC_X86_INLINE __m128i lanes() const {
        __m128i a0 = acc0, a1 = acc1;
#if defined(__AVX2__)
        a0 = _mm_add_epi32(a0, foldHalves32(acc80));
        a1 = _mm_add_epi32(a1, foldHalves32(acc81));
#endif
        // [a0 lanes 0+1, a1 lanes 0+1, a0 lanes 2+3, a1 lanes 2+3]
        return _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi32(a0, a1), _mm_unpackhi_epi32(a0, a1)), mixedLanes());
    }
    // The same for sums made with the mixed steps alone.
    KELSRC_X86_INLINE __m128i mixedLanes() const {
#if defined(__AVX2__)
        return _mm_add_epi32(accMixed, foldHalves32(accMixed8));
#else
        return accMixed;
#endif
    }
};

// 32-bit mono: c x h exact in 64 bits, even and odd lanes apart.
template <>
struct WingSums<int32_t, 1> {
    __m128i acc = _mm_setzero_si128();
#if defined(__AVX2__)
    __m256i acc8 = _mm256_setzero_si256();
#endif
    KELSRC_X86_INLINE void addLanes(__m128i h, __m128i c) {
        acc = _mm_add_epi64(acc, _mm_mul_epi32(c, h));
        acc = _mm_add_epi64(acc, _mm_mul_epi32(_mm_srli_epi64(c, 32), _mm_srli_epi64(h, 32)));
    }
    KELSRC_X86_INLINE void add4(const int32_t *frames, __m128i c) { addLanes(load128(frames), c); }
    KELSRC_X86_INLINE void addTwo(const int32_t *a, const int32_t *b, __m128i c) {
        addLanes(_mm_unpacklo_epi32(load32(a), load32(b)), c);
    }
    KELSRC_X86_INLINE void addPair(const int32_t *frames, __m128i c) { addLanes(load64(frames), c); }
#if defined(__AVX2__)
    KELSRC_X86_INLINE void add8(const int32_t *frames, __m256i c) {
        const __m256i h = load256(frames);
        acc8 = _mm256_add_epi64(acc8, _mm256_mul_epi32(c, h));
        acc8 = _mm256_add_epi64(acc8, _mm256_mul_epi32(_mm256_srli_epi64(c, 32), _mm256_srli_epi64(h, 32)));
    }
#endif
    KELSRC_X86_INLINE int64_t total() const {
#if defined(__AVX2__)
        return sumLanes64(_mm_add_epi64(acc, foldHalves64(acc8)));
#else
        return sumLanes64(acc);
#endif
    }
};

// 32-bit stereo: a frame is one 64-bit lane; each coefficient is spread to
// the low half of its frame's lane.
template <>
struct WingSums<int32_t, 2> {
    __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
#if defined(__AVX2__)
    __m256i acc80 = _mm256_setzero_si256(), acc81 = _mm256_setzero_si256();
#endif
    KELSRC_X86_INLINE void addFrames(__m128i h, __m128i spread) {
        acc0 = _mm_add_epi64(acc0, _mm_mul_epi32(h, spread));
        acc1 = _mm_add_epi64(acc1, _mm_mul_epi32(_mm_srli_epi64(h, 32), spread));
    }
    KELSRC_X86_INLINE void add4(const int32_t *frames, __m128i c) {
        addFrames(load128(frames), _mm_unpacklo_epi32(c, c));
        addFrames(load128(frames + 4), _mm_unpackhi_epi32(c, c));
    }
    KELSRC_X86_INLINE void addTwo(const int32_t *a, const int32_t *b, __m128i c) {
        addFrames(_mm_unpacklo_epi64(load64(a), load64(b)), _mm_unpacklo_epi32(c, c));
    }
    KELSRC_X86_INLINE void addPair(const int32_t *frames, __m128i c) { addFrames(load128(frames), _mm_unpacklo_epi32(c, c)); }
#if defined(__AVX2__)
    KELSRC_X86_INLINE void addFrames8(const int32_t *frames, __m256i spread) {
        const __m256i h = load256(frames);
        acc80 = _mm256_add_epi64(acc80, _mm256_mul_epi32(h, spread));
        acc81 = _mm256_add_epi64(acc81, _mm256_mul_epi32(_mm256_srli_epi64(h, 32), spread));
    }
    KELSRC_X86_INLINE void add8(const int32_t *frames, __m256i c) {
        // Frames 0-3 take coefficients 0 0 1 1 2 2 3 3, frames 4-7 the rest.
        addFrames8(frames, _mm256_permutevar8x32_epi32(c, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3)));
        addFrames8(frames + 8, _mm256_permutevar8x32_epi32(c, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7)));
    }
#endif
    KELSRC_X86_INLINE void totals(int64_t (&acc)[2]) const {
        __m128i a0 = acc0, a1 = acc1;
#if defined(__AVX2__)
        a0 = _mm_add_epi64(a0, foldHalves64(acc80));
        a1 = _mm_add_epi64(a1, foldHalves64(acc81));
#endif
        acc[0] = sumLanes64(a0);
        acc[1] = sumLanes64(a1);
    }
};

// Four 16-bit accumulators (sample x 2^7) to four int16 samples, as
// ArbitraryNarrow::finish: (acc + 128) >> 8 rounds to sample x 2^-1, the
// wrapping 32-bit product with the Q14 gain and the arithmetic shift by 13
// truncate to sample units, the saturating pack clamps.
KELSRC_X86_INLINE __m128i finishNarrow4(__m128i acc, __m128i gain, __m128i half = _mm_set1_epi32(128)) {
    const __m128i rounded = _mm_srai_epi32(_mm_add_epi32(acc, half), 8);
    const __m128i v = _mm_srai_epi32(_mm_mullo_epi32(rounded, gain), 13);
    return _mm_packs_epi32(v, v);
}

// Lane j of the result is the wrapping sum of the lanes of aj (the mono
// split frames of a group); with AVX2 both halves are reduced side by side
// and folded once.
#if defined(__AVX2__)
KELSRC_X86_INLINE __m128i splitSums4(__m256i a0, __m256i a1, __m256i a2, __m256i a3) {
    const __m256i s01 = _mm256_add_epi32(_mm256_unpacklo_epi32(a0, a1), _mm256_unpackhi_epi32(a0, a1));
    const __m256i s23 = _mm256_add_epi32(_mm256_unpacklo_epi32(a2, a3), _mm256_unpackhi_epi32(a2, a3));
    return foldHalves32(_mm256_add_epi32(_mm256_unpacklo_epi64(s01, s23), _mm256_unpackhi_epi64(s01, s23)));
}
KELSRC_X86_INLINE __m128i splitSum(__m256i a) { return foldHalves32(a); }
#else
KELSRC_X86_INLINE __m128i splitSums4(__m128i a0, __m128i a1, __m128i a2, __m128i a3) {
    return sumLanes32x4(a0, a1, a2, a3);
}
KELSRC_X86_INLINE __m128i splitSum(__m128i a) { return a; }
#endif

// One wing of n >= 4 taps. Tap j lies at frame first + j (forward) or
// first - j (backward), with Ch samples per frame.
template <bool Backward, typename H, int Ch, typename Taps>
KELSRC_X86_INLINE void vectorWing(WingSums<H, Ch> &sums, const H *history, int64_t first, int32_t n, const Taps &taps) {
    // Frame of the lowest address a step of `width` taps from tap j covers.
    auto base = [&](int32_t j, int32_t width) {
        return history + (Backward ? first - j - (width - 1) : first + j) * Ch;
    };
    int32_t j = 0;
#if defined(__AVX2__)
    for (; j + 8 <= n; j += 8) sums.add8(base(j, 8), inMemoryOrder(taps.eight(j), Backward));
#endif
    for (; j + 4 <= n; j += 4) sums.add4(base(j, 4), inMemoryOrder(taps.four(j), Backward));
    if (j < n) {
        // Taps n - 4 ... n - 1, of which those below j are counted already.
        const int32_t last = n - 4;
        const __m128i c = _mm_and_si128(taps.four(last), laneMask4(j - last));
        sums.add4(base(last, 4), inMemoryOrder(c, Backward));
    }
}

// Taps of a wing from start position p up to (not including) `end`, as the
// scalar do-while counts them: the first always, then one per sigma while
// p stays below end (no wrap-around for the sigmas the vector path takes).
KELSRC_X86_INLINE int32_t wingTaps(uint32_t p, uint32_t sigma, uint32_t end) {
    if (p >= end) return 1;
    return static_cast<int32_t>((end - 1 - p) / sigma) + 1;
}

// The fraction words of an unstretched 16-bit frame with fraction bits
// f = frac & 127 (frac >= 128): the left wing's taps take f, the right
// wing's (32768 - frac) & 127 = (128 - f) & 127. Per wing, (128, f) as one
// 32-bit word for the coefficient madd of tap 0, and f << 8 (Q8) in both
// int16 halves of a word, broadcast for the high-half products. Two arrays
// of 8-byte rows (left word, right word): one base and the index 8 f
// address all four words.
struct SplitFractionTable {
    int32_t pairs[128][2];
    int32_t words[128][2];
    constexpr SplitFractionTable() : pairs{}, words{} {
        for (uint32_t f = 0; f < 128; ++f) {
            const uint32_t g = (128u - f) & 127u;
            pairs[f][0] = int32_t(f << 16 | 128u);
            pairs[f][1] = int32_t(g << 16 | 128u);
            words[f][0] = int32_t((f << 8) * 0x10001u);
            words[f][1] = int32_t((g << 8) * 0x10001u);
        }
    }
};
alignas(16) constexpr SplitFractionTable kSplitFractions{};

// The largest filter scale the lane path takes: positions then stay far
// below 2^32, and the tap count is a plain quotient.
constexpr uint32_t kMaxLaneSigma = 1u << 16;

// What a split frame returns: mono frames their sum spread over SplitVector
// lanes, stereo frames as WingSums<int16_t, 2>::lanes.
template <int Ch>
struct SplitLanesOf {
    using Type = __m128i;
};
template <>
struct SplitLanesOf<1> {
    using Type = SplitVector;
};

struct ArbitrarySteps : ScalarArbitrarySteps {
    // With the set-up's tables and an unstretched filter, the whole frame
    // loop: the position walk of arbitraryFrames around the wing sums of
    // unstretchedFrame. Otherwise the generic loop with the batch step below.
    template <typename C, typename Arith, typename Steps, int Ch>
    static uint32_t runArbitraryFrames(ConverterState *s, typename C::OutSample *output, uint32_t wanted, uint32_t end,
                                       ChannelPath path, uint32_t &r, uint32_t &frac) {
        const ArbitraryCall<C> call{historyOf<C>(s), s->coefTable, s->arbTable, static_cast<uint32_t>(s->phaseCount),
                                    s->gain,         path,         output};
        const uint32_t rho = static_cast<uint32_t>(s->phaseIncrement);  // Q15 ratio
        // unstretchedFrame serves fractions below one frame, and the group
        // test below ratios below 2^31; a state made by hand may have others.
        if (frac >= 32768u || rho >= 0x80000000u || !arbitraryPlan(call).unstretchedRows)
            return ScalarArbitrarySteps::runArbitraryFrames<C, Arith, Steps, Ch>(s, output, wanted, end, path, r, frac);
        using H = typename C::HistorySample;
        // Local copies: the output stores could otherwise alias r and frac.
        uint32_t rr = r, ff = frac, produced = 0;
        const H *history = call.history;
        // The step of arbitraryFrames after a frame: whole frames of the Q15
        // position move the read position, the fraction stays.
        auto step = [&]() __attribute__((always_inline)) {
            ff += rho;
            rr += ff >> 15;
            ff &= 32767u;
        };
        // One frame's wing sums (32-bit history), or their lanes (16-bit).
        auto frame = [&](WingSums<H, Ch> &sums) __attribute__((always_inline)) {
            unstretchedFrame(sums, history, rr, ff);
            step();
        };
        const SplitFrameConstants constants = splitFrameConstants();
        auto frameLanes = [&](const auto *samples) __attribute__((always_inline)) {
            const auto l = splitFrame<Ch>(samples, rr, ff, constants);
            step();
            return l;
        };
        if constexpr (sizeof(H) == 2) {
            // Four mono or two stereo frames are finished together, for as
            // many whole groups as are due at the start: frame k of the call
            // is due while it is wanted and its read position
            // r + ((frac + k rho) >> 15) (exact: frac < 2^15, rho < 2^31, and
            // the walk keeps r x 2^15 + frac + k rho) is below end.
            constexpr uint32_t kGroup = Ch == 1 ? 4 : 2;
            uint64_t due = 0;
            if (rr < end) {
                const uint64_t span = (uint64_t(end - rr) << 15) - ff;  // positions before frame end
                due = rho == 0 ? wanted : std::min<uint64_t>(wanted, (span + rho - 1) / rho);
            }
            const __m128i gain = _mm_set1_epi32(call.gain), half = opaque(_mm_set1_epi32(128));
            int16_t *out = call.output;
            for (uint32_t groups = uint32_t(due / kGroup); groups != 0; --groups) {
                SplitLanes<Ch> lanes[kGroup];
                KELSRC_X86_UNROLL
                for (uint32_t n = 0; n < kGroup; ++n) lanes[n] = frameLanes(history);
                if constexpr (Ch == 1) {
                    const __m128i samples = finishNarrow4(splitSums4(lanes[0], lanes[1], lanes[2], lanes[3]), gain, half);
                    if (path == ChannelPath::Mono)
                        store64(out + produced, samples);
                    else
                        store128(out + 2 * size_t(produced), _mm_unpacklo_epi16(samples, samples));
                } else {
                    const __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(lanes[0], lanes[1]), _mm_unpackhi_epi64(lanes[0], lanes[1]));
                    store64(out + 2 * size_t(produced), finishNarrow4(sums, gain, half));
                }
                produced += kGroup;
            }
        }
        // The last frames of the call one at a time (every frame for 32-bit
        // history), with the scalar finish.
        while (produced < wanted && rr < end) {
            int32_t v0, v1;
            if constexpr (sizeof(H) == 2) {
                const auto l = frameLanes(history);
                if constexpr (Ch == 1) {
                    v0 = v1 = Arith::finish(sumLanes32(splitSum(l)), call.gain);
                } else {
                    const __m128i both = _mm_add_epi32(l, _mm_unpackhi_epi64(l, l));
                    v0 = Arith::finish(_mm_cvtsi128_si32(both), call.gain);
                    v1 = Arith::finish(_mm_extract_epi32(both, 1), call.gain);
                }
            } else {
                WingSums<H, Ch> sums;
                frame(sums);
                if constexpr (Ch == 1) {
                    v0 = v1 = Arith::finish(sums.total(), call.gain);
                } else {
                    int64_t acc[2];
                    sums.totals(acc);
                    v0 = Arith::finish(acc[0], call.gain);
                    v1 = Arith::finish(acc[1], call.gain);
                }
            }
            storeFrame<C>(output, produced, path, v0, v1);
            ++produced;
        }
        r = rr;
        frac = ff;
        return produced;
    }

    // Both wings of an unstretched frame (sigma = 32768) from the regrouped
    // copy: the left wing starts at position frac (row frac >> 7, 18 taps
    // in row 0, 17 in the others), the right wing at 32768 - frac (17 taps,
    // 16 when it starts a whole spacing out at tap 1 of row 0), each with
    // one fraction for all its taps. From fraction 128 on both wings have
    // 17 taps in rows 1 ... 255: tap 0 of both (the adjacent frames r - 1
    // and r) in one step of two lanes, taps 1 ... 16 in eight- or four-tap
    // steps.
    template <typename H, int Ch>
    static KELSRC_X86_INLINE void unstretchedFrame(WingSums<H, Ch> &sums, const H *history, uint32_t r, uint32_t frac) {
        const uint32_t rightStart = 32768u - frac;
        const uint32_t li = frac >> 7, ri = rightStart >> 7;
        if (__builtin_expect(li == 0, 0)) {
            rowZeroFrame(sums, history, r, frac);
            return;
        }
        // li and ri are 1 ... 255 here.
        const int16_t *leftRow = kArbUnstretchedRows + li * (kArbRowTaps * 2);
        const int16_t *rightRow = kArbUnstretchedRows + ri * (kArbRowTaps * 2);
        // (128, f) as one 32-bit word per wing, for the coefficient madd.
        const int32_t leftF = int32_t((frac & 127u) << 16 | 128u), rightF = int32_t((rightStart & 127u) << 16 | 128u);
        const H *frame = history + size_t(r) * Ch;  // frame r
        // Tap 0 of each wing: pairs (A, D) in lanes 0 and 1 with their own
        // fractions; lanes 2 and 3 hold zero pairs, so zero coefficients.
        const __m128i ad0 = _mm_unpacklo_epi32(load32(leftRow), load32(rightRow));
        sums.addPair(frame - Ch, coefsFromPairs(ad0, _mm_unpacklo_epi32(_mm_cvtsi32_si128(leftF), _mm_cvtsi32_si128(rightF))));
#if defined(__AVX2__)
        const __m256i lf = _mm256_set1_epi32(leftF), rf = _mm256_set1_epi32(rightF);
        KELSRC_X86_UNROLL
        for (int32_t j = 1; j < 17; j += 8) {
            // Taps j ... j + 7: frames r - 1 - j down to r - 8 - j on the
            // left, r + j up to r + j + 7 on the right.
            sums.add8(frame - (j + 8) * Ch, reverse32x8(coefsFromPairs(load256(leftRow + 2 * j), lf)));
            sums.add8(frame + j * Ch, coefsFromPairs(load256(rightRow + 2 * j), rf));
        }
#else
        const __m128i lf = _mm_set1_epi32(leftF), rf = _mm_set1_epi32(rightF);
        KELSRC_X86_UNROLL
        for (int32_t j = 1; j < 17; j += 4) {
            sums.add4(frame - (j + 4) * Ch, reverse32x4(coefsFromPairs(load128(leftRow + 2 * j), lf)));
            sums.add4(frame + j * Ch, coefsFromPairs(load128(rightRow + 2 * j), rf));
        }
#endif
    }

    // An unstretched frame with the left wing in row 0 (frac < 128): 18
    // left taps, and 16 right taps from tap 1 of row 0 when frac = 0.
    template <typename H, int Ch>
    static KELSRC_X86_INLINE void rowZeroFrame(WingSums<H, Ch> &sums, const H *history, uint32_t r, uint32_t frac) {
        const uint32_t rightStart = 32768u - frac, ri = rightStart >> 7;
        const int16_t *rightRow = kArbUnstretchedRows + ((ri & (kArbRowSpacing - 1)) * kArbRowTaps + (ri >> 8)) * 2;
        const RowTaps left(kArbUnstretchedRows, frac & 127), right(rightRow, rightStart & 127);
        vectorWing<true>(sums, history, int64_t(r) - 1, int32_t(kArbRowTaps), left);
        vectorWing<false>(sums, history, int64_t(r), int32_t((kArbReferenceEntries - 2 - ri) / kArbRowSpacing) + 1, right);
    }

    // 16-bit frames of the unstretched filter: taps 1 ... 16 of each
    // wing as int16 coefficients from the split rows,
    // c = A + ((f D) >> 7) = A + ((2D x 256 f) >> 16), the high half of a
    // 16-bit product (Q15 x Q8 -> Q15, floor), then sixteen-lane products;
    // tap 0 of both wings as in unstretchedFrame. Row 0 frames go there whole.
    // The fraction words of both wings come from kSplitFractions: loads and
    // broadcasts from memory instead of shifts and shuffles.
    struct SplitFrameConstants {
        SplitConstants split;
    };
    static KELSRC_X86_INLINE SplitFrameConstants splitFrameConstants() { return {SplitConstants::make()}; }
    template <int Ch>
    using SplitLanes = typename SplitLanesOf<Ch>::Type;
    template <int Ch>
    static KELSRC_X86_INLINE SplitLanes<Ch> splitFrame(const int16_t *history, uint32_t r, uint32_t frac,
                                                       const SplitFrameConstants &k) {
        const uint32_t rightStart = 32768u - frac;
        WingSums<int16_t, Ch> sums;
        auto result = [&]() __attribute__((always_inline)) {
            if constexpr (Ch == 1)
                return sums.splitLanes();
            else
                return sums.mixedLanes();
        };
        if (__builtin_expect(frac < 128u, 0)) {
            rowZeroFrame(sums, history, r, frac);
            if constexpr (Ch == 1)
                return sums.splitLanes();
            else
                return sums.lanes();
        }
        // Rows li and ri are 1 ... 255 here.
        const size_t li = frac >> 7, ri = rightStart >> 7;
        const size_t fl = frac & 127u;
        const int32_t *pairs = kSplitFractions.pairs[fl], *words = kSplitFractions.words[fl];
        const int16_t *frame = history + size_t(r) * Ch;  // frame r
        // Tap 0 of each wing (entries li and ri) with (128, f) per wing in
        // lanes 0 and 1; lanes 2 and 3 zero.
        const __m128i ad0 = _mm_unpacklo_epi32(load32(kArbEntryPairs + 2 * li), load32(kArbEntryPairs + 2 * ri));
        sums.addPairMixed(frame - Ch, coefsFromPairs(ad0, load64(pairs)));
        const int16_t *leftSplit = kArbUnstretchedSplit + li * 32, *rightSplit = kArbUnstretchedSplit + ri * 32;
#if defined(__AVX2__)
        const __m256i lf = _mm256_set1_epi32(words[0]), rf = _mm256_set1_epi32(words[1]);
        const __m256i cl = _mm256_add_epi16(load256(leftSplit), _mm256_mulhi_epi16(load256(leftSplit + 16), lf));
        const __m256i cr = _mm256_add_epi16(load256(rightSplit), _mm256_mulhi_epi16(load256(rightSplit + 16), rf));
        if constexpr (Ch == 1)
            sums.addWings16(frame - 17, cl, frame + 1, cr, k.split);
        else
            sums.addSplitWings(frame, cl, cr, k.split);
        return result();
#else
        const __m128i lf8 = _mm_set1_epi32(words[0]), rf8 = _mm_set1_epi32(words[1]);
        // Taps j + 1 ... j + 8 for j = 0, 8.
        auto coefs = [&](const int16_t *split, int32_t j, __m128i fw) __attribute__((always_inline)) {
            return _mm_add_epi16(load128(split + j), _mm_mulhi_epi16(load128(split + 16 + j), fw));
        };
        const __m128i cl0 = coefs(leftSplit, 0, lf8), cl1 = coefs(leftSplit, 8, lf8);
        const __m128i cr0 = coefs(rightSplit, 0, rf8), cr1 = coefs(rightSplit, 8, rf8);
        if constexpr (Ch == 1) {
            sums.addWings8(frame - 9, cl0, frame + 1, cr0, k.split);
            sums.addWings8(frame - 17, cl1, frame + 9, cr1, k.split);
        } else {
            sums.addSplitWings(frame, cl0, cl1, cr0, cr1, k.split);
        }
#endif
        return result();
    }

    struct ArbitraryPlan {
        bool unstretchedRows;  // the tables are the set-up's and sigma = 32768
        bool lanes;            // the vector wings serve this sigma
        bool setUpTables;      // the tables are the set-up's (checked when lanes)
    };

    template <typename C>
    static ArbitraryPlan arbitraryPlan(const ArbitraryCall<C> &call) {
        constexpr size_t kTableBytes = kArbReferenceEntries * sizeof(int16_t);
        ArbitraryPlan plan{false, call.sigma >= 1 && call.sigma <= kMaxLaneSigma, false};
        if (plan.lanes || call.sigma == 32768u)
            plan.setUpTables = std::memcmp(call.interp, kArbInterpReference, kTableBytes) == 0 &&
                               std::memcmp(call.diff, kArbDiffReference, kTableBytes) == 0;
        plan.unstretchedRows = plan.setUpTables && call.sigma == 32768u;
        return plan;
    }

    template <typename Self, typename C, typename Arith, int Ch, typename Plan>
    static void arbitraryBatchFrames(const ArbitraryCall<C> &call, const Plan &plan, const ArbitraryBatch &batch) {
        if (!plan.lanes) {
            ScalarArbitrarySteps::arbitraryBatchFrames<Self, C, Arith, Ch>(call, plan, batch);
            return;
        }
        if (plan.unstretchedRows)
            framesFrom<C, Arith, Ch, TapSource::Rows>(call, batch);
        else if (plan.setUpTables)
            framesFrom<C, Arith, Ch, TapSource::Pairs>(call, batch);
        else
            framesFrom<C, Arith, Ch, TapSource::Tables>(call, batch);
    }

private:
    // Where a wing's (A, D) pairs come from: the regrouped rows (set-up
    // tables, sigma = 32768), the entry-beside-difference copy (set-up
    // tables), or the state's own tables.
    enum class TapSource { Rows, Pairs, Tables };

    // Both wing sums of the frame at read position r and fraction frac.
    template <TapSource Source, typename H, int Ch, typename C>
    static KELSRC_X86_INLINE void frameSums(WingSums<H, Ch> &sums, const ArbitraryCall<C> &call, uint32_t r,
                                            uint32_t frac) {
        const uint32_t leftStart = leftWingStart(frac, call.sigma), rightStart = rightWingStart(frac, call.sigma);
        if constexpr (Source == TapSource::Rows) {
            // Entry positions q + 256 k with one fraction; a right wing
            // starting at 256 entries starts at tap 1 of row 0.
            const uint32_t li = leftStart >> 7, ri = rightStart >> 7;
            const uint32_t lq = li & (kArbRowSpacing - 1), rq = ri & (kArbRowSpacing - 1);
            const int32_t leftTaps = int32_t((kArbReferenceEntries - 1 - li) / kArbRowSpacing) + 1;
            const int32_t rightTaps = int32_t((kArbReferenceEntries - 2 - ri) / kArbRowSpacing) + 1;
            const int16_t *leftRow = kArbUnstretchedRows + (lq * kArbRowTaps + (li >> 8)) * 2;
            const int16_t *rightRow = kArbUnstretchedRows + (rq * kArbRowTaps + (ri >> 8)) * 2;
            vectorWing<true>(sums, call.history, int64_t(r) - 1, leftTaps, RowTaps(leftRow, leftStart & 127));
            vectorWing<false>(sums, call.history, int64_t(r), rightTaps, RowTaps(rightRow, rightStart & 127));
        } else if constexpr (Source == TapSource::Pairs) {
            const PairLaneTaps left{leftStart, call.sigma}, right{rightStart, call.sigma};
            vectorWing<true>(sums, call.history, int64_t(r) - 1, wingTaps(leftStart, call.sigma, kLeftWingEnd), left);
            vectorWing<false>(sums, call.history, int64_t(r), wingTaps(rightStart, call.sigma, kRightWingEnd), right);
        } else {
            // With sigma <= 2^16 each wing has at least 8 taps (557056 / 65536).
            const LaneTaps left{call.interp, call.diff, leftStart, call.sigma};
            const LaneTaps right{call.interp, call.diff, rightStart, call.sigma};
            vectorWing<true>(sums, call.history, int64_t(r) - 1, wingTaps(leftStart, call.sigma, kLeftWingEnd), left);
            vectorWing<false>(sums, call.history, int64_t(r), wingTaps(rightStart, call.sigma, kRightWingEnd), right);
        }
    }

    template <typename C, typename Arith, int Ch, TapSource Source>
    static void framesFrom(const ArbitraryCall<C> &call, const ArbitraryBatch &batch) {
        using H = typename C::HistorySample;
        uint32_t j = 0;
        if constexpr (sizeof(H) == 2) {
            // Four mono or two stereo frames are finished together.
            const __m128i gain = _mm_set1_epi32(call.gain);
            auto lanes = [&](uint32_t k) __attribute__((always_inline)) {
                WingSums<H, Ch> sums;
                frameSums<Source>(sums, call, batch.readPos[k], batch.frac[k]);
                return sums.lanes();
            };
            int16_t *out = call.output;
            if constexpr (Ch == 1) {
                for (; j + 4 <= batch.count; j += 4) {
                    const __m128i samples = finishNarrow4(sumLanes32x4(lanes(j), lanes(j + 1), lanes(j + 2), lanes(j + 3)), gain);
                    const size_t frame = batch.first + j;
                    if (call.path == ChannelPath::Mono)
                        store64(out + frame, samples);
                    else
                        store128(out + 2 * frame, _mm_unpacklo_epi16(samples, samples));
                }
            } else {
                for (; j + 2 <= batch.count; j += 2) {
                    const __m128i a0 = lanes(j), a1 = lanes(j + 1);
                    // Frame j channel 0, channel 1, frame j + 1 channel 0, 1.
                    const __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(a0, a1), _mm_unpackhi_epi64(a0, a1));
                    store64(out + 2 * (size_t(batch.first) + j), finishNarrow4(sums, gain));
                }
            }
        }
        for (; j < batch.count; ++j) {
            WingSums<H, Ch> sums;
            frameSums<Source>(sums, call, batch.readPos[j], batch.frac[j]);
            int32_t v0, v1;
            if constexpr (sizeof(H) == 2) {
                const __m128i l = sums.lanes();
                if constexpr (Ch == 1) {
                    v0 = v1 = Arith::finish(sumLanes32(l), call.gain);
                } else {
                    const __m128i both = _mm_add_epi32(l, _mm_unpackhi_epi64(l, l));
                    v0 = Arith::finish(_mm_cvtsi128_si32(both), call.gain);
                    v1 = Arith::finish(_mm_extract_epi32(both, 1), call.gain);
                }
            } else if constexpr (Ch == 1) {
                v0 = v1 = Arith::finish(sums.total(), call.gain);
            } else {
                int64_t acc[2];
                sums.totals(acc);
                v0 = Arith::finish(acc[0], call.gain);
                v1 = Arith::finish(acc[1], call.gain);
            }
            storeFrame<C>(call.output, batch.first + j, call.path, v0, v1);
        }
    }
};

}  // namespace x86
KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
