// The drivers' input loops and output stages over SSE4.1 or AVX2 registers. Compiled once
// per instruction set (each set's file includes this with its own flags).
//
// Each loop converts whole vector groups and leaves the last few frames to
// the scalar loop it replaces, so that no load reaches past the caller's
// input and no store past the frames asked for.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/isa_namespace.h"
#include "engine/input_loop_family.h"
#include "kernels/x86/x86_vector.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN
namespace x86 {

// Stereo int16 to the mono history: (l + r) >> 1. madd with (1, 1) forms
// l + r exactly in 32 bits; the arithmetic shift floors it, and the mean of
// two int16 is an int16, so the saturating pack never clamps.
inline void averagePcm16(const uint8_t *in, int16_t *dst, size_t frames) {
    const __m128i ones = _mm_set1_epi16(1);
    size_t f = 0;
    for (; f + 8 <= frames; f += 8) {
        const __m128i a = _mm_srai_epi32(_mm_madd_epi16(load128(in + 4 * f), ones), 1);
        const __m128i b = _mm_srai_epi32(_mm_madd_epi16(load128(in + 4 * f + 16), ones), 1);
        store128(dst + f, _mm_packs_epi32(a, b));
    }
    kelsrc::averagePcm16(in + 4 * f, dst + f, frames - f);
}

// Format 1: int16 x 65536, i.e. the sample in the high half of the word.
inline void widenFromPcm16(const uint8_t *in, int32_t *dst, size_t samples) {
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 8 <= samples; i += 8) {
        const __m128i v = load128(in + 2 * i);
        store128(dst + i, _mm_unpacklo_epi16(zero, v));
        store128(dst + i + 4, _mm_unpackhi_epi16(zero, v));
    }
    widenSamples<WidenFromPcm16>(in + 2 * i, dst + i, samples - i);
}

// Format 1, stereo to mono: (l + r) x 32768, exact in 32 bits.
inline void widenFromPcm16Averaged(const uint8_t *in, int32_t *dst, size_t frames) {
    const __m128i ones = _mm_set1_epi16(1);
    size_t f = 0;
    for (; f + 4 <= frames; f += 4) store128(dst + f, _mm_slli_epi32(_mm_madd_epi16(load128(in + 4 * f), ones), 15));
    widenAveraged<WidenFromPcm16>(in + 4 * f, dst + f, frames - f);
}

// Format 2: the word shifted left by 8; its top byte drops out.
inline void widenFromLow24(const uint8_t *in, int32_t *dst, size_t samples) {
    size_t i = 0;
    for (; i + 4 <= samples; i += 4) store128(dst + i, _mm_slli_epi32(load128(in + 4 * i), 8));
    widenSamples<WidenFromLow24>(in + 4 * i, dst + i, samples - i);
}

// The left and right words of four stereo int32 frames.
inline void splitStereoWords(const uint8_t *in, __m128i &left, __m128i &right) {
    const __m128 a = _mm_castsi128_ps(load128(in)), b = _mm_castsi128_ps(load128(in + 16));
    left = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    right = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Format 2, stereo to mono: (l + r) x 128 modulo 2^32 over the raw words.
inline void widenFromLow24Averaged(const uint8_t *in, int32_t *dst, size_t frames) {
    size_t f = 0;
    for (; f + 4 <= frames; f += 4) {
        __m128i l, r;
        splitStereoWords(in + 8 * f, l, r);
        store128(dst + f, _mm_slli_epi32(_mm_add_epi32(l, r), 7));
    }
    widenAveraged<WidenFromLow24>(in + 8 * f, dst + f, frames - f);
}

// floor((l + r) / 2) of int32 without a wider sum: (l & r) + ((l ^ r) >> 1),
// the shift arithmetic (a signed halving add).
inline __m128i floorMean32(__m128i l, __m128i r) {
    return _mm_add_epi32(_mm_and_si128(l, r), _mm_srai_epi32(_mm_xor_si128(l, r), 1));
}

// Formats kept as they stand, stereo to mono: the floor of the mean.
inline void keepWordAveraged(const uint8_t *in, int32_t *dst, size_t frames) {
    size_t f = 0;
    for (; f + 4 <= frames; f += 4) {
        __m128i l, r;
        splitStereoWords(in + 8 * f, l, r);
        store128(dst + f, floorMean32(l, r));
    }
    widenAveraged<KeepWord>(in + 8 * f, dst + f, frames - f);
}

// Four packed samples (12 bytes at the start of v) to left-justified words:
// bytes b0 b1 b2 of each become bytes 1 2 3 of its word, byte 0 zero.
inline __m128i unpack24x4(__m128i v) {
    return _mm_shuffle_epi8(v, _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11));
}

