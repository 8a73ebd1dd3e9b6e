// The group's channel moves on Advanced SIMD: its own tuple and pair-unit
// routes where they serve, the shared tbl/tbx and structure routes elsewhere.
#include "multichannel/arm/neon_group_routes.h"
#include "multichannel/group_move_set.h"
#include "multichannel/group_move_shapes.h"

namespace kelsrc {

extern const GroupMoveSet kNeonGroupMoves = {
    GroupMoves<NeonGroupRoute>::gather,
    GroupMoves<NeonGroupRoute>::scatter,
};

}  // namespace kelsrc
