// Conversion throughput of kelsrc beside peer resamplers, in one run: every
// engine converts the same 10 s stereo signal in blocks of 1024 input
// frames, and reports input frames per second (counter frames_per_s).
// bench/run.sh turns the figures into kelsrc / peer ratios per rate pair.
//
// Names: <engine>/<inRate>_<outRate>, engines kelsrc_s16 (format 0),
// kelsrc_s32 (format 3) and, when built with them, src_fastest and
// src_medium (libsamplerate, float path with the 16-bit conversions
// included) and speex_q3 and speex_q5 (speexdsp, 16-bit path).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kelsrc.h"

#ifdef KELSRC_BENCH_SAMPLERATE
#include <samplerate.h>
#endif
#ifdef KELSRC_BENCH_SPEEXDSP
#include <speex/speex_resampler.h>
#endif

namespace {

constexpr uint32_t kChannels = 2;
constexpr uint32_t kSeconds = 10;
// At two channels one block is 4096 bytes of int16 or 8192 bytes of int32; kelsrcConvert counts in
// bytes, the peer loops in frames.
constexpr uint32_t kBlockFrames = 1024;

struct RatePair {
    uint32_t inRate, outRate;
};

// Rational (table-served) both ways, arbitrary ratio, pass-through.
const RatePair kPairs[] = {{44100, 48000}, {48000, 44100}, {44100, 37000}, {48000, 48000}};

// Two tones and a little noise per channel at half scale, as full-scale
// fractions.
std::vector<double> testSignal(uint32_t rate) {
    // Widened to size_t before multiplying: 44100 * 10 gives 441000 frames, hence 882000
    // interleaved samples.
    const size_t frames = size_t{rate} * kSeconds;
    std::vector<double> v(frames * kChannels);
    // The fixed seed gives the same samples on every call for a given rate, so the engines and
    // repeated runs stay comparable.
    uint32_t noise = 12345;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (uint32_t c = 0; c < kChannels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            // The shift keeps the upper 24 bits, which vary better than the low bits of such a
            // generator; dividing by 2^24 and centring gives noise in [-0.01, 0.01).
            const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.02;
            // Channel 0 carries 440 and 3000 Hz, channel 1 carries 550 and 4000 Hz. The peak
            // cannot exceed 0.3 + 0.2 + 0.01 = 0.51, so toS16 and toS32 need no clamping.
            v[i * kChannels + c] = 0.3 * std::sin(6.283185307179586 * (440.0 + 110.0 * c) * t) +
                                   0.2 * std::sin(6.283185307179586 * (3000.0 + 1000.0 * c) * t) + n;
        }
    }
    return v;
}

std::vector<int16_t> toS16(const std::vector<double> &x) {
    std::vector<int16_t> v(x.size());
    for (size_t i = 0; i < x.size(); ++i) v[i] = static_cast<int16_t>(std::lround(x[i] * 32767.0));
    return v;
}

std::vector<int32_t> toS32(const std::vector<double> &x) {
    std::vector<int32_t> v(x.size());
    for (size_t i = 0; i < x.size(); ++i) v[i] = static_cast<int32_t>(std::llround(x[i] * 2147483647.0));
    return v;
}

