// The group's channel moves on SSE4.1: pshufb byte routes.
#include "core/x86/sse41_byte_route.h"
#include "multichannel/group_move_set.h"
#include "multichannel/group_move_shapes.h"

namespace kelsrc {

extern const GroupMoveSet kSse41GroupMoves = {
    GroupMoves<Sse41Route>::gather,
    GroupMoves<Sse41Route>::scatter,
};

}  // namespace kelsrc
