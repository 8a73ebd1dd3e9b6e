// Which mode serves a rate pair, and whether a converter can serve it at
// all. The open, the rate change and the reset all decide through here, so
// the three never disagree about a pair.
#pragma once

#include <cstdint>

namespace kelsrc {

enum class RateMode {
    PassThrough,  // equal rates: history copied to output, one frame of delay
    Rational,     // a prototype table serves the reduced ratio
    Arbitrary,    // any other pair: interpolated coefficients
};

// Mode of the pair inRate -> outRate. Table-served down-conversions whose
// reduced ratio M / D is 10 or more run in arbitrary-ratio mode: the
// rational kernel advances at most 9 whole frames per output frame plus
// the phase carry, so it cannot follow them.
RateMode selectRateMode(uint32_t inRate, uint32_t outRate);

// False for a rate of 0, and for pairs whose arbitrary-ratio filter would
// need halfTaps >= 512: the drivers run a kernel only when the 1024-frame
// history holds more than 2 x halfTaps frames, so such a converter would
// swallow input and never produce output.
bool isServablePair(uint32_t inRate, uint32_t outRate);

}  // namespace kelsrc
