// Channel moves on Advanced SIMD. Shapes with 16- or 32-bit units move
// through the structure loads and stores (neon_interleave.h). The others
// (packed 24-bit samples, groups of five or seven channels) move as sample
// planes: ld2/ld3/ld4 on bytes split 16 samples of W bytes into W registers,
// one per byte of the sample, so that one table of sample indices serves
// every plane. Each output vector of sample indices is one table lookup
// (tbl) over up to four consecutive input vectors, with further windows
// added by tbx when its samples come from farther apart. Lanes a window does
// not supply read index 0xFF: tbl makes them zero (the silent channels of a
// zero-filled widening) and tbx leaves them as they are (the kept channels
// of a placement, which start as the destination's bytes). st2/st3/st4
// interleave the planes back.
#pragma once

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/arm/neon_interleave.h"
#include "core/byte_route.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN

template <uint32_t Count>
KELSRC_ALWAYS_INLINE uint8x16_t neonLookup(const uint8x16_t *t, uint8x16_t idx) {
    if constexpr (Count == 1) {
        return vqtbl1q_u8(t[0], idx);
    } else if constexpr (Count == 2) {
        const uint8x16x2_t x = {{t[0], t[1]}};
        return vqtbl2q_u8(x, idx);
    } else if constexpr (Count == 3) {
        const uint8x16x3_t x = {{t[0], t[1], t[2]}};
        return vqtbl3q_u8(x, idx);
    } else {
        const uint8x16x4_t x = {{t[0], t[1], t[2], t[3]}};
        return vqtbl4q_u8(x, idx);
    }
}

template <uint32_t Count>
KELSRC_ALWAYS_INLINE uint8x16_t neonLookupInto(uint8x16_t acc, const uint8x16_t *t, uint8x16_t idx) {
    if constexpr (Count == 1) {
        return vqtbx1q_u8(acc, t[0], idx);
    } else if constexpr (Count == 2) {
        const uint8x16x2_t x = {{t[0], t[1]}};
        return vqtbx2q_u8(acc, x, idx);
    } else if constexpr (Count == 3) {
        const uint8x16x3_t x = {{t[0], t[1], t[2]}};
        return vqtbx3q_u8(acc, x, idx);
    } else {
        const uint8x16x4_t x = {{t[0], t[1], t[2], t[3]}};
        return vqtbx4q_u8(acc, x, idx);
    }
}

// 16 samples of W bytes as W byte planes, and back.
template <uint32_t W>
KELSRC_ALWAYS_INLINE void loadPlanes(const uint8_t *p, uint8x16_t *plane, size_t stride) {
    if constexpr (W == 2) {
        const uint8x16x2_t x = vld2q_u8(p);
        plane[0] = x.val[0], plane[stride] = x.val[1];
    } else if constexpr (W == 3) {
        const uint8x16x3_t x = vld3q_u8(p);
        plane[0] = x.val[0], plane[stride] = x.val[1], plane[2 * stride] = x.val[2];
    } else {
        static_assert(W == 4, "2-, 3- and 4-byte samples");
        const uint8x16x4_t x = vld4q_u8(p);
        plane[0] = x.val[0], plane[stride] = x.val[1], plane[2 * stride] = x.val[2], plane[3 * stride] = x.val[3];
    }
}

template <uint32_t W>
KELSRC_ALWAYS_INLINE void storePlanes(uint8_t *p, const uint8x16_t *plane, size_t stride) {
    if constexpr (W == 2) {
        vst2q_u8(p, (uint8x16x2_t{{plane[0], plane[stride]}}));
    } else if constexpr (W == 3) {
        vst3q_u8(p, (uint8x16x3_t{{plane[0], plane[stride], plane[2 * stride]}}));
    } else {
        vst4q_u8(p, (uint8x16x4_t{{plane[0], plane[stride], plane[2 * stride], plane[3 * stride]}}));
    }
}

// Calls f(integral_constant<b>) for every plane b, unrolled, so that the
// planes stay in registers.
template <class F, uint32_t... B>
KELSRC_ALWAYS_INLINE void eachPlane(F &&f, std::integer_sequence<uint32_t, B...>) {
    (f(std::integral_constant<uint32_t, B>()), ...);
}

template <class S>
struct NeonRoute {
    static constexpr uint32_t W = S::kWidth;
    // The same move on 1-byte samples: its byte indices are the sample indices.
    using SS = RouteShape<1, S::kInChannels, S::kOutChannels, S::kKind, S::kFirst>;
    using RV = RouteVector<SS>;
    static constexpr bool kInterleaved = NeonInterleave<S>::kServes;
    static constexpr uint32_t kStepFrames = kInterleaved ? NeonInterleave<S>::kStepFrames : SS::kStepFrames;
    static constexpr uint32_t kIn = SS::kInVectors, kOut = SS::kOutVectors;

