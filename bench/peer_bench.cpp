// Conversion throughput of kelsrc beside peer resamplers, measured side by
// side in one run. Each workload (rate pair, channel count) converts the same
// signal in blocks of 1024 input frames with every engine; the engines take
// turns within a round, the order rotating from round to round, and each
// round gives kelsrc's speed as a multiple of each peer's. The table shows
// the median of those per-round ratios, so a slow patch on a shared machine
// moves one round, not the result.
//
// Peers (each compiled in when its Debian package is installed):
//   libswresample, default filter and filter_size=16, int16 in and out;
//   libsoxr, default (HQ) and MQ recipes, int16 in and out;
//   speexdsp at its default quality 4, int16 path;
//   zita-resampler (Resampler, or VResampler where the ratio is not one it
//   serves), half-length 32, float, with the int16 conversions in the loop;
//   libsamplerate SRC_SINC_FASTEST, float, with the int16 conversions.
// kelsrc runs through its public API in format 0 (16-bit), and for the
// wider formats in format 5 (packed 24-bit) and 3 (32-bit), which are
// compared with libswresample's default filter on its int16 path.
//
// Usage: peer_bench [--rounds N] [--seconds S] [--quick]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kelsrc.h"

#ifdef KELSRC_BENCH_SWRESAMPLE
extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}
#endif
#ifdef KELSRC_BENCH_SOXR
#include <soxr.h>
#endif
#ifdef KELSRC_BENCH_SPEEXDSP
#include <speex/speex_resampler.h>
#endif
#ifdef KELSRC_BENCH_ZITA
#include <zita-resampler/resampler.h>
#include <zita-resampler/vresampler.h>
#endif
#ifdef KELSRC_BENCH_SAMPLERATE
#include <samplerate.h>
#endif

