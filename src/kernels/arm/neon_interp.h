// The interpolating kernels on the AArch64 path. Their work is the glide's
// serial ratio walk; a frame's interpolation is a handful of instructions, so
// gathering frame pairs into vector lanes costs more than it saves (measured:
// the lanes took 36 instructions per 16-bit mono frame, this loop 24). The
// path keeps the arithmetic of the scalar rule and replaces the batched frame
// loop with one that walks and interpolates frame by frame for one channel
// path.
#pragma once

#include <cstdint>

#include "core/isa_namespace.h"
#include "kernels/interp_kernel.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN
namespace neon_interp {

template <typename C, typename Interp, int Ch, ChannelPath Path>
uint32_t walkedFrames(ConverterState *s, typename C::OutSample *output, uint32_t wanted, uint32_t end, uint32_t &readPos,
                      GlideRegisters &g) {
    const typename C::HistorySample *history = historyOf<C>(s);
    const uint32_t target = s->targetStep;
    const uint32_t delta = static_cast<uint32_t>(s->stepDelta);
    // The clamp range is fixed at entry, so the ratio never passes the target.
    const uint32_t lo = target < g.step ? target : g.step;
    const uint32_t hi = target < g.step ? g.step : target;
    uint32_t step = g.step, accum = g.accum, frames = g.frames, r = readPos;
    uint32_t produced = 0;
    do {
        if (frames != 0) {
            --frames;
            step += delta;  // wraps like a 32-bit register
            if (step <= lo) step = lo;
            if (step > hi) step = hi;
        } else {
            step = target;
            s->stepDelta = 0;
        }
        int32_t v[Ch];
        ScalarInterpolatingSteps::interpolateFrame<Interp, Ch>(v, history, r, static_cast<int32_t>(accum >> 10));
        storeFrame<C>(output, produced, Path, v[0], v[Ch - 1]);
        ++produced;
        accum += step;
        r += accum >> 25;
        accum &= kFractionMaskQ25;
    } while (produced < wanted && r < end);
    g.step = step;
    g.accum = accum;
    g.frames = frames;
    readPos = r;
    return produced;
}

}  // namespace neon_interp

struct NeonInterpolatingSteps : ScalarInterpolatingSteps {
    template <typename C, typename Interp, typename Steps, int Ch>
    static uint32_t runInterpolatingFrames(ConverterState *s, typename C::OutSample *output, uint32_t wanted,
                                           uint32_t end, ChannelPath path, uint32_t &r, GlideRegisters &g) {
        if (Ch == 2) return neon_interp::walkedFrames<C, Interp, Ch, ChannelPath::Stereo>(s, output, wanted, end, r, g);
        if (path == ChannelPath::MonoToStereo)
            return neon_interp::walkedFrames<C, Interp, Ch, ChannelPath::MonoToStereo>(s, output, wanted, end, r, g);
        return neon_interp::walkedFrames<C, Interp, Ch, ChannelPath::Mono>(s, output, wanted, end, r, g);
    }
};

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