// Sixteen packed samples (48 bytes) to four vectors of left-justified words.
inline void unpack24x16(const uint8_t *in, __m128i (&w)[4]) {
    const __m128i a = load128(in), b = load128(in + 16), c = load128(in + 32);
    w[0] = unpack24x4(a);                         // samples 0-3: bytes 0-11
    w[1] = unpack24x4(_mm_alignr_epi8(b, a, 12));  // samples 4-7: bytes 12-23
    w[2] = unpack24x4(_mm_alignr_epi8(c, b, 8));   // samples 8-11: bytes 24-35
    w[3] = unpack24x4(_mm_srli_si128(c, 4));       // samples 12-15: bytes 36-47
}

inline void unpackPacked24(const uint8_t *in, int32_t *dst, size_t samples) {
    size_t i = 0;
    for (; i + 16 <= samples; i += 16) {
        __m128i w[4];
        unpack24x16(in + 3 * i, w);
        for (int k = 0; k < 4; ++k) store128(dst + i + 4 * k, w[k]);
    }
    kelsrc::unpackPacked24(in + 3 * i, dst + i, samples - i);
}

// Both low bytes are zero, so the floor of the mean is the exact mean.
inline void unpackPacked24Averaged(const uint8_t *in, int32_t *dst, size_t frames) {
    size_t f = 0;
    for (; f + 8 <= frames; f += 8) {
        __m128i w[4];
        unpack24x16(in + 6 * f, w);  // frames f ... f + 7, left and right interleaved
        for (int k = 0; k < 2; ++k) {
            const __m128 a = _mm_castsi128_ps(w[2 * k]), b = _mm_castsi128_ps(w[2 * k + 1]);
            const __m128i l = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            const __m128i r = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
            store128(dst + f + 4 * k, floorMean32(l, r));
        }
    }
    kelsrc::unpackPacked24Averaged(in + 6 * f, dst + f, frames - f);
}

// Format 4 in place: pmaxsd and pminsd against -2^23 and 2^23 - 1, the
// scalar clamp lane by lane (int32 in, int24 range out).
inline void clampTo24Bits(uint8_t *out, size_t samples) {
    const __m128i lo = _mm_set1_epi32(-8388608), hi = _mm_set1_epi32(8388607);
    size_t i = 0;
    for (; i + 16 <= samples; i += 16) {
        __m128i v[4];
        for (int k = 0; k < 4; ++k) v[k] = load128(out + 4 * i + 16 * k);
        for (int k = 0; k < 4; ++k) store128(out + 4 * i + 16 * k, _mm_min_epi32(_mm_max_epi32(v[k], lo), hi));
    }
    clampTo24BitsFrom(out, i, samples);
}

// Bytes 1..3 of each of four words to the low 12 bytes; the top 4 zero.
inline __m128i pack24x4(__m128i v) {
    return _mm_shuffle_epi8(v, _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1));
}

// Format 6 in place, 16 words (64 bytes) to 48 bytes a step: all four loads
// come before the three stores, and the stores end at byte 3i + 48 <= 4i + 64,
// inside what the step has already read and short of the next step's bytes;
// nothing past byte 3 x samples is written.
inline void packTo24Bits(uint8_t *out, size_t samples) {
    size_t i = 0;
    for (; i + 16 <= samples; i += 16) {
        const __m128i a = pack24x4(load128(out + 4 * i)), b = pack24x4(load128(out + 4 * i + 16));
        const __m128i c = pack24x4(load128(out + 4 * i + 32)), d = pack24x4(load128(out + 4 * i + 48));
        store128(out + 3 * i, _mm_or_si128(a, _mm_slli_si128(b, 12)));                        // bytes 0-15
        store128(out + 3 * i + 16, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));  // 16-31
        store128(out + 3 * i + 32, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));  // 32-47
    }
    packTo24BitsFrom(out, i, samples);
}

constexpr InputLoopSet inputLoopSet() {
    return InputLoopSet{
        &averagePcm16,   &widenFromPcm16,         &widenFromPcm16Averaged, &widenFromLow24,
        &widenFromLow24Averaged, &keepWordAveraged, &unpackPacked24,        &unpackPacked24Averaged,
        &clampTo24Bits,  &packTo24Bits,
    };
}

}  // namespace x86
KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
