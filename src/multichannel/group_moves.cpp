// The group's channel moves: the dispatch point of their vector part and the
// walks that do what it leaves.
#include <cstring>

#include "multichannel/group_move_set.h"

namespace kelsrc {
namespace {

size_t moveNothing(uint8_t *, const uint8_t *, uint32_t, uint32_t, uint32_t, uint32_t, size_t) { return 0; }

}  // namespace

extern const GroupMoveSet kScalarGroupMoves = {moveNothing, moveNothing};

namespace {

// Preferred first, scalar last. The AVX2 path runs the SSE4.1 routes (every
// AVX2 processor has SSE4.1), so a build forced to AVX2 uses them too.
constexpr IsaPath<GroupMoveSet> kGroupMovePaths[] = {
#if defined(KELSRC_HAVE_AVX2) && defined(KELSRC_HAVE_SSE41)
    {Isa::Avx2, &kSse41GroupMoves},
#endif
#if defined(KELSRC_HAVE_SSE41)
    {Isa::Sse41, &kSse41GroupMoves},
#endif
#if defined(KELSRC_HAVE_NEON)
    {Isa::Neon, &kNeonGroupMoves},
#endif
    {Isa::Scalar, &kScalarGroupMoves},
};

// Copies `frames` runs of Bytes bytes from src (advancing srcStride per run)
// to dst (advancing dstStride per run). Bytes is one sample or one sample
// pair, so each copy is a single small load and store. When the caller's
// buffers overlap, a run may share bytes with the run it comes from, so each
// run is read whole into a local before it is written. Two fixed-size memcpy
// calls compile to plain loads and stores at every size here, where memmove
// of 3 or 6 bytes stays a library call.
template <uint32_t Bytes>
void copyRuns(uint8_t *dst, uint32_t dstStride, const uint8_t *src, uint32_t srcStride, uint32_t frames) {
    for (uint32_t j = 0; j < frames; ++j) {
        uint8_t run[Bytes];
        std::memcpy(run, src + j * srcStride, Bytes);
        std::memcpy(dst + j * dstStride, run, Bytes);
    }
}

void copyRuns(uint8_t *dst, uint32_t dstStride, const uint8_t *src, uint32_t srcStride, uint32_t frames,
              uint32_t runBytes) {
    switch (runBytes) {
        case 2: copyRuns<2>(dst, dstStride, src, srcStride, frames); break;
        case 3: copyRuns<3>(dst, dstStride, src, srcStride, frames); break;
        case 4: copyRuns<4>(dst, dstStride, src, srcStride, frames); break;
        case 6: copyRuns<6>(dst, dstStride, src, srcStride, frames); break;
        case 8: copyRuns<8>(dst, dstStride, src, srcStride, frames); break;
        default:
            for (uint32_t j = 0; j < frames; ++j) std::memmove(dst + j * dstStride, src + j * srcStride, runBytes);
            break;
    }
}

// The vector steps read whole frames (and a placement rewrites them), so
// they run only when the frames and the runs share no byte; the walk copies
// run by run and is left the rest. Apart, every step reads only bytes no
// store of the move touches, whatever the order.
bool apart(const uint8_t *a, size_t aBytes, const uint8_t *b, size_t bBytes) {
    const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x >= y ? x - y >= bBytes : y - x >= aBytes;
}

}  // namespace

const GroupMoveSet *groupMovesFor(Isa isa) { return pathFor(kGroupMovePaths, isa); }

const GroupMoveSet &activeGroupMoves() { return bestPath(kGroupMovePaths); }

void gatherChannels(const GroupMoveSet &moves, uint32_t width, uint8_t *dst, const uint8_t *frames,
                    uint32_t channels, uint32_t first, uint32_t count, uint32_t frameCount) {
    const uint32_t frameBytes = channels * width, run = count * width;
    size_t moved = 0;
    if (apart(dst, size_t{run} * frameCount, frames, size_t{frameBytes} * frameCount))
        moved = moves.gather(dst, frames, width, channels, first, count, frameCount);
    if (moved == frameCount) return;  // a call of whole steps leaves the walk nothing
    copyRuns(dst + moved * run, run, frames + moved * frameBytes + first * width, frameBytes,
             frameCount - static_cast<uint32_t>(moved), run);
}

void scatterChannels(const GroupMoveSet &moves, uint32_t width, uint8_t *frames, const uint8_t *src,
                     uint32_t channels, uint32_t first, uint32_t count, uint32_t frameCount) {
    const uint32_t frameBytes = channels * width, run = count * width;
    size_t moved = 0;
    if (apart(src, size_t{run} * frameCount, frames, size_t{frameBytes} * frameCount))
        moved = moves.scatter(frames, src, width, channels, first, count, frameCount);
    if (moved == frameCount) return;
    copyRuns(frames + moved * frameBytes + first * width, frameBytes, src + moved * run, run,
             frameCount - static_cast<uint32_t>(moved), run);
}

}  // namespace kelsrc
