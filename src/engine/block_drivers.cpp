// The three exported block drivers: one chunk loop (block_driver.h), three
// containers. The 16-bit driver stores all input that fits; the two wide
// drivers take only what the remaining output room needs.
#include "engine/block_driver.h"

#include "kelsrc.h"

namespace kelsrc {
namespace {

// Supplies the int16 side of the chunk loop. Input and history samples have the same width, so
// conversion is a plain copy unless two channels are folded into one.
struct Driver16 {
    using Container = Pcm16;
    // Without the bound a chunk takes min(free history, remaining input), whatever output room is
    // left. Frames can therefore be reported as consumed while they still wait in the history for
    // a later call.
    static constexpr bool kDemandBound = false;

    // A channel count other than 2 is sized as mono. The loop divides the caller's byte counts by
    // these sizes, so they must match what convertInput reads and the kernels write.
    static uint32_t inFrameBytes(const ConverterState *s) { return s->inChannels == 2 ? 4 : 2; }
    static uint32_t outFrameBytes(const ConverterState *s) { return s->outChannels == 2 ? 4 : 2; }

    static void convertInput(const InputLoopSet &loops, const ConverterState *, const uint8_t *in, int16_t *dst,
                             uint32_t frames, InputLayout layout) {
        switch (layout) {
            case InputLayout::Mono: copyPcm16(in, dst, frames); break;
            case InputLayout::StereoAveraged: loops.averagePcm16(in, dst, frames); break;
            // The copy counts samples, the averaging loop counts frames. Interleaved stereo thus
            // doubles the count: 100 frames are 200 samples.
            case InputLayout::Stereo: copyPcm16(in, dst, 2 * size_t(frames)); break;
        }
    }

    static KernelFn<int16_t> passThrough(const KernelSet &k) { return k.copy16; }
    static KernelFn<int16_t> interpolating(const KernelSet &k) { return k.interpolating16; }
    static KernelFn<int16_t> arbitrary(const KernelSet &k) { return k.arbitrary16; }
    static KernelFn<int16_t> rational(const KernelSet &k) { return k.rational16; }
};

// Picks between the two loops of one widening. The sample loop serves mono and interleaved stereo
// alike, since widening treats each sample alone; only averaging has to see frames.
void widenInput(SampleLoop samples, FrameLoop averaged, const uint8_t *in, int32_t *dst, uint32_t frames,
                InputLayout layout) {
    switch (layout) {
        case InputLayout::Mono: samples(in, dst, frames); break;
        case InputLayout::StereoAveraged: averaged(in, dst, frames); break;
        case InputLayout::Stereo: samples(in, dst, 2 * size_t(frames)); break;
    }
}

struct Driver32 {
    using Container = Pcm32;
    // Input is limited to what the output room can use. At 44100 to 48000 with 480 frames of room,
    // demandedInput gives 441; with H = L = 32 and F = 100 the chunk takes at most 64 + 441 - 100
    // = 405 frames.
    static constexpr bool kDemandBound = true;

    // Format 1 reads int16 samples; every other code reads 32-bit words.
    static uint32_t inFrameBytes(const ConverterState *s) {
        return (formatInfo(s->format).widening == InputWidening::FromPcm16 ? 2u : 4u) * (s->inChannels == 2 ? 2u : 1u);
    }
    // Four bytes per sample even for format 6: packing to 3 bytes is an output stage after the
    // driver, so the buffer must have room for the unpacked words.
    static uint32_t outFrameBytes(const ConverterState *s) { return s->outChannels == 2 ? 8 : 4; }

