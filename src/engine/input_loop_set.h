// The block drivers' loops for one instruction set: the input conversions
// that turn caller frames into history samples, and the output stages of
// formats 4 and 6 that rewrite the driver's int32 output in place. Also the
// one place that picks the set a call runs. Plain 16-bit copies are block
// copies and need no entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/isa.h"

namespace kelsrc {

using SampleLoop = void (*)(const uint8_t *in, int32_t *dst, size_t samples);
using FrameLoop = void (*)(const uint8_t *in, int32_t *dst, size_t frames);
// Rewrites `samples` int32 words at out (any alignment) in place.
using InPlaceLoop = void (*)(uint8_t *out, size_t samples);

// 32-bit words kept as they stand: a block copy.
void copyWords(const uint8_t *in, int32_t *dst, size_t samples);

struct InputLoopSet {
    void (*averagePcm16)(const uint8_t *in, int16_t *dst, size_t frames);  // stereo int16 -> mono mean
    SampleLoop widenFromPcm16;      // int16 -> int32 x 65536
    FrameLoop widenFromPcm16Averaged;
    SampleLoop widenFromLow24;      // low 24 bits -> left-justified
    FrameLoop widenFromLow24Averaged;
    FrameLoop keepWordAveraged;     // int32 stereo -> mono mean
    SampleLoop unpackPacked24;      // 3 bytes -> left-justified int32
    FrameLoop unpackPacked24Averaged;
    // Output stages.
    InPlaceLoop clampTo24Bits;      // format 4: each word clamped to [-2^23, 2^23 - 1]
    InPlaceLoop packTo24Bits;       // format 6: word k to its bits 8..31 at bytes 3k..3k+2
    // Words kept as they stand (formats 3, 4, 6); a set without its own copy
    // takes the block copy.
    SampleLoop keepWords = &copyWords;
};

extern const InputLoopSet kScalarInputLoops;
extern const InputLoopSet kSse41InputLoops;
extern const InputLoopSet kAvx2InputLoops;
extern const InputLoopSet kNeonInputLoops;

// The set of one path, or nullptr when this build or processor lacks it.
const InputLoopSet *inputLoopsFor(Isa isa);

// The best usable set: vector paths first, scalar last.
const InputLoopSet &activeInputLoops();

}  // namespace kelsrc
