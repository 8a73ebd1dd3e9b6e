// Time of every kernel and input loop on each path this build and processor
// can use, side by side in one run: nanoseconds per output frame (kernels)
// or per input unit (loops) on the scalar path, and each vector path's
// speed as a multiple of scalar. The paths take turns within a round; the
// table shows medians over the rounds.
//
// Kernels run on states opened through the public API (rational
// 44100 -> 48000 and 48000 -> 44100, four pairs of one-wing banks, two of
// read-only one-wing rows, arbitrary-ratio 44100 -> 47999, a glide
// from 44100 to 44000 for the interpolating kernels, equal rates for the
// copies), with a full history of random samples, producing 256 frames a
// call.
//
// The channel moves (downmix and upmix workers, the group's gather and
// scatter of every converter's run) are timed per frame on separate buffers
// of 1024 frames, on each path that has a set of them.
//
// Usage: kernel_bench [--rounds N] | --active (prints the path the library
// picks on this machine)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/converter_state.h"
#include "channels/channel_move_set.h"
#include "core/isa.h"
#include "engine/input_loop_set.h"
#include "kelsrc.h"
#include "kernels/kernel_set.h"
#include "multichannel/group_move_set.h"

namespace {

using kelsrc::InputLoopSet;
using kelsrc::Isa;
using kelsrc::KernelSet;
using Clock = std::chrono::steady_clock;

// Times library routines on each instruction-set path and prints three Markdown tables: kernels,
// input loops and channel moves. usablePaths collects the function sets, KernelState supplies an
// opened converter with random history, callKernel picks the function pointer, nsPerUnit turns
// repeated calls into a time, and printRow reduces the times of the rounds to a scalar figure and
// ratios. The scalar path has to stand at index 0, because the headings and printRow start the
// ratio columns at index 1. For the kernels each path has a converter of its own, while the loops
// and moves share their buffers across paths.
struct Path {
    Isa isa;
    const KernelSet *kernels;
    const InputLoopSet *loops;
};

// The order of this list becomes the order of the table columns, so Scalar is asked for first to
// land at index 0 as the baseline. A path for which both lookups give null is left out.
std::vector<Path> usablePaths() {
    std::vector<Path> p;
    for (Isa isa : {Isa::Scalar, Isa::Sse41, Isa::Avx2, Isa::Neon}) {
        const KernelSet *k = kelsrc::kernelsFor(isa);
        const InputLoopSet *l = kelsrc::inputLoopsFor(isa);
        if (k || l) p.push_back({isa, k, l});
    }
    return p;
}

// One step of a linear congruential generator modulo 2^32, with the state held by the caller in x.
// The low bits of such a generator repeat after short periods, so callers that need only 8 or 16
// bits take them from the top of the word.
uint32_t nextRandom(uint32_t &x) {
    x = x * 1664525u + 1013904223u;
    return x;
}

// A converter opened through the public API with a full history of random
// samples, read from halfTaps on as after the open.
struct KernelState {
    std::vector<uint64_t> block;
    ConverterState *s = nullptr;

