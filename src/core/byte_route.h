// Byte routes: the channel moves (keep the leading channels, widen a frame,
// gather one converter's channels, place them back) described as one
// constant table per shape, for the vector paths to turn into byte shuffles.
//
// A shape moves whole frames of W-byte samples. Its step is the smallest
// number of frames whose input and output both fill whole 16-byte vectors:
//
//   step frames G = lcm(16 / gcd(16, Fi), 16 / gcd(16, Fo))
//   input  [0, G * Fi)   read as G * Fi / 16 vectors
//   output [0, G * Fo)   written as G * Fo / 16 vectors
//
// and every output byte of a step names the input byte it copies, or zero,
// or "keep" (the destination byte stays as it is). The moves carry samples
// as opaque bytes; nothing here looks at their values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/isa_namespace.h"

// The routes' helpers are small and constant-indexed: inlined, their
// vectors stay in registers; called, they travel through the stack.
#define KELSRC_ALWAYS_INLINE inline __attribute__((always_inline))

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN

enum class RouteKind : uint8_t {
    Select,    // out(f, j) = in(f, First + j): keep the leading channels, gather
    Repeat,    // out(f, j) = in(f, j % InCh): widen by repeating the channels
    ZeroFill,  // out(f, j) = j < InCh ? in(f, j) : 0: widen with silence
    Place,     // out(f, First + j) = in(f, j), other channels kept: scatter
};

constexpr int16_t kRouteZero = -1;
constexpr int16_t kRouteKeep = -2;

constexpr uint32_t gcd(uint32_t a, uint32_t b) { return b == 0 ? a : gcd(b, a % b); }
constexpr uint32_t lcm(uint32_t a, uint32_t b) { return a / gcd(a, b) * b; }

// InCh and OutCh are the channels of an input and an output frame; for Place
// the input frame is the dense run of InCh channels and the output frame the
// full frame of OutCh channels they go into at channel First.
template <uint32_t W, uint32_t InCh, uint32_t OutCh, RouteKind K, uint32_t First = 0>
struct RouteShape {
    static constexpr uint32_t kWidth = W;
    static constexpr uint32_t kInChannels = InCh;
    static constexpr uint32_t kOutChannels = OutCh;
    static constexpr uint32_t kFirst = First;
    static constexpr RouteKind kKind = K;
    static constexpr uint32_t kInFrameBytes = InCh * W;
    static constexpr uint32_t kOutFrameBytes = OutCh * W;
    static constexpr uint32_t kStepFrames = lcm(16 / gcd(16, kInFrameBytes), 16 / gcd(16, kOutFrameBytes));
    static constexpr uint32_t kInBytes = kStepFrames * kInFrameBytes;
    static constexpr uint32_t kOutBytes = kStepFrames * kOutFrameBytes;
    static constexpr uint32_t kInVectors = kInBytes / 16;
    static constexpr uint32_t kOutVectors = kOutBytes / 16;

    static_assert(K == RouteKind::Select ? First + OutCh <= InCh : true, "selected channels outside the frame");
    static_assert(K == RouteKind::Place ? First + InCh <= OutCh : true, "placed channels outside the frame");

    // The input byte that output byte b of a step copies, or kRouteZero / kRouteKeep.
    static constexpr int16_t source(uint32_t b) {
        const uint32_t f = b / kOutFrameBytes;
        const uint32_t j = b % kOutFrameBytes / W;
        const uint32_t byte = b % W;
        const uint32_t frame = f * kInFrameBytes;
        switch (K) {
            case RouteKind::Select: return static_cast<int16_t>(frame + (First + j) * W + byte);
            case RouteKind::Repeat: return static_cast<int16_t>(frame + (j % InCh) * W + byte);
            case RouteKind::ZeroFill:
                return j < InCh ? static_cast<int16_t>(frame + j * W + byte) : kRouteZero;
            case RouteKind::Place:
                return j >= First && j < First + InCh ? static_cast<int16_t>(frame + (j - First) * W + byte)
                                                      : kRouteKeep;
        }
        return kRouteZero;
    }
};

// What output vector v of a step needs.
template <class S>
struct RouteVector {
    static constexpr bool anyFromInput(uint32_t v) {
        for (uint32_t l = 0; l < 16; ++l)
            if (S::source(16 * v + l) >= 0) return true;
        return false;
    }
    static constexpr bool anyKept(uint32_t v) {
        for (uint32_t l = 0; l < 16; ++l)
            if (S::source(16 * v + l) == kRouteKeep) return true;
        return false;
    }
    // First and last input vector the output vector copies from (only when anyFromInput).
    static constexpr uint32_t firstInput(uint32_t v) {
        uint32_t lo = S::kInVectors;
        for (uint32_t l = 0; l < 16; ++l) {
            const int16_t s = S::source(16 * v + l);
            if (s >= 0 && static_cast<uint32_t>(s) / 16 < lo) lo = static_cast<uint32_t>(s) / 16;
        }
        return lo;
    }
    static constexpr uint32_t lastInput(uint32_t v) {
        uint32_t hi = 0;
        for (uint32_t l = 0; l < 16; ++l) {
            const int16_t s = S::source(16 * v + l);
            if (s >= 0 && static_cast<uint32_t>(s) / 16 > hi) hi = static_cast<uint32_t>(s) / 16;
        }
        return hi;
    }
    // Whether output vector v copies any byte of input vectors [base, base + count).
    static constexpr bool uses(uint32_t v, uint32_t base, uint32_t count) {
        for (uint32_t l = 0; l < 16; ++l) {
            const int16_t s = S::source(16 * v + l);
            if (s >= 0 && static_cast<uint32_t>(s) >= 16 * base && static_cast<uint32_t>(s) < 16 * (base + count))
                return true;
        }
        return false;
    }
};

