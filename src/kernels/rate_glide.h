// Start of a rate glide: when an open converter gets a new input rate, the
// conversion ratio moves from its current value to the new one over 20 ms of
// output while the interpolating kernel runs.
#pragma once

#include <cstdint>

#include "core/converter_state.h"

namespace kelsrc {

// Stores the new input rate and prepares the glide towards its ratio:
// targetStep, glideFrames (20 ms of output), stepDelta and glideActive = 1.
// The caller runs the mode set-up for the new pair afterwards.
void beginRateGlide(ConverterState *s, uint32_t newInRate);

}  // namespace kelsrc
