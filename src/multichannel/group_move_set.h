// Moving one converter's channels between the group's interleaved frames
// and a stage buffer: the vector part, one set per instruction set, and the
// walks that finish what a set leaves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/isa.h"

namespace kelsrc {

struct GroupMoveSet {
    // Gathers channels [first, first + count) of frames [0, n) of `channels`
    // channels at `frames` into dense runs at dst and returns n (a whole
    // number of steps, 0 for a shape it does not serve).
    size_t (*gather)(uint8_t *dst, const uint8_t *frames, uint32_t width, uint32_t channels, uint32_t first,
                     uint32_t count, size_t frameCount);
    // Places dense runs from src into channels [first, first + count) of
    // frames [0, n) and returns n. It may rewrite the other channels' bytes
    // of those frames with the values they hold.
    size_t (*scatter)(uint8_t *frames, const uint8_t *src, uint32_t width, uint32_t channels, uint32_t first,
                      uint32_t count, size_t frameCount);
};

// The scalar set moves nothing: the walks do everything.
extern const GroupMoveSet kScalarGroupMoves;
extern const GroupMoveSet kSse41GroupMoves;
extern const GroupMoveSet kNeonGroupMoves;

const GroupMoveSet *groupMovesFor(Isa isa);
const GroupMoveSet &activeGroupMoves();

// The moves over a given set. `frames` is the first frame of the caller's
// interleaved block, which holds at least frameCount whole frames.
void gatherChannels(const GroupMoveSet &moves, uint32_t width, uint8_t *dst, const uint8_t *frames,
                    uint32_t channels, uint32_t first, uint32_t count, uint32_t frameCount);
void scatterChannels(const GroupMoveSet &moves, uint32_t width, uint8_t *frames, const uint8_t *src,
                     uint32_t channels, uint32_t first, uint32_t count, uint32_t frameCount);

}  // namespace kelsrc
