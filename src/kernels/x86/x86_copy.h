// The pass-through kernels' inner steps over SSE4.1 or AVX2 registers (the
// interpolating kernels keep the frame-by-frame walk, which measured faster
// than lanes of gathered frame pairs).
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/isa_namespace.h"
#include "kernels/copy_kernel.h"
#include "kernels/x86/x86_vector.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN
namespace x86 {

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
