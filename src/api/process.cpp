// The process call: reconciles the caller's channel counts with the
// engine's, trims the byte counts to whole engine frames, runs the block
// driver of the format's container and post-processes formats 4 and 6.
//
//   caller input --(downmix into mixScratch when A > B)--> engine input
//   engine input --driver--> caller output (A-channel frames when B > A)
//   caller output --(widen in place to B channels when B > A)--> caller output
//
// A and B are the caller's input and output channel counts; the engine runs
// with min(A, B) channels on both sides.
#include <cstdint>

#include "core/sample_format.h"
#include "core/converter_state.h"
#include "engine/input_loop_set.h"
#include "kelsrc.h"

namespace kelsrc {
namespace {

// Engine frames count one channel when the engine count is 1 and two otherwise.
inline uint32_t engineFrameSamples(uint32_t channels) { return channels == 1 ? 1u : 2u; }

// Cuts a byte count down to whole frames (for the power-of-two frame sizes
// this is clearing the low bits).
inline uint32_t wholeFrames(uint32_t bytes, uint32_t frameBytes) { return bytes - bytes % frameBytes; }

uint32_t runDriver(ConverterState *s, const void *source, uint32_t *inCount, void *output, uint32_t *outCount) {
    switch (formatInfo(s->format).engine) {
        case EngineContainer::Pcm16:
            return fastKelConvert(s, static_cast<const int16_t *>(source), inCount, static_cast<int16_t *>(output),
                                  outCount);
        case EngineContainer::Packed24:
            return fastKelConvert_24bit(s, static_cast<const uint8_t *>(source), inCount,
                                        static_cast<uint8_t *>(output), outCount);
        default:
            return fastKelConvert_32bit(s, source, inCount, static_cast<int32_t *>(output), outCount);
    }
}

}  // namespace
}  // namespace kelsrc

extern "C" KELSRC_API uint32_t Kelsrc_Process(ConverterState *handle, uint64_t /*reserved*/, const void *input,
                                              uint32_t *inBytes, void *output, uint32_t *outBytes) {
    using namespace kelsrc;
    if (!handle || !input || !inBytes || !output || !outBytes) return KELSRC_ERR_INVALID;
    uint32_t inCount = *inBytes;
    uint32_t outCount = *outBytes;
    if (inCount == 0 || outCount == 0) return KELSRC_ERR_INVALID;

    const uint32_t a = handle->apiInChannels;
    const uint32_t b = handle->apiOutChannels;
    const uint32_t format = handle->format;
    const uint32_t room = outCount;
    const void *source = input;
    uint32_t held = 0;  // caller input set aside, reported back as unconsumed

    if (b > a) {
        // Offer no more input than the room holds once widened, judged by
        // the rate ratio (64-bit products).
        const uint64_t estimate =
            uint64_t{inCount} * b * handle->outRate / (uint64_t{a} * handle->inRate);
        if (estimate > outCount) {
            const uint32_t taken =
                static_cast<uint32_t>((uint64_t{a} * outCount / b) * handle->inRate / handle->outRate);
            held = inCount - taken;
            inCount = taken;
        }
        // The estimate does not bound what the driver writes from input
        // already in the history, so the driver's room itself is cut to the
        // whole frames F whose A-channel driver output and B-channel widened
        // output both fit the caller's room.
        const uint32_t perDriverFrame = a * driverOutSampleBytes(format);
        const uint32_t perWidenedFrame = b * outputContainerBytes(format);
        const uint32_t fitDriver = room / perDriverFrame;
        const uint32_t fitWidened = room / perWidenedFrame;
        outCount = (fitDriver < fitWidened ? fitDriver : fitWidened) * perDriverFrame;
    } else if (b < a) {
        // Keep the leading B channels in the scratch area; the downmix may
        // take less than all of the input when the scratch area is full.
        uint32_t takenIn = inCount;
        uint32_t scratchBytes = kMixScratchBytes;
        Kelsrc_ChannelConvert_Downmix(static_cast<int32_t>(a), static_cast<int32_t>(b), format, input, &takenIn,
                                      handle->mixScratch, &scratchBytes);
        held = inCount - takenIn;
        inCount = scratchBytes;
        source = handle->mixScratch;
    }

    // Whole engine frames only; a trailing partial frame comes back unconsumed.
    const uint32_t inFrameBytes = inputContainerBytes(format) * engineFrameSamples(handle->inChannels);
    const uint32_t trimmedIn = wholeFrames(inCount, inFrameBytes);
    const uint32_t rem = inCount - trimmedIn;
    inCount = trimmedIn;
    if (b <= a) outCount = wholeFrames(outCount, outputContainerBytes(format) * engineFrameSamples(handle->outChannels));

    uint32_t result = runDriver(handle, source, &inCount, output, &outCount);

    uint8_t *out = static_cast<uint8_t *>(output);
    const OutputStage stage = formatInfo(format).outputStage;
    if (stage == OutputStage::ClampTo24) {
        activeInputLoops().clampTo24Bits(out, outCount / 4);
    } else if (stage == OutputStage::PackTo24) {
        activeInputLoops().packTo24Bits(out, outCount / 4);
        outCount = (outCount / 4) * 3;
    }

    held += rem;

    if (b < a) {
        // Back to the caller's units; a trimmed tail stays in engine bytes.
        result = a * result / b;
        inCount = inCount * a / b;
    } else if (b >= 1 && b <= 4 && static_cast<int32_t>(a) < static_cast<int32_t>(b) && outCount != 0) {
        const uint32_t produced = outCount;
        outCount = (produced / a) * b;
        if (handle->upmixWithZero != 0)
            channel_UpMix_WithZero(output, static_cast<int32_t>(b), output, static_cast<int32_t>(a),
                                   static_cast<int32_t>(produced), format);
        else
            channel_UpMix(output, static_cast<int32_t>(b), output, static_cast<int32_t>(a),
                          static_cast<int32_t>(produced), format);
    }

    *inBytes = inCount + held;
    *outBytes = outCount;
    return result;
}
