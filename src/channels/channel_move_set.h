// The vector part of the channel workers, one set per instruction set, and
// the worker walks that finish what a set leaves. A set moves the frames it
// can in whole vector steps and says how many; the scalar walk does the rest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/isa.h"

namespace kelsrc {

struct ChannelMoveSet {
    // Keeps the first outChannels of each input frame for frames [0, n) and
    // returns n (a whole number of steps, 0 for a shape it does not serve).
    size_t (*keepLeading)(uint8_t *out, uint32_t outChannels, const uint8_t *in, uint32_t inChannels,
                          uint32_t width, size_t frames);
    // Widens frames [frames - n, frames) (the top ones, which the backward
    // walk would do first) and returns n.
    size_t (*widen)(uint8_t *out, uint32_t outChannels, const uint8_t *in, uint32_t inChannels, uint32_t width,
                    bool zeroFill, size_t frames);
};

// The scalar set moves nothing: the walks do everything.
extern const ChannelMoveSet kScalarChannelMoves;
extern const ChannelMoveSet kSse41ChannelMoves;
extern const ChannelMoveSet kNeonChannelMoves;

// The set of one path, or nullptr when this build or processor lacks it.
const ChannelMoveSet *channelMovesFor(Isa isa);

// The best usable set, picked per call.
const ChannelMoveSet &activeChannelMoves();

// The workers over a given set: the vector part where it is exact, then the
// scalar walk (downmix forward from frame 0, upmix backward from the top).
// Exported workers pass activeChannelMoves(); the gate passes each set.
uint8_t *keepLeadingChannels(const ChannelMoveSet &moves, uint32_t width, uint8_t *out, size_t outChannels,
                             const uint8_t *in, size_t inChannels, size_t frames);
void widenFrames(const ChannelMoveSet &moves, uint32_t width, bool zeroFill, uint8_t *out, size_t outChannels,
                 const uint8_t *in, size_t inChannels, size_t frames);

}  // namespace kelsrc
