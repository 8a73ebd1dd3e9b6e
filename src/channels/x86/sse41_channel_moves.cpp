// Channel moves on SSE4.1: each shape's steps as pshufb byte routes.
#include "channels/channel_move_set.h"
#include "channels/channel_move_shapes.h"
#include "core/x86/sse41_byte_route.h"

namespace kelsrc {

extern const ChannelMoveSet kSse41ChannelMoves = {
    ChannelMoves<Sse41Route>::keepLeading,
    ChannelMoves<Sse41Route>::widen,
};

}  // namespace kelsrc
