// The interpolating and pass-through kernels' inner steps over SSE4.1 or
// AVX2 registers.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/isa_namespace.h"
#include "kernels/copy_kernel.h"
#include "kernels/interp_kernel.h"
#include "kernels/x86/x86_vector.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN
namespace x86 {

// ---- interpolation between history frames r - 1 and r ----

// Frames r - 1 and r of one mono 16-bit history, as the int16 pair
// (before, after) in the low 32 bits.
KELSRC_X86_INLINE __m128i framePair16(const int16_t *history, uint32_t r) { return load32(history + r - 1); }

// 16-bit lanes (before, after) to int32 results before + (d x w) >> 15: madd
// with (-1, 1) forms d = after - before exactly, the product with the Q15
// weight fits 32 bits, the shift is arithmetic (towards minus infinity).
KELSRC_X86_INLINE __m128i interpolate16(__m128i pairs, __m128i weights) {
    const __m128i before = _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16);
    const __m128i d = _mm_madd_epi16(pairs, _mm_set1_epi32(0x0001FFFF));
    return _mm_add_epi32(before, _mm_srai_epi32(_mm_mullo_epi32(d, weights), 15));
}

// 32-bit history: d x w = after x w - before x w, each exact in 64 bits; the
// result keeps the low 32 bits of before + (d x w) >> 15, and the low 32
// bits of that shift are the same for a logical shift. `pairs` holds
// (before, after) in each 64-bit lane, `weights` the weight in the low half.
KELSRC_X86_INLINE __m128i interpolate32(__m128i pairs, __m128i weights) {
    const __m128i bw = _mm_mul_epi32(pairs, weights);
    const __m128i aw = _mm_mul_epi32(_mm_srli_epi64(pairs, 32), weights);
    return _mm_add_epi32(pairs, _mm_srli_epi64(_mm_sub_epi64(aw, bw), 15));  // result in the low halves
}

// The low 16 bits of each int32 lane, in both halves: the int16 store of
// the scalar rule. (A saturating pack would differ for a weight above Q15,
// which the first frame of a state made by hand may carry.)
KELSRC_X86_INLINE __m128i low16(__m128i y) {
    return _mm_shuffle_epi8(y, _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 0, 1, 4, 5, 8, 9, 12, 13));
}

struct InterpolatingSteps : ScalarInterpolatingSteps {
    // The lanes below take frame pairs from batches of walked positions.
    static constexpr uint32_t interpolatingBatch = kInterpolatingBatchFrames;

    template <typename Self, typename C, typename Interp, int Ch>
    static void interpolatingBatchFrames(const InterpolatingCall<C> &call, const InterpolatingBatch &batch) {
        using H = typename C::HistorySample;
        const H *h = call.history;
        uint32_t j = 0;
        if constexpr (std::is_same<C, Pcm16>::value && Ch == 1) {
            int16_t *out = call.output;
            for (; j + 4 <= batch.count; j += 4) {
                __m128i pairs = framePair16(h, batch.readPos[j]);
                pairs = _mm_insert_epi32(pairs, _mm_cvtsi128_si32(framePair16(h, batch.readPos[j + 1])), 1);
                pairs = _mm_insert_epi32(pairs, _mm_cvtsi128_si32(framePair16(h, batch.readPos[j + 2])), 2);
                pairs = _mm_insert_epi32(pairs, _mm_cvtsi128_si32(framePair16(h, batch.readPos[j + 3])), 3);
                const __m128i y = interpolate16(pairs, load128(batch.weight + j));
                const __m128i samples = low16(y);
                const size_t frame = batch.first + j;
                if (call.path == ChannelPath::Mono)
                    store64(out + frame, samples);
                else
                    store128(out + 2 * frame, _mm_unpacklo_epi16(samples, samples));
            }
        } else if constexpr (std::is_same<C, Pcm16>::value && Ch == 2) {
            int16_t *out = call.output;
            // (before, after) per channel: frames r - 1 and r are b0 b1 a0 a1.
            const __m128i toPairs = _mm_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15);
            for (; j + 2 <= batch.count; j += 2) {
                const __m128i frames = _mm_castpd_si128(_mm_loadh_pd(
                    _mm_castsi128_pd(load64(h + 2 * (size_t(batch.readPos[j]) - 1))),
                    reinterpret_cast<const double *>(h + 2 * (size_t(batch.readPos[j + 1]) - 1))));
                const __m128i w = load64(batch.weight + j);
                const __m128i y = interpolate16(_mm_shuffle_epi8(frames, toPairs), _mm_unpacklo_epi32(w, w));
                store64(out + 2 * (size_t(batch.first) + j), low16(y));
            }
        } else if constexpr (!std::is_same<C, Pcm16>::value && Ch == 1) {
            for (; j + 2 <= batch.count; j += 2) {
                const __m128i pairs = _mm_castpd_si128(
                    _mm_loadh_pd(_mm_castsi128_pd(load64(h + batch.readPos[j] - 1)),
                                 reinterpret_cast<const double *>(h + batch.readPos[j + 1] - 1)));
                const __m128i w = load64(batch.weight + j);
                const __m128i y = interpolate32(pairs, _mm_unpacklo_epi32(w, w));  // y in lanes 0 and 2
                const size_t frame = batch.first + j;
                if constexpr (std::is_same<C, Pcm32>::value) {
                    int32_t *out = call.output;
                    if (call.path == ChannelPath::Mono)
                        store64(out + frame, _mm_shuffle_epi32(y, _MM_SHUFFLE(2, 0, 2, 0)));
                    else
                        store128(out + 2 * frame, _mm_shuffle_epi32(y, _MM_SHUFFLE(2, 2, 0, 0)));
                } else {
                    const int32_t y0 = _mm_cvtsi128_si32(y), y1 = _mm_extract_epi32(y, 2);
                    storeFrame<C>(call.output, frame, call.path, y0, y0);
                    storeFrame<C>(call.output, frame + 1, call.path, y1, y1);
                }
            }
        } else if constexpr (std::is_same<C, Pcm32>::value && Ch == 2) {
            // (The packed member gains nothing here: its byte stores dominate.)
            for (; j < batch.count; ++j) {
                // b0 b1 a0 a1 -> (b0, a0) and (b1, a1) as 64-bit lanes.
                const __m128i frames = load128(h + 2 * (size_t(batch.readPos[j]) - 1));
                const __m128i pairs = _mm_shuffle_epi32(frames, _MM_SHUFFLE(3, 1, 2, 0));
                const __m128i y = interpolate32(pairs, _mm_set1_epi32(batch.weight[j]));
                store64(call.output + 2 * (size_t(batch.first) + j), _mm_shuffle_epi32(y, _MM_SHUFFLE(2, 0, 2, 0)));
            }
        }
        // The last frames of an odd-sized batch, by the scalar rule.
        for (; j < batch.count; ++j) {
            int32_t v[Ch];
            Self::template interpolateFrame<Interp, Ch>(v, h, batch.readPos[j], batch.weight[j]);
            storeFrame<C>(call.output, batch.first + j, call.path, v[0], v[Ch - 1]);
        }
    }
};