namespace {

// Compares the conversion speed of kelsrc with that of other resamplers and prints one Markdown
// row per workload. Each runner sets up its library, times only the block loop and returns a Pass
// with the seconds, the frames made and whether it succeeded. main wraps the runners as Engine
// entries, kelsrc's three formats first and the peers after them, and feeds them all the same
// Signal. It drops passes that made too little output, then turns the remaining times into medians
// of ratios. The position of the entries matters, because main finds kelsrc's formats and the
// default libswresample engine by index.
constexpr size_t kBlockFrames = 1024;

struct Workload {
    uint32_t inRate, outRate, channels;
};

// The signal of one workload in each container the engines take.
struct Signal {
    size_t frames = 0;
    std::vector<int16_t> s16;
    std::vector<uint8_t> p24;
    std::vector<int32_t> s32;
};

// Builds two sines per channel, with frequencies that differ between channels, and a little noise,
// then stores the same samples in three containers. The fixed noise seed makes the signal the same
// for every run with the same workload and length. The frame count is cut to a whole number.
Signal makeSignal(const Workload &w, double seconds) {
    Signal sig;
    sig.frames = static_cast<size_t>(w.inRate * seconds);
    const size_t n = sig.frames * w.channels;
    sig.s16.resize(n);
    sig.p24.resize(3 * n);
    sig.s32.resize(n);
    uint32_t noise = 12345;
    for (size_t f = 0; f < sig.frames; ++f) {
        const double t = double(f) / w.inRate;
        for (uint32_t c = 0; c < w.channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            // The peak stays below 0.3 + 0.2 + 0.01 = 0.51 of full scale, so neither integer
            // conversion below can overflow. The noise term takes the upper 24 bits of the
            // generator, scales them to the range from -0.5 up to 0.5 and then to a hundredth
            // either way.
            const double x = 0.3 * std::sin(6.283185307179586 * (440.0 + 110.0 * c) * t) +
                             0.2 * std::sin(6.283185307179586 * (3000.0 + 1000.0 * c) * t) +
                             (double(noise >> 8) / 16777216.0 - 0.5) * 0.02;
            const size_t i = f * w.channels + c;
            sig.s16[i] = static_cast<int16_t>(std::lround(x * 32767.0));
            sig.s32[i] = static_cast<int32_t>(std::llround(x * 2147483647.0));
            // Packed 24-bit is the upper three bytes of the 32-bit sample, lowest first:
            // 0x12345678 is stored as 0x56, 0x34, 0x12. The shift is done on an unsigned copy, so
            // negative samples give the same bit pattern on any machine.
            const uint32_t u = static_cast<uint32_t>(sig.s32[i]);
            sig.p24[3 * i] = uint8_t(u >> 8);
            sig.p24[3 * i + 1] = uint8_t(u >> 16);
            sig.p24[3 * i + 2] = uint8_t(u >> 24);
        }
    }
    return sig;
}

// Output frames to allow for one input block, with 256 extra for frames that an engine held back
// from earlier blocks. For 44100 to 48000 this is 1114 + 256 = 1370, the division rounding down.
// Buffers are allocated with this figure and the peers are told the same limit, so both must keep
// using it.
size_t outRoom(const Workload &w) { return kBlockFrames * w.outRate / w.inRate + 256; }

using Clock = std::chrono::steady_clock;

// One timed pass of an engine over the signal: seconds taken and output
// frames made (a check that the engine did the work).
struct Pass {
    double seconds = 0;
    size_t outFrames = 0;
    // Starts as false, so a runner that returns early because its set-up failed reports a failure
    // without further steps.
    bool ok = false;
};

// Times `body` only; set-up and tear-down stay outside.
template <typename F>
double timed(F &&body) {
    const auto t0 = Clock::now();
    body();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---- kelsrc ----

Pass runKelsrc(const Workload &w, const Signal &sig, uint32_t format) {
    // Runs one of formats 0, 5 and 3 through the public API. In these formats the input and output
    // samples have the same size, so a single frameBytes serves both sides; a format that changes
    // the container would need two.
    Pass pass;
    const size_t inSample = format == 0 ? 2 : (format == 5 ? 3 : 4);
    const uint8_t *in = format == 0 ? reinterpret_cast<const uint8_t *>(sig.s16.data())
                                    : (format == 5 ? sig.p24.data() : reinterpret_cast<const uint8_t *>(sig.s32.data()));
    const ConverterParams params{w.inRate, w.channels, w.outRate, w.channels, format};
    uint32_t size = 0, extra = 0;
    if (Kelsrc_GetBufferSize(&size, &extra, &params) != 0) return pass;
    // Whole 8-byte words, rounded up, give the converter at least the size asked for and the
    // alignment of uint64_t.
    std::vector<uint64_t> block((size + 7) / 8);
    ConverterState *h = nullptr;
    if (Kelsrc_Open(&h, block.data(), &params) != 0) return pass;
    const size_t frameBytes = inSample * w.channels;
    std::vector<uint8_t> out(outRoom(w) * frameBytes + 64);
    size_t made = 0;
    bool stalled = false;
    pass.seconds = timed([&] {
        const size_t total = sig.frames * frameBytes;
        // The loop has no fixed step, because the converter may take less than it was offered.
        // Only the bytes reported as consumed move the position, and the rest is offered again in
        // the next call.
        for (size_t at = 0; at < total;) {
            uint32_t inCount = static_cast<uint32_t>(std::min(total - at, kBlockFrames * frameBytes));
            // Goes in as the room in bytes and comes back as the bytes written, so it must be set
            // anew before each call.
            uint32_t outCount = static_cast<uint32_t>(out.size());
            const uint32_t consumed = Kelsrc_Process(h, 0, in + at, &inCount, out.data(), &outCount);
            // Treats a result of all ones as an error. A call that neither consumes nor produces
            // is also ended here, since the position would stay the same and the loop could run
            // forever.
            if (consumed == 0xFFFFFFFFu || (consumed == 0 && outCount == 0)) {
                stalled = true;
                return;
            }
            at += consumed;
            made += outCount / frameBytes;
        }
    });
    pass.outFrames = made;
    pass.ok = !stalled;
    return pass;
}

// ---- peers ----

#ifdef KELSRC_BENCH_SWRESAMPLE
Pass runSwresample(const Workload &w, const Signal &sig, int filterSize) {
    // A filterSize of 0 keeps the library's default filter. Input and output are interleaved
    // int16, so one pointer on each side is enough.
    Pass pass;
    SwrContext *swr = nullptr;
    AVChannelLayout layout;
    av_channel_layout_default(&layout, int(w.channels));
    if (swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_S16, int(w.outRate), &layout, AV_SAMPLE_FMT_S16,
                            int(w.inRate), 0, nullptr) != 0)
        return pass;
    // The option has to be set between allocation and swr_init, which builds the filter from it.
    if (filterSize > 0) av_opt_set_int(swr, "filter_size", filterSize, 0);
    if (swr_init(swr) < 0) {
        swr_free(&swr);
        return pass;
    }
    std::vector<int16_t> out(outRoom(w) * w.channels);
    size_t made = 0;
    bool failed = false;
    pass.seconds = timed([&] {
        // Steps by whole blocks, because swr_convert buffers input it can't use yet. Nothing is
        // drained after the last block, so the filter's tail is missing from the count; main's
        // check on the output leaves ample room for that.
        for (size_t at = 0; at < sig.frames; at += kBlockFrames) {
            const size_t n = std::min(kBlockFrames, sig.frames - at);
            const uint8_t *inPtr = reinterpret_cast<const uint8_t *>(sig.s16.data() + at * w.channels);
            uint8_t *outPtr = reinterpret_cast<uint8_t *>(out.data());
            const int got = swr_convert(swr, &outPtr, int(outRoom(w)), &inPtr, int(n));
            if (got < 0) {
                failed = true;
                return;
            }
            made += size_t(got);
        }
    });
    swr_free(&swr);
    pass.outFrames = made;
    pass.ok = !failed;
    return pass;
}
#endif

#ifdef KELSRC_BENCH_SOXR
Pass runSoxr(const Workload &w, const Signal &sig, unsigned long recipe) {
    // The recipe number picks the quality, and the SOXR_INT16_I pair declares interleaved int16 on
    // both sides. A non-null soxr_error_t means an error, so the result of soxr_process can be
    // tested directly.
    Pass pass;
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
    soxr_t soxr = soxr_create(w.inRate, w.outRate, w.channels, &error, &io, &quality, nullptr);
    if (!soxr || error) return pass;
    std::vector<int16_t> out(outRoom(w) * w.channels);
    size_t made = 0;
    bool failed = false;
    pass.seconds = timed([&] {
        for (size_t at = 0; at < sig.frames; at += kBlockFrames) {
            const size_t n = std::min(kBlockFrames, sig.frames - at);
            size_t used = 0, got = 0;
            if (soxr_process(soxr, sig.s16.data() + at * w.channels, n, &used, out.data(), outRoom(w), &got)) {
                failed = true;
                return;
            }
            made += got;
        }
    });
    soxr_delete(soxr);
    pass.outFrames = made;
    pass.ok = !failed;
    return pass;
}
#endif

#ifdef KELSRC_BENCH_SPEEXDSP
Pass runSpeex(const Workload &w, const Signal &sig, int quality) {
    Pass pass;
    int error = 0;
    SpeexResamplerState *st = speex_resampler_init(w.channels, w.inRate, w.outRate, quality, &error);
    if (!st) return pass;
    // Starts converting at once instead of emitting the filter's delay as silence.
    speex_resampler_skip_zeros(st);
    std::vector<int16_t> out(outRoom(w) * w.channels);
    size_t made = 0;
    pass.seconds = timed([&] {
        for (size_t at = 0; at < sig.frames; at += kBlockFrames) {
            // Both lengths count frames per channel and are changed by the call: they go in as
            // frames offered and room, and come back as frames used and written. They are
            // therefore set again for each block.
            spx_uint32_t inLen = spx_uint32_t(std::min(kBlockFrames, sig.frames - at));
            spx_uint32_t outLen = spx_uint32_t(outRoom(w));
            speex_resampler_process_interleaved_int(st, sig.s16.data() + at * w.channels, &inLen, out.data(), &outLen);
            made += outLen;
        }
    });
    speex_resampler_destroy(st);
    pass.outFrames = made;
    pass.ok = true;
    return pass;
}
#endif

// int16 <-> float around the float-only peers, as a 16-bit caller needs.
void toFloat(const int16_t *in, float *out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = float(in[i]) * (1.0f / 32768.0f);
}
// Scales back by 32768, rounds and then limits. The limit is needed because a filter can overshoot
// full scale, and even 1.0 becomes 32768, one more than int16 holds. It has to come before the
// cast, as converting a float outside the range of the integer type is undefined.
void toS16(const float *in, int16_t *out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const float v = std::nearbyint(in[i] * 32768.0f);
        out[i] = int16_t(v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v));
    }
}

