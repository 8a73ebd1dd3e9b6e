// The input conversion loops of the block drivers for one instruction set,
// and the one place that picks the set a driver call runs. Plain copies
// (16-bit samples, 32-bit words kept as they stand) are block copies and
// need no entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/isa.h"

namespace kelsrc {

using SampleLoop = void (*)(const uint8_t *in, int32_t *dst, size_t samples);
using FrameLoop = void (*)(const uint8_t *in, int32_t *dst, size_t frames);

struct InputLoopSet {
    void (*averagePcm16)(const uint8_t *in, int16_t *dst, size_t frames);  // stereo int16 -> mono mean
    SampleLoop widenFromPcm16;      // int16 -> int32 x 65536
    FrameLoop widenFromPcm16Averaged;
    SampleLoop widenFromLow24;      // low 24 bits -> left-justified
    FrameLoop widenFromLow24Averaged;
    FrameLoop keepWordAveraged;     // int32 stereo -> mono mean
    SampleLoop unpackPacked24;      // 3 bytes -> left-justified int32
    FrameLoop unpackPacked24Averaged;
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
