// The stream of insn_count_driver.cpp through libswresample (default
// filter), for counting its executed instructions the same way: one
// context, a deterministic signal, 1024-frame blocks; "setup" does all but
// the conversion calls. Formats: 0 (int16) and 3 (int32); prints the output
// frames produced.
//
//   insn_count_swr <inRate> <outRate> <channels> <format> <outFrames> <convert|setup>
extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Builds a noisy sine in int16 or int32, streams it through one SwrContext in offers of up to 1024
// frames and prints how many frames came out. Setup mode builds the same context and buffers but
// skips the conversion loop, so the two runs differ by little more than that loop. Bad arguments
// end with exit code 2, other formats with 3 and a failed set-up with 1.
int main(int argc, char **argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s inRate outRate channels format outFrames convert|setup\n", argv[0]);
        return 2;
    }
    const int inRate = std::atoi(argv[1]), outRate = std::atoi(argv[2]), channels = std::atoi(argv[3]);
    const int format = std::atoi(argv[4]);
    const int outFrames = std::atoi(argv[5]);
    const bool convert = std::strcmp(argv[6], "convert") == 0;
    if (format != 0 && format != 3) return 3;
    const AVSampleFormat fmt = format == 0 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
    const int width = format == 0 ? 2 : 4;

    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    SwrContext *swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &layout, fmt, outRate, &layout, fmt, inRate, 0, nullptr) < 0 || swr_init(swr) < 0) {
        std::fprintf(stderr, "swr set-up failed\n");
        return 1;
    }

    // The 2048 spare frames cover input that the filter still holds back when outFrames is nearly
    // reached. The product is taken in 64 bits because it can exceed an int. For 48000 output
    // frames at 44100 to 48000 the sum is 44100 + 2048 = 46148.
    const int inFrames = static_cast<int>(int64_t{outFrames} * inRate / outRate) + 2048;
    std::vector<uint8_t> input(static_cast<size_t>(inFrames) * channels * width);
    uint32_t noise = 12345;
    for (int i = 0; i < inFrames * channels; ++i) {
        noise = noise * 1103515245u + 12345u;
        const double x = 0.7 * std::sin(0.0123 * i) + 0.05 * ((noise >> 16) / 65536.0 - 0.5);
        const int64_t v = static_cast<int64_t>(x * (width == 2 ? 32767.0 : 2147483647.0));
        std::memcpy(input.data() + static_cast<size_t>(i) * width, &v, width);  // little-endian low bytes
    }
    std::vector<uint8_t> output(static_cast<size_t>(4096) * channels * width);

    int produced = 0, consumed = 0;
    while (convert && produced < outFrames && consumed < inFrames) {
        const int offer = inFrames - consumed < 1024 ? inFrames - consumed : 1024;
        const uint8_t *in = input.data() + static_cast<size_t>(consumed) * channels * width;
        uint8_t *out = output.data();
        const int n = swr_convert(swr, &out, 4096, &in, offer);
        if (n < 0) break;
        // The whole offer counts as consumed, since swr_convert buffers input that it can't
        // convert yet.
        consumed += offer;
        produced += n;
    }
    if (!convert) produced = outFrames;
    swr_free(&swr);
    std::printf("%d\n", produced);
    return 0;
}
