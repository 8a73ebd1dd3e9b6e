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

// Puts the instant the kernel in force reads at into stepAccum, the Q25
// fraction after frame r - 1 that the glide's interpolating kernel starts
// from. The arbitrary-ratio and interpolating kernels keep their position
// there already. The rational kernel keeps it in the phase (its stepAccum
// follows in rounded Q25 steps, a reset leaves it as it was, and a phase of
// 0, the instant at frame r itself, reads as a fraction of 0 after frame
// r - 1, a whole frame early); the pass-through kernel reads frame r. Called
// before a rate change re-runs the mode set-up.
void keepReadInstantForGlide(ConverterState *s);

}  // namespace kelsrc