    KernelState(uint32_t inRate, uint32_t outRate, uint32_t inCh, uint32_t outCh, uint32_t format,
                uint32_t glideTo = 0) {
        const ConverterParams p{inRate, inCh, outRate, outCh, format};
        uint32_t size = 0, extra = 0;
        Kelsrc_GetBufferSize(&size, &extra, &p);
        // Rounds the byte size up to whole 8-byte words: 1001 bytes become 126 words, or 1008
        // bytes. The uint64_t elements also give the block the alignment of that type. The block
        // has to live as long as s is used, which is why both are kept in one object.
        block.assign((size + 7) / 8, 0);
        if (Kelsrc_Open(&s, block.data(), &p) != 0) {
            std::fprintf(stderr, "open %u -> %u refused\n", inRate, outRate);
            std::exit(1);
        }
        // Comes after the open because it needs the handle. A glideTo of 0 means that the rate
        // stays as opened.
        if (glideTo != 0) Kelsrc_SetSamplingRate(s, glideTo);
        // A history frame takes two samples only when input and output are both stereo. Mono to
        // stereo is filled with one sample per frame, so doubling the count there would write
        // beyond kHistoryFrames frames.
        const size_t samples = kelsrc::kHistoryFrames * (s->inChannels == 2 && s->outChannels == 2 ? 2 : 1);
        uint32_t x = 99;
        for (size_t i = 0; i < samples; ++i) {
            // A 16-bit history takes the top half of the random word. For packed 24-bit the low
            // byte is cleared, so that the sample fills the upper 24 bits of its int32: 0x12345678
            // becomes 0x12345600.
            const uint32_t v = nextRandom(x);
            if (format == 0)
                static_cast<int16_t *>(s->history)[i] = int16_t(v >> 16);
            else
                static_cast<int32_t *>(s->history)[i] = int32_t(format == 5 ? (v & ~0xFFu) : v);
        }
        // Declares the whole history valid and sets the lead to halfTaps. callKernel derives its
        // frame count from these two fields, so both must be in place before the first kernel
        // call.
        s->historyFill = kelsrc::kHistoryFrames;
        s->historyLead = s->halfTaps;
    }
};

enum class Container { S16, P24, S32 };
const char *containerName(Container c) { return c == Container::S16 ? "16-bit" : (c == Container::P24 ? "24-bit" : "32-bit"); }
// Gives the format number of the public API. KernelState passes it to the open and also tests it
// for 0 and 5 when it fills the history, so a new container needs a change in both places.
uint32_t formatOf(Container c) { return c == Container::S16 ? 0 : (c == Container::P24 ? 5 : 3); }

enum class Family { Rational, Arbitrary, Interpolating, Copy };

// One kernel call producing up to `wanted` frames; the result.
uint32_t callKernel(const KernelSet &k, Family f, Container c, ConverterState *s, void *out, uint32_t wanted,
                    int32_t inCh, int32_t outCh) {
    // Leaves historyLead frames out at each end of the history: a fill of 1000 and a lead of 16
    // would give 968. The arithmetic is unsigned, so the fill must be at least twice the lead or
    // the count wraps. It is worked out anew on each call, and what a kernel writes back through
    // the pointer is dropped.
    uint32_t count = s->historyFill - 2 * s->historyLead;
    auto *o16 = static_cast<int16_t *>(out);
    auto *o24 = static_cast<uint8_t *>(out);
    auto *o32 = static_cast<int32_t *>(out);
    switch (f) {
        case Family::Rational:
            return c == Container::S16   ? k.rational16(s, o16, wanted, &count, inCh, outCh)
                   : c == Container::P24 ? k.rational24(s, o24, wanted, &count, inCh, outCh)
                                         : k.rational32(s, o32, wanted, &count, inCh, outCh);
        case Family::Arbitrary:
            return c == Container::S16   ? k.arbitrary16(s, o16, wanted, &count, inCh, outCh)
                   : c == Container::P24 ? k.arbitrary24(s, o24, wanted, &count, inCh, outCh)
                                         : k.arbitrary32(s, o32, wanted, &count, inCh, outCh);
        case Family::Interpolating:
            return c == Container::S16   ? k.interpolating16(s, o16, wanted, &count, inCh, outCh)
                   : c == Container::P24 ? k.interpolating24(s, o24, wanted, &count, inCh, outCh)
                                         : k.interpolating32(s, o32, wanted, &count, inCh, outCh);
        case Family::Copy:
            return c == Container::S16   ? k.copy16(s, o16, wanted, &count, inCh, outCh)
                   : c == Container::P24 ? k.copy24(s, o24, wanted, &count, inCh, outCh)
                                         : k.copy32(s, o32, wanted, &count, inCh, outCh);
    }
    return 0;
}

// Takes the vector by value because it sorts it, so the caller's round order survives. It needs at
// least one value, which the lower limit of one round ensures. {3, 1, 2} gives 2, and {4, 1, 2, 3}
// gives 2.5, the mean of the middle pair.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// Nanoseconds per unit of `body` (which does `units` units per call),
// repeated until about 2 ms have passed.
template <typename F>
double nsPerUnit(F &&body, double units) {
    // This call is left out of the timing, so that first-touch costs such as cold caches don't
    // count.
    body();  // warm
    size_t calls = 0;
    const auto t0 = Clock::now();
    double elapsed = 0;
    // Reads the clock once per eight calls, which keeps the cost of the reading small beside the
    // work. As the body runs before the test, calls is at least 8 when it divides. With 80 calls
    // of 256 units in 2.4 ms the result is 2400000 / 20480, about 117.19 ns.
    do {
        for (int i = 0; i < 8; ++i) body();
        calls += 8;
        elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    } while (elapsed < 2e-3);
    return elapsed * 1e9 / (double(calls) * units);
}

// Expects one list of times per path, scalar first. Ratios are scalar time over path time, so
// above 1 means faster than scalar: medians of 10 ns and 4 ns print 2.50. The flush makes each row
// appear as soon as it is measured, even when the output goes to a pipe.
void printRow(const std::string &name, const std::vector<std::vector<double>> &ns) {
    const double scalar = median(ns[0]);
    std::printf("| %s | %.2f |", name.c_str(), scalar);
    for (size_t p = 1; p < ns.size(); ++p) std::printf(" %.2f |", scalar / median(ns[p]));
    std::printf("\n");
    std::fflush(stdout);
}

// One kernel workload. A glideTo of 0 leaves the input rate alone; another value is set as the new
// input rate straight after the open.
struct KernelRow {
    Family family;
    const char *what;
    uint32_t inRate, outRate, glideTo;
};

}  // namespace

