// Rational polyphase kernels: for each output frame a symmetric FIR sum of
// 2 x tapCount history frames around the output instant, the coefficients
// taken from the one-sided prototype at a stride of phaseCount entries.
#include "kernels/rational_kernel.h"

#include "kelsrc.h"
#include "kelsrc_engine.h"

namespace kelsrc {
namespace {

constexpr uint32_t kStepAccumMask = (1u << 25) - 1;  // Q25 fraction of a frame

template <typename C, int Ch>
uint32_t rationalFrames(ConverterState *state, typename C::OutSample *output, uint32_t outFramesWanted,
                        uint32_t entryCount, ChannelPath path, uint32_t &readPos) {
    using A = typename PolyphaseFor<C>::Type;
    const typename C::HistorySample *history = historyOf<C>(state);
    const int16_t *coef = state->coefTable;
    const int32_t phaseCount = state->phaseCount;
    const int32_t taps = state->tapCount;
    const int32_t increment = state->phaseIncrement;
    const uint32_t advance = static_cast<uint32_t>(state->inputAdvance);
    const int32_t gain = state->gain;
    const uint32_t end = state->historyLead + entryCount;

    int32_t phase = state->phase;
    uint32_t r = readPos;
    uint32_t produced = 0;
    do {
        // The output instant lies phase / phaseCount of a frame before frame
        // r; the left wing's coefficients start at phase, the right wing's at
        // phaseCount - phase.
        const typename C::HistorySample *left = history + (static_cast<size_t>(r) - taps) * Ch;
        const typename C::HistorySample *right = history + (static_cast<size_t>(r) + taps - 1) * Ch;
        typename A::Accumulator acc[Ch];
        polyphaseDot<A, Ch>(left, right, coef + phase, coef + (phaseCount - phase), taps, phaseCount, acc);
        const int32_t v0 = A::scale(acc[0], gain);
        const int32_t v1 = Ch == 2 ? A::scale(acc[Ch - 1], gain) : v0;
        storeFrame<C>(output, produced, path, v0, v1);

        // Phase falls by |phaseIncrement| per output frame; a borrow carries
        // one extra input frame.
        phase += increment;
        if (phase < 0) {
            phase += phaseCount;
            ++r;
        }
        r += advance;
        ++produced;
    } while (produced < outFramesWanted && r < end);

    state->phase = phase;
    readPos = r;
    return produced;
}

template <typename C>
uint32_t rationalKernel(ConverterState *state, typename C::OutSample *output, uint32_t outFramesWanted,
                        uint32_t *count, int32_t inChannels, int32_t outChannels) {
    const uint32_t lead = state->historyLead;
    uint32_t readPos = lead;
    uint32_t produced = 0;
    if (outFramesWanted != 0 && *count != 0) {
        const ChannelPath path = channelPath(inChannels, outChannels);
        produced = path == ChannelPath::Stereo
                       ? rationalFrames<C, 2>(state, output, outFramesWanted, *count, path, readPos)
                       : rationalFrames<C, 1>(state, output, outFramesWanted, *count, path, readPos);
    }
    *count = readPos - lead;
    // Keeps the Q25 fractional position current for a later rate glide; the
    // product and sum wrap in 32 bits before the reduction.
    state->stepAccum = (state->stepAccum + state->step * produced) & kStepAccumMask;
    return produced;
}

}  // namespace
}  // namespace kelsrc

extern "C" KELSRC_API uint32_t fastKelSrc(ConverterState *state, int16_t *output, uint32_t outFramesWanted,
                                          uint32_t *count, int32_t inChannels, int32_t outChannels) {
    return kelsrc::rationalKernel<kelsrc::Pcm16>(state, output, outFramesWanted, count, inChannels, outChannels);
}

extern "C" KELSRC_API uint32_t fastKelSrc_24BIT(ConverterState *state, uint8_t *output, uint32_t outFramesWanted,
                                                uint32_t *count, int32_t inChannels, int32_t outChannels) {
    return kelsrc::rationalKernel<kelsrc::Packed24>(state, output, outFramesWanted, count, inChannels, outChannels);
}

extern "C" KELSRC_API uint32_t fastKelSrc_32BIT(ConverterState *state, int32_t *output, uint32_t outFramesWanted,
                                                uint32_t *count, int32_t inChannels, int32_t outChannels) {
    return kelsrc::rationalKernel<kelsrc::Pcm32>(state, output, outFramesWanted, count, inChannels, outChannels);
}
