// Interpolating kernel family, used while a rate glide runs: linear
// interpolation between history frames r - 1 and r at a Q25 fractional read
// position, with the Q25 ratio moved towards its target by one step per frame.
// On return the position is also handed back as a rational-mode phase, so the
// mode kernel that follows the glide resumes at the same instant.
#pragma once

#include <cstdint>

#include "core/converter_state.h"
#include "core/fixed_point.h"
#include "core/isa_namespace.h"
#include "core/sample_containers.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN

constexpr uint32_t kOneFrameQ25 = 1u << 25;
constexpr uint32_t kFractionMaskQ25 = kOneFrameQ25 - 1;

// 16-bit history: difference and product in 32 bits.
struct NarrowInterp {
    static int32_t interpolate(int32_t before, int32_t after, int32_t w) {
        const int32_t d = after - before;
        // d x Q15 weight, arithmetic shift back: rounds towards minus infinity.
        return before + (static_cast<int32_t>(static_cast<uint32_t>(d) * static_cast<uint32_t>(w)) >> 15);
    }
};

// 32-bit history: difference and product in 64 bits.
struct WideInterp {
    static int32_t interpolate(int32_t before, int32_t after, int32_t w) {
        const int64_t d = int64_t(after) - int64_t(before);
        return wrap32(int64_t(before) + ((d * int64_t(w)) >> 15));
    }
};

struct GlideRegisters {
    uint32_t step;    // Q25 ratio in force
    uint32_t accum;   // Q25 fractional position
    uint32_t frames;  // glide frames still to come
};

// The ratio line of one call. The clamp range is fixed at entry, so the
// ratio never passes the target.
struct GlideLine {
    uint32_t target;
    uint32_t delta;  // Q25, added with 32-bit wrap-around
    uint32_t lo, hi;
};

inline GlideLine glideLineOf(const ConverterState *s, uint32_t step) {
    const uint32_t target = s->targetStep;
    return GlideLine{target, static_cast<uint32_t>(s->stepDelta), target < step ? target : step,
                     target < step ? step : target};
}

// Linear interpolation of one frame for Ch interleaved channels; both
// channels use the same frame pair and weight.
template <typename Interp, int Ch, typename Sample>
inline void interpolateOneFrame(int32_t (&v)[Ch], const Sample *history, uint32_t r, int32_t w) {
    const Sample *before = history + (int64_t(r) - 1) * Ch;
    const Sample *after = before + Ch;
    for (int ch = 0; ch < Ch; ++ch) v[ch] = Interp::interpolate(int32_t(before[ch]), int32_t(after[ch]), w);
}

// Frame by frame, for one channel path: ratio update, interpolation of frame
// `produced`, advance; while produced < limit and r < end. Returns produced.
template <typename C, typename Interp, int Ch, ChannelPath Path>
inline uint32_t walkedFrames(ConverterState *s, const GlideLine &line, typename C::OutSample *output,
                             uint32_t produced, uint32_t limit, uint32_t end, uint32_t &readPos, GlideRegisters &g) {
    const typename C::HistorySample *history = historyOf<C>(s);
    uint32_t step = g.step, accum = g.accum, frames = g.frames, r = readPos;
    while (produced < limit && r < end) {
        if (frames != 0) {
            --frames;
            step += line.delta;  // wraps like a 32-bit register
            if (step <= line.lo) step = line.lo;
            if (step > line.hi) step = line.hi;
        } else {
            step = line.target;
            s->stepDelta = 0;
        }
        int32_t v[Ch];
        interpolateOneFrame<Interp, Ch>(v, history, r, static_cast<int32_t>(accum >> 10));  // Q15 weight of frame r
        storeFrame<C>(output, produced, Path, v[0], v[Ch - 1]);
        ++produced;
        accum += step;
        r += accum >> 25;
        accum &= kFractionMaskQ25;
    }
    g.step = step;
    g.accum = accum;
    g.frames = frames;
    readPos = r;
    return produced;
}

// The frame-by-frame loop of one call with the channel path fixed at compile
// time.
template <typename C, typename Interp, int Ch>
inline uint32_t walkedCall(ConverterState *s, typename C::OutSample *output, uint32_t wanted, uint32_t end,
                           ChannelPath path, uint32_t &r, GlideRegisters &g) {
    const GlideLine line = glideLineOf(s, g.step);
    if (Ch == 2) return walkedFrames<C, Interp, Ch, ChannelPath::Stereo>(s, line, output, 0, wanted, end, r, g);
    if (path == ChannelPath::MonoToStereo)
        return walkedFrames<C, Interp, Ch, ChannelPath::MonoToStereo>(s, line, output, 0, wanted, end, r, g);
    return walkedFrames<C, Interp, Ch, ChannelPath::Mono>(s, line, output, 0, wanted, end, r, g);
}

struct ScalarInterpolatingSteps {
    // The frame loop of one call, frame by frame: the glide's ratio walk is
    // serial, and on the x86 paths lanes of gathered frame pairs measured
    // slower than this loop. An instruction set may replace it whole.
    template <typename C, typename Interp, typename Steps, int Ch>
    static uint32_t runInterpolatingFrames(ConverterState *s, typename C::OutSample *output, uint32_t wanted,
                                           uint32_t end, ChannelPath path, uint32_t &r, GlideRegisters &g) {
        return walkedCall<C, Interp, Ch>(s, output, wanted, end, path, r, g);
    }
};

template <typename C, typename Interp, typename Steps>
uint32_t interpolatingKernel(ConverterState *s, typename C::OutSample *output, uint32_t wanted, uint32_t *count,
                             int32_t inChannels, int32_t outChannels) {
    GlideRegisters g{s->step, s->stepAccum, s->glideFrames};
    const uint32_t lead = s->historyLead;
    uint32_t r = lead;
    uint32_t produced = 0;
    if (wanted != 0 && *count != 0) {
        const uint32_t end = lead + *count;
        const ChannelPath path = channelPath(inChannels, outChannels);
        if (path == ChannelPath::Stereo)
            produced = Steps::template runInterpolatingFrames<C, Interp, Steps, 2>(s, output, wanted, end, path, r, g);
        else
            produced = Steps::template runInterpolatingFrames<C, Interp, Steps, 1>(s, output, wanted, end, path, r, g);
    }
    *count = r - lead;
    s->glideFrames = g.frames;
    s->step = g.step;
    s->stepAccum = g.accum;
    // The same instant as a rational phase: (1 - accum) of a spacing before
    // frame r, in phaseCount steps; signed product, logical shift.
    const int64_t product = int64_t(s->phaseCount) * (int64_t(kOneFrameQ25) - int64_t(g.accum));
    s->phase = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(product) >> 25));
    return produced;
}

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
