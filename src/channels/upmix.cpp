// Upmix: widens every frame by repeating the input channels cyclically, or
// by zero-filling the extra channels. Samples are copied byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "channels/sample_move.h"
#include "core/sample_format.h"
#include "kelsrc.h"

namespace kelsrc {
namespace {

// Widens `frames` frames from inChannels to outChannels samples. The walk
// runs from the last frame down and, within a frame, from the last channel
// down: output frame f starts at or after input frame f, so every write
// lands on bytes already read and output == input widens in place.
template <size_t W, bool ZeroFill>
void widenFrames(uint8_t *out, size_t outChannels, const uint8_t *in, size_t inChannels, size_t frames) {
    const size_t inFrameBytes = inChannels * W;
    const size_t outFrameBytes = outChannels * W;
    // Channels copied from the input in zero-fill mode; only a caller that
    // breaks inChannels < outChannels makes this smaller than inChannels.
    const size_t kept = inChannels < outChannels ? inChannels : outChannels;
    for (size_t f = frames; f-- > 0;) {
        uint8_t *o = out + f * outFrameBytes;
        const uint8_t *i = in + f * inFrameBytes;
        if (ZeroFill) {
            std::memset(o + kept * W, 0, (outChannels - kept) * W);
            for (size_t j = kept; j-- > 0;) moveSample<W>(o + j * W, i + j * W);
        } else {
            for (size_t j = outChannels; j-- > 0;) moveSample<W>(o + j * W, i + (j % inChannels) * W);
        }
    }
}

// Whole input frames a worker converts; a channel count below 1 or a
// negative byte count leaves none.
inline int64_t wholeInputFrames(int32_t byteCount, int32_t inChannels, uint32_t width) {
    return inChannels >= 1 ? byteCount / (int64_t{inChannels} * width) : 0;
}

// Bytes a worker writes: whole frames only, so possibly less than the
// proportional count the public call reports.
inline uint64_t bytesWritten(int32_t byteCount, int32_t inChannels, int32_t outChannels, uint32_t width) {
    const int64_t frames = wholeInputFrames(byteCount, inChannels, width);
    if (frames < 1 || outChannels < 1) return 0;
    return static_cast<uint64_t>(frames) * static_cast<uint64_t>(outChannels) * width;
}

template <bool ZeroFill>
void widenFrames(uint32_t width, void *output, int32_t outChannels, const void *input, int32_t inChannels,
                 int32_t byteCount) {
    if (!output || !input) return;
    const int64_t frames = wholeInputFrames(byteCount, inChannels, width);
    if (frames < 1 || outChannels < 1) return;
    uint8_t *o = static_cast<uint8_t *>(output);
    const uint8_t *i = static_cast<const uint8_t *>(input);
    const size_t oc = static_cast<size_t>(outChannels), ic = static_cast<size_t>(inChannels);
    const size_t n = static_cast<size_t>(frames);
    switch (width) {
        case 2: widenFrames<2, ZeroFill>(o, oc, i, ic, n); break;
        case 4: widenFrames<4, ZeroFill>(o, oc, i, ic, n); break;
        default: widenFrames<3, ZeroFill>(o, oc, i, ic, n); break;
    }
}

}  // namespace
}  // namespace kelsrc

extern "C" KELSRC_API void channel_UpMix(void *output, int32_t outChannels, const void *input, int32_t inChannels,
                                         int32_t byteCount, uint32_t format) {
    kelsrc::widenFrames<false>(kelsrc::outputContainerBytes(format), output, outChannels, input, inChannels,
                               byteCount);
}

extern "C" KELSRC_API void channel_UpMix_WithZero(void *output, int32_t outChannels, const void *input,
                                                  int32_t inChannels, int32_t byteCount, uint32_t format) {
    kelsrc::widenFrames<true>(kelsrc::outputContainerBytes(format), output, outChannels, input, inChannels,
                              byteCount);
}

extern "C" KELSRC_API uint32_t Kelsrc_ChannelConvert_Upmix(int32_t inChannels, int32_t outChannels, uint32_t format,
                                                           const void *input, const uint32_t *inBytes, void *output,
                                                           uint32_t *outBytes, int32_t withZero) {
    if (!input || !inBytes || !output || !outBytes) return KELSRC_ERR_INVALID;
    if (inChannels == outChannels) return KELSRC_OK;
    if (inChannels > outChannels) return KELSRC_ERR_INVALID;
    if (*inBytes == 0 || *outBytes == 0) return KELSRC_ERR_INVALID;
    if (outChannels < 1 || outChannels > 4) return KELSRC_ERR_RANGE;

    // The workers count in i32: a larger input count would reach them
    // negative, so that nothing is written while the widened count is reported.
    if (*inBytes > static_cast<uint32_t>(INT32_MAX)) return KELSRC_ERR_INVALID;
    // The room must hold every byte the worker writes (counted in 64 bits,
    // so a huge count cannot wrap past the test), or nothing is written.
    const int32_t byteCount = static_cast<int32_t>(*inBytes);
    const uint32_t width = kelsrc::outputContainerBytes(format);
    if (*outBytes < kelsrc::bytesWritten(byteCount, inChannels, outChannels, width)) return KELSRC_ERR_INVALID;
    // The reported count is proportional in bytes (u32, truncating).
    *outBytes =
        inChannels >= 1 ? (*inBytes / static_cast<uint32_t>(inChannels)) * static_cast<uint32_t>(outChannels) : 0;

    if (withZero != 0)
        channel_UpMix_WithZero(output, outChannels, input, inChannels, byteCount, format);
    else
        channel_UpMix(output, outChannels, input, inChannels, byteCount, format);
    return KELSRC_OK;
}