    // Window w of output vector V: input vectors [lo + 4w, lo + 4w + count).
    template <uint32_t V, uint32_t Wn>
    KELSRC_ALWAYS_INLINE static uint8x16_t addWindow(uint8x16_t acc, const uint8x16_t *in, bool &started) {
        constexpr uint32_t lo = RV::firstInput(V), hi = RV::lastInput(V);
        constexpr uint32_t base = lo + 4 * Wn;
        constexpr uint32_t count = hi - base + 1 < 4 ? hi - base + 1 : 4;
        if constexpr (RV::uses(V, base, count)) {
            const uint8x16_t idx = vld1q_u8(WindowLaneConstant<SS, V, base, count, 0xFF>::value.lane);
            if (started) return neonLookupInto<count>(acc, in + base, idx);
            started = true;
            return neonLookup<count>(in + base, idx);
        }
        return acc;
    }

    // One plane of output vector V; `kept` holds the destination's plane.
    template <uint32_t V, uint32_t... Ws>
    KELSRC_ALWAYS_INLINE static uint8x16_t build(const uint8x16_t *in, uint8x16_t kept, std::integer_sequence<uint32_t, Ws...>) {
        bool started = RV::anyKept(V);
        uint8x16_t acc = kept;
        ((acc = addWindow<V, Ws>(acc, in, started)), ...);
        return acc;
    }

    template <uint32_t V>
    KELSRC_ALWAYS_INLINE static void buildPlanes(uint8x16_t (*in)[kIn], uint8x16_t (*out)[kOut], const uint8_t *dst) {
        constexpr auto planes = std::make_integer_sequence<uint32_t, W>();
        if constexpr (!RV::anyFromInput(V)) {
            // Silent, or kept whole and never stored.
            eachPlane([&](auto b) { out[b][V] = vdupq_n_u8(0); }, planes);
        } else {
            constexpr uint32_t windows = (RV::lastInput(V) - RV::firstInput(V)) / 4 + 1;
            uint8x16_t kept[W];
            if constexpr (RV::anyKept(V))
                loadPlanes<W>(dst + 16 * W * V, kept, 1);
            else
                eachPlane([&](auto b) { kept[b] = vdupq_n_u8(0); }, planes);
            eachPlane(
                [&](auto b) {
                    out[b][V] = build<V>(in[b], kept[b], std::make_integer_sequence<uint32_t, windows>());
                },
                planes);
        }
    }

    template <uint32_t I>
    KELSRC_ALWAYS_INLINE static void load(const uint8_t *src, uint8x16_t (*in)[kIn]) {
        if constexpr (inputVectorUsed<SS>(I))
            loadPlanes<W>(src + 16 * W * I, &in[0][I], kIn);
        else
            eachPlane([&](auto b) { in[b][I] = vdupq_n_u8(0); }, std::make_integer_sequence<uint32_t, W>());
    }

    template <uint32_t V>
    KELSRC_ALWAYS_INLINE static void store(uint8_t *dst, uint8x16_t (*out)[kOut]) {
        if constexpr (RV::anyFromInput(V) || !RV::anyKept(V)) storePlanes<W>(dst + 16 * W * V, &out[0][V], kOut);
    }

    // One step: every load (input and kept destination bytes) before any store.
    template <uint32_t... I, uint32_t... V>
    KELSRC_ALWAYS_INLINE static void step(uint8_t *dst, const uint8_t *src, std::integer_sequence<uint32_t, I...>,
                            std::integer_sequence<uint32_t, V...>) {
        uint8x16_t in[W][kIn];
        uint8x16_t out[W][kOut];
        (load<I>(src, in), ...);
        (buildPlanes<V>(in, out, dst), ...);
        (store<V>(dst, out), ...);
    }

    // `steps` steps from dst / src on, last step first when backward.
    static void run(uint8_t *dst, const uint8_t *src, size_t steps, bool backward) {
        if constexpr (kInterleaved) {
            NeonInterleave<S>::run(dst, src, steps, backward);
        } else {
            constexpr size_t inStep = size_t{kStepFrames} * S::kInFrameBytes;
            constexpr size_t outStep = size_t{kStepFrames} * S::kOutFrameBytes;
            for (size_t k = 0; k < steps; ++k) {
                const size_t s = backward ? steps - 1 - k : k;
                step(dst + s * outStep, src + s * inStep, std::make_integer_sequence<uint32_t, kIn>(),
                     std::make_integer_sequence<uint32_t, kOut>());
            }
        }
    }
};

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
