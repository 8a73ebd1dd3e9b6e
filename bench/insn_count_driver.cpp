// A tiny stream for counting executed instructions under an emulator: it
// opens one converter, makes a deterministic signal and, unless told to
// stop short, pushes it through Kelsrc_Process in 1024-frame blocks. The
// same run without the process calls (mode "setup") does everything else,
// so the difference of the two counts is the cost of the conversion alone.
//
//   insn_count_driver <inRate> <outRate> <channels> <format> <outFrames> <convert|setup> [glide <otherRate>]
//
// With "glide", the input rate flips between inRate and otherRate before
// every 20 ms of output, so that all output comes from the interpolating
// kernel. Prints the output frames produced.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kelsrc.h"

namespace {

uint32_t inSampleBytes(uint32_t format) {
    static const uint32_t bytes[] = {2, 2, 4, 4, 4, 3, 4};
    return bytes[format];
}
uint32_t outSampleBytes(uint32_t format) {
    static const uint32_t bytes[] = {2, 4, 4, 4, 4, 3, 3};
    return bytes[format];
}

// A sine with a little deterministic noise, at 70 % of full scale, written
// in the input container of the format.
void makeSignal(std::vector<uint8_t> &buffer, uint32_t samples, uint32_t format) {
    const uint32_t width = inSampleBytes(format);
    buffer.assign(static_cast<size_t>(samples) * width, 0);
    uint32_t noise = 12345;
    for (uint32_t i = 0; i < samples; ++i) {
        noise = noise * 1103515245u + 12345u;
        const double x = 0.7 * std::sin(0.0123 * i) + 0.05 * ((noise >> 16) / 65536.0 - 0.5);
        const int64_t full = width == 2 ? 32767 : (format == 2 || format == 4 || width == 3 ? 8388607 : 2147483647);
        int64_t v = static_cast<int64_t>(x * static_cast<double>(full));
        uint8_t *p = buffer.data() + static_cast<size_t>(i) * width;
        const uint32_t u = static_cast<uint32_t>(v);
        for (uint32_t b = 0; b < width; ++b) p[b] = static_cast<uint8_t>(u >> (8 * b));
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s inRate outRate channels format outFrames convert|setup [glide otherRate]\n",
                     argv[0]);
        return 2;
    }
    const uint32_t inRate = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const uint32_t outRate = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const uint32_t channels = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const uint32_t format = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    const uint32_t outFrames = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
    const bool convert = std::strcmp(argv[6], "convert") == 0;
    const bool glide = argc >= 9 && std::strcmp(argv[7], "glide") == 0;
    const uint32_t otherRate = glide ? static_cast<uint32_t>(std::strtoul(argv[8], nullptr, 10)) : inRate;

    ConverterParams params{inRate, channels, outRate, channels, format};
    uint32_t size = 0, extra = 0;
    Kelsrc_GetBufferSize(&size, &extra, &params);
    std::vector<uint8_t> block(size + 64);
    ConverterState *handle = nullptr;
    if (Kelsrc_Open(&handle, block.data(), &params) != 0) {
        std::fprintf(stderr, "open refused\n");
        return 1;
    }

    const uint32_t fastest = inRate > otherRate ? inRate : otherRate;
    const uint32_t inFrames = static_cast<uint32_t>(uint64_t{outFrames} * fastest / outRate) + 2048;
    std::vector<uint8_t> input;
    makeSignal(input, inFrames * channels, format);
    const uint32_t inFrameBytes = inSampleBytes(format) * channels;
    const uint32_t outFrameBytes = outSampleBytes(format) * channels;
    const uint32_t blockFrames = glide ? outRate * 20 / 1000 : 1024;
    std::vector<uint8_t> output(static_cast<size_t>(blockFrames) * outFrameBytes);

    uint32_t produced = 0, consumedFrames = 0, segments = 0;
    while (produced < outFrames && consumedFrames < inFrames) {
        if (glide) Kelsrc_SetSamplingRate(handle, (segments & 1) == 0 ? otherRate : inRate);
        ++segments;
        if (!convert) {
            produced += blockFrames;
            continue;
        }
        // One segment: fill blockFrames of output, offering 1024-frame input blocks.
        uint32_t segmentOut = 0;
        while (segmentOut < blockFrames && consumedFrames < inFrames) {
            const uint32_t offer = inFrames - consumedFrames < 1024 ? inFrames - consumedFrames : 1024;
            uint32_t inBytes = offer * inFrameBytes;
            uint32_t outBytes = (blockFrames - segmentOut) * outFrameBytes;
            const uint32_t used = Kelsrc_Process(handle, 0, input.data() + static_cast<size_t>(consumedFrames) * inFrameBytes,
                                                 &inBytes, output.data(), &outBytes);
            consumedFrames += used / inFrameBytes;
            segmentOut += outBytes / outFrameBytes;
            if (used == 0 && outBytes == 0) break;
        }
        produced += segmentOut;
    }
    std::printf("%u\n", produced);
    return 0;
}
