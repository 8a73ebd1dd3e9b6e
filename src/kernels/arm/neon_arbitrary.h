// Advanced SIMD wing sums of the arbitrary-ratio kernels.
//
// A wing is a run of taps k = 0 ... n - 1 over consecutive history frames
// (r - 1 - k on the left, r + k on the right). A step takes eight taps whose
// history loads forward in one go; on the left wing the lanes then hold taps
// in falling order, so the coefficients are put in that order too. The Q15
// coefficient of a tap is
//   c = A[i] + ((f x D[i]) >> 7) = (128 A[i] + f D[i]) >> 7
// (sshll by 7, smlal of D by f, sshr by 7: 128 A[i] is a multiple of 128, so
// the shift of the sum floors f D[i] / 128 as the scalar shift does; the sum
// fits 32 bits). Each term is then formed lane by lane: (c x h) >> 8 of the
// 32-bit product (mul, ssra) into a wrapping 32-bit sum for 16-bit samples,
// c x h exact in 64 bits (smlal) for 32-bit ones. The sums do not depend on
// the order of the lanes.
//
// Every load stays within the frames the scalar wing reads: whole steps,
// then one step that ends at the wing's last tap with the lanes of taps
// already counted cleared. Wings shorter than eight taps run the scalar rule.
//
// Coefficients come from one of three sources. When the state's tables are
// the set-up's (checked once per call against the read-only copies) and the
// filter is not stretched (sigma = 32768), the taps of a wing are entries
// q, q + 256, q + 512, ... with one fraction for all, read as (A, D) pairs
// side by side from the regrouped copy. With the set-up's tables and a
// stretched filter (sigma < 32768) each tap reads its entry's (A, D) pair in
// one load from the copy that keeps them side by side, lifted (see the
// stretched wings below). Otherwise each lane's
// A and D are gathered from the state's own tables at the lane's position.
#pragma once

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/isa_namespace.h"
#include "kernels/arbitrary_kernel.h"
#include "tables/arbitrary_reference.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN
namespace neon_arbitrary {

// The per-frame helpers must melt into the frame loop: their accumulators
// then stay in registers.
#define KELSRC_NEON_INLINE inline __attribute__((always_inline))

constexpr int32_t kStep = 8;

// Lanes 0 ... 7 of a step as taps; a left-wing step holds tap 7 - lane.
// clearBelow(skip) keeps lanes of taps >= skip within the step.
alignas(16) constexpr int32_t kKeep[16] = {0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1};
alignas(16) constexpr int32_t kKeepFalling[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};

// Eight coefficients, Q15 in int32 lanes, in the lane order of a step.
struct Coefs {
    int32x4_t lo, hi;
};

// (128 A + f D) >> 7 per lane.
KELSRC_NEON_INLINE Coefs interpolated(int16x8_t a, int16x8_t d, int16x8_t f) {
    int32x4_t lo = vshll_n_s16(vget_low_s16(a), 7);
    int32x4_t hi = vshll_high_n_s16(a, 7);
    lo = vmlal_s16(lo, vget_low_s16(d), vget_low_s16(f));
    hi = vmlal_high_s16(hi, d, f);
    return Coefs{vshrq_n_s32(lo, 7), vshrq_n_s32(hi, 7)};
}

// Whether a state's two tables hold the set-up's entries (then the
// read-only copies may serve instead). Every call asks, so the test is one
// vector pass over both tables at once: 64 bytes of each per round, four
// loads, the differing bits gathered by or; the last entry, left over, alone.
inline bool setUpTables(const int16_t *interp, const int16_t *diff) {
    static_assert(kArbReferenceEntries % 32 == 1, "whole rounds of 32 entries and one entry over");
    const int16_t *a = interp, *b = diff, *ra = kArbInterpReference, *rb = kArbDiffReference;
    uint64_t rounds = kArbReferenceEntries / 32;
    uint8x16_t any;
    asm("movi %[any].16b, #0\n\t"
        "1:\n\t"
        "ld1 {v0.16b, v1.16b, v2.16b, v3.16b}, [%[a]], #64\n\t"
        "ld1 {v4.16b, v5.16b, v6.16b, v7.16b}, [%[ra]], #64\n\t"
        "ld1 {v16.16b, v17.16b, v18.16b, v19.16b}, [%[b]], #64\n\t"
        "ld1 {v20.16b, v21.16b, v22.16b, v23.16b}, [%[rb]], #64\n\t"
        "eor v0.16b, v0.16b, v4.16b\n\t"
        "eor v1.16b, v1.16b, v5.16b\n\t"
        "eor v2.16b, v2.16b, v6.16b\n\t"
        "eor v3.16b, v3.16b, v7.16b\n\t"
        "eor v16.16b, v16.16b, v20.16b\n\t"
        "eor v17.16b, v17.16b, v21.16b\n\t"
        "eor v18.16b, v18.16b, v22.16b\n\t"
        "eor v19.16b, v19.16b, v23.16b\n\t"
        "orr v0.16b, v0.16b, v1.16b\n\t"
        "orr v2.16b, v2.16b, v3.16b\n\t"
        "orr v16.16b, v16.16b, v17.16b\n\t"
        "orr v18.16b, v18.16b, v19.16b\n\t"
        "orr v0.16b, v0.16b, v2.16b\n\t"
        "orr v16.16b, v16.16b, v18.16b\n\t"
        "orr %[any].16b, %[any].16b, v0.16b\n\t"
        "orr %[any].16b, %[any].16b, v16.16b\n\t"
        "subs %[rounds], %[rounds], #1\n\t"
        "b.ne 1b\n\t"
        : [any] "=&w"(any), [a] "+r"(a), [b] "+r"(b), [ra] "+r"(ra), [rb] "+r"(rb), [rounds] "+r"(rounds)
        :
        : "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23",
          "cc", "memory");
    return vmaxvq_u8(any) == 0 && *a == *ra && *b == *rb;
}

// ---- gathered coefficients ----

// The state's own tables: tap k at position p0 + k sigma, entry p >> 7,
// fraction p & 127. The gather walks the taps of a step in rising order and
// places tap m in lane m (or 7 - m on the left wing).
struct LaneTaps {
    const int16_t *interp;
    int64_t diffOffset;  // bytes from an A entry to the D entry of the same index
    uint32_t p0;
    uint32_t sigma;
    uint32x4_t spreadLo, spreadHi;  // lane offsets in units of sigma, rising
    uint32x4_t fallLo, fallHi;      // ... falling

