// Pass-through kernels for equal rates: history frames go to the output
// unchanged, only the sample container is converted.
#include <cstring>
#include <type_traits>

#include "kelsrc.h"
#include "kelsrc_engine.h"
#include "kernels/kernel_common.h"

namespace kelsrc {
namespace {

// Reads from frame historyLead of the history and writes nothing back to state, so moving the
// history on is left to the caller. On entry *count is the number of input frames on offer; on
// return it is the number used, which at equal rates equals the number produced. With *count = 480
// and outFramesWanted = 256, both results are 256 and 224 frames stay unread.
template <typename C>
uint32_t copyKernel(ConverterState *state, typename C::OutSample *output, uint32_t outFramesWanted, uint32_t *count,
                    int32_t inChannels, int32_t outChannels) {
    const uint32_t frames = *count < outFramesWanted ? *count : outFramesWanted;
    const ChannelPath path = channelPath(inChannels, outChannels);
    const size_t historyCh = static_cast<size_t>(historyChannels(path));
    const typename C::HistorySample *src = historyOf<C>(state) + static_cast<size_t>(state->historyLead) * historyCh;

    // Same container in and out, one sample per output sample: a block copy.
    constexpr bool sameContainer = std::is_same<typename C::HistorySample, typename C::OutSample>::value;
    // Mono to stereo writes each history sample twice, which a block copy cannot do. This is a
    // plain if, so both branches must compile for every container.
    if (sameContainer && path != ChannelPath::MonoToStereo) {
        // memcpy needs valid pointers even for a size of 0, hence the guard. 256 stereo frames of
        // 16 bits copy 256 * 2 * 2 = 1024 bytes.
        if (frames != 0) std::memcpy(output, src, frames * historyCh * sizeof(typename C::HistorySample));
    } else {
        for (uint32_t f = 0; f < frames; ++f) {
            const int32_t v0 = src[f * historyCh];
            // One-channel history has no second sample, so v1 repeats v0 instead of reading the
            // next frame.
            const int32_t v1 = historyCh == 2 ? src[f * historyCh + 1] : v0;
            storeFrame<C>(output, f, path, v0, v1);
        }
    }
    *count = frames;
    return frames;
}

}  // namespace
}  // namespace kelsrc

extern "C" KELSRC_API uint32_t CopyKelSrc(ConverterState *state, int16_t *output, uint32_t outFramesWanted,
                                          uint32_t *count, int32_t inChannels, int32_t outChannels) {
    return kelsrc::copyKernel<kelsrc::Pcm16>(state, output, outFramesWanted, count, inChannels, outChannels);
}

// Output is addressed in bytes, three per packed sample, but outFramesWanted still counts frames:
// a stereo frame takes 6 bytes.
extern "C" KELSRC_API uint32_t CopyKelSrc_24bit(ConverterState *state, uint8_t *output, uint32_t outFramesWanted,
                                                uint32_t *count, int32_t inChannels, int32_t outChannels) {
    return kelsrc::copyKernel<kelsrc::Packed24>(state, output, outFramesWanted, count, inChannels, outChannels);
}

extern "C" KELSRC_API uint32_t CopyKelSrc_32bit(ConverterState *state, int32_t *output, uint32_t outFramesWanted,
                                                uint32_t *count, int32_t inChannels, int32_t outChannels) {
    return kelsrc::copyKernel<kelsrc::Pcm32>(state, output, outFramesWanted, count, inChannels, outChannels);
}
