// The shapes the channel vector paths serve, for one instruction set's byte
// route (Route<Shape>::run): every width, downmix pairs from up to four
// channels, upmix pairs up to four channels, repeating or zero-filling.
// Included by each instruction set's file only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/byte_route.h"
#include "core/isa_namespace.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN

template <template <class> class Route>
struct ChannelMoves {
    // Whole steps of `frames`: from frame 0 on, or the top ones, last first.
    template <class S>
    static size_t move(uint8_t *out, const uint8_t *in, size_t frames, bool top) {
        // Rounds down to whole steps, since a step reads and writes all its frames at once. With 8
        // frames a step, 21 frames give 2 steps and 16 moved frames; the other 5 are left to the
        // caller's scalar walk.
        const size_t steps = frames / Route<S>::kStepFrames;
        const size_t moved = steps * Route<S>::kStepFrames;
        if (steps == 0) return 0;
        // The remainder must lie where the scalar walk picks up: downmix goes on at frame 16,
        // upmix finishes frames 4 down to 0. So in the top case of that example the steps cover
        // frames 5 to 20.
        const size_t first = top ? frames - moved : 0;
        Route<S>::run(out + first * S::kOutFrameBytes, in + first * S::kInFrameBytes, steps, top);
        return moved;
    }

    template <uint32_t W>
    static size_t keepLeadingOf(uint8_t *out, uint32_t outCh, const uint8_t *in, uint32_t inCh, size_t frames) {
        constexpr RouteKind K = RouteKind::Select;
        // The key is unambiguous while outCh stays below 8, and keepLeadingChannels asks only for
        // fewer output than input channels, with at most 4 going in. 3 to 2 gives 26. Zero outputs
        // match no case and return 0.
        switch (inCh * 8 + outCh) {
            case 2 * 8 + 1: return move<RouteShape<W, 2, 1, K>>(out, in, frames, false);
            case 3 * 8 + 1: return move<RouteShape<W, 3, 1, K>>(out, in, frames, false);
            case 3 * 8 + 2: return move<RouteShape<W, 3, 2, K>>(out, in, frames, false);
            case 4 * 8 + 1: return move<RouteShape<W, 4, 1, K>>(out, in, frames, false);
            case 4 * 8 + 2: return move<RouteShape<W, 4, 2, K>>(out, in, frames, false);
            case 4 * 8 + 3: return move<RouteShape<W, 4, 3, K>>(out, in, frames, false);
            default: return 0;
        }
    }

    template <uint32_t W, RouteKind K>
    static size_t widenOf(uint8_t *out, uint32_t outCh, const uint8_t *in, uint32_t inCh, size_t frames) {
        // top is true in each case: output frames are wider than input frames, so in place the
        // last step has to go first, or a store would cover input frames not yet read.
        switch (inCh * 8 + outCh) {
            case 1 * 8 + 2: return move<RouteShape<W, 1, 2, K>>(out, in, frames, true);
            case 1 * 8 + 3: return move<RouteShape<W, 1, 3, K>>(out, in, frames, true);
            case 1 * 8 + 4: return move<RouteShape<W, 1, 4, K>>(out, in, frames, true);
            case 2 * 8 + 3: return move<RouteShape<W, 2, 3, K>>(out, in, frames, true);
            case 2 * 8 + 4: return move<RouteShape<W, 2, 4, K>>(out, in, frames, true);
            case 3 * 8 + 4: return move<RouteShape<W, 3, 4, K>>(out, in, frames, true);
            default: return 0;
        }
    }

    static size_t keepLeading(uint8_t *out, uint32_t outCh, const uint8_t *in, uint32_t inCh, uint32_t width,
                              size_t frames) {
        // Turns the run-time width into a template argument; a width without a case reports 0
        // moved frames, which leaves the whole block to the scalar walk.
        switch (width) {
            case 2: return keepLeadingOf<2>(out, outCh, in, inCh, frames);
            case 3: return keepLeadingOf<3>(out, outCh, in, inCh, frames);
            case 4: return keepLeadingOf<4>(out, outCh, in, inCh, frames);
            default: return 0;
        }
    }

    // K is a template argument so that repeating or zero-filling is chosen once per call, not once
    // per step.
    template <RouteKind K>
    static size_t widenKind(uint8_t *out, uint32_t outCh, const uint8_t *in, uint32_t inCh, uint32_t width,
                            size_t frames) {
        switch (width) {
            case 2: return widenOf<2, K>(out, outCh, in, inCh, frames);
            case 3: return widenOf<3, K>(out, outCh, in, inCh, frames);
            case 4: return widenOf<4, K>(out, outCh, in, inCh, frames);
            default: return 0;
        }
    }

    static size_t widen(uint8_t *out, uint32_t outCh, const uint8_t *in, uint32_t inCh, uint32_t width,
                        bool zeroFill, size_t frames) {
        return zeroFill ? widenKind<RouteKind::ZeroFill>(out, outCh, in, inCh, width, frames)
                        : widenKind<RouteKind::Repeat>(out, outCh, in, inCh, width, frames);
    }
};

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
