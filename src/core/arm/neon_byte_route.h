// Channel moves on Advanced SIMD. Shapes with 16- or 32-bit units move
// through the structure loads and stores (neon_interleave.h). For the others
// (packed 24-bit samples, groups of five or seven channels) every output
// vector of a step is one table
// lookup (tbl) over up to four consecutive input vectors, with further
// windows added by tbx when its bytes come from farther apart. Lanes a
// window does not supply read index 0xFF: tbl makes them zero (the silent
// channels of a zero-filled widening) and tbx leaves them as they are (the
// kept channels of a placement, which start as the destination's bytes).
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

template <class S>
struct NeonRoute {
    using RV = RouteVector<S>;
    static constexpr bool kInterleaved = NeonInterleave<S>::kServes;
    static constexpr uint32_t kStepFrames = kInterleaved ? NeonInterleave<S>::kStepFrames : S::kStepFrames;

    // Window w of output vector V: input vectors [lo + 4w, lo + 4w + count).
    template <uint32_t V, uint32_t W>
    KELSRC_ALWAYS_INLINE static uint8x16_t addWindow(uint8x16_t acc, const uint8x16_t *in, bool &started) {
        constexpr uint32_t lo = RV::firstInput(V), hi = RV::lastInput(V);
        constexpr uint32_t base = lo + 4 * W;
        constexpr uint32_t count = hi - base + 1 < 4 ? hi - base + 1 : 4;
        if constexpr (RV::uses(V, base, count)) {
            const uint8_t *lanes = WindowLaneConstant<S, V, base, count, 0xFF>::value.lane;
            const uint8x16_t idx = vld1q_u8(lanes);
            if (started) return neonLookupInto<count>(acc, in + base, idx);
            started = true;
            return neonLookup<count>(in + base, idx);
        }
        return acc;
    }

    template <uint32_t V, uint32_t... Ws>
    KELSRC_ALWAYS_INLINE static uint8x16_t build(const uint8x16_t *in, const uint8_t *dst, std::integer_sequence<uint32_t, Ws...>) {
        // Kept lanes start as the destination's bytes; the windows fill the rest.
        constexpr bool kept = RV::anyKept(V);
        bool started = kept;
        uint8x16_t acc = kept ? vld1q_u8(dst + 16 * V) : vdupq_n_u8(0);
        ((acc = addWindow<V, Ws>(acc, in, started)), ...);
        return acc;
    }

    template <uint32_t V>
    KELSRC_ALWAYS_INLINE static uint8x16_t build(const uint8x16_t *in, const uint8_t *dst) {
        if constexpr (!RV::anyFromInput(V)) {
            return vdupq_n_u8(0);  // silent, or kept whole and never stored
        } else {
            constexpr uint32_t windows = (RV::lastInput(V) - RV::firstInput(V)) / 4 + 1;
            return build<V>(in, dst, std::make_integer_sequence<uint32_t, windows>());
        }
    }

    template <uint32_t I>
    KELSRC_ALWAYS_INLINE static uint8x16_t load(const uint8_t *src) {
        if constexpr (inputVectorUsed<S>(I))
            return vld1q_u8(src + 16 * I);
        else
            return vdupq_n_u8(0);
    }

    template <uint32_t V>
    KELSRC_ALWAYS_INLINE static void store(uint8_t *dst, uint8x16_t v) {
        if constexpr (RV::anyFromInput(V) || !RV::anyKept(V)) vst1q_u8(dst + 16 * V, v);
    }

    // One step: every load (input and kept destination bytes) before any store.
    template <uint32_t... I, uint32_t... V>
    KELSRC_ALWAYS_INLINE static void step(uint8_t *dst, const uint8_t *src, std::integer_sequence<uint32_t, I...>,
                            std::integer_sequence<uint32_t, V...>) {
        const uint8x16_t in[] = {load<I>(src)...};
        const uint8x16_t out[] = {build<V>(in, dst)...};
        (store<V>(dst, out[V]), ...);
    }

    KELSRC_ALWAYS_INLINE static void step(uint8_t *dst, const uint8_t *src) {
        step(dst, src, std::make_integer_sequence<uint32_t, S::kInVectors>(),
             std::make_integer_sequence<uint32_t, S::kOutVectors>());
    }

    // `steps` steps from dst / src on, last step first when backward.
    static void run(uint8_t *dst, const uint8_t *src, size_t steps, bool backward) {
        if constexpr (kInterleaved) {
            NeonInterleave<S>::run(dst, src, steps, backward);
        } else {
            runSteps<S::kInBytes, S::kOutBytes, NeonRoute, S::kInVectors + S::kOutVectors <= 6>(dst, src, steps, backward);
        }
    }
};

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
