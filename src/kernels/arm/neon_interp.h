// The interpolating kernels on the AArch64 path, eight output frames per
// step, or sixteen while the ratio stays below about 0.93. While no 32-bit
// sum wraps the glide's ratio has a closed form: a monotone line that
// starts inside [lo, hi] and is clamped frame by frame equals the line
// itself up to the frame where it meets the clamp, and the clamp value
// after it; after the glide every step is the target. A call's frames are thus a few segments in
// which the step is affine in the frame index, and the position sums over a
// step's frames are affine in the step index: two vector adds per step. The
// frame pairs come out of one window of history bytes by table lookups (near
// the end of the history, the window that ends at the last frame held), and
// the interpolation runs in lanes, on 32-bit history words with a 32-bit
// difference while every difference fits. Calls outside these conditions (a
// line or clamp value that would wrap, a ratio too large for the window, a
// fraction above one frame in a state made by hand) and the frames between
// segments walk frame by frame by the scalar rule.
#pragma once

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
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

// What one step reads: the sixteen history frames from frame r - 1 on, 32
// bytes for a 16-bit mono history, 128 for a stereo history of 32-bit words
// and 64 for the others. The stereo history of 32-bit words is split into
// its channels as it is loaded: one table of sixteen words per channel
// (first and second), so that sixteen frames fit the four-register lookup
// and both channels share one set of byte indices. The other windows are
// one table (second is first).
template <typename C, int Ch>
struct Window {
    static constexpr uint32_t frameBytes = uint32_t(sizeof(typename C::HistorySample)) * Ch;
    static constexpr bool split = frameBytes == 8;
    static constexpr uint32_t bytes = frameBytes == 2 ? 32 : split ? 128 : 64;
    static constexpr uint32_t frames = bytes / frameBytes;
    // Frame r + D reads window frames D and D + 1.
    static constexpr uint32_t maxOffset = frames - 2;
    static constexpr uint32_t groups = 2;  // of four frames per step
    static constexpr uint32_t stepFrames = 4 * groups;
    using Registers = typename std::conditional<bytes == 32, uint8x16x2_t, uint8x16x4_t>::type;
    static void load(const uint8_t *p, Registers &first, Registers &second) {
        if constexpr (bytes == 32) {
            first = vld1q_u8_x2(p);
            second = first;
        } else if constexpr (split) {
            // Even words (channel 0) by uzp1, odd ones by uzp2, eight frames
            // at a time.
#if defined(__clang__)
            // Clang takes no register tuple as an asm operand; the same
            // loads and unzips from intrinsics.
            for (int half = 0; half < 2; ++half) {
                const uint32x4x4_t w = vld1q_u32_x4(reinterpret_cast<const uint32_t *>(p + 64 * half));
                first.val[2 * half] = vreinterpretq_u8_u32(vuzp1q_u32(w.val[0], w.val[1]));
                first.val[2 * half + 1] = vreinterpretq_u8_u32(vuzp1q_u32(w.val[2], w.val[3]));
                second.val[2 * half] = vreinterpretq_u8_u32(vuzp2q_u32(w.val[0], w.val[1]));
                second.val[2 * half + 1] = vreinterpretq_u8_u32(vuzp2q_u32(w.val[2], w.val[3]));
            }
#else
            // Written out here: built from intrinsics, the tables cost GCC a
            // move per register, or a trip through memory.
            uint8x16x4_t frames8;
            const uint8_t *at = p;
            __asm__("ld1 {%S2.16b - %V2.16b}, [%3], #64\n\t"
                    "uzp1 %S0.4s, %S2.4s, %T2.4s\n\t"
                    "uzp1 %T0.4s, %U2.4s, %V2.4s\n\t"
                    "uzp2 %S1.4s, %S2.4s, %T2.4s\n\t"
                    "uzp2 %T1.4s, %U2.4s, %V2.4s\n\t"
                    "ld1 {%S2.16b - %V2.16b}, [%3]\n\t"
                    "uzp1 %U0.4s, %S2.4s, %T2.4s\n\t"
                    "uzp1 %V0.4s, %U2.4s, %V2.4s\n\t"
                    "uzp2 %U1.4s, %S2.4s, %T2.4s\n\t"
                    "uzp2 %V1.4s, %U2.4s, %V2.4s"
                    : "=&w"(first), "=&w"(second), "=&w"(frames8), "+r"(at)
                    : "m"(*reinterpret_cast<const uint8_t(*)[128]>(p)));
#endif
        } else {
            first = vld1q_u8_x4(p);
            second = first;
        }
    }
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

// The same while after - before fits 32 bits: the saturating difference is
// then exact, and with the weight as w x 2^16 (Q31, below 2^31) the doubling
// high product is 2 d w 2^16 >> 32 = (d x w) >> 15, rounded down as the rule
// shifts, never saturating (only -2^31 x -2^31 would). A difference that
// does not fit saturates and sets the cumulative saturation flag, on which
// the caller computes the frames again by the exact rule above.
KELSRC_NEON_INTERP_INLINE int32x4_t interpolate32WhileNear(int32x4_t before, int32x4_t after, int32x4_t w31) {
    const int32x4_t d = vqsubq_s32(after, before);           // Q0, saturating
    return vaddq_s32(before, vqdmulhq_s32(d, w31));          // Q0 + (Q0 x Q31 >> 31)
}

template <bool Near>
KELSRC_NEON_INTERP_INLINE int32x4_t interpolate32Of(int32x4_t before, int32x4_t after, int32x4_t w) {
    if constexpr (Near)
        return interpolate32WhileNear(before, after, w);
    else
        return interpolate32(before, after, w);
}

// Four frames of one channel from its table of 32-bit words.
template <bool Near>
KELSRC_NEON_INTERP_INLINE int32x4_t interpolateWords(const uint8x16x4_t &words, uint32x4_t beforeIndex,
                                                     uint32x4_t afterIndex, int32x4_t w) {
    return interpolate32Of<Near>(vreinterpretq_s32_u8(lookup(words, beforeIndex)),
                                 vreinterpretq_s32_u8(lookup(words, afterIndex)), w);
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
// Channel 0 of four frames in words 0 ... 3, channel 1 in words 4 ... 7.
alignas(16) constexpr uint8_t kPackChannels[24] = {1,  2,  3,  17, 18, 19, 5,  6,  7,  21, 22, 23,
                                                   9,  10, 11, 25, 26, 27, 13, 14, 15, 29, 30, 31};
alignas(16) constexpr uint8_t kPackFourTwice[24] = {1, 2, 3, 1, 2, 3, 5,  6,  7,  5,  6,  7,
                                                    9, 10, 11, 9, 10, 11, 13, 14, 15, 13, 14, 15};

// Output samples (bytes for the packed container) per output frame.
template <typename C, ChannelPath Path>
constexpr size_t outUnits() {
    return size_t(Path == ChannelPath::Mono ? 1 : 2) * (std::is_same<C, Packed24>::value ? 3 : 1);
}

// Four output frames, written from `out` on (which then moves past them),
// from the window of history bytes that starts at frame r - 1: frame n interpolates between window
// frames offsets[n] and offsets[n] + 1 with the Q15 weight weights[n]
// (below 2^15; for 32-bit history words with Near, w x 2^16, as
// interpolate32WhileNear takes it).
template <typename C, int Ch, ChannelPath Path, bool Near, typename Registers>
KELSRC_NEON_INTERP_INLINE void interpolateFour(typename C::OutSample *&out, const Registers &bytes,
                                               const Registers &second, uint32x4_t offsets,
                                               uint32x4_t weights) {
    if constexpr (std::is_same<C, Pcm16>::value && Ch == 1) {
        // Lane n: the int16 pair (before, after) of frame n.
        const int32x4_t pairs = vreinterpretq_s32_u8(lookup(bytes, vmlaq_n_u32(vdupq_n_u32(0x03020100u), offsets, 0x02020202u)));
        const int16x4_t before = vmovn_s32(pairs), after = vshrn_n_s32(pairs, 16);
        const int16x4_t w = vreinterpret_s16_u16(vmovn_u32(weights));
        const int32x4_t dw = vmlsl_s16(vmull_s16(after, w), before, w);  // Q15, exact in 32 bits
        const int16x4_t y = vadd_s16(before, vshrn_n_s32(dw, 15));       // Q0
        if constexpr (Path == ChannelPath::Mono)
            vst1_s16(out, y);
        else
            vst2_s16(out, (int16x4x2_t{{y, y}}));
    } else if constexpr (std::is_same<C, Pcm16>::value) {
        // Lane n: channels 0 and 1 of the earlier (later) frame of frame n's pair.
        const uint32x4_t beforeIndex = wordIndex(offsets, 4, 0);
        const int16x8_t before = vreinterpretq_s16_u8(lookup(bytes, beforeIndex));
        const int16x8_t after = vreinterpretq_s16_u8(lookup(bytes, vaddq_u32(beforeIndex, vdupq_n_u32(0x04040404u))));
        const int16x8_t w = vreinterpretq_s16_u32(vsliq_n_u32(weights, weights, 16));  // both channels
        vst1q_s16(out, interpolate16(before, after, w));
    } else {
        // Lane n: the byte indices 4 offsets[n] ... + 3 of the earlier
        // window frame's word (and 4 more of the later one), the same in
        // each channel's table of words. One register of 0x04040404 both
        // scales the offsets and steps to the later frame.
        const uint32x4_t wordStep = vdupq_n_u32(0x04040404u);
        uint32x4_t beforeIndex = vmlaq_laneq_u32(vdupq_n_u32(0x03020100u), offsets, wordStep, 0);
        // Beside the split window's eight tables, the later index as the
        // earlier one plus wordStep: the compiler would otherwise hold
        // 0x07060504 in one more register.
        if constexpr (Ch == 2) __asm__("" : "+w"(beforeIndex));
        const uint32x4_t afterIndex = vaddq_u32(beforeIndex, wordStep);
        const int32x4_t w = vreinterpretq_s32_u32(weights);
        int32x4_t y0, y1;  // channel 0 of frames 0 ... 3 in y0, channel 1 in y1
        if constexpr (Ch == 1) {
            y0 = interpolateWords<Near>(bytes, beforeIndex, afterIndex, w);
            y1 = y0;
        } else {
            y0 = interpolateWords<Near>(bytes, beforeIndex, afterIndex, w);
            y1 = interpolateWords<Near>(second, beforeIndex, afterIndex, w);
        }
        if constexpr (std::is_same<C, Pcm32>::value) {
            if constexpr (Path == ChannelPath::Mono) {
                vst1q_s32(out, y0);
            } else if constexpr (Path == ChannelPath::MonoToStereo) {
                vst2q_s32(out, (int32x4x2_t{{y0, y0}}));
            } else {
#if defined(__clang__)
                vst2q_s32(out, (int32x4x2_t{{y0, y1}}));
                out += 8;
#else
                // Written out so that the stores of a step move one pointer
                // on (GCC gives each its own address register).
                int32_t(*const frames)[8] = reinterpret_cast<int32_t(*)[8]>(out);
                __asm__("st2 {%S2.4s - %T2.4s}, [%0], #32" : "+r"(out), "=m"(*frames) : "w"(int32x4x2_t{{y0, y1}}));
#endif
                return;
            }
        } else {
            uint8_t *p = out;
            if constexpr (Path == ChannelPath::Mono) {
                const uint8x16_t packed = vqtbl1q_u8(vreinterpretq_u8_s32(y0), vld1q_u8(kPackFour));
                vst1_u8(p, vget_low_u8(packed));
                const uint32_t last = vgetq_lane_u32(vreinterpretq_u32_u8(packed), 2);
                std::memcpy(p + 8, &last, sizeof last);
            } else {
                const uint8x16_t words = vreinterpretq_u8_s32(y0);
                if constexpr (Path == ChannelPath::MonoToStereo) {
                    vst1q_u8(p, vqtbl1q_u8(words, vld1q_u8(kPackFourTwice)));
                    vst1_u8(p + 16, vqtbl1_u8(words, vld1_u8(kPackFourTwice + 16)));
                } else {
                    const uint8x16x2_t both{{words, vreinterpretq_u8_s32(y1)}};
                    vst1q_u8(p, vqtbl2q_u8(both, vld1q_u8(kPackChannels)));
                    vst1_u8(p + 16, vqtbl2_u8(both, vld1_u8(kPackChannels + 16)));
                }
            }
        }
    }
    out += 4 * outUnits<C, Path>();
}

// The frames of one step from a window of history bytes that starts
// `shift` frames before frame r - 1, with `before` the Q25 fraction before
// the step (every lane) and sums[j] the offsets of frames 4j ... 4j + 3 from
// it. `out` moves past the step's frames.
template <typename C, int Ch, ChannelPath Path, bool Near, typename Registers, uint32_t G>
KELSRC_NEON_INTERP_INLINE void stepFrames(typename C::OutSample *&out, const Registers &window,
                                          const Registers &second, uint32x4_t before,
                                          const uint32x4_t (&sums)[G], uint32x4_t shift) {
#pragma GCC unroll 4
    for (uint32_t j = 0; j < G; ++j) {
        const uint32x4_t position = vaddq_u32(before, sums[j]);           // Q25 from frame r, of frames 4j ... 4j + 3
        const uint32x4_t offsets = vaddq_u32(vshrq_n_u32(position, 25), shift);  // window frames beyond r - 1
        // Q15: fraction bits 10 ... 24; with Near, Q31: the same bits at 16 ... 30.
        const uint32x4_t weights = Near ? vandq_u32(vshlq_n_u32(position, 6), vdupq_n_u32(0x7FFF0000u))
                                        : vshrq_n_u32(vshlq_n_u32(position, 7), 17);
        interpolateFour<C, Ch, Path, Near>(out, window, second, offsets, weights);
    }
}

// The n bytes (at most a step's output) of the frames kept from a step
// written aside, without a library call, whose dispatch would cost more than
// the copy: 16-byte blocks and a last block that ends at byte n, or two
// overlapping 8- or 4-byte moves, or single bytes. Every byte written is
// one of the n, with its value.
KELSRC_NEON_INTERP_INLINE void copyShort(uint8_t *to, const uint8_t *from, size_t n) {
    if (n >= 16) {
        for (size_t i = 0; i + 16 < n; i += 16) vst1q_u8(to + i, vld1q_u8(from + i));
        vst1q_u8(to + n - 16, vld1q_u8(from + n - 16));
    } else if (n >= 8) {
        vst1_u8(to, vld1_u8(from));
        vst1_u8(to + n - 8, vld1_u8(from + n - 8));
    } else if (n >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else {
        to[0] = from[0];
        if (n > 1) to[1] = from[1];
        if (n > 2) to[2] = from[2];
    }
}

// Frames from frame `produced` below `limit`, while frame r stays below
// `end`, in steps of Window::stepFrames frames; a window from frame r - 1
// while it ends at frame end - 1 at most, and after that the window that
// ends there; the last frames, short of a step, are written aside first.
// The ratio of the n-th frame from here (n = 1, 2, ...) is first + n x
// delta (Linear) or first, and stays inside [lo, hi] over these frames (the
// caller checks that, and that the window holds every step's pairs); the
// fraction is below one frame. Returns produced.
template <typename C, int Ch, ChannelPath Path, bool Linear, bool Near, uint32_t G>
KELSRC_NEON_INTERP_INLINE uint32_t affineFramesBody(const ConverterState *s, typename C::OutSample *output,
                                                    uint32_t produced, uint32_t limit, uint32_t end,
                                                    uint32_t &readPos, uint32_t &accum, uint32_t first,
                                                    uint32_t delta) {
    using W = Window<C, Ch>;
    constexpr uint32_t F = 4 * G;
    constexpr size_t units = outUnits<C, Path>();
    uint32_t r = readPos;
    // The window that ends at frame end - 1 starts at frame end - frames,
    // which must exist; a read position of 0 has no frame r - 1.
    if (limit <= produced || end < W::frames || r == 0 || r >= end) return produced;
    // Frame r - 1 of the history lies at base + r x frameBytes.
    const uintptr_t base = reinterpret_cast<uintptr_t>(historyOf<C>(s)) - W::frameBytes;
    // Q25 offset of frame n of the next step from the fraction before it,
    // the ratios of frames 1 ... n: n x first + delta x n (n + 1) / 2; the
    // same over the whole step (n = F); and their change per step, n x F x
    // delta. Exact modulo 2^32, and the true sums are below 2^32.
    static constexpr uint32_t kCount[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    static constexpr uint32_t kTriangle[16] = {0, 1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 66, 78, 91, 105, 120};
    uint32x4_t sums[G], change[G];
#pragma GCC unroll 4
    for (uint32_t j = 0; j < G; ++j) {
        const uint32x4_t n = vld1q_u32(kCount + 4 * j);
        sums[j] = vmulq_n_u32(n, first);
        if constexpr (Linear) {
            sums[j] = vmlaq_n_u32(sums[j], vld1q_u32(kTriangle + 4 * j), delta);
            change[j] = vmulq_n_u32(n, F * delta);
        }
    }
    uint32x4_t whole = vdupq_n_u32(F * first + (Linear ? F * (F + 1) / 2 * delta : 0));
    const uint32x4_t wholeChange = vdupq_n_u32(Linear ? F * F * delta : 0);
    const uint32x4_t fraction = vdupq_n_u32(kFractionMaskQ25), noShift = vdupq_n_u32(0);
    uint32x4_t before = vdupq_n_u32(accum);  // Q25 fraction before the step, in every lane
    typename C::OutSample *out = output + produced * units;
    const auto next = [&]() {
        const uint32x4_t after = vaddq_u32(before, whole);  // Q25 from frame r, after the step
        r += vgetq_lane_u32(after, 0) >> 25;
        before = vandq_u32(after, fraction);
        if constexpr (Linear) {
#pragma GCC unroll 4
            for (uint32_t j = 0; j < G; ++j) sums[j] = vaddq_u32(sums[j], change[j]);
            whole = vaddq_u32(whole, wholeChange);
        }
    };
    uint32_t steps = (limit - produced) / F;
    if (end >= W::frames - 1 + r) {
        // Whole frames a step moves on at most: the fraction and F ratios up
        // to the larger end of the line over these frames. Runs of steps that
        // keep the window inside the history at that pace go without a check
        // of r.
        const uint32_t lastRead = end - (W::frames - 1);
        const int64_t lastRatio = Linear ? int64_t(first) + int64_t(steps) * F * int64_t(int32_t(delta)) : int64_t(first);
        const uint64_t topRatio = uint64_t(std::max<int64_t>(lastRatio, int64_t(first) + (Linear ? int32_t(delta) : 0)));
        const uint32_t pace = uint32_t((uint64_t(kFractionMaskQ25) + F * topRatio) >> 25);
        while (steps != 0 && r <= lastRead) {
            uint32_t run = pace == 0 ? steps : std::min(steps, (lastRead - r) / pace + 1);
            steps -= run;
            produced += run * F;
            do {
                typename W::Registers window, second;
                W::load(reinterpret_cast<const uint8_t *>(base + uintptr_t(r) * W::frameBytes), window, second);
                stepFrames<C, Ch, Path, Near>(out, window, second, before, sums, noShift);
                next();
            } while (--run != 0);
        }
    }
    // The last frames: the window starts at frame r - 1 or, nearer the
    // end, ends at frame end - 1 and starts `shift` frames before r - 1. A
    // step is taken whole while its last frame, and so every frame of it,
    // starts below `end`.
    while (produced < limit && r < end) {
        const uint32_t from = std::min(r - 1, end - W::frames);
        typename W::Registers window, second;
        W::load(reinterpret_cast<const uint8_t *>(base + uintptr_t(from + 1) * W::frameBytes), window, second);
        const uint32x4_t shift = vdupq_n_u32(r - 1 - from);
        if (steps != 0 && (vgetq_lane_u32(vaddq_u32(before, sums[G - 1]), 3) >> 25) < end - r) {
            stepFrames<C, Ch, Path, Near>(out, window, second, before, sums, shift);
            next();
            --steps;
            produced += F;
            continue;
        }
        // Frame n of a step is kept while n < limit - produced and its whole
        // frames beyond r fall below end - r (the offsets rise over the
        // frames wanted); frame 0 starts at r < end.
        alignas(16) typename C::OutSample aside[F * units];
        typename C::OutSample *asideEnd = aside;
        stepFrames<C, Ch, Path, Near>(asideEnd, window, second, before, sums, shift);
        alignas(16) uint32_t offsets[F];
#pragma GCC unroll 4
        for (uint32_t j = 0; j < G; ++j) vst1q_u32(offsets + 4 * j, vaddq_u32(before, sums[j]));
        const uint32_t wanted = std::min<uint32_t>(limit - produced, F);
        uint32_t kept = 1;
        while (kept < wanted && (offsets[kept] >> 25) < end - r) ++kept;
        copyShort(reinterpret_cast<uint8_t *>(out), reinterpret_cast<const uint8_t *>(aside),
                  kept * units * sizeof(typename C::OutSample));
        // The fraction after frame kept - 1: the offset of frame kept.
        const uint32_t after = kept < F ? offsets[kept] : vgetq_lane_u32(vaddq_u32(before, whole), 0);
        r += after >> 25;
        before = vdupq_n_u32(after & kFractionMaskQ25);
        produced += kept;
        break;
    }
    accum = vgetq_lane_u32(before, 0);
    readPos = r;
    return produced;
}

// The split window's steps hold eight tables, the frames' sums and their
// change per step (four vectors each) and the step's constants in vector
// registers. Scheduled before register allocation, the
// four groups of a step interleave so far that values spill and are loaded
// again every step; left in program order they fit. The other windows gain
// from the schedule.
// (GCC's option; Clang schedules otherwise and knows no such attribute.)
#if defined(__GNUC__) && !defined(__clang__)
#define KELSRC_NEON_INTERP_IN_ORDER __attribute__((optimize("no-schedule-insns")))
#else
#define KELSRC_NEON_INTERP_IN_ORDER
#endif
template <typename C, int Ch, ChannelPath Path, bool Linear, bool Near, uint32_t G>
KELSRC_NEON_INTERP_IN_ORDER uint32_t affineFramesInOrder(
    const ConverterState *s, typename C::OutSample *output, uint32_t produced, uint32_t limit, uint32_t end,
    uint32_t &readPos, uint32_t &accum, uint32_t first, uint32_t delta) {
    return affineFramesBody<C, Ch, Path, Linear, Near, G>(s, output, produced, limit, end, readPos, accum, first,
                                                          delta);
}

template <typename C, int Ch, ChannelPath Path, bool Linear, bool Near, uint32_t G>
uint32_t affineFramesOf(const ConverterState *s, typename C::OutSample *output, uint32_t produced, uint32_t limit,
                        uint32_t end, uint32_t &readPos, uint32_t &accum, uint32_t first, uint32_t delta) {
    if constexpr (Window<C, Ch>::split)
        return affineFramesInOrder<C, Ch, Path, Linear, Near, G>(s, output, produced, limit, end, readPos, accum,
                                                                 first, delta);
    else
        return affineFramesBody<C, Ch, Path, Linear, Near, G>(s, output, produced, limit, end, readPos, accum,
                                                              first, delta);
}

// The cumulative saturation flag (QC, bit 27 of FPSR). The accesses are
// barriers to the compiler, so the saturating steps between them, which
// read history loaded after the first and feed stores made before the
// second, stay between them.
constexpr uint64_t kSaturationFlag = uint64_t{1} << 27;
KELSRC_NEON_INTERP_INLINE uint64_t statusRegister() {
    uint64_t v;
    __asm__ volatile("mrs %0, fpsr" : "=r"(v) : : "memory");
    return v;
}
KELSRC_NEON_INTERP_INLINE void setStatusRegister(uint64_t v) { __asm__ volatile("msr fpsr, %0" : : "r"(v) : "memory"); }

// affineFramesOf for a call. On 32-bit history words the frames first run
// with the 32-bit difference; if a difference did not fit (the flag rose),
// the same frames run again by the 64-bit rule from the same start: the
// positions do not depend on the samples, so the frames, the read position
// and the fraction come out the same, and every sample is rewritten. (The
// lanes of a short last step past the frames kept may raise the flag too;
// that costs time only.) The caller's flag is left as it was.
template <typename C, int Ch, ChannelPath Path, bool Linear, uint32_t G>
uint32_t affineFrames(const ConverterState *s, typename C::OutSample *output, uint32_t produced, uint32_t limit,
                      uint32_t end, uint32_t &readPos, uint32_t &accum, uint32_t first, uint32_t delta) {
    if constexpr (std::is_same<typename C::HistorySample, int16_t>::value) {
        return affineFramesOf<C, Ch, Path, Linear, false, G>(s, output, produced, limit, end, readPos, accum, first, delta);
    } else {
        const uint32_t r = readPos, a = accum;
        const uint64_t status = statusRegister();
        setStatusRegister(status & ~kSaturationFlag);
        const uint32_t done = affineFramesOf<C, Ch, Path, Linear, true, G>(s, output, produced, limit, end, readPos, accum,
                                                                        first, delta);
        const bool saturated = (statusRegister() & kSaturationFlag) != 0;
        setStatusRegister(status);
        if (!saturated) return done;
        readPos = r;
        accum = a;
        return affineFramesOf<C, Ch, Path, Linear, false, G>(s, output, produced, limit, end, readPos, accum, first, delta);
    }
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
    // A step's positions, a fraction below one frame plus at most
    // stepFrames ratios up to hi, stay below 2^32 and the pairs of its
    // frames inside the window.
    const uint64_t reach = uint64_t(kFractionMaskQ25) + uint64_t(W::stepFrames - 1) * line.hi;
    // Steps of twice the frames while the window holds their pairs too
    // (below about 0.93 input frames per output frame).
    const bool twice = ((uint64_t(kFractionMaskQ25) + uint64_t(2 * W::stepFrames - 1) * line.hi) >> 25) <= W::maxOffset;
    const auto affine = [&](auto linear, uint32_t upTo, uint32_t first, uint32_t delta) {
        constexpr bool L = decltype(linear)::value;
        if (twice)
            return affineFrames<C, Ch, Path, L, 2 * W::groups>(s, output, produced, upTo, end, r, g.accum, first, delta);
        return affineFrames<C, Ch, Path, L, W::groups>(s, output, produced, upTo, end, r, g.accum, first, delta);
    };
    if ((reach >> 25) <= W::maxOffset && end <= (1u << 31)) {
        const uint32_t left = wanted - produced;
        const uint32_t glideEnd = produced + (g.frames < left ? g.frames : left);
        // Frames on the line before it passes the clamp, and whether the
        // clamped ratio stays (adding delta to it does not wrap). The step in
        // force lies inside [lo, hi].
        const int32_t delta = static_cast<int32_t>(line.delta);
        const uint32_t magnitude = delta < 0 ? 0u - line.delta : line.delta;
        uint32_t onLine = glideEnd - produced;
        bool stays = false;
        if (delta > 0) {
            onLine = std::min<uint32_t>(onLine, (line.hi - g.step) / magnitude);
            stays = uint64_t(line.hi) + magnitude <= UINT32_MAX;
        } else if (delta < 0) {
            onLine = std::min<uint32_t>(onLine, (g.step - line.lo) / magnitude);
            stays = line.lo >= magnitude;
        }
        const uint32_t lineEnd = produced + onLine;
        uint32_t from = produced;
        produced = affine(std::true_type{}, lineEnd, g.step, line.delta);
        g.step += (produced - from) * line.delta;
        g.frames -= produced - from;
        produced = walkedFrames<C, Interp, Ch, Path>(s, line, output, produced, lineEnd, end, r, g);
        if (stays && produced == lineEnd && lineEnd != glideEnd) {
            const uint32_t clamp = delta > 0 ? line.hi : line.lo;
            from = produced;
            produced = affine(std::false_type{}, glideEnd, clamp, 0);
            if (produced != from) {
                g.step = clamp;
                g.frames -= produced - from;
            }
        }
        produced = walkedFrames<C, Interp, Ch, Path>(s, line, output, produced, glideEnd, end, r, g);
        if (g.frames == 0) {
            from = produced;
            produced = affine(std::false_type{}, wanted, line.target, 0);
            if (produced != from) {
                g.step = line.target;
                s->stepDelta = 0;
            }
        }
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
