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
// Coefficients come from one of two sources. When the state's tables are the
// set-up's (checked once per call against the read-only copies) and the
// filter is not stretched (sigma = 32768), the taps of a wing are entries
// q, q + 256, q + 512, ... with one fraction for all, read as (A, D) pairs
// side by side from the regrouped copy. Otherwise each lane's A and D are
// gathered from the state's own tables at the lane's position.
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

constexpr int32_t kStep = 8;

// Lanes 0 ... 7 of a step as taps; a left-wing step holds tap 7 - lane.
// clearBelow(skip) keeps lanes of taps >= skip within the step.
alignas(16) constexpr int32_t kKeep[16] = {0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1};
alignas(16) constexpr int32_t kKeepFalling[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};

// From eight (A, D) pairs (two registers): the A of pairs 7 ... 0 and the D
// of pairs 7 ... 0.
alignas(16) constexpr uint8_t kFallingA[16] = {28, 29, 24, 25, 20, 21, 16, 17, 12, 13, 8, 9, 4, 5, 0, 1};
alignas(16) constexpr uint8_t kFallingD[16] = {30, 31, 26, 27, 22, 23, 18, 19, 14, 15, 10, 11, 6, 7, 2, 3};

// Eight coefficients, Q15 in int32 lanes, in the lane order of a step.
struct Coefs {
    int32x4_t lo, hi;
};

// (128 A + f D) >> 7 per lane.
inline Coefs interpolated(int16x8_t a, int16x8_t d, int16x8_t f) {
    int32x4_t lo = vshll_n_s16(vget_low_s16(a), 7);
    int32x4_t hi = vshll_high_n_s16(a, 7);
    lo = vmlal_s16(lo, vget_low_s16(d), vget_low_s16(f));
    hi = vmlal_high_s16(hi, d, f);
    return Coefs{vshrq_n_s32(lo, 7), vshrq_n_s32(hi, 7)};
}

// ---- coefficient sources ----

// The regrouped copy: pairs of taps k, k + 1, ... side by side.
struct RowTaps {
    const int16_t *pairs;
    int16x8_t f;
    uint8x16_t fallingA, fallingD;

    RowTaps(const int16_t *rowPairs, uint32_t fraction)
        : pairs(rowPairs),
          f(vdupq_n_s16(static_cast<int16_t>(fraction))),
          fallingA(vld1q_u8(kFallingA)),
          fallingD(vld1q_u8(kFallingD)) {}

    template <bool Falling>
    Coefs step(int32_t k) const {
        const int16_t *at = pairs + 2 * k;
        if (Falling) {
            uint8x16x2_t bytes;
            bytes.val[0] = vld1q_u8(reinterpret_cast<const uint8_t *>(at));
            bytes.val[1] = vld1q_u8(reinterpret_cast<const uint8_t *>(at + 8));
            return interpolated(vreinterpretq_s16_u8(vqtbl2q_u8(bytes, fallingA)),
                                vreinterpretq_s16_u8(vqtbl2q_u8(bytes, fallingD)), f);
        }
        const int16x8x2_t ad = vld2q_s16(at);
        return interpolated(ad.val[0], ad.val[1], f);
    }
};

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
inline void vectorWing(WingSums<H, Ch> &sums, const H *history, int64_t first, int32_t n, const Taps &taps) {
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

}  // namespace neon_arbitrary

struct NeonArbitrarySteps : ScalarArbitrarySteps {
    struct ArbitraryPlan {
        bool rows;   // the tables are the set-up's and sigma = 32768
        bool lanes;  // the vector wings serve this sigma
    };

    template <typename C>
    static ArbitraryPlan arbitraryPlan(const ArbitraryCall<C> &call) {
        constexpr size_t kTableBytes = kArbReferenceEntries * sizeof(int16_t);
        ArbitraryPlan plan{false, call.sigma >= 1 && call.sigma <= neon_arbitrary::kMaxLaneSigma};
        if (call.sigma == 32768u)
            plan.rows = std::memcmp(call.interp, kArbInterpReference, kTableBytes) == 0 &&
                        std::memcmp(call.diff, kArbDiffReference, kTableBytes) == 0;
        return plan;
    }

