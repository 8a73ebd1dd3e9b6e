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

void keepReadInstantForGlide(ConverterState *s) {
    // Frame r itself lies a whole frame after r - 1; the fraction stops just short.
    constexpr uint32_t kAtFrameR = (1u << 25) - 1;
    if (s->passThrough == 1) {
        s->stepAccum = kAtFrameR;
        return;
    }
    // The interpolating kernel in force (a glide, or a lengthened filter still
    // short of context) or the arbitrary-ratio kernel: stepAccum is the position.
    if (s->glideActive == 1 || s->historyLead < s->halfTaps || s->arbMode == 1 || s->phaseCount <= 0) return;
    // Rational: phase / phaseCount of a frame before frame r, that is
    // (phaseCount - phase) / phaseCount after frame r - 1.
    const uint32_t count = static_cast<uint32_t>(s->phaseCount);
    const uint32_t phase = s->phase < 0 ? 0u : (static_cast<uint32_t>(s->phase) > count ? count : uint32_t(s->phase));
    const uint64_t fraction = (uint64_t{count - phase} << 25) / count;
    s->stepAccum = fraction > kAtFrameR ? kAtFrameR : static_cast<uint32_t>(fraction);
}

}  // namespace kelsrc
