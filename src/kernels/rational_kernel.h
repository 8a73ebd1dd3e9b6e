// Arithmetic of the rational polyphase kernels: the per-frame dot product and
// the scaling of its accumulator to an output sample, one set for the 16-bit
// member and one for the wide (24- and 32-bit) members.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/fixed_point.h"
#include "kernels/kernel_common.h"

namespace kelsrc {

// 16-bit member: int16 samples, Q15 coefficients, 32-bit accumulator.
struct NarrowPolyphase {
    using Accumulator = int32_t;

    // One pair of taps: sample x coefficient is Q15 x Q15 = Q30; the pair sum
    // fits 32 bits because coefficients stay within -6924 ... 32767. Each
    // pair sum is shifted to Q22 before it joins the accumulator.
    static Accumulator addPair(Accumulator acc, int32_t left, int32_t leftCoef, int32_t right, int32_t rightCoef) {
        const int32_t pair = left * leftCoef + right * rightCoef;
        // The accumulator wraps like the 32-bit register it models.
        return static_cast<int32_t>(static_cast<uint32_t>(acc) + static_cast<uint32_t>(pair >> 8));
    }

    // Q22 accumulator x Q14 gain (low 16 bits, signed) = Q36; >> 16 gives Q20;
    // rounding >> 5 gives the Q15 sample.
    static int32_t scale(Accumulator acc, int32_t gain) {
        const int64_t g = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(gain)));
        int32_t v = static_cast<int32_t>((g * acc) >> 16);
        v = (v + 16) >> 5;
        return saturate16(v);
    }
};

// 24- and 32-bit members: int32 samples, Q15 coefficients, 64-bit accumulator.
struct WidePolyphase {
    using Accumulator = int64_t;

    // Q31 sample x Q15 coefficient = Q46 per product, summed without shifts.
    static Accumulator addPair(Accumulator acc, int32_t left, int32_t leftCoef, int32_t right, int32_t rightCoef) {
        return acc + static_cast<int64_t>(left) * leftCoef + static_cast<int64_t>(right) * rightCoef;
    }

    // acc >> 14 (Q32) x Q14 gain = Q46; rounding >> 15 gives the Q31 value.
    static int32_t scale(Accumulator acc, int32_t gain) {
        return saturate32(((acc >> 14) * gain + 16384) >> 15);
    }
};

template <typename C>
struct PolyphaseFor {
    using Type = WidePolyphase;
};
template <>
struct PolyphaseFor<Pcm16> {
    using Type = NarrowPolyphase;
};

// Symmetric FIR sum for one output frame over Ch interleaved channels. left
// points at channel 0 of frame r - taps and walks forward; right points at
// channel 0 of frame r + taps - 1 and walks backward; both coefficient walks
// step by stride (phaseCount) entries.
template <typename A, int Ch, typename H>
inline void polyphaseDot(const H *left, const H *right, const int16_t *leftCoef, const int16_t *rightCoef,
                         int32_t taps, int32_t stride, typename A::Accumulator (&acc)[Ch]) {
    for (int c = 0; c < Ch; ++c) acc[c] = 0;
    for (int32_t k = 0; k < taps; ++k) {
        const ptrdiff_t frameOffset = static_cast<ptrdiff_t>(k) * Ch;
        const ptrdiff_t coefOffset = static_cast<ptrdiff_t>(k) * stride;
        const int32_t cl = leftCoef[coefOffset];
        const int32_t cr = rightCoef[coefOffset];
        for (int c = 0; c < Ch; ++c)
            acc[c] = A::addPair(acc[c], left[frameOffset + c], cl, right[-frameOffset + c], cr);
    }
}

}  // namespace kelsrc
