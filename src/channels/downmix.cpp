// Downmix: keeps the leading channels of every frame and drops the rest.
// There is no mixing arithmetic; samples are copied byte for byte.
#include <cstddef>
#include <cstdint>

#include "channels/channel_move_set.h"
#include "channels/sample_move.h"
#include "core/sample_format.h"
#include "kelsrc.h"

namespace kelsrc {
namespace {

// Copies the first outChannels samples of each of `frames` input frames.
// Output frame f never starts after input frame f and the walk runs
// forward, so output == input compacts the block in place.
template <size_t W>
void keepLeadingWalk(uint8_t *out, size_t outChannels, const uint8_t *in, size_t inChannels, size_t frames) {
    const size_t inFrameBytes = inChannels * W;
    const size_t outFrameBytes = outChannels * W;
    for (size_t f = 0; f < frames; ++f) {
        uint8_t *o = out + f * outFrameBytes;
        const uint8_t *i = in + f * inFrameBytes;
        for (size_t j = 0; j < outChannels; ++j) moveSample<W>(o + j * W, i + j * W);
    }
}

// Whether a vector path, which reads a step's input frames at once before
// writing its output frames, leaves exactly the bytes of the walk. With
// Fi > Fo the frame sizes, d = out - in and the walk's sample (f, j) read at
// in + f*Fi + j*W and written at out + f*Fo + j*W:
//  - buffers apart: nothing written is ever read;
//  - d <= 0 (in place, or the output starting earlier): every write of a
//    sample (f', j') before (f, j) ends at or below d + f'*Fo + (j' + 1)*W
//    <= f*Fi + j*W, where (f, j) is read (same frame: j' < j; earlier frame:
//    f'*Fo + Fo <= f*Fi). So the walk reads only bytes nobody wrote, and so
//    does a step: its loads start at frame f0, above every earlier store
//    (which end at d + f0*Fo <= f0*Fi), and come before its own stores.
// An output starting inside the input (0 < d < frames*Fi) makes the walk
// read bytes it wrote itself; it stays with the walk.
bool stepsExact(const uint8_t *out, const uint8_t *in, size_t inFrameBytes, size_t frames) {
    const uintptr_t o = reinterpret_cast<uintptr_t>(out), i = reinterpret_cast<uintptr_t>(in);
    return o <= i || o - i >= inFrameBytes * frames;
}

}  // namespace

uint8_t *keepLeadingChannels(const ChannelMoveSet &moves, uint32_t width, uint8_t *out, size_t outChannels,
                             const uint8_t *in, size_t inChannels, size_t frames) {
    const size_t inFrameBytes = inChannels * width, outFrameBytes = outChannels * width;
    size_t moved = 0;
    // The sets serve up to four input channels (all the checked entry takes).
    if (inChannels <= 4 && outChannels < inChannels && stepsExact(out, in, inFrameBytes, frames))
        moved = moves.keepLeading(out, static_cast<uint32_t>(outChannels), in, static_cast<uint32_t>(inChannels),
                                  width, frames);
    // The walk goes on from the first frame the steps left.
    uint8_t *o = out + moved * outFrameBytes;
    const uint8_t *i = in + moved * inFrameBytes;
    const size_t rest = frames - moved;
    switch (width) {
        case 2: keepLeadingWalk<2>(o, outChannels, i, inChannels, rest); break;
        case 4: keepLeadingWalk<4>(o, outChannels, i, inChannels, rest); break;
        default: keepLeadingWalk<3>(o, outChannels, i, inChannels, rest); break;
    }
    return out + frames * outFrameBytes;
}

}  // namespace kelsrc

extern "C" KELSRC_API uint32_t Kelsrc_ChannelConvert_Downmix(int32_t inChannels, int32_t outChannels,
                                                             uint32_t format, const void *input, uint32_t *inBytes,
                                                             void *output, uint32_t *outBytes) {
    if (!input || !inBytes || !output || !outBytes) return KELSRC_ERR_INVALID;
    if (inChannels <= outChannels) return KELSRC_OK;
    if (*inBytes == 0 || *outBytes == 0) return KELSRC_ERR_INVALID;
    if (inChannels < 1 || inChannels > 4) return KELSRC_ERR_RANGE;

    // Byte accounting is proportional in bytes (u32, truncating): a room too
    // small for the whole input shortens the input, not an error.
    const uint32_t in = static_cast<uint32_t>(inChannels);
    const uint32_t out = static_cast<uint32_t>(outChannels);
    const uint32_t need = (*inBytes / in) * out;
    if (*outBytes >= need) {
        *outBytes = need;
    } else {
        *inBytes = (*outBytes / out) * in;
    }

    const uint32_t width = kelsrc::inputContainerBytes(format);
    const uint32_t frames = (*inBytes / width) / in;
    if (frames >= 1 && outChannels >= 1)
        kelsrc::keepLeadingChannels(kelsrc::activeChannelMoves(), width, static_cast<uint8_t *>(output), out, static_cast<const uint8_t *>(input),
                                    in, frames);
    return KELSRC_OK;
}

extern "C" KELSRC_API void *channel_DownMix(void *output, int32_t outChannels, const void *input, int32_t inChannels,
                                            int32_t byteCount, uint32_t format) {
    if (!output || !input) return output;
    const int32_t width = static_cast<int32_t>(kelsrc::inputContainerBytes(format));
    // A channel count below 1 or a negative byte count leaves no whole frame.
    const int32_t frames = inChannels >= 1 ? (byteCount / width) / inChannels : 0;
    // Output frames as wide as the input's or wider would take samples from
    // past the end of each input frame: such a pair is no downmix.
    if (frames < 1 || outChannels < 1 || outChannels >= inChannels) return output;
    return kelsrc::keepLeadingChannels(kelsrc::activeChannelMoves(), static_cast<uint32_t>(width), static_cast<uint8_t *>(output),
                                       static_cast<size_t>(outChannels), static_cast<const uint8_t *>(input),
                                       static_cast<size_t>(inChannels), static_cast<size_t>(frames));
}
