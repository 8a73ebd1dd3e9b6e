// The interpolating kernels on the AArch64 path, four output frames per
// step. While no 32-bit sum wraps, the glide's ratio has a closed form: the
// per-frame clamp of a monotone line that starts inside [lo, hi] is the clamp
// of the line itself, step n = clamp(step 0 + n x delta), and after the glide
// every step is the target. The positions of four frames are then prefix sums
// of their steps, formed in lanes; their frame pairs come out of one window of
// history bytes by table lookups, and the interpolation runs in lanes. Any
// call outside those conditions (a line that would wrap, a ratio too large
// for the window, a fraction above one frame in a state made by hand) and the
// frames near the end of a call walk frame by frame by the scalar rule.
#pragma once

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/isa_namespace.h"
#include "kernels/interp_kernel.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN
namespace neon_interp {

// The per-batch helpers melt into the batch loop, whose vectors then stay in
// registers.
#define KELSRC_NEON_INTERP_INLINE inline __attribute__((always_inline))

// The history bytes one step reads, from frame r - 1 on: 32, or 64 for a
// stereo history of 32-bit words (eight frames either way but for the 16-bit
// mono history's sixteen).
template <typename C, int Ch>
struct Window {
    static constexpr uint32_t frameBytes = uint32_t(sizeof(typename C::HistorySample)) * Ch;
    static constexpr uint32_t bytes = frameBytes == 8 ? 64 : 32;
    static constexpr uint32_t frames = bytes / frameBytes;
    // Frame r + D reads window frames D and D + 1.
    static constexpr uint32_t maxOffset = frames - 2;
};

KELSRC_NEON_INTERP_INLINE uint8x16_t lookup(const uint8x16x2_t &window, uint32x4_t index) {
    return vqtbl2q_u8(window, vreinterpretq_u8_u32(index));
}
KELSRC_NEON_INTERP_INLINE uint8x16_t lookup(const uint8x16x4_t &window, uint32x4_t index) {
    return vqtbl4q_u8(window, vreinterpretq_u8_u32(index));
}

// Byte indices of four 4-byte samples, one at window offset `unit` x
// offsets[n] + `skip` bytes per lane (a frame step times the offset, plus one
// frame for the later frame of a pair).
KELSRC_NEON_INTERP_INLINE uint32x4_t wordIndex(uint32x4_t offsets, uint32_t unit, uint32_t skip) {
    return vmlaq_n_u32(vdupq_n_u32(0x03020100u + skip * 0x01010101u), offsets, unit * 0x01010101u);
}

// before + ((after - before) x w) >> 15 for 32-bit samples: after x w and
// before x w are exact in 64 bits (below 2^46), so is their difference; the
// shift is arithmetic and the narrowing keeps its low 32 bits, as does the
// 32-bit add (the wide rule wraps its result to 32 bits).
KELSRC_NEON_INTERP_INLINE int32x4_t interpolate32(int32x4_t before, int32x4_t after, int32x4_t w) {
    const int64x2_t lo = vmlsl_s32(vmull_s32(vget_low_s32(after), vget_low_s32(w)), vget_low_s32(before),
                                   vget_low_s32(w));                                         // Q15
    const int64x2_t hi = vmlsl_high_s32(vmull_high_s32(after, w), before, w);              // Q15
    return vaddq_s32(before, vshrn_high_n_s64(vshrn_n_s64(lo, 15), hi, 15));              // Q0
}

// 16-bit samples: the products are below 2^30 and their difference fits 32
// bits; the narrowing shift and the 16-bit add keep the low 16 bits, which
// are what the int16 store keeps.
KELSRC_NEON_INTERP_INLINE int16x8_t interpolate16(int16x8_t before, int16x8_t after, int16x8_t w) {
    const int32x4_t lo = vmlsl_s16(vmull_s16(vget_low_s16(after), vget_low_s16(w)), vget_low_s16(before),
                                   vget_low_s16(w));                                         // Q15
    const int32x4_t hi = vmlsl_high_s16(vmull_high_s16(after, w), before, w);              // Q15
    return vaddq_s16(before, vshrn_high_n_s32(vshrn_n_s32(lo, 15), hi, 15));              // Q0
}

// Bytes 1, 2, 3 of 32-bit words as packed 24-bit samples.
alignas(16) constexpr uint8_t kPackFour[16] = {1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, 0, 0, 0, 0};
alignas(16) constexpr uint8_t kPackEight[24] = {1,  2,  3,  5,  6,  7,  9,  10, 11, 13, 14, 15,
                                                17, 18, 19, 21, 22, 23, 25, 26, 27, 29, 30, 31};
alignas(16) constexpr uint8_t kPackFourTwice[24] = {1, 2, 3, 1, 2, 3, 5,  6,  7,  5,  6,  7,
                                                    9, 10, 11, 9, 10, 11, 13, 14, 15, 13, 14, 15};

// Four output frames from the window of history bytes that starts at frame
// r - 1: frame n interpolates between window frames offsets[n] and
// offsets[n] + 1 with the Q15 weight weights[n] (below 2^15).
template <typename C, int Ch, ChannelPath Path>
KELSRC_NEON_INTERP_INLINE void interpolateFour(typename C::OutSample *output, uint32_t frame, const uint8_t *window, uint32x4_t offsets,
                            uint32x4_t weights) {
    if constexpr (std::is_same<C, Pcm16>::value && Ch == 1) {
        const uint8x16x2_t bytes = vld1q_u8_x2(window);
        // Lane n: the int16 pair (before, after) of frame n.
        const int32x4_t pairs = vreinterpretq_s32_u8(lookup(bytes, vmlaq_n_u32(vdupq_n_u32(0x03020100u), offsets, 0x02020202u)));
        const int16x4_t before = vmovn_s32(pairs), after = vshrn_n_s32(pairs, 16);
        const int16x4_t w = vreinterpret_s16_u16(vmovn_u32(weights));
        const int32x4_t dw = vmlsl_s16(vmull_s16(after, w), before, w);  // Q15, exact in 32 bits
        const int16x4_t y = vadd_s16(before, vshrn_n_s32(dw, 15));       // Q0
        if constexpr (Path == ChannelPath::Mono)
            vst1_s16(output + frame, y);
        else
            vst2_s16(output + 2 * size_t(frame), int16x4x2_t{{y, y}});
    } else if constexpr (std::is_same<C, Pcm16>::value) {
        const uint8x16x2_t bytes = vld1q_u8_x2(window);
        // Lane n: channels 0 and 1 of the earlier (later) frame of frame n's pair.
        const uint32x4_t beforeIndex = wordIndex(offsets, 4, 0);
        const int16x8_t before = vreinterpretq_s16_u8(lookup(bytes, beforeIndex));
        const int16x8_t after = vreinterpretq_s16_u8(lookup(bytes, vaddq_u32(beforeIndex, vdupq_n_u32(0x04040404u))));
        const int16x8_t w = vreinterpretq_s16_u32(vsliq_n_u32(weights, weights, 16));  // both channels
        vst1q_s16(output + 2 * size_t(frame), interpolate16(before, after, w));
    } else {
        int32x4_t y0, y1;
        if constexpr (Ch == 1) {
            const uint8x16x2_t bytes = vld1q_u8_x2(window);
            const uint32x4_t beforeIndex = wordIndex(offsets, 4, 0);
            const int32x4_t before = vreinterpretq_s32_u8(lookup(bytes, beforeIndex));
            const int32x4_t after = vreinterpretq_s32_u8(lookup(bytes, vaddq_u32(beforeIndex, vdupq_n_u32(0x04040404u))));
            y0 = interpolate32(before, after, vreinterpretq_s32_u32(weights));
            y1 = y0;
        } else {
            const uint8x16x4_t bytes = vld1q_u8_x4(window);
            // Frames 0, 1 and frames 2, 3, each frame's offset for both channels.
            const uint32x4_t o0 = vzip1q_u32(offsets, offsets), o1 = vzip2q_u32(offsets, offsets);
            const uint32x4_t channel = vreinterpretq_u32_u64(vdupq_n_u64(0x0706050403020100ull));
            const uint32x4_t b0 = vmlaq_n_u32(channel, o0, 0x08080808u), b1 = vmlaq_n_u32(channel, o1, 0x08080808u);
            const uint32x4_t nextFrame = vdupq_n_u32(0x08080808u);
            const int32x4_t w0 = vreinterpretq_s32_u32(vzip1q_u32(weights, weights));
            const int32x4_t w1 = vreinterpretq_s32_u32(vzip2q_u32(weights, weights));
            y0 = interpolate32(vreinterpretq_s32_u8(lookup(bytes, b0)),
                               vreinterpretq_s32_u8(lookup(bytes, vaddq_u32(b0, nextFrame))), w0);
            y1 = interpolate32(vreinterpretq_s32_u8(lookup(bytes, b1)),
                               vreinterpretq_s32_u8(lookup(bytes, vaddq_u32(b1, nextFrame))), w1);
        }
        if constexpr (std::is_same<C, Pcm32>::value) {
            int32_t *out = output;
            if constexpr (Path == ChannelPath::Mono)
                vst1q_s32(out + frame, y0);
            else if constexpr (Path == ChannelPath::MonoToStereo)
                vst2q_s32(out + 2 * size_t(frame), int32x4x2_t{{y0, y0}});
            else
                vst1q_s32_x2(out + 2 * size_t(frame), int32x4x2_t{{y0, y1}});
        } else {
            uint8_t *out = output;
            if constexpr (Path == ChannelPath::Mono) {
                const uint8x16_t packed = vqtbl1q_u8(vreinterpretq_u8_s32(y0), vld1q_u8(kPackFour));
                uint8_t *p = out + 3 * size_t(frame);
                vst1_u8(p, vget_low_u8(packed));
                const uint32_t last = vgetq_lane_u32(vreinterpretq_u32_u8(packed), 2);
                std::memcpy(p + 8, &last, sizeof last);
            } else {
                const uint8x16_t words = vreinterpretq_u8_s32(y0);
                uint8_t *p = out + 6 * size_t(frame);
                if constexpr (Path == ChannelPath::MonoToStereo) {
                    vst1q_u8(p, vqtbl1q_u8(words, vld1q_u8(kPackFourTwice)));
                    vst1_u8(p + 16, vqtbl1_u8(words, vld1_u8(kPackFourTwice + 16)));
                } else {
                    const uint8x16x2_t both{{words, vreinterpretq_u8_s32(y1)}};
                    vst1q_u8(p, vqtbl2q_u8(both, vld1q_u8(kPackEight)));
                    vst1_u8(p + 16, vqtbl2_u8(both, vld1_u8(kPackEight + 16)));
                }
            }
        }
    }
}

// Batches of four frames from frame `produced` while produced + 4 <= limit
// and the window from frame r - 1 ends at frame end - 1 at most. Gliding:
// every frame of them is one with glideFrames != 0, the line from g.step
// does not wrap over them, and the fraction is below one frame. Settled:
// every frame uses the target. Either way four steps from any fraction stay
// below 2^32 and the last frame's pair inside the window (checked by the
// caller). Returns produced.
template <typename C, int Ch, ChannelPath Path, bool Settled>
uint32_t laneFrames(ConverterState *s, const GlideLine &line, typename C::OutSample *output, uint32_t produced,
                    uint32_t limit, uint32_t end, uint32_t &readPos, GlideRegisters &g) {
    using W = Window<C, Ch>;
    if (limit < 4 || end < W::frames - 1) return produced;
    const uint32_t lastBatch = limit - 4;
    const uint32_t lastRead = end - (W::frames - 1);
    const uint8_t *history = reinterpret_cast<const uint8_t *>(historyOf<C>(s));
    const uint32x4_t ramp{1, 2, 3, 4};
    const uint32x4_t zero = vdupq_n_u32(0);
    const uint32x4_t lo = vdupq_n_u32(line.lo), hi = vdupq_n_u32(line.hi);
    const uint32x4_t settled = vmulq_n_u32(ramp, line.target);  // Q25 sums of 1 ... 4 target steps
    // Q25 line before the clamp for frames 0 ... 3 of the next batch.
    uint32x4_t unclamped = vmlaq_n_u32(vdupq_n_u32(g.step), ramp, line.delta);
    const uint32x4_t fourDeltas = vdupq_n_u32(4 * line.delta);
    uint32x4_t steps = vdupq_n_u32(g.step);
    uint32_t r = readPos, accum = g.accum;
    const uint32_t first = produced;
    while (produced <= lastBatch && r <= lastRead) {
        uint32x4_t sums;  // Q25: steps of frames 0 ... n of the batch
        if constexpr (Settled) {
            sums = settled;
        } else {
            steps = vminq_u32(vmaxq_u32(unclamped, lo), hi);  // Q25 ratio of frames 0 ... 3
            unclamped = vaddq_u32(unclamped, fourDeltas);
            const uint32x4_t pairs = vaddq_u32(steps, vextq_u32(zero, steps, 3));
            sums = vaddq_u32(pairs, vextq_u32(zero, pairs, 2));
        }
        const uint32x4_t start = vdupq_n_u32(accum);
        const uint32x4_t advanced = vaddq_u32(start, sums);          // Q25 from frame r, after frames 0 ... 3
        const uint32x4_t position = vextq_u32(start, advanced, 3);   // Q25 from frame r, of frames 0 ... 3
        const uint32x4_t offsets = vshrq_n_u32(position, 25);        // whole frames beyond r
        const uint32x4_t weights = vshrq_n_u32(vshlq_n_u32(position, 7), 17);  // Q15: fraction bits 10 ... 24
        interpolateFour<C, Ch, Path>(output, produced, history + (size_t(r) - 1) * W::frameBytes, offsets, weights);
        const uint32_t next = vgetq_lane_u32(advanced, 3);
        r += next >> 25;
        accum = next & kFractionMaskQ25;
        produced += 4;
    }
    if (produced != first) {
        if constexpr (Settled) {
            g.step = line.target;
            s->stepDelta = 0;
        } else {
            g.step = vgetq_lane_u32(steps, 3);
            g.frames -= produced - first;
        }
    }
    g.accum = accum;
    readPos = r;
    return produced;
}

template <typename C, typename Interp, int Ch, ChannelPath Path>
uint32_t interpolatedCall(ConverterState *s, typename C::OutSample *output, uint32_t wanted, uint32_t end,
                          uint32_t &r, GlideRegisters &g) {
    using W = Window<C, Ch>;
    const GlideLine line = glideLineOf(s, g.step);
    uint32_t produced = 0;
    // The first frame's weight is the fraction as stored, which a state made
    // by hand may carry above one frame; every later one is below.
    if (g.accum > kFractionMaskQ25) produced = walkedFrames<C, Interp, Ch, Path>(s, line, output, 0, 1, end, r, g);
    // Four steps of at most hi from a fraction below one frame stay below
    // 2^32, and the fourth frame's pair inside the window.
    const bool lanes = ((uint64_t(kFractionMaskQ25) + 3 * uint64_t(line.hi)) >> 25) <= W::maxOffset && end <= (1u << 31);
    if (lanes) {
        const uint32_t left = wanted - produced;
        const uint32_t glideEnd = produced + (g.frames < left ? g.frames : left);
        // The line over the gliding frames of this call, in 64 bits: inside
        // 32 bits it is monotone and the per-frame clamp equals its clamp.
        const int64_t last = int64_t(g.step) + int64_t(int32_t(line.delta)) * int64_t(glideEnd - produced);
        if (last >= 0 && last <= int64_t(UINT32_MAX))
            produced = laneFrames<C, Ch, Path, false>(s, line, output, produced, glideEnd, end, r, g);
        produced = walkedFrames<C, Interp, Ch, Path>(s, line, output, produced, glideEnd, end, r, g);
        if (g.frames == 0) produced = laneFrames<C, Ch, Path, true>(s, line, output, produced, wanted, end, r, g);
    }
    return walkedFrames<C, Interp, Ch, Path>(s, line, output, produced, wanted, end, r, g);
}

}  // namespace neon_interp

struct NeonInterpolatingSteps : ScalarInterpolatingSteps {
    template <typename C, typename Interp, typename Steps, int Ch>
    static uint32_t runInterpolatingFrames(ConverterState *s, typename C::OutSample *output, uint32_t wanted,
                                           uint32_t end, ChannelPath path, uint32_t &r, GlideRegisters &g) {
        if constexpr (Ch == 2) {
            return neon_interp::interpolatedCall<C, Interp, Ch, ChannelPath::Stereo>(s, output, wanted, end, r, g);
        } else {
            if (path == ChannelPath::MonoToStereo)
                return neon_interp::interpolatedCall<C, Interp, Ch, ChannelPath::MonoToStereo>(s, output, wanted, end,
                                                                                                r, g);
            return neon_interp::interpolatedCall<C, Interp, Ch, ChannelPath::Mono>(s, output, wanted, end, r, g);
        }
    }
};

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