#ifdef KELSRC_BENCH_ZITA
// A template because Resampler and VResampler are separate classes that offer the same members. r
// must already be set up. The conversions to and from float are inside the timed part, so their
// cost counts against this peer.
template <typename R>
Pass zitaPass(R &r, const Workload &w, const Signal &sig) {
    Pass pass;
    std::vector<float> inF(kBlockFrames * w.channels), outF(outRoom(w) * w.channels);
    std::vector<int16_t> out(outRoom(w) * w.channels);
    size_t made = 0;
    pass.seconds = timed([&] {
        for (size_t at = 0; at < sig.frames; at += kBlockFrames) {
            const size_t n = std::min(kBlockFrames, sig.frames - at);
            toFloat(sig.s16.data() + at * w.channels, inF.data(), n * w.channels);
            // process() counts these fields down and advances the pointers as it works, so all
            // four are set again for each block.
            r.inp_count = unsigned(n);
            r.inp_data = inF.data();
            r.out_count = unsigned(outRoom(w));
            r.out_data = outF.data();
            r.process();
            // out_count holds the room that is left, so the frames made are the difference: a room
            // of 1370 with 270 left means 1100 frames.
            const size_t got = outRoom(w) - r.out_count;
            toS16(outF.data(), out.data(), got * w.channels);
            made += got;
        }
    });
    pass.outFrames = made;
    pass.ok = true;
    return pass;
}

