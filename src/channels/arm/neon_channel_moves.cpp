// Channel moves on Advanced SIMD: each shape's steps as tbl/tbx byte routes.
#include "channels/channel_move_set.h"
#include "channels/channel_move_shapes.h"
#include "core/arm/neon_byte_route.h"

namespace kelsrc {

extern const ChannelMoveSet kNeonChannelMoves = {
    ChannelMoves<NeonRoute>::keepLeading,
    ChannelMoves<NeonRoute>::widen,
};

}  // namespace kelsrc
