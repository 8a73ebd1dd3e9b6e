// Upmix: widens every frame by repeating the input channels cyclically, or
// by zero-filling the extra channels. Samples are copied byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "channels/channel_move_set.h"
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
void widenWalk(uint8_t *out, size_t outChannels, const uint8_t *in, size_t inChannels, size_t frames) {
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
void widenChecked(uint32_t width, void *output, int32_t outChannels, const void *input, int32_t inChannels,
                 int32_t byteCount) {
    if (!output || !input) return;
    const int64_t frames = wholeInputFrames(byteCount, inChannels, width);
    if (frames < 1 || outChannels < 1) return;
    kelsrc::widenFrames(activeChannelMoves(), width, ZeroFill, static_cast<uint8_t *>(output),
                static_cast<size_t>(outChannels), static_cast<const uint8_t *>(input),
                static_cast<size_t>(inChannels), static_cast<size_t>(frames));
}

// Whether a vector path, which reads a step's input frames at once before
// writing its output frames, leaves exactly the bytes of the walk. With
// Fo > Fi the frame sizes, d = out - in, frames walked from the top down and
// a frame's channels from the last down:
//  - buffers apart: nothing written is ever read;
//  - d >= 0 (in place, or the output starting later): the writes of frame f
//    start at d + f*Fo >= f*Fi, past every byte of the frames below it; in
//    frame f, channel j' > j is written at d + f*Fo + j'*W >= f*Fi + (j + 1)*W,
//    past the input sample any channel j <= j' reads (j % inChannels, or j).
//    So the walk reads only bytes nobody wrote, and so does a step: its
//    loads end at (f0 + G)*Fi, below every store of the steps above it
//    (which start at d + (f0 + G)*Fo), and come before its own stores.
// An output starting inside the input from below (d < 0 with overlap) makes
// the walk read bytes it wrote itself; it stays with the walk.
bool stepsExact(const uint8_t *out, const uint8_t *in, size_t outFrameBytes, size_t frames) {
    const uintptr_t o = reinterpret_cast<uintptr_t>(out), i = reinterpret_cast<uintptr_t>(in);
    return o >= i || i - o >= outFrameBytes * frames;
}

}  // namespace

void widenFrames(const ChannelMoveSet &moves, uint32_t width, bool zeroFill, uint8_t *out, size_t outChannels,
                 const uint8_t *in, size_t inChannels, size_t frames) {
    size_t moved = 0;
    // The sets serve proper widenings up to four output channels (all the
    // checked entry takes); a narrowing pair stays with the walk.
    if (inChannels < outChannels && outChannels <= 4 && stepsExact(out, in, outChannels * width, frames))
        moved = moves.widen(out, static_cast<uint32_t>(outChannels), in, static_cast<uint32_t>(inChannels), width,
                            zeroFill, frames);
    // The steps took the top frames; the walk does those below, from the top.
    const size_t rest = frames - moved;
    switch (width * 2 + (zeroFill ? 1 : 0)) {
        case 4: widenWalk<2, false>(out, outChannels, in, inChannels, rest); break;
        case 5: widenWalk<2, true>(out, outChannels, in, inChannels, rest); break;
        case 8: widenWalk<4, false>(out, outChannels, in, inChannels, rest); break;
        case 9: widenWalk<4, true>(out, outChannels, in, inChannels, rest); break;
        case 7: widenWalk<3, true>(out, outChannels, in, inChannels, rest); break;
        default: widenWalk<3, false>(out, outChannels, in, inChannels, rest); break;
    }
}

}  // namespace kelsrc

extern "C" KELSRC_API void channel_UpMix(void *output, int32_t outChannels, const void *input, int32_t inChannels,
                                         int32_t byteCount, uint32_t format) {
    kelsrc::widenChecked<false>(kelsrc::outputContainerBytes(format), output, outChannels, input, inChannels,
                               byteCount);
}

extern "C" KELSRC_API void channel_UpMix_WithZero(void *output, int32_t outChannels, const void *input,
                                                  int32_t inChannels, int32_t byteCount, uint32_t format) {
    kelsrc::widenChecked<true>(kelsrc::outputContainerBytes(format), output, outChannels, input, inChannels,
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
