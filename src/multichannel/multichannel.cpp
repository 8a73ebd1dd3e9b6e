// Multi-channel group: up to eight interleaved channels converted by stereo
// converters for the channel pairs and a mono converter for an odd last
// channel, all opened with the same rates and format in one caller block.
//
// Processing runs in passes. In each pass every converter in turn gets the
// same number of frames: its channels are gathered from the caller's input
// into the work buffer, converted by the ordinary single-converter process
// call, and scattered back into the caller's output at the converter's
// channel position. Work buffer, with C = input sample width x 2048:
//
//   [0, C)     one converter's de-interleaved input (<= 1024 frames)
//   [C, 2C)    that converter's output (<= C bytes per pass)
//
// The converters stay in lock-step (same rates, same format, same frame
// offers), so every converter of a pass reads at one input position and
// writes at one output position, and the sums of their byte counts are the
// interleaved byte counts.
#include <cstring>

#include "core/rate_ratio.h"
#include "core/sample_format.h"
#include "kelsrc.h"
#include "multichannel/group_move_set.h"
#include "multichannel/multichannel_state.h"

namespace {

using kelsrc::kGroupMaxChannels;
using kelsrc::kGroupRecordBytes;
using kelsrc::kGroupStageFrames;

ConverterParams converterParams(const ConverterParams &group, uint32_t channels) {
    return ConverterParams{group.inRate, channels, group.outRate, channels, group.format};
}

uint32_t converterCount(const MultiChannelState *group) { return group->inChannels / 2 + group->inChannels % 2; }

// What one pass hands to every converter and where it reads and writes.
struct Pass {
    uint8_t *stageIn;         // work buffer, first half
    uint8_t *stageOut;        // work buffer, second half
    const uint8_t *inPos;     // first caller input frame of this pass
    uint8_t *outPos;          // first caller output frame of this pass
    uint32_t inFrameBytes;    // Fi
    uint32_t outFrameBytes;   // Fo
    uint32_t inWidth;         // wi
    uint32_t outWidth;        // wo
    const kelsrc::GroupMoveSet *moves;  // the channel moves' path for this call
};

struct PassCounts {
    uint32_t consumed = 0;
    uint32_t produced = 0;
};

// Runs one converter of `channels` channels (1 or 2) starting at caller
// channel `firstChannel` over offerIn input bytes and offerOut bytes of room.
// The caller's counts are reduced by what the converter reports.
void runConverter(ConverterState *converter, uint32_t channels, uint32_t firstChannel, uint32_t offerIn,
                  uint32_t offerOut, const Pass &pass, uint32_t *inBytes, uint32_t *outBytes, PassCounts &counts) {
    const uint32_t inRun = channels * pass.inWidth;
    const uint32_t outRun = channels * pass.outWidth;

    const uint32_t channelsInFrame = pass.inFrameBytes / pass.inWidth;
    kelsrc::gatherChannels(*pass.moves, pass.inWidth, pass.stageIn, pass.inPos, channelsInFrame,
                           firstChannel, channels, offerIn / inRun);

    uint32_t localIn = offerIn;
    uint32_t localOut = offerOut;
    const uint32_t taken = Kelsrc_Process(converter, 0, pass.stageIn, &localIn, pass.stageOut, &localOut);

    *inBytes -= taken;
    *outBytes -= localOut;
    if (localOut != 0)
        kelsrc::scatterChannels(*pass.moves, pass.outWidth, pass.outPos, pass.stageOut,
                                pass.outFrameBytes / pass.outWidth, firstChannel, channels, localOut / outRun);

    counts.consumed += taken;
    counts.produced += localOut;
}

}  // namespace

extern "C" KELSRC_API uint32_t Kelsrc_MultiChannel_GetBufferSize(uint32_t *blockSize, uint32_t *workSize,
                                                                 const ConverterParams *params) {
    if (blockSize == nullptr || workSize == nullptr || params == nullptr) return KELSRC_ERR_INVALID;

    const ConverterParams stereo = converterParams(*params, 2);
    const ConverterParams mono = converterParams(*params, 1);
    uint32_t stereoSize = 0, stereoExtra = 0, monoSize = 0, monoExtra = 0;
    Kelsrc_GetBufferSize(&stereoSize, &stereoExtra, &stereo);
    Kelsrc_GetBufferSize(&monoSize, &monoExtra, &mono);

    const uint32_t n = params->inChannels;
    *blockSize = kGroupRecordBytes + (n / 2) * stereoSize + (n % 2) * monoSize;
    *workSize = (kelsrc::historySampleBytes(params->format) == 2 ? kelsrc::kGroupWorkBytes16 : kelsrc::kGroupWorkBytes) + stereoExtra + monoExtra;
    return KELSRC_OK;
}

