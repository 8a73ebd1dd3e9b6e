// The shapes the group's vector paths serve, for one instruction set's byte
// route (Route<Shape>::run): every width, groups of one to eight channels,
// each stereo converter's pair and an odd group's last channel. Included by
// each instruction set's file only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/byte_route.h"
#include "core/isa_namespace.h"

namespace kelsrc {
// Turns the width, channel count and channel run known only at run time into one compile-time
// route shape, then runs that route over as many whole steps as fit. Gathering and scattering take
// parallel paths through nested switches, on width, then group size, then run, and both end in the
// same step loop. The result is the number of leading frames done, so the caller must finish from
// that frame on. A shape with no route returns 0 before any memory is touched. No state is kept
// between calls.
KELSRC_ISA_NAMESPACE_BEGIN

template <template <class> class Route>
struct GroupMoves {
    // The converters' channel runs: pairs from channel 0 on, and the last
    // channel of an odd group.
    template <uint32_t N, uint32_t First, uint32_t Count>
    static constexpr bool converterRun() {
        // With N = 5 this accepts pairs at 0 and 2 and the single channel 4. With N = 3 a pair at
        // 2 is refused because 2 + 2 > 3, so no route reaches past the frame. An even N has no
        // single run at all.
        return Count == 2 ? First % 2 == 0 && First + 2 <= N : Count == 1 && N % 2 == 1 && First == N - 1;
    }

    template <class S>
    static size_t move(uint8_t *dst, const uint8_t *src, size_t frameCount) {
        // The division drops a partial step, so the route is never asked for frames beyond
        // frameCount. If a step were 16 frames, 100 frames would give 6 steps and a return of 96,
        // leaving 4 to the caller; fewer than 16 would return 0.
        const size_t steps = frameCount / Route<S>::kStepFrames;
        Route<S>::run(dst, src, steps, false);
        return steps * Route<S>::kStepFrames;
    }

    template <uint32_t W, uint32_t N, uint32_t First, uint32_t Count>
    static size_t gatherRun(uint8_t *dst, const uint8_t *frames, size_t frameCount) {
        // The switch in gatherOf names the same eight runs for every N, including impossible ones
        // such as channel 6 of a stereo group. Because the test is constexpr, those shapes are
        // discarded and their routes never instantiated.
        if constexpr (converterRun<N, First, Count>())
            return move<RouteShape<W, N, Count, RouteKind::Select, First>>(dst, frames, frameCount);
        return 0;
    }

    template <uint32_t W, uint32_t N, uint32_t First, uint32_t Count>
    static size_t scatterRun(uint8_t *frames, const uint8_t *src, size_t frameCount) {
        // The channel counts trade places compared with gatherRun: the source is now the dense run
        // of Count channels and the destination the frame of N, with First the position inside the
        // destination.
        if constexpr (converterRun<N, First, Count>())
            return move<RouteShape<W, Count, N, RouteKind::Place, First>>(frames, src, frameCount);
        return 0;
    }

    template <uint32_t W, uint32_t N>
    static size_t gatherOf(uint8_t *dst, const uint8_t *frames, uint32_t first, uint32_t count, size_t n) {
        // Packs the run into one key, which tells runs apart only while count is 1 or 2. First 4
        // with count 2 gives 9, the case 4 * 2 + 1. An odd first gives keys such as 2 or 3, which
        // have no case and return 0.
        switch (first * 2 + count - 1) {
            case 0 * 2 + 0: return gatherRun<W, N, 0, 1>(dst, frames, n);
            case 0 * 2 + 1: return gatherRun<W, N, 0, 2>(dst, frames, n);
            case 2 * 2 + 0: return gatherRun<W, N, 2, 1>(dst, frames, n);
            case 2 * 2 + 1: return gatherRun<W, N, 2, 2>(dst, frames, n);
            case 4 * 2 + 0: return gatherRun<W, N, 4, 1>(dst, frames, n);
            case 4 * 2 + 1: return gatherRun<W, N, 4, 2>(dst, frames, n);
            case 6 * 2 + 0: return gatherRun<W, N, 6, 1>(dst, frames, n);
            case 6 * 2 + 1: return gatherRun<W, N, 6, 2>(dst, frames, n);
            default: return 0;
        }
    }