// Call this after the timing loop, when state.iterations() is final. kIsRate divides the total by
// the elapsed time: 20 iterations of 441000 frames in 2 s report 4410000 frames per second.
void reportFrames(benchmark::State &state, size_t framesPerIteration) {
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(framesPerIteration) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// Output room for one block, in frames per channel. Multiplying before dividing keeps the ratio:
// 44100 to 48000 gives 1024 * 48000 / 44100 = 1114, plus 2048 spare frames, so 3162.
size_t outRoomFrames(const RatePair &p) { return size_t{kBlockFrames} * p.outRate / p.inRate + 2048; }

// kelsrc through the public API, format 0 (int16) or 3 (int32).
template <typename Sample>
void kelsrcConvert(benchmark::State &state, RatePair p, uint32_t format) {
    // Signal, buffers and parameters are prepared before the loop, so their cost stays out of the
    // timing.
    const std::vector<double> signal = testSignal(p.inRate);
    std::vector<Sample> in;
    // The branch has to be resolved at compile time, since the two helpers return different vector
    // types. The caller must pass the format code that matches Sample.
    if constexpr (sizeof(Sample) == 2) in = toS16(signal); else in = toS32(signal);
    const size_t frames = in.size() / kChannels;
    std::vector<Sample> out(outRoomFrames(p) * kChannels);
    const ConverterParams params{p.inRate, kChannels, p.outRate, kChannels, format};
    uint32_t size = 0, extra = 0;
    Kelsrc_GetBufferSize(&size, &extra, &params);
    // Allocated once and handed to Kelsrc_Open again in each iteration; it must outlive every use
    // of h.
    std::vector<uint8_t> block(size);
    for (auto _ : state) {
        ConverterState *h = nullptr;
        // Opening inside the loop starts each iteration from a new state at the first input frame,
        // and puts the setup cost into the measured time, as for the peers.
        if (Kelsrc_Open(&h, block.data(), &params) != 0) {
            state.SkipWithError("open refused");
            return;
        }
        const auto *bytes = reinterpret_cast<const uint8_t *>(in.data());
        const size_t total = in.size() * sizeof(Sample);
        size_t at = 0;
        while (at < total) {
            // Counts are in bytes. The int16 signal at 44100 Hz is 1764000 bytes, so if every
            // block is taken whole, the 431st call offers the remaining 2720.
            uint32_t inCount = static_cast<uint32_t>(std::min<size_t>(total - at, kBlockFrames * kChannels * sizeof(Sample)));
            // Set again for each call, because the call receives it by pointer and the stall test
            // below reads it as the amount produced.
            uint32_t outCount = static_cast<uint32_t>(out.size() * sizeof(Sample));
            const uint32_t consumed = Kelsrc_Process(h, 0, bytes + at, &inCount, out.data(), &outCount);
            // Must come before the advance, since adding 0xFFFFFFFF would jump past the input.
            // Zero consumed with some output is accepted and the same input is offered again; zero
            // of both would loop forever.
            if (consumed == 0xFFFFFFFFu || (consumed == 0 && outCount == 0)) {
                state.SkipWithError("conversion stalled");
                return;
            }
            at += consumed;
            // Each call overwrites the same output buffer and nothing reads it, so these two
            // barriers make the compiler treat the writes as needed.
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    reportFrames(state, frames);
}

#ifdef KELSRC_BENCH_SAMPLERATE
// libsamplerate's float path, with the int16 conversions a 16-bit caller needs.
void samplerateConvert(benchmark::State &state, RatePair p, int converterType) {
    // The input starts as int16 so that the conversions to and from float fall inside the timed
    // loop.
    const std::vector<int16_t> in = toS16(testSignal(p.inRate));
    const size_t frames = in.size() / kChannels;
    const size_t room = outRoomFrames(p);
    std::vector<float> inF(size_t{kBlockFrames} * kChannels), outF(room * kChannels);
    std::vector<int16_t> out(room * kChannels);
    for (auto _ : state) {
        int error = 0;
        SRC_STATE *src = src_new(converterType, kChannels, &error);
        if (!src) {
            state.SkipWithError("src_new failed");
            return;
        }
        for (size_t at = 0; at < frames;) {
            const size_t n = std::min<size_t>(frames - at, kBlockFrames);
            src_short_to_float_array(in.data() + at * kChannels, inF.data(), static_cast<int>(n * kChannels));
            // Zero-initialising leaves end_of_input at 0, so the converter is not asked to flush
            // its tail after the last block.
            SRC_DATA d{};
            d.data_in = inF.data();
            d.data_out = outF.data();
            d.input_frames = static_cast<long>(n);
            d.output_frames = static_cast<long>(room);
            // Output rate over input rate, in floating point; integer division would turn 37000 /
            // 44100 into 0.
            d.src_ratio = double(p.outRate) / p.inRate;
            if (src_process(src, &d) != 0) {
                state.SkipWithError("src_process failed");
                src_delete(src);
                return;
            }
            src_float_to_short_array(outF.data(), out.data(), static_cast<int>(d.output_frames_gen * kChannels));
            // Advances by what was used, not by n, so frames the converter left are offered again.
            at += static_cast<size_t>(d.input_frames_used);
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        src_delete(src);
    }
    reportFrames(state, frames);
}
#endif

#ifdef KELSRC_BENCH_SPEEXDSP
// speexdsp's interleaved int16 path.
void speexConvert(benchmark::State &state, RatePair p, int quality) {
    const std::vector<int16_t> in = toS16(testSignal(p.inRate));
    const size_t frames = in.size() / kChannels;
    const size_t room = outRoomFrames(p);
    std::vector<int16_t> out(room * kChannels);
    for (auto _ : state) {
        int error = 0;
        SpeexResamplerState *st = speex_resampler_init(kChannels, p.inRate, p.outRate, quality, &error);
        if (!st) {
            state.SkipWithError("speex_resampler_init failed");
            return;
        }
        for (size_t at = 0; at < frames;) {
            spx_uint32_t inLen = static_cast<spx_uint32_t>(std::min<size_t>(frames - at, kBlockFrames));
            spx_uint32_t outLen = static_cast<spx_uint32_t>(room);
            // Both lengths are frames per channel: they go in as available input and room, and
            // come back as frames consumed and written.
            speex_resampler_process_interleaved_int(st, in.data() + at * kChannels, &inLen, out.data(), &outLen);
            // Without progress on either side, at would never reach frames.
            if (inLen == 0 && outLen == 0) {
                state.SkipWithError("speex stalled");
                speex_resampler_destroy(st);
                return;
            }
            at += inLen;
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        speex_resampler_destroy(st);
    }
    reportFrames(state, frames);
}
#endif

std::string pairName(const RatePair &p) { return std::to_string(p.inRate) + "_" + std::to_string(p.outRate); }

void registerAll() {
    for (const RatePair &p : kPairs) {
        // All engines of a pair share this suffix, such as 44100_48000, which lets their results
        // be matched by name.
        const std::string n = pairName(p);
        // Engines of one pair run next to each other.
        benchmark::RegisterBenchmark(("kelsrc_s16/" + n).c_str(), kelsrcConvert<int16_t>, p, 0u);
        benchmark::RegisterBenchmark(("kelsrc_s32/" + n).c_str(), kelsrcConvert<int32_t>, p, 3u);
#ifdef KELSRC_BENCH_SAMPLERATE
        benchmark::RegisterBenchmark(("src_fastest/" + n).c_str(), samplerateConvert, p, int{SRC_SINC_FASTEST});
        benchmark::RegisterBenchmark(("src_medium/" + n).c_str(), samplerateConvert, p, int{SRC_SINC_MEDIUM_QUALITY});
#endif
#ifdef KELSRC_BENCH_SPEEXDSP
        benchmark::RegisterBenchmark(("speex_q3/" + n).c_str(), speexConvert, p, 3);
        benchmark::RegisterBenchmark(("speex_q5/" + n).c_str(), speexConvert, p, 5);
#endif
    }
}

}  // namespace

int main(int argc, char **argv) {
    registerAll();
    // Initialize removes the flags it recognises from argv, so whatever is left is reported as an
    // error and ends the run with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