    LaneTaps(const int16_t *a, const int16_t *d, uint32_t start, uint32_t s)
        : interp(a),
          diffOffset(reinterpret_cast<const uint8_t *>(d) - reinterpret_cast<const uint8_t *>(a)),
          p0(start),
          sigma(s) {
        const uint32x4_t v = vdupq_n_u32(s);
        static const uint32_t rising[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        spreadLo = vmulq_u32(vld1q_u32(rising), v);
        spreadHi = vmulq_u32(vld1q_u32(rising + 4), v);
        fallLo = vsubq_u32(vdupq_n_u32(7 * s), spreadLo);
        fallHi = vsubq_u32(vdupq_n_u32(7 * s), spreadHi);
    }

    template <bool Falling>
    Coefs step(int32_t k) const {
        uint32_t p = p0 + static_cast<uint32_t>(k) * sigma;
        int16x8_t a = vdupq_n_s16(0), d = vdupq_n_s16(0);
        uint64_t index, at;
        // Per tap: entry p >> 7, A into lane L, then D (diffOffset further on).
#define KELSRC_GATHER(L)                                  \
    "lsr %w[index], %w[p], #7\n\t"                        \
    "add %w[p], %w[p], %w[sigma]\n\t"                     \
    "add %[at], %[interp], %w[index], uxtw #1\n\t"        \
    "ld1 {%[a].h}[" #L "], [%[at]], %[diffOffset]\n\t"    \
    "ld1 {%[d].h}[" #L "], [%[at]]\n\t"
        if (Falling) {
            asm(KELSRC_GATHER(7) KELSRC_GATHER(6) KELSRC_GATHER(5) KELSRC_GATHER(4) KELSRC_GATHER(3) KELSRC_GATHER(2)
                    KELSRC_GATHER(1) KELSRC_GATHER(0)
                : [a] "+w"(a), [d] "+w"(d), [p] "+r"(p), [index] "=&r"(index), [at] "=&r"(at)
                : [interp] "r"(interp), [diffOffset] "r"(diffOffset), [sigma] "r"(sigma)
                : "memory");
        } else {
            asm(KELSRC_GATHER(0) KELSRC_GATHER(1) KELSRC_GATHER(2) KELSRC_GATHER(3) KELSRC_GATHER(4) KELSRC_GATHER(5)
                    KELSRC_GATHER(6) KELSRC_GATHER(7)
                : [a] "+w"(a), [d] "+w"(d), [p] "+r"(p), [index] "=&r"(index), [at] "=&r"(at)
                : [interp] "r"(interp), [diffOffset] "r"(diffOffset), [sigma] "r"(sigma)
                : "memory");
        }
#undef KELSRC_GATHER
        // The fractions, from the positions in the lanes' order.
        const uint32x4_t base = vdupq_n_u32(p0 + static_cast<uint32_t>(k) * sigma);
        const uint32x4_t lo = vaddq_u32(base, Falling ? fallLo : spreadLo);
        const uint32x4_t hi = vaddq_u32(base, Falling ? fallHi : spreadHi);
        const uint16x8_t positions = vuzp1q_u16(vreinterpretq_u16_u32(lo), vreinterpretq_u16_u32(hi));
        const int16x8_t f = vreinterpretq_s16_u16(vandq_u16(positions, vdupq_n_u16(127)));
        return interpolated(a, d, f);
    }
};

// ---- sums per container and channel count ----

template <typename H, int Ch>
struct WingSums;

// 16-bit mono: (c x h) >> 8, the product in 32 bits.
template <>
struct WingSums<int16_t, 1> {
    int32x4_t acc = vdupq_n_s32(0);
    void add(const int16_t *frames, const Coefs &c) {
        const int16x8_t h = vld1q_s16(frames);
        acc = vsraq_n_s32(acc, vmulq_s32(vmovl_s16(vget_low_s16(h)), c.lo), 8);
        acc = vsraq_n_s32(acc, vmulq_s32(vmovl_high_s16(h), c.hi), 8);
    }
    void totals(int32_t (&out)[1]) const { out[0] = vaddvq_s32(acc); }
};

template <>
struct WingSums<int16_t, 2> {
    int32x4_t acc0 = vdupq_n_s32(0), acc1 = vdupq_n_s32(0);
    void add(const int16_t *frames, const Coefs &c) {
        const int16x8x2_t h = vld2q_s16(frames);
        acc0 = vsraq_n_s32(acc0, vmulq_s32(vmovl_s16(vget_low_s16(h.val[0])), c.lo), 8);
        acc0 = vsraq_n_s32(acc0, vmulq_s32(vmovl_high_s16(h.val[0]), c.hi), 8);
        acc1 = vsraq_n_s32(acc1, vmulq_s32(vmovl_s16(vget_low_s16(h.val[1])), c.lo), 8);
        acc1 = vsraq_n_s32(acc1, vmulq_s32(vmovl_high_s16(h.val[1]), c.hi), 8);
    }
    void totals(int32_t (&out)[2]) const {
        out[0] = vaddvq_s32(acc0);
        out[1] = vaddvq_s32(acc1);
    }
};

// 32-bit: c x h exact in 64 bits.
template <>
struct WingSums<int32_t, 1> {
    int64x2_t a = vdupq_n_s64(0), b = vdupq_n_s64(0);
    void add(const int32_t *frames, const Coefs &c) {
        const int32x4x2_t h = vld1q_s32_x2(frames);
        a = vmlal_s32(a, vget_low_s32(h.val[0]), vget_low_s32(c.lo));
        b = vmlal_high_s32(b, h.val[0], c.lo);
        a = vmlal_s32(a, vget_low_s32(h.val[1]), vget_low_s32(c.hi));
        b = vmlal_high_s32(b, h.val[1], c.hi);
    }
    void totals(int64_t (&out)[1]) const { out[0] = vaddvq_s64(vaddq_s64(a, b)); }
};

template <>
struct WingSums<int32_t, 2> {
    int64x2_t a0 = vdupq_n_s64(0), b0 = vdupq_n_s64(0), a1 = vdupq_n_s64(0), b1 = vdupq_n_s64(0);
    void add(const int32_t *frames, const Coefs &c) {
        const int32x4x2_t lo = vld2q_s32(frames), hi = vld2q_s32(frames + 8);
        a0 = vmlal_s32(a0, vget_low_s32(lo.val[0]), vget_low_s32(c.lo));
        b0 = vmlal_high_s32(b0, lo.val[0], c.lo);
        a0 = vmlal_s32(a0, vget_low_s32(hi.val[0]), vget_low_s32(c.hi));
        b0 = vmlal_high_s32(b0, hi.val[0], c.hi);
        a1 = vmlal_s32(a1, vget_low_s32(lo.val[1]), vget_low_s32(c.lo));
        b1 = vmlal_high_s32(b1, lo.val[1], c.lo);
        a1 = vmlal_s32(a1, vget_low_s32(hi.val[1]), vget_low_s32(c.hi));
        b1 = vmlal_high_s32(b1, hi.val[1], c.hi);
    }
    void totals(int64_t (&out)[2]) const {
        out[0] = vaddvq_s64(vaddq_s64(a0, b0));
        out[1] = vaddvq_s64(vaddq_s64(a1, b1));
    }
};

// One wing of n >= 8 taps; tap k at frame first + k (rising) or first - k
// (falling), Ch samples per frame.
template <bool Falling, typename H, int Ch, typename Taps>
KELSRC_NEON_INLINE void vectorWing(WingSums<H, Ch> &sums, const H *history, int64_t first, int32_t n, const Taps &taps) {
    // The lowest frame a step from tap k covers.
    auto frames = [&](int32_t k) { return history + (Falling ? first - k - (kStep - 1) : first + k) * Ch; };
    int32_t k = 0;
    for (; k + kStep <= n; k += kStep) sums.add(frames(k), taps.template step<Falling>(k));
    if (k < n) {
        // Taps n - 8 ... n - 1, of which those below k are counted already.
        const int32_t last = n - kStep;
        const int32_t skip = k - last;
        Coefs c = taps.template step<Falling>(last);
        const int32_t *keep = Falling ? kKeepFalling + skip : kKeep + 8 - skip;
        c.lo = vandq_s32(c.lo, vld1q_s32(keep));
        c.hi = vandq_s32(c.hi, vld1q_s32(keep + 4));
        sums.add(frames(last), c);
    }
}

// ---- unstretched wings from the regrouped copy (sigma = 32768) ----
// With the set-up's tables every coefficient lies between two neighbouring
// entries, so it fits int16 and the narrow products are exact 16 x 16-bit
// multiplies (smull). The left wing of an instant frac holds 18 taps when
// frac < 128, else 17; the right wing 16 when frac = 0, else 17: two whole
// steps of eight, then a step of four ending at the last tap with the lanes
// of taps already counted cleared.

// tbl indices that turn eight int16 lanes round.
alignas(16) constexpr uint8_t kTurn16[16] = {14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1};
alignas(16) constexpr int16_t kKeep16[8] = {0, 0, 0, 0, -1, -1, -1, -1};

// Q15 coefficients of eight taps from their (A, D) pairs: A + ((f x D) >> 7),
// the fraction given as f << 8 (at most 32512): the doubling high half
// (2 x D x (f << 8)) >> 16 of sqdmulh is (f x D) >> 7 floored, and it never
// saturates; the sum in 16 bits (it lies between two neighbouring entries).
KELSRC_NEON_INLINE int16x8_t rowCoefs8(const int16_t *pairs, int16x8_t f8) {
    const int16x8x2_t ad = vld2q_s16(pairs);
    return vaddq_s16(ad.val[0], vqdmulhq_s16(ad.val[1], f8));
}

// ... of four taps, those below `skip` cleared.
KELSRC_NEON_INLINE int16x4_t rowCoefs4(const int16_t *pairs, int16x8_t f8, int32_t skip) {
    const int16x4x2_t ad = vld2_s16(pairs);
    const int16x4_t c = vadd_s16(ad.val[0], vqdmulh_s16(ad.val[1], vget_low_s16(f8)));
    return vand_s16(c, vld1_s16(kKeep16 + 4 - skip));
}

// The 16-bit finish of two sums at once: (acc + 128) >> 8 with a wrapping
// add, times the Q14 gain in a wrapping 32-bit product, >> 13, clamped to
// int16 by the saturating narrow.
KELSRC_NEON_INLINE int16x4_t narrowFinish(int32x2_t acc, int32x2_t gain) {
    const int32x2_t rounded = vshr_n_s32(vadd_s32(acc, vdup_n_s32(128)), 8);
    const int32x2_t scaled = vshr_n_s32(vmul_s32(rounded, gain), 13);
    return vqmovn_s32(vcombine_s32(scaled, scaled));
}

template <typename H, int Ch>
struct RowSums;

// 16-bit: (c x h) >> 8 per product into the wrapping 32-bit sums.
template <int Ch>
struct RowSums<int16_t, Ch> {
    int32x4_t acc[Ch];
    RowSums() {
        for (int c = 0; c < Ch; ++c) acc[c] = vdupq_n_s32(0);
    }
    // Eight taps in the lane order of the frames at `frames` (forward).
    KELSRC_NEON_INLINE void add8(const int16_t *frames, int16x8_t c) {
        if (Ch == 1) {
            const int16x8_t h = vld1q_s16(frames);
            acc[0] = vsraq_n_s32(acc[0], vmull_s16(vget_low_s16(h), vget_low_s16(c)), 8);
            acc[0] = vsraq_n_s32(acc[0], vmull_high_s16(h, c), 8);
        } else {
            const int16x8x2_t h = vld2q_s16(frames);
            for (int ch = 0; ch < Ch; ++ch) {
                acc[ch] = vsraq_n_s32(acc[ch], vmull_s16(vget_low_s16(h.val[ch]), vget_low_s16(c)), 8);
                acc[ch] = vsraq_n_s32(acc[ch], vmull_high_s16(h.val[ch], c), 8);
            }
        }
    }
    // ... lanes 0 ... 3 from the four frames at `low`, lanes 4 ... 7 from `high`.
    KELSRC_NEON_INLINE void add8(const int16_t *low, const int16_t *high, int16x8_t c) {
        if (Ch == 1) {
            const int16x8_t h = vcombine_s16(vld1_s16(low), vld1_s16(high));
            acc[0] = vsraq_n_s32(acc[0], vmull_s16(vget_low_s16(h), vget_low_s16(c)), 8);
            acc[0] = vsraq_n_s32(acc[0], vmull_high_s16(h, c), 8);
        } else {
            const int16x4x2_t l = vld2_s16(low), u = vld2_s16(high);
            for (int ch = 0; ch < Ch; ++ch) {
                acc[ch] = vsraq_n_s32(acc[ch], vmull_s16(l.val[ch], vget_low_s16(c)), 8);
                acc[ch] = vsraq_n_s32(acc[ch], vmull_s16(u.val[ch], vget_high_s16(c)), 8);
            }
        }
    }
    KELSRC_NEON_INLINE void add4(const int16_t *frames, int16x4_t c) {
        if (Ch == 1) {
            acc[0] = vsraq_n_s32(acc[0], vmull_s16(vld1_s16(frames), c), 8);
        } else {
            const int16x4x2_t h = vld2_s16(frames);
            for (int ch = 0; ch < Ch; ++ch) acc[ch] = vsraq_n_s32(acc[ch], vmull_s16(h.val[ch], c), 8);
        }
    }
    KELSRC_NEON_INLINE void totals(int32_t (&out)[Ch]) const {
        for (int ch = 0; ch < Ch; ++ch) out[ch] = vaddvq_s32(acc[ch]);
    }
    // Channel 0 and channel 1 (or the mono sum twice) in two lanes, wrapping.
    KELSRC_NEON_INLINE int32x2_t pairTotals() const {
        const int32x4_t pairs = vpaddq_s32(acc[0], acc[Ch - 1]);
        return vget_low_s32(vpaddq_s32(pairs, pairs));
    }
};

// 32-bit: c x h exact in 64 bits.
template <int Ch>
struct RowSums<int32_t, Ch> {
    // Named rather than an array: the sums then stay in registers beside
    // the gathers' inline assembly.
    int64x2_t a0 = vdupq_n_s64(0), b0 = vdupq_n_s64(0), a1 = vdupq_n_s64(0), b1 = vdupq_n_s64(0);
    KELSRC_NEON_INLINE void add8(const int32_t *frames, int16x8_t c16) {
        const int32x4_t lo = vmovl_s16(vget_low_s16(c16)), hi = vmovl_high_s16(c16);
        if (Ch == 1) {
            const int32x4x2_t h = vld1q_s32_x2(frames);
            mac(0, h.val[0], lo);
            mac(0, h.val[1], hi);
        } else {
            add8(frames, frames + 8, c16);
        }
    }
    // ... lanes 0 ... 3 from the four frames at `low`, lanes 4 ... 7 from `high`.
    KELSRC_NEON_INLINE void add8(const int32_t *low, const int32_t *high, int16x8_t c16) {
        const int32x4_t lo = vmovl_s16(vget_low_s16(c16)), hi = vmovl_high_s16(c16);
        if (Ch == 1) {
            mac(0, vld1q_s32(low), lo);
            mac(0, vld1q_s32(high), hi);
        } else {
            const int32x4x2_t h0 = vld2q_s32(low), h1 = vld2q_s32(high);
            for (int ch = 0; ch < Ch; ++ch) {
                mac(ch, h0.val[ch], lo);
                mac(ch, h1.val[ch], hi);
            }
        }
    }
    KELSRC_NEON_INLINE void add4(const int32_t *frames, int16x4_t c16) {
        const int32x4_t c = vmovl_s16(c16);
        if (Ch == 1) {
            mac(0, vld1q_s32(frames), c);
        } else {
            const int32x4x2_t h = vld2q_s32(frames);
            for (int ch = 0; ch < Ch; ++ch) mac(ch, h.val[ch], c);
        }
    }
    // Two taps, lane 0 from the frame at `first`, lane 1 from `second`:
    // Q15 coefficient x int32 sample, exact in the 64-bit sums.
    KELSRC_NEON_INLINE void add2(const int32_t *first, const int32_t *second, int32x2_t c) {
        if (Ch == 1) {
            a0 = vmlal_s32(a0, vld1_lane_s32(second, vld1_dup_s32(first), 1), c);
        } else {
            const int32x2_t x = vld1_s32(first), y = vld1_s32(second);
            a0 = vmlal_s32(a0, vzip1_s32(x, y), c);
            a1 = vmlal_s32(a1, vzip2_s32(x, y), c);
        }
    }
    KELSRC_NEON_INLINE void mac(int ch, int32x4_t h, int32x4_t c) {
        if (ch == 0) {
            a0 = vmlal_s32(a0, vget_low_s32(h), vget_low_s32(c));
            b0 = vmlal_high_s32(b0, h, c);
        } else {
            a1 = vmlal_s32(a1, vget_low_s32(h), vget_low_s32(c));
            b1 = vmlal_high_s32(b1, h, c);
        }
    }
    KELSRC_NEON_INLINE void totals(int64_t (&out)[Ch]) const {
        out[0] = vaddvq_s64(vaddq_s64(a0, b0));
        if (Ch == 2) out[Ch - 1] = vaddvq_s64(vaddq_s64(a1, b1));
    }
    // The finish of channel 0 and channel 1 (of a mono sum in lane 0 only):
    // ((acc >> 14) x gain + 32768) >> 15 in 64 bits, the product formed in
    // the general registers, clamped to int32 by the saturating narrow.
    KELSRC_NEON_INLINE int32x2_t finish(int64_t gain) const {
        const int64x2_t s0 = vaddq_s64(a0, b0);
        int64x2_t x;
        if (Ch == 2) {
            x = vshrq_n_s64(vpaddq_s64(s0, vaddq_s64(a1, b1)), 14);
            x = vcombine_s64(vdup_n_s64(vgetq_lane_s64(x, 0) * gain), vdup_n_s64(vgetq_lane_s64(x, 1) * gain));
        } else {
            x = vcombine_s64(vdup_n_s64((vaddvq_s64(s0) >> 14) * gain), vdup_n_s64(0));
        }
        return vqmovn_s64(vshrq_n_s64(vaddq_s64(x, vdupq_n_s64(32768)), 15));
    }
};

// Both wings of the instant frac after frame r - 1.
template <typename H, int Ch>
KELSRC_NEON_INLINE void rowWings(RowSums<H, Ch> &sums, const H *history, uint32_t r, uint32_t frac, uint8x16_t turn) {
    const uint32_t left = frac, right = 32768u - frac;  // start positions (1/128 entry)
    const uint32_t li = left >> 7, ri = right >> 7;     // first entries; ri is 256 when frac = 0
    const int32_t leftTaps = li == 0 ? 18 : 17, rightTaps = frac == 0 ? 16 : 17;
    const int16_t *leftRow = kArbUnstretchedRows + li * kArbRowTaps * 2;
    const int16_t *rightRow = kArbUnstretchedRows + ((ri & (kArbRowSpacing - 1)) * kArbRowTaps + (ri >> 8)) * 2;
    const int16x8_t lf = vdupq_n_s16(static_cast<int16_t>((left & 127) << 8));  // f << 8
    const int16x8_t rf = vdupq_n_s16(static_cast<int16_t>((right & 127) << 8));
    // Left wing: tap k at frame r - 1 - k; a step of taps k ... k + 7 loads
    // frames r - 8 - k ... r - 1 - k, so its coefficients are turned round.
    const H *lastLeft = history + (static_cast<ptrdiff_t>(r) - 1) * Ch;
    const int16x8_t c0 = rowCoefs8(leftRow, lf), c1 = rowCoefs8(leftRow + 16, lf);
    sums.add8(lastLeft - 7 * Ch, vreinterpretq_s16_u8(vqtbl1q_u8(vreinterpretq_u8_s16(c0), turn)));
    sums.add8(lastLeft - 15 * Ch, vreinterpretq_s16_u8(vqtbl1q_u8(vreinterpretq_u8_s16(c1), turn)));
    // Right wing: tap k at frame r + k.
    const H *firstRight = history + static_cast<ptrdiff_t>(r) * Ch;
    sums.add8(firstRight, rowCoefs8(rightRow, rf));
    sums.add8(firstRight + 8 * Ch, rowCoefs8(rightRow + 16, rf));
    if constexpr (std::is_same<H, int32_t>::value) {
        if (leftTaps == 17 && rightTaps == 17) {
            // Most instants: tap 16 of each wing is all that is left, both in
            // one pair of lanes (left, right): (A, D) side by side, then
            // A + ((f x D) >> 7) as in rowCoefs8, widened for the 64-bit sums.
            // The lanes of `ad`: A_l D_l A_r D_r.
            uint32_t leftPair, rightPair;
            std::memcpy(&leftPair, leftRow + 2 * 16, sizeof leftPair);
            std::memcpy(&rightPair, rightRow + 2 * 16, sizeof rightPair);
            const int16x4_t ad = vreinterpret_s16_u64(vcreate_u64(uint64_t{leftPair} | uint64_t{rightPair} << 32));
            const int16x4_t f8 = vzip1_s16(vget_low_s16(lf), vget_low_s16(rf));
            // Q15 coefficients: A + (2 x D x (f << 8)) >> 16, between neighbouring entries.
            const int16x4_t c = vadd_s16(vuzp1_s16(ad, ad), vqdmulh_s16(vuzp2_s16(ad, ad), f8));
            sums.add2(lastLeft - 16 * Ch, firstRight + 16 * Ch, vget_low_s32(vmovl_s16(c)));
            return;
        }
    }
    const int32_t lk = leftTaps - 4;
    sums.add4(lastLeft - (lk + 3) * Ch, vrev64_s16(rowCoefs4(leftRow + 2 * lk, lf, 16 - lk)));
    if (rightTaps > 16) sums.add4(firstRight + 13 * Ch, rowCoefs4(rightRow + 2 * 13, rf, 3));
}

// ---- unstretched wide stereo wings, the channels side by side ----
// A load of whole frames keeps a frame's two samples in one doubleword, so a
// by-element smlal multiplies both by that frame's coefficient into 64-bit
// lanes that hold channel 0 and channel 1: the left wing's falling taps take
// their coefficients by lane index (nothing is turned round) and the sums
// need no pairing before the finish. When frac >= 128 each wing has 17 taps,
// 0 ... 16, over frames r - 17 ... r + 16, which five loads read in a row.
// Taps 1 ... 16 of a wing take A and 2 D from the split copy of the rows in
// one 64-byte load; tap 0 of both wings its (A, D) pair from the entry pairs.

// The fractions made from frac by a wrapping 16-bit product and a mask (the
// right one is (32768 - frac) & 127 = -frac & 127): lanes 1 and 3 hold
// f << 8 of the left and the right one, beside tap 0's (A, D) pairs; lanes
// 4 and 5 f << 7 of the left and the right one, for the split rows' 2 D.
alignas(16) constexpr int16_t kStereoFracScale[8] = {0, 256, 0, -256, 128, -128, 0, 0};
alignas(16) constexpr int16_t kStereoFracMask[8] = {0, 127 << 8, 0, 127 << 8, 127 << 7, 127 << 7, 0, 0};
// Lanes that keep the A of tap 0's pairs.
alignas(8) constexpr int16_t kStereoKeepA[4] = {1, 0, 1, 0};

// Q15 coefficients of taps 1 ... 16 of a split row, in int32: tap t in lane
// (t - 1) % 4 of c[(t - 1) / 4]. (2 x 2D x (f << 7)) >> 16 is (f x D) >> 7
// floored (no saturation: f << 7 <= 16256); the widening adds of A form
// the sums in int32 lanes.
struct SplitCoefs {
    int32x4_t c[4];
};

template <int FractionLane>
KELSRC_NEON_INLINE SplitCoefs splitCoefs(const int16_t *line, int16x8_t f) {
    const int16x8x4_t ad = vld1q_s16_x4(line);  // A 1-8, A 9-16, 2D 1-8, 2D 9-16
    const int16x8_t lo = vqdmulhq_laneq_s16(ad.val[2], f, FractionLane);  // (f x D) >> 7, Q15
    const int16x8_t hi = vqdmulhq_laneq_s16(ad.val[3], f, FractionLane);
    // A + (f x D) >> 7, Q15 in int32.
    return SplitCoefs{{vaddl_s16(vget_low_s16(ad.val[0]), vget_low_s16(lo)), vaddl_high_s16(ad.val[0], lo),
                       vaddl_s16(vget_low_s16(ad.val[1]), vget_low_s16(hi)), vaddl_high_s16(ad.val[1], hi)}};
}

// Two frames in h (the lower in its low half): the first weighted by
// coefficient I, the second by coefficient J (index t - 1 of tap t), c x h
// exact in 64 bits per channel lane.
template <int I, int J>
KELSRC_NEON_INLINE void framePair(int64x2_t &low, int64x2_t &high, int32x4_t h, const SplitCoefs &k) {
    low = vmlal_laneq_s32(low, vget_low_s32(h), k.c[I / 4], I % 4);
    high = vmlal_high_laneq_s32(high, h, k.c[J / 4], J % 4);
}

// The sums of channel 0 and channel 1 over both wings of an instant
// frac >= 128 after frame r - 1; `frames` is frame r - 17 (from history + 2 (r - 17)).
KELSRC_NEON_INLINE int64x2_t stereoRowWings(const int32_t *frames, uint32_t frac, int16x8_t scale, int16x8_t mask,
                                            int16x4_t keepA) {
    // First entries: 1 ... 255 on the left, 0 ... 254 on the right.
    const size_t li = frac >> 7, ri = (size_t{32768} - frac) >> 7;
    // f in 1/128 entry, as f << 8 (lanes 1, 3) and f << 7 (lanes 4, 5).
    const int16x8_t f = vandq_s16(vmulq_s16(vdupq_n_s16(static_cast<int16_t>(frac)), scale), mask);
    const SplitCoefs left = splitCoefs<4>(kArbUnstretchedSplit + li * 32, f);
    const SplitCoefs right = splitCoefs<5>(kArbUnstretchedSplit + ri * 32, f);
    // Tap 0: A_l D_l A_r D_r; the products by lanes 1 and 3 of f give
    // 0 (f x D_l) >> 7 0 (f x D_r) >> 7, the A added back, and the pairwise
    // widening sums the two coefficients in int32 lanes 0 and 1.
    uint32_t leftPair, rightPair;
    std::memcpy(&leftPair, kArbEntryPairs + li * 2, sizeof leftPair);
    std::memcpy(&rightPair, kArbEntryPairs + ri * 2, sizeof rightPair);
    const int16x4_t ad = vreinterpret_s16_u32(vset_lane_u32(rightPair, vdup_n_u32(leftPair), 1));
    // (f x D) >> 7 in lanes 1 and 3 (Q15; f << 8 <= 32512: no saturation), A in lanes 0 and 2, summed in int32.
    const int32x2_t first = vpaddl_s16(vmla_s16(vqdmulh_s16(ad, vget_low_s16(f)), ad, keepA));
    // Frames r - 17 ... r + 16: left taps 16 ... 1, the frames of tap 0 (r - 1, r), right taps 1 ... 16.
    const int32x4x4_t l0 = vld1q_s32_x4(frames), l1 = vld1q_s32_x4(frames + 16);
    const int32x4_t middle = vld1q_s32(frames + 32);
    const int32x4x4_t r0 = vld1q_s32_x4(frames + 36), r1 = vld1q_s32_x4(frames + 52);
    // Q15 coefficient x sample, exact in the 64-bit channel lanes.
    int64x2_t low = vmull_lane_s32(vget_low_s32(middle), first, 0);
    int64x2_t high = vmull_high_lane_s32(middle, first, 1);
    framePair<15, 14>(low, high, l0.val[0], left);
    framePair<13, 12>(low, high, l0.val[1], left);
    framePair<11, 10>(low, high, l0.val[2], left);
    framePair<9, 8>(low, high, l0.val[3], left);
    framePair<7, 6>(low, high, l1.val[0], left);
    framePair<5, 4>(low, high, l1.val[1], left);
    framePair<3, 2>(low, high, l1.val[2], left);
    framePair<1, 0>(low, high, l1.val[3], left);
    framePair<0, 1>(low, high, r0.val[0], right);
    framePair<2, 3>(low, high, r0.val[1], right);
    framePair<4, 5>(low, high, r0.val[2], right);
    framePair<6, 7>(low, high, r0.val[3], right);
    framePair<8, 9>(low, high, r1.val[0], right);
    framePair<10, 11>(low, high, r1.val[1], right);
    framePair<12, 13>(low, high, r1.val[2], right);
    framePair<14, 15>(low, high, r1.val[3], right);
    return vaddq_s64(low, high);
}

// (acc >> 14) x gain + 32768 of both lanes, by a multiply-add in the general
// registers (wrapping as the scalar int64 product); `half` holds 32768. The
// caller's saturating narrow by 15 finishes the rule.
KELSRC_NEON_INLINE int64x2_t stereoWideScaled(int64x2_t acc, int64_t gain, int64_t half) {
    const int64x2_t x = vshrq_n_s64(acc, 14);  // sample x 2 (Q15 sums >> 14)
    int64_t y0, y1;
    asm("madd %[y], %[x], %[g], %[h]" : [y] "=r"(y0) : [x] "r"(vgetq_lane_s64(x, 0)), [g] "r"(gain), [h] "r"(half));
    asm("madd %[y], %[x], %[g], %[h]" : [y] "=r"(y1) : [x] "r"(vgetq_lane_s64(x, 1)), [g] "r"(gain), [h] "r"(half));
    return vcombine_s64(vcreate_s64(static_cast<uint64_t>(y0)), vcreate_s64(static_cast<uint64_t>(y1)));
}

// A packed 24-bit stereo frame: bytes 1 ... 3 of both int32 lanes side by
// side (a lookup that reads the low eight bytes only, so the register's
// upper half is left as it is), out in a 4-byte and a 2-byte store that
// step the pointer past the frame.
alignas(8) constexpr uint8_t kPacked24StereoOrder[8] = {1, 2, 3, 5, 6, 7, 0, 0};

KELSRC_NEON_INLINE void storePacked24Stereo(uint8_t *&out, int32x2_t v, uint8x8_t order) {
    uint8x8_t bytes;
    asm("tbl %[b].8b, {%[v].16b}, %[o].8b" : [b] "=w"(bytes) : [v] "w"(v), [o] "w"(order));
    asm("str %s[b], [%[p]], #4\n\t"
        "st1 {%[b].h}[2], [%[p]], #2"
        : [p] "+r"(out), "=m"(*reinterpret_cast<uint8_t(*)[6]>(out))
        : [b] "w"(bytes));
}

// The sums of a frac < 128 instant (18 left taps, or 16 right ones when
// frac = 0) by the rows, in the same lanes.
KELSRC_NEON_INLINE int64x2_t stereoRowWingsRare(const int32_t *history, uint32_t r, uint32_t frac) {
    RowSums<int32_t, 2> rows;
    rowWings(rows, history, r, frac, vld1q_u8(kTurn16));
    return vpaddq_s64(vaddq_s64(rows.a0, rows.b0), vaddq_s64(rows.a1, rows.b1));
}

// Taps of a wing from start position p up to (not including) `end`, as the
// scalar do-while counts them: the first always, then one per sigma while p
// stays below end (no wrap-around for the sigmas the vector path takes).
inline int32_t wingTaps(uint32_t p, uint32_t sigma, uint32_t end) {
    if (p >= end) return 1;
    return static_cast<int32_t>((end - 1 - p) / sigma) + 1;
}

// The largest filter scale the vector wings take: positions then stay far
// below 2^32, and every wing has at least eight taps.
constexpr uint32_t kMaxLaneSigma = 1u << 16;

// ---- stretched wings from the entry pairs (sigma < 32768) ----
// With the set-up's tables every coefficient lies between two neighbouring
// entries (the closing entry and its slot are 1 and 1), so it fits int16 as
// in the rows above. The pairs come from the lifted copy (odd entries hold
// A + D) and the fraction lanes hold the position's low byte, x = (p & 255)
// << 8 as int16, which moves by (8 sigma) << 8 per step with the wrap-around
// of a 16-bit lane and needs no mask: the doubling high half (2 x D x x) >> 16
// (sqdmulh) is (f x D) >> 7 for an even entry and (f x D) >> 7 - D for an odd
// one (x = (f << 8) - 32768; no saturation, |D| < 2^14), so the lifted first
// half plus it is A + ((f x D) >> 7) modulo 2^16, which is exact as the
// coefficient fits int16. The sums take the same products as the rows. The taps a wing has left
// after its whole steps of eight go into one last step that ends at its last
// tap, the lanes of taps already counted cleared (see pairWings).

// tbl bytes that take taps 0 ... 3 from four registers holding an (A, D)
// pair each in their low word: A0 A1 A2 A3 D0 D1 D2 D3.
alignas(16) constexpr uint8_t kPairOrder[16] = {0, 1, 16, 17, 32, 33, 48, 49, 2, 3, 18, 19, 34, 35, 50, 51};
// keepRising + 8 - skip keeps lanes >= skip; keepFalling + skip keeps lanes < 8 - skip.
alignas(16) constexpr int16_t kKeepRising16[16] = {0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1};
alignas(16) constexpr int16_t kKeepFalling16[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};

// The (A, D) pairs of eight taps at positions p0 (lanes 0 ... 3) and p1
// (lanes 4 ... 7): the entries p >> 7 go through the stack to the address
// registers, each pair comes in with one load, and two table lookups gather
// them. Every entry read is one the scalar tap reads.
KELSRC_NEON_INLINE void gatherPairs(uint32x4_t p0, uint32x4_t p1, uint8x16_t order, int16x8_t &a, int16x8_t &d) {
    alignas(16) uint32_t entries[8];
    uint64_t e0, e1, e2, e3;
    int16x8_t lo, hi;
    // v16 ... v23 are fixed: a lookup reads four registers in a row. The
    // asm writes and reads `entries` itself (hence the memory clobber). An
    // output written before the last lookup is early-clobber, so that it
    // cannot take the register of `order`, which that lookup still reads.
    asm("ushr v16.4s, %[p0].4s, #7\n\t"
        "ushr v17.4s, %[p1].4s, #7\n\t"
        "stp q16, q17, [%[entries]]\n\t"
        "ldp %w[e0], %w[e1], [%[entries]]\n\t"
        "ldp %w[e2], %w[e3], [%[entries], #8]\n\t"
        "ldr s16, [%[table], %w[e0], uxtw #2]\n\t"
        "ldr s17, [%[table], %w[e1], uxtw #2]\n\t"
        "ldr s18, [%[table], %w[e2], uxtw #2]\n\t"
        "ldr s19, [%[table], %w[e3], uxtw #2]\n\t"
        "ldp %w[e0], %w[e1], [%[entries], #16]\n\t"
        "ldp %w[e2], %w[e3], [%[entries], #24]\n\t"
        "ldr s20, [%[table], %w[e0], uxtw #2]\n\t"
        "ldr s21, [%[table], %w[e1], uxtw #2]\n\t"
        "ldr s22, [%[table], %w[e2], uxtw #2]\n\t"
        "ldr s23, [%[table], %w[e3], uxtw #2]\n\t"
        "tbl %[lo].16b, {v16.16b, v17.16b, v18.16b, v19.16b}, %[order].16b\n\t"
        "tbl %[hi].16b, {v20.16b, v21.16b, v22.16b, v23.16b}, %[order].16b\n\t"
        : [lo] "=&w"(lo), [hi] "=w"(hi), [e0] "=&r"(e0), [e1] "=&r"(e1), [e2] "=&r"(e2), [e3] "=&r"(e3)
        : [p0] "w"(p0), [p1] "w"(p1), [order] "w"(order), [entries] "r"(entries), [table] "r"(kArbLiftedPairs)
        : "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "memory");
    a = vreinterpretq_s16_s64(vzip1q_s64(vreinterpretq_s64_s16(lo), vreinterpretq_s64_s16(hi)));
    d = vreinterpretq_s16_s64(vzip2q_s64(vreinterpretq_s64_s16(lo), vreinterpretq_s64_s16(hi)));
}

// ... of two steps at once (one of each wing): their entries go to the
// stack in one store, then each step's eight pairs come in and are gathered
// as above.
KELSRC_NEON_INLINE void gatherPairs2(uint32x4_t p0, uint32x4_t p1, uint32x4_t q0, uint32x4_t q1, uint8x16_t order,
                                     int16x8_t &a, int16x8_t &d, int16x8_t &b, int16x8_t &e) {
    alignas(16) uint32_t entries[16];
    uint64_t e0, e1, e2, e3;
    int16x8_t lo, hi, lo2, hi2;
#define KELSRC_PAIRS8(at)                                   \
    "ldp %w[e0], %w[e1], [%[entries], #" #at "]\n\t"       \
    "ldp %w[e2], %w[e3], [%[entries], #" #at " + 8]\n\t"   \
    "ldr s16, [%[table], %w[e0], uxtw #2]\n\t"             \
    "ldr s17, [%[table], %w[e1], uxtw #2]\n\t"             \
    "ldr s18, [%[table], %w[e2], uxtw #2]\n\t"             \
    "ldr s19, [%[table], %w[e3], uxtw #2]\n\t"             \
    "ldp %w[e0], %w[e1], [%[entries], #" #at " + 16]\n\t"  \
    "ldp %w[e2], %w[e3], [%[entries], #" #at " + 24]\n\t"  \
    "ldr s20, [%[table], %w[e0], uxtw #2]\n\t"             \
    "ldr s21, [%[table], %w[e1], uxtw #2]\n\t"             \
    "ldr s22, [%[table], %w[e2], uxtw #2]\n\t"             \
    "ldr s23, [%[table], %w[e3], uxtw #2]\n\t"
    asm("ushr v16.4s, %[p0].4s, #7\n\t"
        "ushr v17.4s, %[p1].4s, #7\n\t"
        "ushr v18.4s, %[q0].4s, #7\n\t"
        "ushr v19.4s, %[q1].4s, #7\n\t"
        "st1 {v16.4s, v17.4s, v18.4s, v19.4s}, [%[entries]]\n\t" KELSRC_PAIRS8(0)
        "tbl %[lo].16b, {v16.16b, v17.16b, v18.16b, v19.16b}, %[order].16b\n\t"
        "tbl %[hi].16b, {v20.16b, v21.16b, v22.16b, v23.16b}, %[order].16b\n\t" KELSRC_PAIRS8(32)
        "tbl %[lo2].16b, {v16.16b, v17.16b, v18.16b, v19.16b}, %[order].16b\n\t"
        "tbl %[hi2].16b, {v20.16b, v21.16b, v22.16b, v23.16b}, %[order].16b\n\t"
        : [lo] "=&w"(lo), [hi] "=&w"(hi), [lo2] "=&w"(lo2), [hi2] "=w"(hi2), [e0] "=&r"(e0), [e1] "=&r"(e1),
          [e2] "=&r"(e2), [e3] "=&r"(e3)
        : [p0] "w"(p0), [p1] "w"(p1), [q0] "w"(q0), [q1] "w"(q1), [order] "w"(order), [entries] "r"(entries),
          [table] "r"(kArbLiftedPairs)
        : "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "memory");
#undef KELSRC_PAIRS8
    a = vreinterpretq_s16_s64(vzip1q_s64(vreinterpretq_s64_s16(lo), vreinterpretq_s64_s16(hi)));
    d = vreinterpretq_s16_s64(vzip2q_s64(vreinterpretq_s64_s16(lo), vreinterpretq_s64_s16(hi)));
    b = vreinterpretq_s16_s64(vzip1q_s64(vreinterpretq_s64_s16(lo2), vreinterpretq_s64_s16(hi2)));
    e = vreinterpretq_s16_s64(vzip2q_s64(vreinterpretq_s64_s16(lo2), vreinterpretq_s64_s16(hi2)));
}

// ... of four taps at positions p, as A0 A1 A2 A3 D0 D1 D2 D3.
KELSRC_NEON_INLINE int16x8_t gatherPairs4(uint32x4_t p, uint8x16_t order) {
    alignas(16) uint32_t entries[4];
    uint64_t e0, e1, e2, e3;
    int16x8_t pairs;
    asm("ushr v16.4s, %[p].4s, #7\n\t"
        "str q16, [%[entries]]\n\t"
        "ldp %w[e0], %w[e1], [%[entries]]\n\t"
        "ldp %w[e2], %w[e3], [%[entries], #8]\n\t"
        "ldr s16, [%[table], %w[e0], uxtw #2]\n\t"
        "ldr s17, [%[table], %w[e1], uxtw #2]\n\t"
        "ldr s18, [%[table], %w[e2], uxtw #2]\n\t"
        "ldr s19, [%[table], %w[e3], uxtw #2]\n\t"
        "tbl %[pairs].16b, {v16.16b, v17.16b, v18.16b, v19.16b}, %[order].16b\n\t"
        : [pairs] "=w"(pairs), [e0] "=&r"(e0), [e1] "=&r"(e1), [e2] "=&r"(e2), [e3] "=&r"(e3)
        : [p] "w"(p), [order] "w"(order), [entries] "r"(entries), [table] "r"(kArbLiftedPairs)
        : "v16", "v17", "v18", "v19", "memory");
    return pairs;
}

// Q15 coefficients A + ((f x D) >> 7) of eight taps from lifted pairs and
// the positions' low bytes x (see above).
KELSRC_NEON_INLINE int16x8_t pairCoefs(int16x8_t a, int16x8_t d, int16x8_t f8) {
    return vaddq_s16(a, vqdmulhq_s16(d, f8));
}

// (p & 255) << 8 of eight positions, in 16-bit lanes.
KELSRC_NEON_INLINE int16x8_t fractionsOf(uint32x4_t p0, uint32x4_t p1) {
    const uint16x8_t low = vuzp1q_u16(vreinterpretq_u16_u32(p0), vreinterpretq_u16_u32(p1));
    return vreinterpretq_s16_u16(vshlq_n_u16(low, 8));
}

// The tap counts of the stretched wings, worked out once per call. A wing
// from p (0 <= p <= sigma) has floor((end - 1 - p) / sigma) + 1 taps; over
// those sigma + 1 starts that is `most` taps up to p = edge and one fewer
// after, so a comparison replaces the division of each frame.
struct StretchedCounts {
    int32_t leftMost, rightMost;
    uint32_t leftEdge, rightEdge;
    explicit StretchedCounts(uint32_t sigma)
        : leftMost(wingTaps(0, sigma, kLeftWingEnd)),
          rightMost(wingTaps(0, sigma, kRightWingEnd)),
          leftEdge(kLeftWingEnd - 1 - static_cast<uint32_t>(leftMost - 1) * sigma),
          rightEdge(kRightWingEnd - 1 - static_cast<uint32_t>(rightMost - 1) * sigma) {}
    int32_t left(uint32_t p) const { return p <= leftEdge ? leftMost : leftMost - 1; }
    int32_t right(uint32_t p) const { return p <= rightEdge ? rightMost : rightMost - 1; }
};

// The position lanes of a stretched wing: lane m holds tap m of a step, or
// tap 7 - m when falling.
struct PairLanes {
    uint32x4_t p0, p1;
};

// The walk of a stretched wing from start position p over whole steps of
// eight taps, tap k at frame first + k (rising) or first - k (falling).
// `next` holds the lanes of the step to come.
template <bool Falling, typename H, int Ch>
struct PairWalk {
    PairLanes next;
    uint16x8_t f8;  // the low bytes of `next`'s positions, << 8
    const H *frames;  // the lowest frame of the step to come

    KELSRC_NEON_INLINE PairWalk(const H *history, int64_t first, uint32_t p, uint32_t sigma) {
        alignas(16) static constexpr uint32_t kRising[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        alignas(16) static constexpr uint32_t kFalling[8] = {7, 6, 5, 4, 3, 2, 1, 0};
        const uint32_t *spread = Falling ? kFalling : kRising;
        const uint32x4_t s = vdupq_n_u32(sigma);
        next.p0 = vaddq_u32(vdupq_n_u32(p), vmulq_u32(vld1q_u32(spread), s));
        next.p1 = vaddq_u32(vdupq_n_u32(p), vmulq_u32(vld1q_u32(spread + 4), s));
        f8 = vreinterpretq_u16_s16(fractionsOf(next.p0, next.p1));
        frames = history + (Falling ? first - (kStep - 1) : first) * Ch;
    }
    // The low bytes move by 8 sigma mod 256 per step: in 16-bit lanes as
    // x << 8, where the wrap-around drops the carry out of the byte.
    KELSRC_NEON_INLINE void step(RowSums<H, Ch> &sums, uint32x4_t advance, uint16x8_t fAdvance, uint8x16_t order) {
        int16x8_t a, d;
        gatherPairs(next.p0, next.p1, order, a, d);
        sums.add8(frames, pairCoefs(a, d, vreinterpretq_s16_u16(f8)));
        next.p0 = vaddq_u32(next.p0, advance);
        next.p1 = vaddq_u32(next.p1, advance);
        f8 = vaddq_u16(f8, fAdvance);
        frames += (Falling ? -kStep : kStep) * Ch;
    }
};

// A step of each wing, their entries handled together.
template <typename H, int Ch>
KELSRC_NEON_INLINE void stepBoth(RowSums<H, Ch> &sums, PairWalk<true, H, Ch> &left, PairWalk<false, H, Ch> &right,
                                 uint32x4_t advance, uint16x8_t fAdvance, uint8x16_t order) {
    int16x8_t a, d, b, e;
    gatherPairs2(left.next.p0, left.next.p1, right.next.p0, right.next.p1, order, a, d, b, e);
    sums.add8(left.frames, pairCoefs(a, d, vreinterpretq_s16_u16(left.f8)));
    sums.add8(right.frames, pairCoefs(b, e, vreinterpretq_s16_u16(right.f8)));
    left.next.p0 = vaddq_u32(left.next.p0, advance);
    left.next.p1 = vaddq_u32(left.next.p1, advance);
    right.next.p0 = vaddq_u32(right.next.p0, advance);
    right.next.p1 = vaddq_u32(right.next.p1, advance);
    left.f8 = vaddq_u16(left.f8, fAdvance);
    right.f8 = vaddq_u16(right.f8, fAdvance);
    left.frames -= kStep * Ch;
    right.frames += kStep * Ch;
}

// The taps k ... n - 1 (1 <= n - k <= 7) left after the whole steps of a
// stretched wing, `next` the lanes of taps k ... k + 7.
template <bool Falling, typename H, int Ch>
KELSRC_NEON_INLINE void pairTail(RowSums<H, Ch> &sums, const H *history, int64_t first, int32_t n, int32_t k,
                                 PairLanes next, uint32_t sigma, uint8x16_t order) {
    if (n - k > 4) {
        // Taps n - 8 ... n - 1, of which those below k are counted already.
        const int32_t last = n - kStep, skip = k - last;
        const uint32x4_t back = vdupq_n_u32(static_cast<uint32_t>(skip) * sigma);
        const uint32x4_t p0 = vsubq_u32(next.p0, back), p1 = vsubq_u32(next.p1, back);
        int16x8_t a, d;
        gatherPairs(p0, p1, order, a, d);
        const int16x8_t keep = vld1q_s16(Falling ? kKeepFalling16 + skip : kKeepRising16 + 8 - skip);
        const H *frames = history + (Falling ? first - last - (kStep - 1) : first + last) * Ch;
        sums.add8(frames, vandq_s16(pairCoefs(a, d, fractionsOf(p0, p1)), keep));
    } else {
        // Taps n - 4 ... n - 1 likewise: the lanes of taps k ... k + 3 of
        // the next step (p0 rising, p1 falling), moved back.
        const int32_t last = n - 4, skip = k - last;
        const uint32x4_t at = vsubq_u32(Falling ? next.p1 : next.p0, vdupq_n_u32(static_cast<uint32_t>(skip) * sigma));
        const int16x8_t pairs = gatherPairs4(at, order);
        const int16x4_t f8 = vreinterpret_s16_u16(vshl_n_u16(vmovn_u32(at), 8));
        const int16x4_t c = vadd_s16(vget_low_s16(pairs), vqdmulh_s16(vget_high_s16(pairs), f8));
        const int16x4_t keep = vld1_s16(Falling ? kKeepFalling16 + 4 + skip : kKeepRising16 + 8 - skip);
        sums.add4(history + (Falling ? first - last - 3 : first + last) * Ch, vand_s16(c, keep));
    }
}

// Both stretched wings of the instant frac (< 32768) after frame r - 1. A
// wing has at least 17 taps here (p <= sigma at the start, sigma < 32768):
// whole steps of eight, then the rest. When neither wing has more than four
// taps left over, one step takes both rests: lanes 0 ... 3 the left wing's
// last four taps (frames r - n ... r - n + 3), lanes 4 ... 7 the right
// wing's (frames r + n - 4 ... r + n - 1), the lanes of taps counted
// already cleared.
template <typename H, int Ch>
KELSRC_NEON_INLINE void pairWings(RowSums<H, Ch> &sums, const H *history, uint32_t r, uint32_t frac, uint32_t sigma,
                                  const StretchedCounts &counts, uint8x16_t order) {
    const uint32_t left = leftWingStart(frac, sigma), right = rightWingStart(frac, sigma);
    const int32_t nl = counts.left(left), nr = counts.right(right);
    const int32_t kl = nl & ~(kStep - 1), kr = nr & ~(kStep - 1);
    const int64_t firstLeft = int64_t(r) - 1, firstRight = int64_t(r);
    PairWalk<true, H, Ch> walkLeft(history, firstLeft, left, sigma);
    PairWalk<false, H, Ch> walkRight(history, firstRight, right, sigma);
    const uint32x4_t advance = vdupq_n_u32(8 * sigma);
    const uint16x8_t fAdvance = vdupq_n_u16(static_cast<uint16_t>((8 * sigma) << 8));
    // Whole steps of both wings side by side while both have some, then the
    // longer wing's own: one step, more only when sigma is tiny (the wings'
    // tap counts differ by at most 128 / sigma + 2).
    const int32_t both = (kl < kr ? kl : kr) / kStep;
    for (int32_t i = both; i > 0; --i) stepBoth(sums, walkLeft, walkRight, advance, fAdvance, order);
    if (kl > kr) {
        walkLeft.step(sums, advance, fAdvance, order);
        for (int32_t i = (kl - kr) / kStep - 1; i > 0; --i) walkLeft.step(sums, advance, fAdvance, order);
    } else if (kr > kl) {
        walkRight.step(sums, advance, fAdvance, order);
        for (int32_t i = (kr - kl) / kStep - 1; i > 0; --i) walkRight.step(sums, advance, fAdvance, order);
    }
    const PairLanes nextLeft = walkLeft.next, nextRight = walkRight.next;
    const int32_t tl = nl - kl, tr = nr - kr;  // taps left over, 0 ... 7
    if (tl <= 4 && tr <= 4) {
        if ((tl | tr) == 0) return;
        // Left lane j: tap nl - 1 - j, from lane 4 + j of the next step
        // (tap kl + 3 - j) moved back by 4 - tl taps; right lane 4 + j:
        // tap nr - 4 + j, from lane j (tap kr + j) moved back by 4 - tr.
        const uint32x4_t pl = vsubq_u32(nextLeft.p1, vdupq_n_u32(static_cast<uint32_t>(4 - tl) * sigma));
        const uint32x4_t pr = vsubq_u32(nextRight.p0, vdupq_n_u32(static_cast<uint32_t>(4 - tr) * sigma));
        int16x8_t a, d;
        gatherPairs(pl, pr, order, a, d);
        // Left lanes j < tl, right lanes j >= 4 - tr.
        const int16x8_t keep = vcombine_s16(vld1_s16(kKeepFalling16 + 8 - tl), vld1_s16(kKeepRising16 + 4 + tr));
        sums.add8(history + (firstRight - nl) * Ch, history + (firstRight + nr - 4) * Ch,
                  vandq_s16(pairCoefs(a, d, fractionsOf(pl, pr)), keep));
        return;
    }
    if (tl != 0) pairTail<true>(sums, history, firstLeft, nl, kl, nextLeft, sigma, order);
    if (tr != 0) pairTail<false>(sums, history, firstRight, nr, kr, nextRight, sigma, order);
}

// The wide finish's lanes (channel 0 and 1, or a mono value in lane 0)
// stored as one output frame. A packed 24-bit sample is bytes 1 ... 3 of
// its int32: a table lookup puts those of both lanes side by side and the
// frame goes out in a 4-byte and a 2-byte store; a mono frame, shifted down
// by a byte, in a 2-byte and a 1-byte one. No byte beyond the frame is written.
alignas(8) constexpr uint8_t kPacked24Order[8] = {1, 2, 3, 5, 6, 7, 0, 0};

template <typename C, int Ch, ChannelPath Path>
KELSRC_NEON_INLINE void wideStore(typename C::OutSample *output, uint32_t frame, int32x2_t v, uint8x8_t packedOrder) {
    if (Ch == 1 && Path == ChannelPath::MonoToStereo) v = vdup_lane_s32(v, 0);
    if constexpr (std::is_same<C, Packed24>::value) {
        if (Path == ChannelPath::Mono) {
            uint8_t *out = output + static_cast<size_t>(frame) * 3;
            const uint8x8_t bytes = vreinterpret_u8_u32(vshr_n_u32(vreinterpret_u32_s32(v), 8));
            const uint16_t low = vget_lane_u16(vreinterpret_u16_u8(bytes), 0);
            std::memcpy(out, &low, sizeof low);
            out[2] = vget_lane_u8(bytes, 2);
        } else {
            const uint8x8_t bytes = vtbl1_u8(vreinterpret_u8_s32(v), packedOrder);
            uint8_t *out = output + static_cast<size_t>(frame) * 6;
            const uint32_t low = vget_lane_u32(vreinterpret_u32_u8(bytes), 0);
            const uint16_t high = vget_lane_u16(vreinterpret_u16_u8(bytes), 2);
            std::memcpy(out, &low, sizeof low);
            std::memcpy(out + 4, &high, sizeof high);
        }
    } else {
        storeFrame<C>(output, frame, Path, vget_lane_s32(v, 0), vget_lane_s32(v, Ch - 1));
    }
}

}  // namespace neon_arbitrary

struct NeonArbitrarySteps : ScalarArbitrarySteps {
    // Wings over the set-up's tables take a loop of their own (the walk and
    // the sums frame by frame, the store of one channel path); any other call
    // keeps the generic loop and its batches below.
    template <typename C, typename Arith, typename Steps, int Ch>
    static uint32_t runArbitraryFrames(ConverterState *s, typename C::OutSample *output, uint32_t wanted, uint32_t end,
                                       ChannelPath path, uint32_t &r, uint32_t &frac) {
        const ArbitraryCall<C> call{historyOf<C>(s), s->coefTable, s->arbTable, static_cast<uint32_t>(s->phaseCount),
                                    s->gain,         path,         output};
        // The rows serve fractions below one frame; a state made by hand may
        // start with a larger one (its first frame's wings start elsewhere).
        if (frac >= 32768u) return arbitraryFrames<C, Arith, Steps, Ch>(s, output, wanted, end, path, r, frac);
        const ArbitraryPlan plan = arbitraryPlan(call);
        if (plan.rows) return pathFrames<false, C, Arith, Ch>(call, s, wanted, end, r, frac);
        if (plan.pairs) return pathFrames<true, C, Arith, Ch>(call, s, wanted, end, r, frac);
        return arbitraryFrames<C, Arith, Steps, Ch>(s, output, wanted, end, path, r, frac);
    }

    struct ArbitraryPlan {
        bool rows;   // the tables are the set-up's and sigma = 32768
        bool pairs;  // the tables are the set-up's and 1 <= sigma < 32768
        bool lanes;  // the gathering vector wings serve this sigma
    };

    template <typename C>
    static ArbitraryPlan arbitraryPlan(const ArbitraryCall<C> &call) {
        ArbitraryPlan plan{false, false, call.sigma >= 1 && call.sigma <= neon_arbitrary::kMaxLaneSigma};
        if (call.sigma >= 1 && call.sigma <= 32768u && neon_arbitrary::setUpTables(call.interp, call.diff)) {
            plan.rows = call.sigma == 32768u;
            plan.pairs = !plan.rows;
        }
        return plan;
    }

    // Per frame: the wings from the regrouped rows, or gathered per lane.
    template <typename Self, typename C, typename Arith, int Ch, typename Plan>
    static void arbitraryBatchFrames(const ArbitraryCall<C> &call, const Plan &plan, const ArbitraryBatch &batch) {
        using namespace neon_arbitrary;
        using H = typename C::HistorySample;
        if (!plan.rows && !plan.pairs && !plan.lanes) {
            ScalarArbitrarySteps::arbitraryBatchFrames<Self, C, Arith, Ch>(call, plan, batch);
            return;
        }
        const uint8x16_t turn = vld1q_u8(kTurn16), order = vld1q_u8(kPairOrder);
        const StretchedCounts counts(plan.pairs ? call.sigma : 1u);
        for (uint32_t j = 0; j < batch.count; ++j) {
            const uint32_t r = batch.readPos[j], frac = batch.frac[j];
            typename Arith::Acc totals[Ch];
            if (plan.rows && frac < 32768u) {
                RowSums<H, Ch> sums;
                rowWings(sums, call.history, r, frac, turn);
                sums.totals(totals);
            } else if (plan.pairs && frac < 32768u) {
                RowSums<H, Ch> sums;
                pairWings(sums, call.history, r, frac, call.sigma, counts, order);
                sums.totals(totals);
            } else if (plan.lanes) {
                gatheredWings<Arith>(call, r, frac, totals);
            } else {
                for (int ch = 0; ch < Ch; ++ch) totals[ch] = 0;
                ScalarArbitrarySteps::wingSum<Arith, Ch>(totals, call.history, int64_t(r) - 1, -1,
                                                         leftWingStart(frac, call.sigma), call.sigma, kLeftWingEnd,
                                                         call.interp, call.diff);
                ScalarArbitrarySteps::wingSum<Arith, Ch>(totals, call.history, int64_t(r), 1,
                                                         rightWingStart(frac, call.sigma), call.sigma, kRightWingEnd,
                                                         call.interp, call.diff);
            }
            const int32_t v0 = Arith::finish(totals[0], call.gain);
            const int32_t v1 = Ch == 2 ? Arith::finish(totals[Ch - 1], call.gain) : v0;
            storeFrame<C>(call.output, batch.first + j, call.path, v0, v1);
        }
    }

private:
    template <bool Stretched, typename C, typename Arith, int Ch>
    static uint32_t pathFrames(const ArbitraryCall<C> &call, const ConverterState *s, uint32_t wanted, uint32_t end,
                               uint32_t &r, uint32_t &frac) {
        const uint32_t rho = static_cast<uint32_t>(s->phaseIncrement);
        switch (call.path) {
            case ChannelPath::Mono:
                return rowFrames<Stretched, C, Arith, Ch, ChannelPath::Mono>(call, rho, wanted, end, r, frac);
            case ChannelPath::MonoToStereo:
                return rowFrames<Stretched, C, Arith, Ch, ChannelPath::MonoToStereo>(call, rho, wanted, end, r, frac);
            case ChannelPath::Stereo: break;
        }
        return rowFrames<Stretched, C, Arith, Ch, ChannelPath::Stereo>(call, rho, wanted, end, r, frac);
    }

    // Frame by frame over the set-up's tables: the rows (Stretched false)
    // or the entry pairs; frac stays below 32768 throughout.
    template <bool Stretched, typename C, typename Arith, int Ch, ChannelPath Path>
    static uint32_t rowFrames(const ArbitraryCall<C> &call, uint32_t rho, uint32_t wanted, uint32_t end,
                              uint32_t &readPos, uint32_t &fraction) {
        using namespace neon_arbitrary;
        using H = typename C::HistorySample;
        if constexpr (!Stretched && std::is_same<H, int32_t>::value && Ch == 2 && Path == ChannelPath::Stereo)
            return wideStereoRowFrames<C>(call, rho, wanted, end, readPos, fraction);
        const uint8x16_t turn = vld1q_u8(Stretched ? kPairOrder : kTurn16);
        const uint32_t sigma = call.sigma;
        const H *const history = call.history;
        typename C::OutSample *const output = call.output;
        const int32_t gain = call.gain;
        uint32_t r = readPos, frac = fraction;
        const StretchedCounts counts(Stretched ? sigma : 1u);
        const uint8x8_t packedOrder = vld1_u8(kPacked24Order);
        uint32_t produced = 0;
        do {
            RowSums<H, Ch> sums;
            if (Stretched)
                pairWings(sums, history, r, frac, sigma, counts, turn);
            else
                rowWings(sums, history, r, frac, turn);
            if constexpr (std::is_same<C, Pcm16>::value) {
                const int32x2_t totals = sums.pairTotals();
                const int16x4_t v = narrowFinish(totals, vdup_n_s32(gain));
                int16_t *out = output + static_cast<size_t>(produced) * (Path == ChannelPath::Mono ? 1 : 2);
                if (Path == ChannelPath::Mono) {
                    vst1_lane_s16(out, v, 0);
                } else {
                    vst1_lane_s16(out, v, 0);
                    vst1_lane_s16(out + 1, v, Path == ChannelPath::Stereo ? 1 : 0);
                }
            } else {
                wideStore<C, Ch, Path>(output, produced, sums.finish(gain), packedOrder);
            }
            ++produced;
            // Q15 position: whole frames move the read position, the fraction stays.
            frac += rho;
            r += frac >> 15;
            frac &= 32767u;
        } while (produced < wanted && r < end);
        readPos = r;
        fraction = frac;
        return produced;
    }

    // rowFrames for wide stereo samples: the wings of most instants with
    // the channels side by side, those of frac < 128 (18 left taps, or 16
    // right ones when frac = 0) by the rows as elsewhere.
    template <typename C>
    static uint32_t wideStereoRowFrames(const ArbitraryCall<C> &call, uint32_t rho, uint32_t wanted, uint32_t end,
                                        uint32_t &readPos, uint32_t &fraction) {
        using namespace neon_arbitrary;
        const int32_t *const history = call.history;
        // Frame r - 17 lies at this address + 8 r (no pointer is formed below the history).
        const uintptr_t lowest = reinterpret_cast<uintptr_t>(history) - 17 * 2 * sizeof(int32_t);
        const int64_t gain = call.gain, half = 32768;
        typename C::OutSample *out = call.output;
        const uint8x8_t packedOrder = vld1_u8(kPacked24StereoOrder);
        const int16x8_t scale = vld1q_s16(kStereoFracScale), mask = vld1q_s16(kStereoFracMask);
        const int16x4_t keepA = vld1_s16(kStereoKeepA);
        uint32_t r = readPos, frac = fraction;
        uint32_t produced = 0;
        do {
            int64x2_t sums;  // channel 0, channel 1
            if (frac >= 128u) {
                const int32_t *frames = reinterpret_cast<const int32_t *>(lowest + size_t{r} * 2 * sizeof(int32_t));
                sums = stereoRowWings(frames, frac, scale, mask, keepA);
            } else {
                sums = stereoRowWingsRare(history, r, frac);
            }
            const int64x2_t y = stereoWideScaled(sums, gain, half);
            if constexpr (std::is_same<C, Packed24>::value) {
                storePacked24Stereo(out, vqshrn_n_s64(y, 15), packedOrder);
            } else {
                vst1_s32(out, vqshrn_n_s64(y, 15));
                out += 2;
            }
            ++produced;
            // Q15 position: whole frames move the read position, the fraction stays.
            frac += rho;
            r += frac >> 15;
            frac &= 32767u;
        } while (produced < wanted && r < end);
        readPos = r;
        fraction = frac;
        return produced;
    }

    template <typename Arith, typename C, int Ch>
    static void gatheredWings(const ArbitraryCall<C> &call, uint32_t r, uint32_t frac,
                              typename Arith::Acc (&totals)[Ch]) {
        using namespace neon_arbitrary;
        WingSums<typename C::HistorySample, Ch> sums;
        typename Arith::Acc rest[Ch] = {};
        const uint32_t leftStart = leftWingStart(frac, call.sigma), rightStart = rightWingStart(frac, call.sigma);
        const int32_t leftTaps = wingTaps(leftStart, call.sigma, kLeftWingEnd);
        const int32_t rightTaps = wingTaps(rightStart, call.sigma, kRightWingEnd);
        if (leftTaps >= kStep)
            vectorWing<true>(sums, call.history, int64_t(r) - 1, leftTaps,
                             LaneTaps(call.interp, call.diff, leftStart, call.sigma));
        else
            ScalarArbitrarySteps::wingSum<Arith, Ch>(rest, call.history, int64_t(r) - 1, -1, leftStart, call.sigma,
                                                     kLeftWingEnd, call.interp, call.diff);
        if (rightTaps >= kStep)
            vectorWing<false>(sums, call.history, int64_t(r), rightTaps,
                              LaneTaps(call.interp, call.diff, rightStart, call.sigma));
        else
            ScalarArbitrarySteps::wingSum<Arith, Ch>(rest, call.history, int64_t(r), 1, rightStart, call.sigma,
                                                     kRightWingEnd, call.interp, call.diff);
        sums.totals(totals);
        for (int ch = 0; ch < Ch; ++ch) totals[ch] = addSums<Arith>(totals[ch], rest[ch]);
    }

    // Sums of the narrow accumulator wrap like the 32-bit register.
    template <typename Arith>
    static typename Arith::Acc addSums(typename Arith::Acc a, typename Arith::Acc b) {
        if constexpr (std::is_same<typename Arith::Acc, int32_t>::value)
            return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
        else
            return a + b;
    }
};

#undef KELSRC_NEON_INLINE

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