// Whether any output vector copies from input vector iv (the others need no load).
template <class S>
constexpr bool inputVectorUsed(uint32_t iv) {
    for (uint32_t v = 0; v < S::kOutVectors; ++v)
        if (RouteVector<S>::uses(v, iv, 1)) return true;
    return false;
}

// Sixteen lane indices of output vector v into the window of input vectors
// [base, base + count): the byte's offset in the window, or `outside` for a
// byte the window does not supply (zero, kept, or from another window).
struct LaneIndices {
    uint8_t lane[16];
};

template <class S>
constexpr LaneIndices windowLanes(uint32_t v, uint32_t base, uint32_t count, uint8_t outside) {
    LaneIndices x{};
    for (uint32_t l = 0; l < 16; ++l) {
        const int16_t s = S::source(16 * v + l);
        const bool inside =
            s >= 0 && static_cast<uint32_t>(s) >= 16 * base && static_cast<uint32_t>(s) < 16 * (base + count);
        x.lane[l] = inside ? static_cast<uint8_t>(static_cast<uint32_t>(s) - 16 * base) : outside;
    }
    return x;
}

// 0xFF in the lanes output vector v copies from the input, 0 in the kept ones.
template <class S>
constexpr LaneIndices copiedLanes(uint32_t v) {
    LaneIndices x{};
    for (uint32_t l = 0; l < 16; ++l) x.lane[l] = S::source(16 * v + l) >= 0 ? 0xFF : 0;
    return x;
}

// A constant of a shape kept in read-only data, one object per (shape, values).
template <class S, uint32_t V, uint32_t Base, uint32_t Count, uint8_t Outside>
struct WindowLaneConstant {
    static constexpr LaneIndices value = windowLanes<S>(V, Base, Count, Outside);
};
template <class S, uint32_t V>
struct CopiedLaneConstant {
    static constexpr LaneIndices value = copiedLanes<S>(V);
};

// Runs step(dst, src) over `steps` steps of OutStep / InStep bytes, last
// step first when backward. Four steps a turn, the pointers moving by one
// step after each, so that the loop's own instructions count little beside
// a step's loads and stores. The empty asm hides each moved pointer from the
// optimiser, which would otherwise address the four steps from one base
// with an add apiece, where the structure loads and stores can advance the
// pointer themselves (post-index).
template <class P>
KELSRC_ALWAYS_INLINE void opaquePointer(P *&p) {
    asm("" : "+r"(p));
}

template <size_t InStep, size_t OutStep, class Route>
KELSRC_ALWAYS_INLINE void stepForward(uint8_t *&dst, const uint8_t *&src) {
    Route::step(dst, src);
    dst += OutStep, src += InStep;
    opaquePointer(dst), opaquePointer(src);
}

template <size_t InStep, size_t OutStep, class Route>
KELSRC_ALWAYS_INLINE void stepBack(uint8_t *&dst, const uint8_t *&src) {
    dst -= OutStep, src -= InStep;
    opaquePointer(dst), opaquePointer(src);
    Route::step(dst, src);
}

// Route::step(dst, src) moves one step. Steps of many vectors run one a
// turn: four of them would need more registers than there are.
template <size_t InStep, size_t OutStep, class Route, bool Four = true>
KELSRC_ALWAYS_INLINE void runSteps(uint8_t *dst, const uint8_t *src, size_t steps, bool backward) {
    size_t k = steps;
    if (!backward) {
        if constexpr (Four)
            for (; k >= 4; k -= 4) {
                stepForward<InStep, OutStep, Route>(dst, src);
                stepForward<InStep, OutStep, Route>(dst, src);
                stepForward<InStep, OutStep, Route>(dst, src);
                stepForward<InStep, OutStep, Route>(dst, src);
            }
        for (; k > 0; --k) stepForward<InStep, OutStep, Route>(dst, src);
    } else {
        dst += steps * OutStep;
        src += steps * InStep;
        if constexpr (Four)
            for (; k >= 4; k -= 4) {
                stepBack<InStep, OutStep, Route>(dst, src);
                stepBack<InStep, OutStep, Route>(dst, src);
                stepBack<InStep, OutStep, Route>(dst, src);
                stepBack<InStep, OutStep, Route>(dst, src);
            }
        for (; k > 0; --k) stepBack<InStep, OutStep, Route>(dst, src);
    }
}

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