// setup returns 0 on success. The fixed-ratio class is tried first, and the variable one only when
// it refuses the rate pair. If both refuse, the default Pass reports a failure.
Pass runZita(const Workload &w, const Signal &sig) {
    constexpr unsigned kHalfLength = 32;
    Resampler fixed;
    if (fixed.setup(w.inRate, w.outRate, w.channels, kHalfLength) == 0) return zitaPass(fixed, w, sig);
    VResampler variable;
    if (variable.setup(double(w.outRate) / w.inRate, w.channels, kHalfLength) == 0) return zitaPass(variable, w, sig);
    return Pass{};
}
#endif

#ifdef KELSRC_BENCH_SAMPLERATE
Pass runSamplerate(const Workload &w, const Signal &sig, int type) {
    Pass pass;
    int error = 0;
    SRC_STATE *src = src_new(type, int(w.channels), &error);
    if (!src) return pass;
    std::vector<float> inF(kBlockFrames * w.channels), outF(outRoom(w) * w.channels);
    std::vector<int16_t> out(outRoom(w) * w.channels);
    size_t made = 0;
    bool failed = false;
    pass.seconds = timed([&] {
        for (size_t at = 0; at < sig.frames;) {
            const size_t n = std::min(kBlockFrames, sig.frames - at);
            toFloat(sig.s16.data() + at * w.channels, inF.data(), n * w.channels);
            // Zeroes every field, which leaves end_of_input at 0: each block is announced as part
            // of a longer stream, and the tail isn't flushed.
            SRC_DATA d{};
            d.data_in = inF.data();
            d.data_out = outF.data();
            d.input_frames = long(n);
            d.output_frames = long(outRoom(w));
            // The ratio is output over input, so 44100 to 48000 gives about 1.088.
            d.src_ratio = double(w.outRate) / w.inRate;
            if (src_process(src, &d) != 0) {
                failed = true;
                return;
            }
            toS16(outF.data(), out.data(), size_t(d.output_frames_gen) * w.channels);
            made += size_t(d.output_frames_gen);
            // src_process may use fewer frames than it was given, so the position moves by what it
            // used, and the remainder is converted to float again in the next turn.
            at += size_t(d.input_frames_used);
        }
    });
    src_delete(src);
    pass.outFrames = made;
    pass.ok = !failed;
    return pass;
}
#endif

