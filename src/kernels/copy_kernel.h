// Pass-through kernels for equal rates: history frames go to the output
// unchanged, only the sample container is converted.
#pragma once

#include <cstring>
#include <type_traits>

#include "core/isa_namespace.h"
#include "core/sample_containers.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN

// The container-converting copy of frames that are not a plain block copy.
struct ScalarCopySteps {
    template <typename C>
    static void convertFrames(typename C::OutSample *output, const typename C::HistorySample *src, uint32_t frames,
                              ChannelPath path) {
        const size_t historyCh = static_cast<size_t>(historyChannels(path));
        for (uint32_t f = 0; f < frames; ++f) {
            const int32_t v0 = src[f * historyCh];
            const int32_t v1 = historyCh == 2 ? src[f * historyCh + 1] : v0;
            storeFrame<C>(output, f, path, v0, v1);
        }
    }
};

template <typename C, typename Steps>
uint32_t copyKernel(ConverterState *state, typename C::OutSample *output, uint32_t outFramesWanted, uint32_t *count,
                    int32_t inChannels, int32_t outChannels) {
    const uint32_t frames = *count < outFramesWanted ? *count : outFramesWanted;
    const ChannelPath path = channelPath(inChannels, outChannels);
    const size_t historyCh = static_cast<size_t>(historyChannels(path));
    const typename C::HistorySample *src = historyOf<C>(state) + static_cast<size_t>(state->historyLead) * historyCh;

    // Same container in and out, one sample per output sample: a block copy.
    constexpr bool sameContainer = std::is_same<typename C::HistorySample, typename C::OutSample>::value;
    if (sameContainer && path != ChannelPath::MonoToStereo) {
        if (frames != 0) std::memcpy(output, src, frames * historyCh * sizeof(typename C::HistorySample));
    } else {
        Steps::template convertFrames<C>(output, src, frames, path);
    }
    *count = frames;
    return frames;
}

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
