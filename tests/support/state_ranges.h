// The documented ranges of a converter's state fields, for tests and fuzz
// targets that check them after every call.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "core/converter_state.h"

namespace kelsrc_test {

// True when the next kernel call is the rational kernel's, which reads the
// phase. A rate change leaves the phase to the glide's interpolating kernel,
// which derives it for the new pair before the rational kernel runs again.
inline bool rationalKernelNext(const ConverterState *s) {
    return s->arbMode == 0 && s->passThrough == 0 && s->glideActive == 0;
}

// The first field outside its range, described; empty when all are inside.
inline std::string stateRangeProblem(const ConverterState *s) {
    std::ostringstream m;
    const uint32_t fill = s->historyFill, lead = s->historyLead, half = s->halfTaps;
    if (fill > kelsrc::kHistoryFrames) m << "historyFill " << fill;
    // The read position may stand past the frames held by what one output
    // frame moves (at most 50 frames): when a lengthened filter still lacks
    // its context, the interpolating kernel's last step can carry it beyond
    // them, and the next chunk's input fills up to it before any read.
    else if (lead > fill + 50) m << "historyLead " << lead << " > historyFill " << fill << " + 50";
    else if (half < 1 || 2 * half >= kelsrc::kHistoryFrames) m << "halfTaps " << half;
    else if (s->stepAccum >= (1u << 25)) m << "stepAccum " << s->stepAccum;
    else if (s->glideActive > 1 || s->zeroPending > 1 || s->passThrough > 1 || s->arbMode > 1 || s->upmixWithZero > 1)
        m << "flags glide " << s->glideActive << " zero " << s->zeroPending << " pass " << s->passThrough << " arb "
          << s->arbMode << " upmix " << s->upmixWithZero;
    else if (s->glideFrames > s->outRate / 50) m << "glideFrames " << s->glideFrames << " at outRate " << s->outRate;
    else if (s->passThrough != (s->inRate == s->outRate ? 1u : 0u))
        m << "passThrough " << s->passThrough << " for " << s->inRate << " -> " << s->outRate;
    else if (rationalKernelNext(s) && (s->phase < 0 || s->phase > s->phaseCount))
        m << "phase " << s->phase << " of " << s->phaseCount;
    else if (s->arbMode == 1 && s->phaseIncrement <= 0) m << "arbitrary-ratio ratio " << s->phaseIncrement;
    return m.str();
}

}  // namespace kelsrc_test