    template <uint32_t W, uint32_t N>
    static size_t scatterOf(uint8_t *frames, const uint8_t *src, uint32_t first, uint32_t count, size_t n) {
        // Uses the same key as gatherOf, so a run added to one switch needs its counterpart here
        // to be vectorised in both directions.
        switch (first * 2 + count - 1) {
            case 0 * 2 + 0: return scatterRun<W, N, 0, 1>(frames, src, n);
            case 0 * 2 + 1: return scatterRun<W, N, 0, 2>(frames, src, n);
            case 2 * 2 + 0: return scatterRun<W, N, 2, 1>(frames, src, n);
            case 2 * 2 + 1: return scatterRun<W, N, 2, 2>(frames, src, n);
            case 4 * 2 + 0: return scatterRun<W, N, 4, 1>(frames, src, n);
            case 4 * 2 + 1: return scatterRun<W, N, 4, 2>(frames, src, n);
            case 6 * 2 + 0: return scatterRun<W, N, 6, 1>(frames, src, n);
            case 6 * 2 + 1: return scatterRun<W, N, 6, 2>(frames, src, n);
            default: return 0;
        }
    }

    template <uint32_t W>
    static size_t gatherWidth(uint8_t *dst, const uint8_t *frames, uint32_t channels, uint32_t first,
                              uint32_t count, size_t n) {
        // Makes the group size a template argument. Serving nine channels would take more than a
        // new case here: the last channel would start at 8, which the switch in gatherOf does not
        // list.
        switch (channels) {
            case 1: return gatherOf<W, 1>(dst, frames, first, count, n);
            case 2: return gatherOf<W, 2>(dst, frames, first, count, n);
            case 3: return gatherOf<W, 3>(dst, frames, first, count, n);
            case 4: return gatherOf<W, 4>(dst, frames, first, count, n);
            case 5: return gatherOf<W, 5>(dst, frames, first, count, n);
            case 6: return gatherOf<W, 6>(dst, frames, first, count, n);
            case 7: return gatherOf<W, 7>(dst, frames, first, count, n);
            case 8: return gatherOf<W, 8>(dst, frames, first, count, n);
            default: return 0;
        }
    }

    template <uint32_t W>
    static size_t scatterWidth(uint8_t *frames, const uint8_t *src, uint32_t channels, uint32_t first,
                               uint32_t count, size_t n) {
        switch (channels) {
            case 1: return scatterOf<W, 1>(frames, src, first, count, n);
            case 2: return scatterOf<W, 2>(frames, src, first, count, n);
            case 3: return scatterOf<W, 3>(frames, src, first, count, n);
            case 4: return scatterOf<W, 4>(frames, src, first, count, n);
            case 5: return scatterOf<W, 5>(frames, src, first, count, n);
            case 6: return scatterOf<W, 6>(frames, src, first, count, n);
            case 7: return scatterOf<W, 7>(frames, src, first, count, n);
            case 8: return scatterOf<W, 8>(frames, src, first, count, n);
            default: return 0;
        }
    }

    static size_t gather(uint8_t *dst, const uint8_t *frames, uint32_t width, uint32_t channels, uint32_t first,
                         uint32_t count, size_t n) {
        // Width is in bytes per sample. Any other width returns 0 and is left whole to the
        // caller's walk.
        switch (width) {
            case 2: return gatherWidth<2>(dst, frames, channels, first, count, n);
            case 3: return gatherWidth<3>(dst, frames, channels, first, count, n);
            case 4: return gatherWidth<4>(dst, frames, channels, first, count, n);
            default: return 0;
        }
    }

    // Neither this nor gather tests for overlapping buffers; gatherChannels and scatterChannels do
    // so before calling. For example, width 3, 5 channels, first 4 and count 1 arrive at
    // scatterRun<3, 5, 4, 1>.
    static size_t scatter(uint8_t *frames, const uint8_t *src, uint32_t width, uint32_t channels, uint32_t first,
                          uint32_t count, size_t n) {
        switch (width) {
            case 2: return scatterWidth<2>(frames, src, channels, first, count, n);
            case 3: return scatterWidth<3>(frames, src, channels, first, count, n);
            case 4: return scatterWidth<4>(frames, src, channels, first, count, n);
            default: return 0;
        }
    }
};

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