    static void convertInput(const InputLoopSet &loops, const ConverterState *s, const uint8_t *in, int32_t *dst,
                             uint32_t frames, InputLayout layout) {
        switch (formatInfo(s->format).widening) {
            case InputWidening::FromPcm16:
                widenInput(loops.widenFromPcm16, loops.widenFromPcm16Averaged, in, dst, frames, layout);
                break;
            case InputWidening::FromLow24:
                widenInput(loops.widenFromLow24, loops.widenFromLow24Averaged, in, dst, frames, layout);
                break;
            // KeepWord lands here, and so do format codes past the table, which formatInfo maps to
            // KeepWord.
            default: widenInput(loops.keepWords, loops.keepWordAveraged, in, dst, frames, layout); break;
        }
    }

    static KernelFn<int32_t> passThrough(const KernelSet &k) { return k.copy32; }
    static KernelFn<int32_t> interpolating(const KernelSet &k) { return k.interpolating32; }
    static KernelFn<int32_t> arbitrary(const KernelSet &k) { return k.arbitrary32; }
    static KernelFn<int32_t> rational(const KernelSet &k) { return k.rational32; }
};

// Packed 3-byte samples outside, int32 words in the history. The unpacking loops do the widening,
// so the state's format is not consulted.
struct Driver24 {
    using Container = Packed24;
    static constexpr bool kDemandBound = true;

    static uint32_t inFrameBytes(const ConverterState *s) { return s->inChannels == 2 ? 6 : 3; }
    static uint32_t outFrameBytes(const ConverterState *s) { return s->outChannels == 2 ? 6 : 3; }

    static void convertInput(const InputLoopSet &loops, const ConverterState *, const uint8_t *in, int32_t *dst,
                             uint32_t frames, InputLayout layout) {
        switch (layout) {
            case InputLayout::Mono: loops.unpackPacked24(in, dst, frames); break;
            case InputLayout::StereoAveraged: loops.unpackPacked24Averaged(in, dst, frames); break;
            case InputLayout::Stereo: loops.unpackPacked24(in, dst, 2 * size_t(frames)); break;
        }
    }

    // The output type is uint8_t because a sample is three bytes; the loop advances the output
    // pointer by outFrameBytes, not by elements.
    static KernelFn<uint8_t> passThrough(const KernelSet &k) { return k.copy24; }
    static KernelFn<uint8_t> interpolating(const KernelSet &k) { return k.interpolating24; }
    static KernelFn<uint8_t> arbitrary(const KernelSet &k) { return k.arbitrary24; }
    static KernelFn<uint8_t> rational(const KernelSet &k) { return k.rational24; }
};

}  // namespace
}  // namespace kelsrc

// Sizes are in bytes. On return *inBytes holds the unconsumed input, *outBytes the output written,
// and the result is the input consumed. A trailing partial frame is counted in neither input
// figure: 10 bytes of stereo input are 2 frames, so full consumption returns 8 and leaves *inBytes
// at 0.
extern "C" KELSRC_API uint32_t fastKelConvert(ConverterState *state, const int16_t *input, uint32_t *inBytes,
                                              int16_t *output, uint32_t *outBytes) {
    return kelsrc::runBlockDriver<kelsrc::Driver16>(state, reinterpret_cast<const uint8_t *>(input), inBytes,
                                                    reinterpret_cast<uint8_t *>(output), outBytes);
}

// The input is untyped because format 1 passes int16 samples and the others 32-bit words;
// state->format decides how the bytes are read.
extern "C" KELSRC_API uint32_t fastKelConvert_32bit(ConverterState *state, const void *input, uint32_t *inBytes,
                                                    int32_t *output, uint32_t *outBytes) {
    return kelsrc::runBlockDriver<kelsrc::Driver32>(state, static_cast<const uint8_t *>(input), inBytes,
                                                    reinterpret_cast<uint8_t *>(output), outBytes);
}

extern "C" KELSRC_API uint32_t fastKelConvert_24bit(ConverterState *state, const uint8_t *input, uint32_t *inBytes,
                                                    uint8_t *output, uint32_t *outBytes) {
    return kelsrc::runBlockDriver<kelsrc::Driver24>(state, input, inBytes, output, outBytes);
}
