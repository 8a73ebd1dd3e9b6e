// The dispatch point of the channel workers' vector part.
#include "channels/channel_move_set.h"

namespace kelsrc {
namespace {

size_t moveNothing(uint8_t *, uint32_t, const uint8_t *, uint32_t, uint32_t, size_t) { return 0; }
size_t widenNothing(uint8_t *, uint32_t, const uint8_t *, uint32_t, uint32_t, bool, size_t) { return 0; }

}  // namespace

extern const ChannelMoveSet kScalarChannelMoves = {moveNothing, widenNothing};

namespace {

// Preferred first, scalar last. A path appears only when its file is built.
// The AVX2 path runs the SSE4.1 routes (every AVX2 processor has SSE4.1, and
// the byte shuffles gain nothing from 32-byte lanes that cannot cross their
// halves), so a build forced to AVX2 moves channels with vectors too.
constexpr IsaPath<ChannelMoveSet> kChannelMovePaths[] = {
#if defined(KELSRC_HAVE_AVX2) && defined(KELSRC_HAVE_SSE41)
    {Isa::Avx2, &kSse41ChannelMoves},
#endif
#if defined(KELSRC_HAVE_SSE41)
    {Isa::Sse41, &kSse41ChannelMoves},
#endif
#if defined(KELSRC_HAVE_NEON)
    {Isa::Neon, &kNeonChannelMoves},
#endif
    {Isa::Scalar, &kScalarChannelMoves},
};

}  // namespace

const ChannelMoveSet *channelMovesFor(Isa isa) { return pathFor(kChannelMovePaths, isa); }

const ChannelMoveSet &activeChannelMoves() { return bestPath(kChannelMovePaths); }

}  // namespace kelsrc
