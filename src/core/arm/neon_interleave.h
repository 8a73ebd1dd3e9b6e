// Channel moves on Advanced SIMD through the structure loads and stores:
// ld2/ld3/ld4 split up to four interleaved units of a frame into one
// register each, st2/st3/st4 interleave them back, so a whole layout moves
// in one instruction per vector. A unit is one sample (16- or 32-bit) or,
// for groups wider than four channels, one converter's channel pair (32- or
// 64-bit). Packed 24-bit samples and groups of five or seven channels have
// no such unit; they take the tbl routes.
#pragma once

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "core/byte_route.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN

template <uint32_t UnitBytes>
struct NeonUnits;

// Loads and stores of N interleaved units (N = 1..4) for one element type.
#define KELSRC_NEON_UNITS(bytes, T, V, sfx)                                                                   \
    template <>                                                                                                \
    struct NeonUnits<bytes> {                                                                                  \
        using Vec = V##_t;                                                                                     \
        KELSRC_ALWAYS_INLINE static Vec zero() { return vdupq_n_##sfx(0); }                                                         \
        template <uint32_t N>                                                                                  \
        KELSRC_ALWAYS_INLINE static void load(const uint8_t *p, Vec *r) {                                                           \
            const T *q = reinterpret_cast<const T *>(p);                                                       \
            if constexpr (N == 1) {                                                                            \
                r[0] = vld1q_##sfx(q);                                                                         \
            } else if constexpr (N == 2) {                                                                     \
                const V##x2_t x = vld2q_##sfx(q);                                                              \
                r[0] = x.val[0], r[1] = x.val[1];                                                              \
            } else if constexpr (N == 3) {                                                                     \
                const V##x3_t x = vld3q_##sfx(q);                                                              \
                r[0] = x.val[0], r[1] = x.val[1], r[2] = x.val[2];                                             \
            } else {                                                                                           \
                const V##x4_t x = vld4q_##sfx(q);                                                              \
                r[0] = x.val[0], r[1] = x.val[1], r[2] = x.val[2], r[3] = x.val[3];                            \
            }                                                                                                  \
        }                                                                                                      \
        template <uint32_t N>                                                                                  \
        KELSRC_ALWAYS_INLINE static void store(uint8_t *p, const Vec *r) {                                                          \
            T *q = reinterpret_cast<T *>(p);                                                                   \
            if constexpr (N == 1) {                                                                            \
                vst1q_##sfx(q, r[0]);                                                                          \
            } else if constexpr (N == 2) {                                                                     \
                vst2q_##sfx(q, (V##x2_t{{r[0], r[1]}}));                                                       \
            } else if constexpr (N == 3) {                                                                     \
                vst3q_##sfx(q, (V##x3_t{{r[0], r[1], r[2]}}));                                                 \
            } else {                                                                                           \
                vst4q_##sfx(q, (V##x4_t{{r[0], r[1], r[2], r[3]}}));                                           \
            }                                                                                                  \
        }                                                                                                      \
    /* Count dense units into units [First, First + Count) of N-unit frames; */                                                     \
    /* the tuple is changed in place so that no register has to move. */                                                            \
    template <uint32_t First, uint32_t Count, class X>                                                                              \
    KELSRC_ALWAYS_INLINE static void replace(X &x, const T *r) {                                                                    \
        if constexpr (Count == 1) {                                                                                                 \
            x.val[First] = vld1q_##sfx(r);                                                                                          \
        } else {                                                                                                                    \
            const V##x2_t y = vld2q_##sfx(r);                                                                                       \
            x.val[First] = y.val[0], x.val[First + 1] = y.val[1];                                                                   \
        }                                                                                                                           \
    }                                                                                                                               \
    template <uint32_t N, uint32_t First, uint32_t Count>                                                                           \
    KELSRC_ALWAYS_INLINE static void place(uint8_t *p, const uint8_t *s) {                                                          \
        T *q = reinterpret_cast<T *>(p);                                                                                            \
        const T *r = reinterpret_cast<const T *>(s);                                                                                \
        if constexpr (N == Count) {                                                                                                 \
            Vec u[N];                                                                                                               \
            load<N>(s, u);                                                                                                          \
            store<N>(p, u);                                                                                                         \
        } else if constexpr (N == 2) {                                                                                              \
            V##x2_t x = vld2q_##sfx(q);                                                                                             \
            replace<First, Count>(x, r);                                                                                            \
            vst2q_##sfx(q, x);                                                                                                      \
        } else if constexpr (N == 3) {                                                                                              \
            V##x3_t x = vld3q_##sfx(q);                                                                                             \
            replace<First, Count>(x, r);                                                                                            \
            vst3q_##sfx(q, x);                                                                                                      \
        } else {                                                                                                                    \
            V##x4_t x = vld4q_##sfx(q);                                                                                             \
            replace<First, Count>(x, r);                                                                                            \
            vst4q_##sfx(q, x);                                                                                                      \
        }                                                                                                                           \
    }                                                                                                                               \
    };

// One specialization per unit size: 8 lanes of 2 bytes, 4 of 4 or 2 of 8, each filling a 16-byte
// register. The primary template has no body, so using a unit of another size, such as a 3-byte
// sample, does not compile. Lanes are copied as integers without arithmetic, so the sample bits
// pass unchanged whatever they encode. The 4-byte form serves a 32-bit sample as well as a pair of
// 16-bit ones.
KELSRC_NEON_UNITS(2, uint16_t, uint16x8, u16)
KELSRC_NEON_UNITS(4, uint32_t, uint32x4, u32)
KELSRC_NEON_UNITS(8, uint64_t, uint64x2, u64)
#undef KELSRC_NEON_UNITS

// Whether a shape has a unit form, and its geometry.
template <class S>
struct NeonInterleave {
    static constexpr uint32_t W = S::kWidth;
    static constexpr RouteKind K = S::kKind;
    // The full frame's channels and the channels the move carries into or out of it.
    static constexpr uint32_t kFrameChannels = K == RouteKind::Select ? S::kInChannels : S::kOutChannels;
    // Repeat and ZeroFill get the output count here too, but it has no effect for them: only
    // kPairUnits reads this value, and it admits just Select and Place.
    static constexpr uint32_t kRunChannels = K == RouteKind::Place ? S::kInChannels : S::kOutChannels;
    // A unit has to match an element size of the structure loads, which a 3-byte sample does not.
    static constexpr bool kWidthFits = W == 2 || W == 4;
    // A structure load or store handles at most four registers, one per channel here, so the wider
    // side of the move sets the limit.
    static constexpr bool kSampleUnits = kWidthFits && kFrameChannels <= 4;
    // Frames of more than four channels still fit four registers when a unit is a channel pair,
    // hence the limit of 8. The first channel must be even so that the moved pair is exactly one
    // unit: channels 2 and 3 of a six-channel frame are unit 1 of 3, while channels 1 and 2 would
    // straddle two units. Excluding kSampleUnits keeps the two forms apart, so kPer has one
    // meaning for each shape.
    static constexpr bool kPairUnits = kWidthFits && !kSampleUnits &&
                                       (K == RouteKind::Select || K == RouteKind::Place) && kRunChannels == 2 &&
                                       S::kFirst % 2 == 0 && kFrameChannels % 2 == 0 && kFrameChannels <= 8;
    // NeonRoute reads this to choose between this path and its table lookups. The constants below
    // are still computed for a shape that is not served, but mean nothing there: a width of 3
    // would give 16 / 3 = 5 frames a step, and NeonRoute takes the shape's own count instead. U
    // falls back to 2-byte units for such a shape only so that the type exists.
    static constexpr bool kServes = kSampleUnits || kPairUnits;
    static constexpr uint32_t kPer = kPairUnits ? 2 : 1;  // channels per unit
    // 2 or 4 bytes for single samples, 4 or 8 for pairs.
    static constexpr uint32_t kUnitBytes = kPer * W;
    // The divisions by kPer are exact, since kPairUnits demands an even full frame and a run of
    // two channels. Selecting a pair from six channels gives 3 units in and 1 out.
    static constexpr uint32_t kInUnits = S::kInChannels / kPer;
    static constexpr uint32_t kOutUnits = S::kOutChannels / kPer;
    static constexpr uint32_t kFirstUnit = S::kFirst / kPer;
    // Frames per step: one vector of units.
    static constexpr uint32_t kStepFrames = 16 / kUnitBytes;
    using U = NeonUnits<kServes ? kUnitBytes : 2>;
    using Vec = typename U::Vec;

    // One step; all loads (the kept frames of a placement too) before any store.
    KELSRC_ALWAYS_INLINE static void step(uint8_t *dst, const uint8_t *src) {
        // With equal unit counts, splitting the units and interleaving them again would give back
        // the same bytes, so plain loads and stores do. A step is kInUnits vectors long on both
        // sides, because kStepFrames units of kUnitBytes fill 16 bytes.
        if constexpr ((K == RouteKind::Select || K == RouteKind::Place) && kInUnits == kOutUnits) {
            // The whole frame (a stereo group's pair, a mono group's sample): a copy.
            uint8x16_t v[kInUnits];
            // The two loops must stay separate: with overlapping buffers, a store made between the
            // loads could change input that is still to be read.
            for (uint32_t j = 0; j < kInUnits; ++j) v[j] = vld1q_u8(src + 16 * j);
            for (uint32_t j = 0; j < kInUnits; ++j) vst1q_u8(dst + 16 * j, v[j]);
        } else if constexpr (K == RouteKind::Select) {
            Vec r[kInUnits];
            // Each register collects one unit position across the step's frames. For four 16-bit
            // channels, 64 bytes are read, the 8 whole frames of the step and nothing past them.
            U::template load<kInUnits>(src, r);
            // Starting at r + kFirstUnit drops the units before the selection, and storing
            // kOutUnits registers drops those after it. The selection must end within kInUnits, or
            // registers past the array would be read.
            U::template store<kOutUnits>(dst, r + kFirstUnit);
        } else if constexpr (K == RouteKind::Place) {
            // Storing whole output frames also rewrites the channels that are not being placed,
            // with the bytes loaded from dst at the start of the step. The destination must
            // therefore be readable and already hold those channels, and nobody else may change
            // them while the step runs. Placing a 16-bit pair into six channels reads 16 bytes of
            // source and rewrites 48 bytes of destination.
            U::template place<kOutUnits, kFirstUnit, kInUnits>(dst, src);
        } else {
            // Repeat and ZeroFill come here, always with single-sample units, so a register is one
            // channel.
            Vec r[kInUnits], o[kOutUnits];
            U::template load<kInUnits>(src, r);
            // The modulo gives the same cyclic order as the scalar walk: 2 to 3 channels stores
            // r[0], r[1], r[0]. Zero-filling 1 to 3 stores r[0] and two zero registers.
            for (uint32_t j = 0; j < kOutUnits; ++j)
                o[j] = K == RouteKind::Repeat ? r[j % kInUnits] : (j < kInUnits ? r[j] : U::zero());
            // This store is wider than the load before it, so in place it reaches beyond the
            // step's own input; going backward, the frames it covers there have already been read.
            U::template store<kOutUnits>(dst, o);
        }
    }

    // backward has to be set for an in-place widening and clear for an in-place selection, as
    // ChannelMoves::move does through its top argument.
    static void run(uint8_t *dst, const uint8_t *src, size_t steps, bool backward) {
        // The byte strides are built from this struct's kStepFrames, not taken from the shape's
        // kInBytes and kOutBytes, because a step here may span a different number of frames.
        // Widening 16-bit mono to stereo takes 8 frames a step, so the strides are 16 bytes in and
        // 32 out.
        runSteps<size_t{kStepFrames} * S::kInFrameBytes, size_t{kStepFrames} * S::kOutFrameBytes, NeonInterleave>(
            dst, src, steps, backward);
    }
};

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