// ---- pass-through container conversion ----

// Bytes 1, 2, 3 of each of four words, packed into the low 12 bytes.
KELSRC_X86_INLINE __m128i pack24x4(__m128i w) {
    return _mm_shuffle_epi8(w, _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1));
}

// Sixteen words to 48 bytes of packed samples.
KELSRC_X86_INLINE void pack24x16(uint8_t *out, __m128i w0, __m128i w1, __m128i w2, __m128i w3) {
    const __m128i p0 = pack24x4(w0), p1 = pack24x4(w1), p2 = pack24x4(w2), p3 = pack24x4(w3);
    store128(out, _mm_or_si128(p0, _mm_slli_si128(p1, 12)));
    store128(out + 16, _mm_or_si128(_mm_srli_si128(p1, 4), _mm_slli_si128(p2, 8)));
    store128(out + 32, _mm_or_si128(_mm_srli_si128(p2, 8), _mm_slli_si128(p3, 4)));
}

struct CopySteps : ScalarCopySteps {
    template <typename C>
    static void convertFrames(typename C::OutSample *output, const typename C::HistorySample *src, uint32_t frames,
                              ChannelPath path) {
        uint32_t f = 0;
        if constexpr (std::is_same<C, Pcm16>::value) {
            if (path == ChannelPath::MonoToStereo)
                for (; f + 8 <= frames; f += 8) {
                    const __m128i v = load128(src + f);
                    store128(output + 2 * f, _mm_unpacklo_epi16(v, v));
                    store128(output + 2 * f + 8, _mm_unpackhi_epi16(v, v));
                }
        } else if constexpr (std::is_same<C, Pcm32>::value) {
            if (path == ChannelPath::MonoToStereo)
                for (; f + 4 <= frames; f += 4) {
                    const __m128i v = load128(src + f);
                    store128(output + 2 * f, _mm_unpacklo_epi32(v, v));
                    store128(output + 2 * f + 4, _mm_unpackhi_epi32(v, v));
                }
        } else {
            if (path == ChannelPath::MonoToStereo) {
                // Eight words, each twice, make sixteen packed samples.
                for (; f + 8 <= frames; f += 8) {
                    const __m128i a = load128(src + f), b = load128(src + f + 4);
                    pack24x16(output + 6 * size_t(f), _mm_unpacklo_epi32(a, a), _mm_unpackhi_epi32(a, a),
                              _mm_unpacklo_epi32(b, b), _mm_unpackhi_epi32(b, b));
                }
            } else {
                // Mono and stereo alike: every history word is one sample.
                const uint32_t perFrame = path == ChannelPath::Stereo ? 2 : 1;
                const size_t samples = size_t(frames) * perFrame;
                size_t i = 0;
                for (; i + 16 <= samples; i += 16)
                    pack24x16(output + 3 * i, load128(src + i), load128(src + i + 4), load128(src + i + 8),
                              load128(src + i + 12));
                f = static_cast<uint32_t>(i / perFrame);
            }
        }
        const size_t historyCh = static_cast<size_t>(historyChannels(path));
        ScalarCopySteps::convertFrames<C>(output + size_t(f) * outputChannels(path) * (std::is_same<C, Packed24>::value ? 3 : 1),
                                          src + f * historyCh, frames - f, path);
    }
};

}  // namespace x86
KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
