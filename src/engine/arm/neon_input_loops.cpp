// The block drivers' input loops and output stages on the AArch64 Advanced
// SIMD unit: 16 samples (or frames) per step where the range allows, the
// scalar loop for the rest. Every result equals the scalar loop's: the
// means use the signed halving add, which is exactly (a + b) >> 1 without
// the overflow of a narrow sum; the widenings are exact shifts; the 3-byte
// samples are gathered with byte-table lookups; the clamp saturates and the
// packing moves bytes.
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "engine/input_loop_family.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN
namespace {

// (left + right) >> 1 of int16 samples: shadd.
void averagePcm16Neon(const uint8_t *in, int16_t *dst, size_t frames) {
    const int16_t *src = reinterpret_cast<const int16_t *>(in);
    size_t f = 0;
    for (; f + 16 <= frames; f += 16) {
        const int16x8x2_t a = vld2q_s16(src + 2 * f);
        const int16x8x2_t b = vld2q_s16(src + 2 * f + 16);
        vst1q_s16(dst + f, vhaddq_s16(a.val[0], a.val[1]));
        vst1q_s16(dst + f + 8, vhaddq_s16(b.val[0], b.val[1]));
    }
    averagePcm16(in + 4 * f, dst + f, frames - f);
}

// int16 x 65536 (Q15 to Q31): sshll by 16.
void widenFromPcm16Neon(const uint8_t *in, int32_t *dst, size_t samples) {
    const int16_t *src = reinterpret_cast<const int16_t *>(in);
    size_t i = 0;
    for (; i + 16 <= samples; i += 16) {
        const int16x8_t a = vld1q_s16(src + i), b = vld1q_s16(src + i + 8);
        vst1q_s32(dst + i, vshll_n_s16(vget_low_s16(a), 16));
        vst1q_s32(dst + i + 4, vshll_high_n_s16(a, 16));
        vst1q_s32(dst + i + 8, vshll_n_s16(vget_low_s16(b), 16));
        vst1q_s32(dst + i + 12, vshll_high_n_s16(b, 16));
    }
    widenSamples<WidenFromPcm16>(in + 2 * i, dst + i, samples - i);
}

// (left + right) x 32768: the 17-bit sum (saddl), shifted left by 15; it fits.
void widenFromPcm16AveragedNeon(const uint8_t *in, int32_t *dst, size_t frames) {
    const int16_t *src = reinterpret_cast<const int16_t *>(in);
    size_t f = 0;
    for (; f + 16 <= frames; f += 16) {
        const int16x8x2_t a = vld2q_s16(src + 2 * f);
        const int16x8x2_t b = vld2q_s16(src + 2 * f + 16);
        vst1q_s32(dst + f, vshlq_n_s32(vaddl_s16(vget_low_s16(a.val[0]), vget_low_s16(a.val[1])), 15));
        vst1q_s32(dst + f + 4, vshlq_n_s32(vaddl_high_s16(a.val[0], a.val[1]), 15));
        vst1q_s32(dst + f + 8, vshlq_n_s32(vaddl_s16(vget_low_s16(b.val[0]), vget_low_s16(b.val[1])), 15));
        vst1q_s32(dst + f + 12, vshlq_n_s32(vaddl_high_s16(b.val[0], b.val[1]), 15));
    }
    widenAveraged<WidenFromPcm16>(in + 4 * f, dst + f, frames - f);
}

// The low 24 bits of a word moved to the top: shl by 8, the top byte lost.
void widenFromLow24Neon(const uint8_t *in, int32_t *dst, size_t samples) {
    const uint32_t *src = reinterpret_cast<const uint32_t *>(in);
    size_t i = 0;
    for (; i + 16 <= samples; i += 16) {
        const uint32x4x4_t v = vld1q_u32_x4(src + i);
        int32x4x4_t o;
        o.val[0] = vreinterpretq_s32_u32(vshlq_n_u32(v.val[0], 8));
        o.val[1] = vreinterpretq_s32_u32(vshlq_n_u32(v.val[1], 8));
        o.val[2] = vreinterpretq_s32_u32(vshlq_n_u32(v.val[2], 8));
        o.val[3] = vreinterpretq_s32_u32(vshlq_n_u32(v.val[3], 8));
        vst1q_s32_x4(dst + i, o);
    }
    widenSamples<WidenFromLow24>(in + 4 * i, dst + i, samples - i);
}

// (left + right) x 128 modulo 2^32 over the raw words: a wrapping add and a
// shift by 7.
void widenFromLow24AveragedNeon(const uint8_t *in, int32_t *dst, size_t frames) {
    const uint32_t *src = reinterpret_cast<const uint32_t *>(in);
    size_t f = 0;
    for (; f + 8 <= frames; f += 8) {
        const uint32x4x2_t a = vld2q_u32(src + 2 * f);
        const uint32x4x2_t b = vld2q_u32(src + 2 * f + 8);
        vst1q_s32(dst + f, vreinterpretq_s32_u32(vshlq_n_u32(vaddq_u32(a.val[0], a.val[1]), 7)));
        vst1q_s32(dst + f + 4, vreinterpretq_s32_u32(vshlq_n_u32(vaddq_u32(b.val[0], b.val[1]), 7)));
    }
    widenAveraged<WidenFromLow24>(in + 8 * f, dst + f, frames - f);
}

// Words as they stand: 32 words per step in four-register loads and stores
// that move both pointers on (written out: the compiler spends an address
// register and a move per load), then groups of four, then single words. No
// library call: for the blocks the drivers copy, its setup costs about as
// much as the copy.
void keepWordsNeon(const uint8_t *in, int32_t *dst, size_t samples) {
    const uint8_t *from = in;
    int32_t *to = dst;
#if defined(__clang__)
    // Clang takes no register tuple as an asm operand: the same loop in
    // named registers (from intrinsics, Clang moves and adds to each pointer
    // per load).
    if (size_t steps = samples / 32; steps != 0) {
        __asm__ volatile("1:\n\t"
                "ld1 {v16.4s - v19.4s}, [%[from]], #64\n\t"
                "ld1 {v20.4s - v23.4s}, [%[from]], #64\n\t"
                "subs %[steps], %[steps], #1\n\t"
                "st1 {v16.4s - v19.4s}, [%[to]], #64\n\t"
                "st1 {v20.4s - v23.4s}, [%[to]], #64\n\t"
                "b.ne 1b"
                : [from] "+r"(from), [to] "+r"(to), [steps] "+r"(steps)
                :
                : "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "cc", "memory");
    }
#else
    if (size_t steps = samples / 32; steps != 0) {
        uint32x4x4_t a, b;
        __asm__ volatile("1:\n\t"
                "ld1 {%S[a].4s - %V[a].4s}, [%[from]], #64\n\t"
                "ld1 {%S[b].4s - %V[b].4s}, [%[from]], #64\n\t"
                "subs %[steps], %[steps], #1\n\t"
                "st1 {%S[a].4s - %V[a].4s}, [%[to]], #64\n\t"
                "st1 {%S[b].4s - %V[b].4s}, [%[to]], #64\n\t"
                "b.ne 1b"
                : [a] "=&w"(a), [b] "=&w"(b), [from] "+r"(from), [to] "+r"(to), [steps] "+r"(steps)
                :
                : "cc", "memory");
    }
#endif
    size_t i = samples - samples % 32;
    for (; i + 4 <= samples; i += 4) vst1q_s32(dst + i, vld1q_s32(reinterpret_cast<const int32_t *>(in) + i));
    for (; i < samples; ++i) dst[i] = loadSample<int32_t>(in, i);
}

// (left + right) >> 1 of int32 words with the sum in 64 bits: shadd on
// 32-bit lanes computes exactly that.
void keepWordAveragedNeon(const uint8_t *in, int32_t *dst, size_t frames) {
    const int32_t *src = reinterpret_cast<const int32_t *>(in);
    size_t f = 0;
    for (; f + 8 <= frames; f += 8) {
        const int32x4x2_t a = vld2q_s32(src + 2 * f);
        const int32x4x2_t b = vld2q_s32(src + 2 * f + 8);
        vst1q_s32(dst + f, vhaddq_s32(a.val[0], a.val[1]));
        vst1q_s32(dst + f + 4, vhaddq_s32(b.val[0], b.val[1]));
    }
    widenAveraged<KeepWord>(in + 8 * f, dst + f, frames - f);
}

// tbl indices that place the three bytes of sample j in bytes 1, 2 and 3 of
// word j and zero in byte 0 (an index past the table reads 0). From 48
// bytes (16 samples): words 0-3, 4-7, 8-11, 12-15.
constexpr uint8_t kZ = 0xFF;
alignas(16) constexpr uint8_t kUnpack24[4][16] = {
    {kZ, 0, 1, 2, kZ, 3, 4, 5, kZ, 6, 7, 8, kZ, 9, 10, 11},
    {kZ, 12, 13, 14, kZ, 15, 16, 17, kZ, 18, 19, 20, kZ, 21, 22, 23},
    {kZ, 24, 25, 26, kZ, 27, 28, 29, kZ, 30, 31, 32, kZ, 33, 34, 35},
    {kZ, 36, 37, 38, kZ, 39, 40, 41, kZ, 42, 43, 44, kZ, 45, 46, 47},
};
// From 48 bytes (8 stereo frames): channel 0 of frames 0-3 and 4-7, channel 1
// of frames 0-3 and 4-7.
alignas(16) constexpr uint8_t kUnpackStereo24[4][16] = {
    {kZ, 0, 1, 2, kZ, 6, 7, 8, kZ, 12, 13, 14, kZ, 18, 19, 20},
    {kZ, 24, 25, 26, kZ, 30, 31, 32, kZ, 36, 37, 38, kZ, 42, 43, 44},
    {kZ, 3, 4, 5, kZ, 9, 10, 11, kZ, 15, 16, 17, kZ, 21, 22, 23},
    {kZ, 27, 28, 29, kZ, 33, 34, 35, kZ, 39, 40, 41, kZ, 45, 46, 47},
};

// Bytes b0, b1, b2 become the word b0 << 8 | b1 << 16 | b2 << 24.
void unpackPacked24Neon(const uint8_t *in, int32_t *dst, size_t samples) {
    const uint8x16_t t0 = vld1q_u8(kUnpack24[0]), t1 = vld1q_u8(kUnpack24[1]);
    const uint8x16_t t2 = vld1q_u8(kUnpack24[2]), t3 = vld1q_u8(kUnpack24[3]);
#if defined(__clang__)
    // A count of steps and two pointers: on the bound i + 16 <= samples
    // Clang spends two adds and a move per step.
    const uint8_t *from = in;
    int32_t *to = dst;
    for (size_t steps = samples / 16; steps != 0; --steps) {
        const uint8x16x3_t bytes = vld1q_u8_x3(from);
        int32x4x4_t o;
        o.val[0] = vreinterpretq_s32_u8(vqtbl3q_u8(bytes, t0));
        o.val[1] = vreinterpretq_s32_u8(vqtbl3q_u8(bytes, t1));
        o.val[2] = vreinterpretq_s32_u8(vqtbl3q_u8(bytes, t2));
        o.val[3] = vreinterpretq_s32_u8(vqtbl3q_u8(bytes, t3));
        vst1q_s32_x4(to, o);
        from += 48;
        to += 16;
    }
    const size_t i = samples - samples % 16;
#else
    size_t i = 0;
    for (; i + 16 <= samples; i += 16) {
        const uint8x16x3_t bytes = vld1q_u8_x3(in + 3 * i);
        int32x4x4_t o;
        o.val[0] = vreinterpretq_s32_u8(vqtbl3q_u8(bytes, t0));
        o.val[1] = vreinterpretq_s32_u8(vqtbl3q_u8(bytes, t1));
        o.val[2] = vreinterpretq_s32_u8(vqtbl3q_u8(bytes, t2));
        o.val[3] = vreinterpretq_s32_u8(vqtbl3q_u8(bytes, t3));
        vst1q_s32_x4(dst + i, o);
    }
#endif
    unpackPacked24(in + 3 * i, dst + i, samples - i);
}

// Both words have a zero low byte, so shadd gives the exact mean, as the
// scalar 64-bit sum shifted by one does.
void unpackPacked24AveragedNeon(const uint8_t *in, int32_t *dst, size_t frames) {
    const uint8x16_t l0 = vld1q_u8(kUnpackStereo24[0]), l1 = vld1q_u8(kUnpackStereo24[1]);
    const uint8x16_t r0 = vld1q_u8(kUnpackStereo24[2]), r1 = vld1q_u8(kUnpackStereo24[3]);
    size_t f = 0;
    for (; f + 8 <= frames; f += 8) {
        const uint8x16x3_t bytes = vld1q_u8_x3(in + 6 * f);
        const int32x4_t left0 = vreinterpretq_s32_u8(vqtbl3q_u8(bytes, l0));
        const int32x4_t left1 = vreinterpretq_s32_u8(vqtbl3q_u8(bytes, l1));
        const int32x4_t right0 = vreinterpretq_s32_u8(vqtbl3q_u8(bytes, r0));
        const int32x4_t right1 = vreinterpretq_s32_u8(vqtbl3q_u8(bytes, r1));
        vst1q_s32(dst + f, vhaddq_s32(left0, right0));
        vst1q_s32(dst + f + 4, vhaddq_s32(left1, right1));
    }
    unpackPacked24Averaged(in + 6 * f, dst + f, frames - f);
}

// Format 4 in place: sqshl #8 saturates the word to int32 exactly when it
// lies outside [-2^23, 2^23 - 1], and the arithmetic shift back by 8 then
// gives 2^23 - 1 or -2^23; inside the range both shifts are exact.
void clampTo24BitsNeon(uint8_t *out, size_t samples) {
    size_t i = 0;
    for (; i + 16 <= samples; i += 16) {
        const uint8x16x4_t v = vld1q_u8_x4(out + 4 * i);
        uint8x16x4_t o;
        for (int k = 0; k < 4; ++k)
            // int32 << 8, saturated (24-bit value in Q31 position), then >> 8 back to int24.
            o.val[k] = vreinterpretq_u8_s32(vshrq_n_s32(vqshlq_n_s32(vreinterpretq_s32_u8(v.val[k]), 8), 8));
        vst1q_u8_x4(out + 4 * i, o);
    }
    clampTo24BitsFrom(out, i, samples);
}

// Format 6 in place: ld4 splits 16 words into their byte planes, st3 writes
// planes 1-3 back interleaved, i.e. bytes 1..3 of each word. The store of a
// step ends at byte 3i + 48 <= 4i + 64, inside what the step has already
// loaded, and never reaches the bytes of the next step; nothing past byte
// 3 x samples is written.
void packTo24BitsNeon(uint8_t *out, size_t samples) {
    size_t i = 0;
    for (; i + 16 <= samples; i += 16) {
        const uint8x16x4_t planes = vld4q_u8(out + 4 * i);
        uint8x16x3_t high;
        high.val[0] = planes.val[1];
        high.val[1] = planes.val[2];
        high.val[2] = planes.val[3];
        vst3q_u8(out + 3 * i, high);
    }
    packTo24BitsFrom(out, i, samples);
}

constexpr InputLoopSet neonInputLoopSet() {
    return InputLoopSet{
        &averagePcm16Neon,
        &widenFromPcm16Neon,
        &widenFromPcm16AveragedNeon,
        &widenFromLow24Neon,
        &widenFromLow24AveragedNeon,
        &keepWordAveragedNeon,
        &unpackPacked24Neon,
        &unpackPacked24AveragedNeon,
        &clampTo24BitsNeon,
        &packTo24BitsNeon,
        &keepWordsNeon,
    };
}

}  // namespace
KELSRC_ISA_NAMESPACE_END

extern const InputLoopSet kNeonInputLoops = neonInputLoopSet();

}  // namespace kelsrc
