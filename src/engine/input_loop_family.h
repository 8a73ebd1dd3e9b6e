// The drivers' loop set (input loops and output stages) made from the
// scalar loops. An instruction set's file starts from it and replaces the
// loops it vectorises.
#pragma once

#include "core/isa_namespace.h"
#include "engine/input_conversion.h"
#include "engine/input_loop_set.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN

constexpr InputLoopSet scalarInputLoopSet() {
    return InputLoopSet{
        &averagePcm16,
        &widenSamples<WidenFromPcm16>,
        &widenAveraged<WidenFromPcm16>,
        &widenSamples<WidenFromLow24>,
        &widenAveraged<WidenFromLow24>,
        &widenAveraged<KeepWord>,
        &unpackPacked24,
        &unpackPacked24Averaged,
        &clampTo24Bits,
        &packTo24Bits,
    };
}

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
