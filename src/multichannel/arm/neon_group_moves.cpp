// The group's channel moves on Advanced SIMD: tbl/tbx byte routes.
#include "core/arm/neon_byte_route.h"
#include "multichannel/group_move_set.h"
#include "multichannel/group_move_shapes.h"

namespace kelsrc {

extern const GroupMoveSet kNeonGroupMoves = {
    GroupMoves<NeonRoute>::gather,
    GroupMoves<NeonRoute>::scatter,
};

}  // namespace kelsrc