    template <typename Self, typename C, typename Arith, int Ch, typename Plan>
    static void arbitraryBatchFrames(const ArbitraryCall<C> &call, const Plan &plan, const ArbitraryBatch &batch) {
        using namespace neon_arbitrary;
        if (!plan.lanes) {
            ScalarArbitrarySteps::arbitraryBatchFrames<Self, C, Arith, Ch>(call, plan, batch);
            return;
        }
        using H = typename C::HistorySample;
        for (uint32_t j = 0; j < batch.count; ++j) {
            const uint32_t r = batch.readPos[j], frac = batch.frac[j];
            WingSums<H, Ch> sums;
            const uint32_t leftStart = leftWingStart(frac, call.sigma), rightStart = rightWingStart(frac, call.sigma);
            if (plan.rows) {
                // Entries q + 256 k with one fraction; a right wing starting
                // at entry 256 starts at tap 1 of row 0.
                const uint32_t li = leftStart >> 7, ri = rightStart >> 7;
                const int32_t leftTaps = int32_t((kArbReferenceEntries - 1 - li) / kArbRowSpacing) + 1;
                const int32_t rightTaps = int32_t((kArbReferenceEntries - 2 - ri) / kArbRowSpacing) + 1;
                const int16_t *leftRow =
                    kArbUnstretchedRows + ((li & (kArbRowSpacing - 1)) * kArbRowTaps + (li >> 8)) * 2;
                const int16_t *rightRow =
                    kArbUnstretchedRows + ((ri & (kArbRowSpacing - 1)) * kArbRowTaps + (ri >> 8)) * 2;
                vectorWing<true>(sums, call.history, int64_t(r) - 1, leftTaps, RowTaps(leftRow, leftStart & 127));
                vectorWing<false>(sums, call.history, int64_t(r), rightTaps, RowTaps(rightRow, rightStart & 127));
            } else {
                const int32_t leftTaps = wingTaps(leftStart, call.sigma, kLeftWingEnd);
                const int32_t rightTaps = wingTaps(rightStart, call.sigma, kRightWingEnd);
                typename Arith::Acc rest[Ch] = {};
                if (leftTaps >= kStep)
                    vectorWing<true>(sums, call.history, int64_t(r) - 1, leftTaps,
                                     LaneTaps(call.interp, call.diff, leftStart, call.sigma));
                else
                    ScalarArbitrarySteps::wingSum<Arith, Ch>(rest, call.history, int64_t(r) - 1, -1, leftStart,
                                                             call.sigma, kLeftWingEnd, call.interp, call.diff);
                if (rightTaps >= kStep)
                    vectorWing<false>(sums, call.history, int64_t(r), rightTaps,
                                      LaneTaps(call.interp, call.diff, rightStart, call.sigma));
                else
                    ScalarArbitrarySteps::wingSum<Arith, Ch>(rest, call.history, int64_t(r), 1, rightStart, call.sigma,
                                                             kRightWingEnd, call.interp, call.diff);
                typename Arith::Acc totals[Ch];
                sums.totals(totals);
                const int32_t v0 = Arith::finish(addSums<Arith>(totals[0], rest[0]), call.gain);
                const int32_t v1 = Ch == 2 ? Arith::finish(addSums<Arith>(totals[Ch - 1], rest[Ch - 1]), call.gain) : v0;
                storeFrame<C>(call.output, batch.first + j, call.path, v0, v1);
                continue;
            }
            typename Arith::Acc totals[Ch];
            sums.totals(totals);
            const int32_t v0 = Arith::finish(totals[0], call.gain);
            const int32_t v1 = Ch == 2 ? Arith::finish(totals[Ch - 1], call.gain) : v0;
            storeFrame<C>(call.output, batch.first + j, call.path, v0, v1);
        }
    }

private:
    // Sums of the narrow accumulator wrap like the 32-bit register.
    template <typename Arith>
    static typename Arith::Acc addSums(typename Arith::Acc a, typename Arith::Acc b) {
        if constexpr (std::is_same<typename Arith::Acc, int32_t>::value)
            return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
        else
            return a + b;
    }
};

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