extern "C" KELSRC_API uint32_t Kelsrc_MultiChannel_Open(MultiChannelState **handle, void *block,
                                                        const ConverterParams *params) {
    if (handle == nullptr || block == nullptr || params == nullptr) return KELSRC_ERR_INVALID;

    const uint32_t n = params->inChannels;
    // More than eight channels would need converter slots the record lacks.
    if (n == 0 || params->outChannels == 0 || n > kGroupMaxChannels) return KELSRC_ERR_INVALID;
    // Factor-50 limits, products in 64 bits so that high rates cannot wrap.
    if (uint64_t{params->outRate} * kelsrc::kMaxRateFactor < params->inRate ||
        uint64_t{params->inRate} * kelsrc::kMaxRateFactor < params->outRate)
        return KELSRC_ERR_INVALID;

    MultiChannelState *group = static_cast<MultiChannelState *>(block);
    group->inChannels = n;
    group->outChannels = n;
    group->format = params->format;

    uint8_t *area = static_cast<uint8_t *>(block) + kGroupRecordBytes;

    const ConverterParams stereo = converterParams(*params, 2);
    uint32_t stereoSize = 0, stereoExtra = 0;
    Kelsrc_GetBufferSize(&stereoSize, &stereoExtra, &stereo);
    for (uint32_t k = 0; k < n / 2; ++k) {
        const uint32_t status = Kelsrc_Open(&group->converters[k], area, &stereo);
        if (status != KELSRC_OK) return status;
        area += stereoSize + stereoExtra;
    }

    if (n % 2 != 0) {
        const ConverterParams mono = converterParams(*params, 1);
        const uint32_t status = Kelsrc_Open(&group->converters[n / 2], area, &mono);
        if (status != KELSRC_OK) return status;
    }

    *handle = group;
    return KELSRC_OK;
}

extern "C" KELSRC_API uint32_t Kelsrc_MultiChannel_Process(MultiChannelState *group, void *work, const void *input,
                                                           uint32_t *inBytes, void *output, uint32_t *outBytes) {
    if (group == nullptr || work == nullptr || input == nullptr || inBytes == nullptr || output == nullptr ||
        outBytes == nullptr)
        return KELSRC_ERR_INVALID;

    const uint32_t n = group->inChannels;
    Pass pass;
    pass.moves = &kelsrc::activeGroupMoves();
    pass.inWidth = kelsrc::inputContainerBytes(group->format);
    pass.outWidth = kelsrc::outputContainerBytes(group->format);
    pass.inFrameBytes = group->inChannels * pass.inWidth;
    pass.outFrameBytes = group->outChannels * pass.outWidth;

    // Whole frames only; a trailing partial frame is neither converted nor reported.
    *inBytes = *inBytes / pass.inFrameBytes * pass.inFrameBytes;
    *outBytes = *outBytes / pass.outFrameBytes * pass.outFrameBytes;
    if (*inBytes == 0) {
        *outBytes = 0;
        return 0;
    }

    const uint32_t half = pass.inWidth * 2 * kGroupStageFrames;  // C: 1024 stereo frames of input
    pass.stageIn = static_cast<uint8_t *>(work);
    pass.stageOut = pass.stageIn + half;

    const uint8_t *in = static_cast<const uint8_t *>(input);
    uint8_t *out = static_cast<uint8_t *>(output);
    uint32_t consumed = 0;
    uint32_t produced = 0;

    while (*inBytes != 0 && *outBytes != 0) {
        pass.inPos = in + consumed;
        pass.outPos = out + produced;

        // Bytes of one channel pair in what remains, capped by the staging halves.
        uint32_t pairIn = *inBytes / group->inChannels * 2;
        if (pairIn > half) pairIn = half;
        uint32_t pairOut = *outBytes / group->outChannels * 2;
        if (pairOut > half) pairOut = half;

        PassCounts counts;
        for (uint32_t k = 0; k < n / 2; ++k)
            runConverter(group->converters[k], 2, 2 * k, pairIn, pairOut, pass, inBytes, outBytes, counts);
        if (n % 2 != 0)
            runConverter(group->converters[n / 2], 1, n - 1, pairIn / 2, pairOut / 2, pass, inBytes, outBytes,
                         counts);

        consumed += counts.consumed;
        produced += counts.produced;
        // A pass that moves nothing would repeat forever with the same offers.
        if (counts.consumed == 0 && counts.produced == 0) break;
    }

    *outBytes = produced;
    return consumed;
}

extern "C" KELSRC_API uint32_t Kelsrc_MultiChannel_Reset(MultiChannelState *group) {
    if (group == nullptr) return KELSRC_ERR_INVALID;
    const uint32_t count = converterCount(group);
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t status = Kelsrc_Reset(group->converters[k]);
        if (status != KELSRC_OK) return status;
    }
    return KELSRC_OK;
}

extern "C" KELSRC_API uint32_t Kelsrc_MultiChannel_SetSamplingRate(MultiChannelState *group, uint32_t inRate) {
    if (group == nullptr) return KELSRC_ERR_INVALID;
    const uint32_t count = converterCount(group);
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t status = Kelsrc_SetSamplingRate(group->converters[k], inRate);
        if (status != KELSRC_OK) return status;
    }
    return KELSRC_OK;
}

extern "C" KELSRC_API void Kelsrc_MultiChannel_SetZeroPending(MultiChannelState *group) {
    if (group == nullptr) return;
    const uint32_t count = converterCount(group);
    for (uint32_t k = 0; k < count; ++k) Kelsrc_SetZeroPending(group->converters[k]);
}
