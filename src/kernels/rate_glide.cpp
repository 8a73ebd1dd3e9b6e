#include "kernels/rate_glide.h"

#include "core/fixed_point.h"
#include "core/rate_ratio.h"

namespace kelsrc {

void beginRateGlide(ConverterState *s, uint32_t newInRate) {
    const uint32_t outRate = s->outRate;
    s->inRate = newInRate;

    s->targetStep = q25Ratio(newInRate, outRate);

    // 20 ms of output frames, in the u32 arithmetic of the field it feeds.
    const uint32_t frames = (outRate * 20u) / 1000u;
    s->glideFrames = frames;

    // Per-frame change of the Q25 ratio: the signed distance over the glide,
    // half the divisor added before a division that truncates towards zero
    // (so rounded half up when rising, towards zero when falling).
    if (frames == 0) {
        s->stepDelta = 0;
    } else {
        const int64_t distance = int64_t(s->targetStep) - int64_t(s->step);
        const int64_t quotient = (2 * distance + int64_t(frames)) / (2 * int64_t(frames));
        s->stepDelta = wrap32(quotient);
    }
    s->glideActive = 1;
}

}  // namespace kelsrc