// ---- the comparison ----

struct Engine {
    // The name is both the column heading and, for "swr", the key by which main recognises the
    // reference for the wider formats.
    std::string name;
    std::function<Pass(const Workload &, const Signal &)> run;
};

// Lists the peers that were compiled in. The plain "swr" entry must stay first, because main looks
// for it only at the first place after kelsrc's own engines. The lambdas fix the quality setting,
// which gives all runners the same signature.
std::vector<Engine> peers() {
    std::vector<Engine> p;
#ifdef KELSRC_BENCH_SWRESAMPLE
    p.push_back({"swr", [](const Workload &w, const Signal &s) { return runSwresample(w, s, 0); }});
    p.push_back({"swr fs16", [](const Workload &w, const Signal &s) { return runSwresample(w, s, 16); }});
#endif
#ifdef KELSRC_BENCH_SOXR
    p.push_back({"soxr HQ", [](const Workload &w, const Signal &s) { return runSoxr(w, s, SOXR_HQ); }});
    p.push_back({"soxr MQ", [](const Workload &w, const Signal &s) { return runSoxr(w, s, SOXR_MQ); }});
#endif
#ifdef KELSRC_BENCH_SPEEXDSP
    p.push_back({"speex q4", [](const Workload &w, const Signal &s) { return runSpeex(w, s, 4); }});
#endif
#ifdef KELSRC_BENCH_ZITA
    p.push_back({"zita h32", [](const Workload &w, const Signal &s) { return runZita(w, s); }});
#endif
#ifdef KELSRC_BENCH_SAMPLERATE
    p.push_back({"SRC fastest", [](const Workload &w, const Signal &s) { return runSamplerate(w, s, SRC_SINC_FASTEST); }});
#endif
    return p;
}

// Sorts its own copy. An empty list gives 0, which happens when every pass of an engine was
// dropped, so ratio can be called without a check of its own.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

struct Options {
    int rounds = 9;
    double seconds = 3.0;
};