int main(int argc, char **argv) {
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            // atoi gives 0 for text that isn't a number, and the lower limit turns this into one
            // round, so median gets a value for every path.
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--active") == 0) {
            // Finds the name by comparing the address of the active set with the set of each path.
            // The first match wins, and the program ends with 1 if none matches.
            for (Isa isa : {Isa::Avx2, Isa::Sse41, Isa::Neon, Isa::Scalar})
                if (kelsrc::kernelsFor(isa) == &kelsrc::activeKernels()) {
                    std::printf("%s\n", kelsrc::isaName(isa));
                    return 0;
                }
            return 1;
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] | --active\n", argv[0]);
            return 2;
        }
    }
    const std::vector<Path> paths = usablePaths();
    std::printf("| Kernel | scalar ns/frame |");
    for (size_t p = 1; p < paths.size(); ++p) std::printf(" %s / scalar |", kelsrc::isaName(paths[p].isa));
    std::printf("\n|---|---|");
    for (size_t p = 1; p < paths.size(); ++p) std::printf("---|");
    std::printf("\n");

    static const KernelRow rows[] = {
        {Family::Rational, "rational 44100→48000", 44100, 48000, 0},
        {Family::Rational, "rational 48000→44100", 48000, 44100, 0},
        // One-wing coefficient banks.
        {Family::Rational, "rational 44100→32000", 44100, 32000, 0},
        {Family::Rational, "rational 32000→44100", 32000, 44100, 0},
        {Family::Rational, "rational 8000→11025", 8000, 11025, 0},
        {Family::Rational, "rational 44100→16000", 44100, 16000, 0},
        // Read-only one-wing rows.
        {Family::Rational, "rational 48000→11025", 48000, 11025, 0},
        {Family::Rational, "rational 11025→48000", 11025, 48000, 0},
        {Family::Arbitrary, "arbitrary 44100→47999", 44100, 47999, 0},
        {Family::Interpolating, "interpolating 44100→48000 gliding", 44100, 48000, 44000},
        {Family::Copy, "copy 48000→48000", 48000, 48000, 0},
    };
    static const struct {
        int32_t in, out;
        const char *name;
    } channelPaths[] = {{1, 1, "mono"}, {1, 2, "mono→stereo"}, {2, 2, "stereo"}};
    constexpr uint32_t kWanted = 256;
    // Room for 256 stereo frames of 4-byte samples, 2048 bytes, and 64 bytes more. Every path and
    // container writes into this same buffer.
    std::vector<uint8_t> out(kWanted * 2 * 4 + 64);

    for (const KernelRow &row : rows)
        for (Container c : {Container::S16, Container::P24, Container::S32})
            for (const auto &ch : channelPaths) {
                // Each path gets its own copy of the state, so that none
                // inherits another's phase or glide progress.
                std::vector<KernelState> states;
                // Growing the vector moves the earlier elements. A moved block keeps its heap
                // storage, so s still points to the same place; a copied KernelState would have a
                // new block but the old s.
                for (size_t p = 0; p < paths.size(); ++p)
                    states.emplace_back(row.inRate, row.outRate, uint32_t(ch.in), uint32_t(ch.out), formatOf(c),
                                        row.glideTo);
                std::vector<std::vector<double>> ns(paths.size());
                for (int r = 0; r < rounds; ++r)
                    for (size_t k = 0; k < paths.size(); ++k) {
                        // Rotates the order by one place per round: with three paths round 0 runs
                        // 0, 1, 2 and round 1 runs 1, 2, 0. Results are filed under p, so the
                        // columns don't depend on the order.
                        const size_t p = (k + size_t(r)) % paths.size();
                        ConverterState *s = states[p].s;
                        // An untimed call finds out how many frames a call really makes, which may
                        // be fewer than kWanted. That number is the divisor for the timed calls,
                        // so they are taken to make as many each.
                        const uint32_t made = callKernel(*paths[p].kernels, row.family, c, s, out.data(), kWanted, ch.in, ch.out);
                        ns[p].push_back(nsPerUnit(
                            [&] { callKernel(*paths[p].kernels, row.family, c, s, out.data(), kWanted, ch.in, ch.out); },
                            double(made)));
                    }
                printRow(std::string(row.what) + " " + containerName(c) + " " + ch.name, ns);
            }

    std::printf("\n| Input loop | scalar ns/unit |");
    for (size_t p = 1; p < paths.size(); ++p) std::printf(" %s / scalar |", kelsrc::isaName(paths[p].isa));
    std::printf("\n|---|---|");
    for (size_t p = 1; p < paths.size(); ++p) std::printf("---|");
    std::printf("\n");
    constexpr size_t kUnits = 1024;
    // Eight bytes per unit hold a stereo frame of 4-byte samples, so the same buffer serves the
    // loops that count samples and those that count frames.
    std::vector<uint8_t> in(kUnits * 8 + 64);
    uint32_t x = 7;
    for (uint8_t &b : in) b = uint8_t(nextRandom(x) >> 24);
    std::vector<int32_t> dst(kUnits + 16);
    // The loops differ in their parameter types, so lambdas without captures bring them to one
    // signature that fits a plain function pointer. The order matters for the in-place entries:
    // they ignore the input and work on the words that earlier rows left in dst.
    static const struct {
        const char *name;
        void (*run)(const InputLoopSet &, const uint8_t *, int32_t *, size_t);
    } loops[] = {
        {"averagePcm16 (frames)",
         [](const InputLoopSet &l, const uint8_t *i, int32_t *d, size_t n) { l.averagePcm16(i, reinterpret_cast<int16_t *>(d), n); }},
        {"widenFromPcm16 (samples)", [](const InputLoopSet &l, const uint8_t *i, int32_t *d, size_t n) { l.widenFromPcm16(i, d, n); }},
        {"widenFromPcm16Averaged (frames)",
         [](const InputLoopSet &l, const uint8_t *i, int32_t *d, size_t n) { l.widenFromPcm16Averaged(i, d, n); }},
        {"widenFromLow24 (samples)", [](const InputLoopSet &l, const uint8_t *i, int32_t *d, size_t n) { l.widenFromLow24(i, d, n); }},
        {"widenFromLow24Averaged (frames)",
         [](const InputLoopSet &l, const uint8_t *i, int32_t *d, size_t n) { l.widenFromLow24Averaged(i, d, n); }},
        {"keepWordAveraged (frames)", [](const InputLoopSet &l, const uint8_t *i, int32_t *d, size_t n) { l.keepWordAveraged(i, d, n); }},
        {"unpackPacked24 (samples)", [](const InputLoopSet &l, const uint8_t *i, int32_t *d, size_t n) { l.unpackPacked24(i, d, n); }},
        {"unpackPacked24Averaged (frames)",
         [](const InputLoopSet &l, const uint8_t *i, int32_t *d, size_t n) { l.unpackPacked24Averaged(i, d, n); }},
        // In place on the destination, as the process call runs them; a
        // clamp or packing of already clamped or packed words costs the same.
        {"clampTo24Bits (samples, in place)",
         [](const InputLoopSet &l, const uint8_t *, int32_t *d, size_t n) { l.clampTo24Bits(reinterpret_cast<uint8_t *>(d), n); }},
        {"packTo24Bits (samples, in place)",
         [](const InputLoopSet &l, const uint8_t *, int32_t *d, size_t n) { l.packTo24Bits(reinterpret_cast<uint8_t *>(d), n); }},
    };
    for (const auto &loop : loops) {
        std::vector<std::vector<double>> ns(paths.size());
        for (int r = 0; r < rounds; ++r)
            for (size_t k = 0; k < paths.size(); ++k) {
                const size_t p = (k + size_t(r)) % paths.size();
                ns[p].push_back(nsPerUnit([&] { loop.run(*paths[p].loops, in.data(), dst.data(), kUnits); }, double(kUnits)));
            }
        printRow(loop.name, ns);
    }

    struct MovePath {
        Isa isa;
        const kelsrc::ChannelMoveSet *channels;
        const kelsrc::GroupMoveSet *group;
    };
    // Chosen apart from the kernel paths, by whether a set of channel moves exists. The headings
    // below are therefore built from this list, and its index 0 is again the scalar baseline.
    std::vector<MovePath> movePaths;
    for (Isa isa : {Isa::Scalar, Isa::Sse41, Isa::Avx2, Isa::Neon})
        if (kelsrc::channelMovesFor(isa)) movePaths.push_back({isa, kelsrc::channelMovesFor(isa), kelsrc::groupMovesFor(isa)});
    std::printf("\n| Channel move | scalar ns/frame |");
    for (size_t p = 1; p < movePaths.size(); ++p) std::printf(" %s / scalar |", kelsrc::isaName(movePaths[p].isa));
    std::printf("\n|---|---|");
    for (size_t p = 1; p < movePaths.size(); ++p) std::printf("---|");
    std::printf("\n");
    enum class Move { Downmix, Upmix, UpmixZero, Gather, Scatter };
    static const struct {
        Move move;
        uint32_t in, out;
        const char *name;
    } moves[] = {
        {Move::Downmix, 4, 2, "downmix 4→2"},         {Move::Downmix, 2, 1, "downmix 2→1"},
        {Move::Upmix, 1, 2, "upmix 1→2"},             {Move::Upmix, 2, 4, "upmix 2→4"},
        {Move::UpmixZero, 1, 2, "upmix 1→2 zeros"},   {Move::UpmixZero, 2, 4, "upmix 2→4 zeros"},
        {Move::Gather, 6, 6, "group gather 6 ch"},    {Move::Gather, 8, 8, "group gather 8 ch"},
        {Move::Scatter, 6, 6, "group scatter 6 ch"},  {Move::Scatter, 8, 8, "group scatter 8 ch"},
    };
    constexpr uint32_t kMoveFrames = 1024;
    // Sized for the widest case, 1024 frames of 8 channels at 4 bytes, which is 32768 bytes.
    // Downmix, upmix and gather read frames and write runs; scatter goes the other way and
    // overwrites frames.
    std::vector<uint8_t> frames(kMoveFrames * 8 * 4), runs(kMoveFrames * 8 * 4);
    for (uint8_t &b : frames) b = uint8_t(nextRandom(x) >> 24);
    for (const auto &m : moves)
        for (uint32_t width : {2u, 3u, 4u}) {
            std::vector<std::vector<double>> ns(movePaths.size());
            for (int r = 0; r < rounds; ++r)
                for (size_t k = 0; k < movePaths.size(); ++k) {
                    const size_t p = (k + size_t(r)) % movePaths.size();
                    const MovePath &mp = movePaths[p];
                    ns[p].push_back(nsPerUnit(
                        [&] {
                            switch (m.move) {
                                case Move::Downmix:
                                    kelsrc::keepLeadingChannels(*mp.channels, width, runs.data(), m.out, frames.data(),
                                                                m.in, kMoveFrames);
                                    break;
                                case Move::Upmix:
                                case Move::UpmixZero:
                                    // Both upmix moves share this call, and the flag alone selects
                                    // the variant that adds zeros.
                                    kelsrc::widenFrames(*mp.channels, width, m.move == Move::UpmixZero, runs.data(),
                                                        m.out, frames.data(), m.in, kMoveFrames);
                                    break;
                                case Move::Gather:
                                case Move::Scatter:
                                    // Walks the group in pairs, so 6 channels take three passes
                                    // starting at 0, 2 and 4. An odd count would end with a single
                                    // channel. Each pass uses runs from its start again, and the
                                    // time of all passes together counts as one move of the
                                    // frames.
                                    for (uint32_t first = 0; first < m.in; first += 2) {
                                        const uint32_t count = first + 1 < m.in ? 2 : 1;
                                        if (m.move == Move::Gather)
                                            kelsrc::gatherChannels(*mp.group, width, runs.data(), frames.data(), m.in,
                                                                   first, count, kMoveFrames);
                                        else
                                            kelsrc::scatterChannels(*mp.group, width, frames.data(), runs.data(), m.in,
                                                                    first, count, kMoveFrames);
                                    }
                                    break;
                            }
                        },
                        double(kMoveFrames)));
                }
            // The width is in bytes, so 8 * width gives the label: 3 prints as 24-bit.
            printRow(std::string(m.name) + " " + std::to_string(8 * width) + "-bit", ns);
        }
    return 0;
}
