// Byte routes on SSE4.1: every output vector of a step is the OR of one
// pshufb per input vector it copies from (lanes with the high bit set come
// out zero, the silent channels of a zero-filled widening); a placement then
// blends its lanes into the destination's bytes (pblendvb), keeping the rest.
#pragma once

#include <smmintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/byte_route.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN

template <class S>
struct Sse41Route {
    using RV = RouteVector<S>;
    static constexpr uint32_t kStepFrames = S::kStepFrames;

    KELSRC_ALWAYS_INLINE static __m128i constant(const LaneIndices &x) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(x.lane));
    }

    template <uint32_t V, uint32_t I>
    KELSRC_ALWAYS_INLINE static __m128i addInput(__m128i acc, const __m128i *in) {
        if constexpr (RV::uses(V, I, 1))
            return _mm_or_si128(acc, _mm_shuffle_epi8(in[I], constant(WindowLaneConstant<S, V, I, 1, 0x80>::value)));
        return acc;
    }

    template <uint32_t V, uint32_t... I>
    KELSRC_ALWAYS_INLINE static __m128i build(const __m128i *in, const uint8_t *dst, std::integer_sequence<uint32_t, I...>) {
        __m128i acc = _mm_setzero_si128();
        ((acc = addInput<V, I>(acc, in)), ...);
        if constexpr (RV::anyKept(V))
            acc = _mm_blendv_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + 16 * V)), acc,
                                  constant(CopiedLaneConstant<S, V>::value));
        return acc;
    }

    template <uint32_t I>
    KELSRC_ALWAYS_INLINE static __m128i load(const uint8_t *src) {
        if constexpr (inputVectorUsed<S>(I))
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16 * I));
        else
            return _mm_setzero_si128();
    }

    template <uint32_t V>
    KELSRC_ALWAYS_INLINE static void store(uint8_t *dst, __m128i v) {
        if constexpr (RV::anyFromInput(V) || !RV::anyKept(V))
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16 * V), v);
    }

    template <uint32_t... I, uint32_t... V>
    KELSRC_ALWAYS_INLINE static void step(uint8_t *dst, const uint8_t *src, std::integer_sequence<uint32_t, I...> inputs,
                            std::integer_sequence<uint32_t, V...>) {
        // Every load (input and kept destination bytes) before any store.
        const __m128i in[] = {load<I>(src)...};
        const __m128i out[] = {build<V>(in, dst, inputs)...};
        (store<V>(dst, out[V]), ...);
    }

    KELSRC_ALWAYS_INLINE static void step(uint8_t *dst, const uint8_t *src) {
        step(dst, src, std::make_integer_sequence<uint32_t, S::kInVectors>(),
             std::make_integer_sequence<uint32_t, S::kOutVectors>());
    }

    static void run(uint8_t *dst, const uint8_t *src, size_t steps, bool backward) {
        runSteps<S::kInBytes, S::kOutBytes, Sse41Route, S::kInVectors + S::kOutVectors <= 6>(dst, src, steps, backward);
    }
};

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