// Options take effect from left to right: "--quick --rounds 5" gives 5 rounds of 0.5 s, while
// "--rounds 5 --quick" gives 3. Values are held to at least 1 round and 0.1 s. An option that
// lacks its value falls through to the usage message and exit code 2.
Options parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            o.rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--seconds" && i + 1 < argc)
            o.seconds = std::max(0.1, std::atof(argv[++i]));
        else if (a == "--quick") {
            o.rounds = 3;
            o.seconds = 0.5;
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--seconds S] [--quick]\n", argv[0]);
            std::exit(2);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char **argv) {
    const Options opt = parse(argc, argv);
    static const uint32_t pairs[][2] = {{44100, 48000}, {48000, 44100}, {16000, 48000}, {48000, 16000},
                                        {96000, 48000}, {44100, 47999}, {11025, 64000}, {48000, 8000},
                                        {44100, 32000}, {8000, 11025}};
    std::vector<Engine> engines{
        {"kelsrc 16-bit", [](const Workload &w, const Signal &s) { return runKelsrc(w, s, 0); }},
        {"kelsrc 24-bit", [](const Workload &w, const Signal &s) { return runKelsrc(w, s, 5); }},
        {"kelsrc 32-bit", [](const Workload &w, const Signal &s) { return runKelsrc(w, s, 3); }},
    };
    // The index of the first peer, 3 with the entries above. Entries 0, 1 and 2 are kelsrc's
    // 16-bit, 24-bit and 32-bit runs, and the ratios below refer to them by these numbers.
    const size_t ours = engines.size();
    for (Engine &p : peers()) engines.push_back(std::move(p));

    std::printf("kelsrc throughput as a multiple of each peer's, medians of %d interleaved rounds of %.1f s of\n"
                "input per engine, 1024-frame blocks. 16-bit rows: kelsrc format 0 against every peer on int16;\n"
                "24-bit (format 5) and 32-bit (format 3) rows: against libswresample's default filter on int16.\n\n",
                opt.rounds, opt.seconds);
    std::printf("| Pair | Ch | kelsrc 16-bit, x real time |");
    for (size_t e = ours; e < engines.size(); ++e) std::printf(" / %s |", engines[e].name.c_str());
    std::printf(" 24-bit / swr | 32-bit / swr |\n|---|---|---|");
    for (size_t e = ours; e < engines.size(); ++e) std::printf("---|");
    std::printf("---|---|\n");
    const size_t swr = ours;  // libswresample's default filter, when built
    // The size is tested first, since without any peer there is no entry at this index.
    const bool haveSwr = engines.size() > ours && engines[ours].name == "swr";

    int problems = 0;
    for (uint32_t channels : {1u, 2u})
        for (const auto &pair : pairs) {
            const Workload w{pair[0], pair[1], channels};
            const Signal sig = makeSignal(w, opt.seconds);
            // The output an ideal conversion would make. Three seconds at 44100 are 132300 frames,
            // or 144000 at 48000, so a pass needs at least 72000 frames to count.
            const size_t expectedOut = size_t(double(sig.frames) * w.outRate / w.inRate);
            std::vector<std::vector<double>> seconds(engines.size());
            for (int round = 0; round < opt.rounds; ++round)
                for (size_t k = 0; k < engines.size(); ++k) {
                    // Shifts the starting engine by one each round, so that none keeps the same
                    // place in the order. Times are filed under e and so land in the right list
                    // whatever the order.
                    const size_t e = (k + size_t(round)) % engines.size();
                    const Pass p = engines[e].run(w, sig);
                    // An engine that failed, or made less than half the frames
                    // the ratio asks (a long delay aside), did not do the work.
                    if (!p.ok || 2 * p.outFrames < expectedOut || p.seconds <= 0) {
                        // Reports only in the first round, so an engine that can't serve a
                        // workload gives one message and one problem instead of one per round.
                        if (round == 0) {
                            std::fprintf(stderr, "%s on %u -> %u, %u ch: %s (%zu of about %zu frames)\n",
                                         engines[e].name.c_str(), w.inRate, w.outRate, channels,
                                         p.ok ? "short output" : "failed", p.outFrames, expectedOut);
                            ++problems;
                        }
                        continue;
                    }
                    seconds[e].push_back(p.seconds);
                }
            // Per-round ratios pair each kelsrc pass with the peer passes of
            // the same round.
            auto ratio = [&](size_t a, size_t b) {
                std::vector<double> r;
                // Divides the peer's time by kelsrc's, which is the same as kelsrc's speed over
                // the peer's: 0.025 s against 0.010 s gives 2.50. The shorter list sets the limit,
                // because dropped passes can leave the lists unequal in length.
                for (size_t i = 0; i < std::min(seconds[a].size(), seconds[b].size()); ++i)
                    r.push_back(seconds[b][i] / seconds[a][i]);
                return median(r);
            };
            // Seconds of signal divided by the median seconds of the 16-bit run: 3 s converted in
            // 0.01 s prints 300.
            const double realTime = double(sig.frames) / w.inRate / median(seconds[0]);
            std::printf("| %u → %u | %u | %.0f |", w.inRate, w.outRate, channels, realTime);
            for (size_t e = ours; e < engines.size(); ++e) {
                // A peer without a single accepted pass gets a dash, so a missing result can't be
                // mistaken for a ratio.
                if (seconds[e].empty())
                    std::printf(" – |");
                else
                    std::printf(" %.2f |", ratio(0, e));
            }
            if (haveSwr && !seconds[swr].empty())
                std::printf(" %.2f | %.2f |\n", ratio(1, swr), ratio(2, swr));
            else
                std::printf(" – | – |\n");
            std::fflush(stdout);
        }
    // Problems noted in the first rounds make the exit code 1, although the whole table has been
    // printed by then.
    return problems == 0 ? 0 : 1;
}
