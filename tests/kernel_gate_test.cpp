// Every vector path against the scalar code, byte for byte: each kernel on
// states reached by real streams (set-ups for many rate pairs, glides in
// mid-stream) and on states made by hand (extreme fields, accumulators that
// wrap, reads that end at a guard page), and each input loop of the block
// drivers. A path that this build or processor lacks is skipped. A few
// deliberately wrong sets show that the comparison catches a difference of
// one rounding, one stray output byte or one byte of the engine area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/converter_state.h"
#include "case_name.h"
#include "core/isa.h"
#include "driver_harness.h"
#include "engine/input_loop_family.h"
#include "engine/input_loop_set.h"
#include "kelsrc.h"
#include "kernel_harness.h"
#include "kernels/coef_bank.h"
#include "kernels/kernel_family.h"
#include "kernels/kernel_set.h"
#include "page_guard.h"
#include "tables/one_wing_rows.h"

namespace {

using kelsrc::InputLoopSet;
using kelsrc::Isa;
using kelsrc::KernelSet;
using kelsrc_test::compareKernelCall;
using kelsrc_test::Container;
using kelsrc_test::containerName;
using kelsrc_test::DriverEngine;
using kelsrc_test::Family;
using kelsrc_test::GateCall;
using kelsrc_test::MemoryRegion;
using kelsrc_test::PageGuardedBytes;

const Container kContainers[] = {Container::S16, Container::P24, Container::S32};

struct ChannelArgs {
    int32_t in, out;
};
const ChannelArgs kChannelPaths[] = {{1, 1}, {1, 2}, {2, 2}};

// Deterministic generator (64-bit LCG, high bits out).
struct Rng {
    uint64_t x;
    explicit Rng(uint64_t seed) : x(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(x >> 32);
    }
    uint32_t below(uint32_t n) { return n == 0 ? 0 : next() % n; }
    int32_t between(int32_t lo, int32_t hi) {  // inclusive
        return static_cast<int32_t>(int64_t(lo) + int64_t(next() % (uint64_t(int64_t(hi) - lo) + 1)));
    }
    bool chance(uint32_t percent) { return below(100) < percent; }
};

// ---- history samples ----

// Sample values as each container's history holds them: int16; packed
// 24-bit left-justified with a zero low byte; int32.
enum class Pattern { Random, Extremes, Alternating, Maximum, Minimum, NearZero };
const Pattern kPatterns[] = {Pattern::Random,  Pattern::Extremes, Pattern::Alternating,
                             Pattern::Maximum, Pattern::Minimum,  Pattern::NearZero};

int32_t containerMax(Container c) { return c == Container::S16 ? 32767 : (c == Container::P24 ? 0x7FFFFF00 : INT32_MAX); }
int32_t containerMin(Container c) { return c == Container::S16 ? -32768 : INT32_MIN; }

int32_t historySample(Pattern p, Container c, Rng &rng, size_t frame, int channel) {
    int32_t v = 0;
    switch (p) {
        case Pattern::Random:
            v = c == Container::S16 ? int32_t(int16_t(rng.next())) : int32_t(rng.next());
            break;
        case Pattern::Extremes:
            v = rng.chance(50) ? containerMax(c) : containerMin(c);
            break;
        case Pattern::Alternating:
            // Neighbouring frames of opposite sign, the channels in opposition:
            // with the alternating signs of a filter's side lobes every
            // product adds, and the accumulators run to their limits.
            v = ((frame + size_t(channel)) & 1) ? containerMin(c) : containerMax(c);
            break;
        case Pattern::Maximum: v = containerMax(c); break;
        case Pattern::Minimum: v = containerMin(c); break;
        case Pattern::NearZero:
            v = rng.between(-3, 3) * (c == Container::S16 ? 1 : (c == Container::P24 ? 256 : 65536));
            break;
    }
    if (c == Container::P24) v = static_cast<int32_t>(uint32_t(v) & ~0xFFu);
    return v;
}

void writeHistory(void *history, Container c, size_t index, int32_t v) {
    if (c == Container::S16)
        static_cast<int16_t *>(history)[index] = static_cast<int16_t>(v);
    else
        static_cast<int32_t *>(history)[index] = v;
}

size_t historySampleBytes(Container c) { return c == Container::S16 ? 2 : 4; }

// Output misalignment in bytes below 32, a whole number of output samples.
size_t randomMisalign(Rng &rng, Container c) {
    const size_t unit = kelsrc_test::outSampleBytes(c);
    return (rng.below(32) / unit) * unit;
}

// ---- the paths under test ----

struct VectorPath {
    Isa isa;
    const char *name;
};
const VectorPath kVectorPaths[] = {{Isa::Sse41, "sse41"}, {Isa::Avx2, "avx2"}, {Isa::Neon, "neon"}};

// The differences a sweep found; it stops after a few, one is enough to act on.
struct Differences {
    std::vector<std::string> found;
    bool spent() const { return found.size() >= 4; }
    void report(const std::string &where, const std::string &difference) {
        if (!difference.empty() && !spent()) found.push_back(where + ": " + difference);
    }
};

std::string listed(const Differences &d) {
    std::string text;
    for (const std::string &f : d.found) text += "\n  " + f;
    return text;
}

// ---- states reached by real streams ----

// Families whose reads stay inside the frames a state holds: the copy and
// interpolating kernels look at most one frame back; the mode kernels need
// halfTaps frames of context and the fields of their mode.
std::vector<Family> familiesFor(const ConverterState *s) {
    std::vector<Family> f{Family::Copy, Family::Interpolating};
    if (s->historyLead >= s->halfTaps) {
        if (s->arbMode == 1)
            f.push_back(Family::Arbitrary);
        else if (s->passThrough == 0)
            f.push_back(Family::Rational);
    }
    return f;
}

// An output rate and the input rates the stream visits in turn: the first
// one at the set-up, the others by rate changes in mid-stream, each starting
// a glide.
struct StreamCase {
    const char *name;
    uint32_t outRate;
    std::vector<uint32_t> inRates;
};

const StreamCase kStreams[] = {
    {"44100 to 48000", 48000, {44100}},
    {"48000 to 44100", 44100, {48000}},
    {"16000 to 48000", 48000, {16000}},
    {"48000 to 16000", 16000, {48000}},
    {"96000 to 48000", 48000, {96000}},
    {"48000 to 8000", 8000, {48000}},
    {"8000 to 44100", 44100, {8000}},
    {"96000 to 32000", 32000, {96000}},
    {"22050 to 48000", 48000, {22050}},
    {"44100 to 47999", 47999, {44100}},
    {"11025 to 64000", 64000, {11025}},
    {"44100 to 37000", 37000, {44100}},
    {"96000 to 44000", 44000, {96000}},
    {"88200 to 8000", 8000, {88200}},
    // Stretched filters whose wings end in one shared short step (about 75
    // taps each) or in a longer step each (about 47).
    {"48000 to 11000", 11000, {48000}},
    {"44100 to 16001", 16001, {44100}},
    // One constant phase and a long filter (136 taps): stereo windows fill
    // a short stretch of the vector paths' converted copies.
    {"88200 to 11025", 11025, {88200}},
    {"8000 to 96000", 96000, {8000}},
    {"48000 pass-through", 48000, {48000}},
    {"44100 to 48000 gliding to 44500 then 48000", 48000, {44100, 44500, 48000}},
    {"48000 to 44100 gliding to 32000 then 96000", 44100, {48000, 32000, 96000}},
    {"pass-through gliding to 44100 and back", 48000, {48000, 44100, 48000}},
    {"11025 to 64000 gliding to 16000 then 12000", 64000, {11025, 16000, 12000}},
    {"96000 to 48000 gliding to 88200", 48000, {96000, 88200}},
    // One-wing coefficient banks (all phases visited, or long filters), and
    // glides that move between the two kinds.
    {"8000 to 11025", 11025, {8000}},
    {"44100 to 32000", 32000, {44100}},
    {"44100 to 16000", 16000, {44100}},
    {"44100 to 8000", 8000, {44100}},
    {"48000 to 32000 gliding to 44100", 32000, {48000, 44100}},
    {"8000 to 11025 gliding to 12000 then 8000", 11025, {8000, 12000, 8000}},
    {"44100 to 96000", 96000, {44100}},  // one phase class
    {"48000 to 22050", 22050, {48000}},
    // Read-only one-wing rows: no bank fits the space.
    {"11025 to 48000", 48000, {11025}},
    {"48000 to 11025", 11025, {48000}},
    {"96000 to 11025", 11025, {96000}},
    {"32000 to 11025", 11025, {32000}},
    {"16000 to 11025", 11025, {16000}},
    {"48000 to 11025 gliding to 44100 then 48000", 11025, {48000, 44100, 48000}},
};

constexpr int kCallsPerRate = 7;

// Appends frames to the history so that `count` frames lie beyond the
// frames the kernel's filter needs, as the driver would before a call, and
// compares each family the state can serve. The engine is left as it was.
void probeState(DriverEngine &engine, Container c, ChannelArgs ch, const KernelSet &candidate, Rng &rng,
                Pattern pattern, const std::string &where, Differences &budget) {
    ConverterState *s = engine.state();
    uint8_t *block = reinterpret_cast<uint8_t *>(s) - kelsrc::kEngineAreaOffset;
    const size_t blockBytes = kelsrc::kEngineAreaOffset + kelsrc::engineAreaBytes(s->format, kelsrc::isStereoHistory(s));
    const std::vector<uint8_t> saved(block, block + blockBytes);

    const uint32_t lead = s->historyLead;
    if (2 * lead >= kelsrc::kHistoryFrames) return;
    const uint32_t most = kelsrc::kHistoryFrames - 2 * lead;
    uint32_t count = rng.chance(70) ? 1 + rng.below(67) : (rng.chance(50) ? most : 1 + rng.below(most));
    if (count > most) count = most;
    const uint32_t frames = std::max<uint32_t>(s->historyFill, 2 * lead + count);
    const size_t historyCh = kelsrc::isStereoHistory(s) ? 2 : 1;
    for (size_t f = s->historyFill; f < frames; ++f)
        for (size_t k = 0; k < historyCh; ++k)
            writeHistory(kelsrc_test::byValue(s->history), c, f * historyCh + k,
                         historySample(pattern, c, rng, f, int(k)));
    s->historyFill = frames;

    const std::vector<MemoryRegion> regions{
        {block, kelsrc::kEngineAreaOffset, "leading bytes"},
        {reinterpret_cast<uint8_t *>(s), sizeof(ConverterState), "state"},
        {block + kelsrc::kEngineAreaOffset + sizeof(ConverterState),
         blockBytes - kelsrc::kEngineAreaOffset - sizeof(ConverterState), "engine area"},
    };
    const std::vector<uint8_t> probed(block, block + blockBytes);
    for (Family family : familiesFor(s)) {
        std::memcpy(block, probed.data(), blockBytes);
        GateCall call{family, c, ch.in, ch.out, rng.chance(60) ? 1 + rng.below(67) : 1024u, count,
                      randomMisalign(rng, c)};
        budget.report(where, compareKernelCall(kelsrc::kScalarKernels, candidate, s, regions, call));
    }
    std::memcpy(block, saved.data(), blockBytes);
}

// Streams each case through the real driver in uneven chunks (whatever path
// the build picks; it only moves the state along) and probes the state
// after every call.
Differences gateStreams(const KernelSet &candidate, const char *pathName, const StreamCase *cases,
                        size_t caseCount) {
    Differences budget;
    for (size_t ci = 0; ci < caseCount && !budget.spent(); ++ci) {
        const StreamCase &sc = cases[ci];
        for (Container c : kContainers)
            for (ChannelArgs ch : kChannelPaths) {
                const uint32_t format = kelsrc_test::formatOf(c);
                DriverEngine engine(sc.inRates[0], sc.outRate, uint32_t(ch.in), uint32_t(ch.out), format);
                Rng rng(ci * 131 + uint32_t(c) * 7 + uint32_t(ch.in * 3 + ch.out));
                const std::string where = std::string(pathName) + ", " + sc.name + ", " + containerName(c) + " " +
                                          kelsrc_test::channelPathName(ch.in, ch.out);
                for (size_t segment = 0; segment < sc.inRates.size(); ++segment) {
                    if (segment > 0 && Kelsrc_SetSamplingRate(engine.state(), sc.inRates[segment]) != 0)
                        budget.report(where, "rate change refused");
                    for (int call = 0; call < kCallsPerRate; ++call) {
                        const Pattern pattern = kPatterns[rng.below(6)];
                        const uint32_t inFrames = 1 + rng.below(300);
                        std::vector<int32_t> samples(size_t(inFrames) * uint32_t(ch.in));
                        for (size_t i = 0; i < samples.size(); ++i)
                            samples[i] = historySample(pattern, c, rng, i / uint32_t(ch.in), int(i % uint32_t(ch.in)));
                        const std::vector<uint8_t> in = kelsrc_test::encodeInput(format, samples);
                        std::vector<uint8_t> out(size_t(1 + rng.below(400)) * engine.outFrameBytes());
                        engine.run(in.data(), uint32_t(in.size()), out.data(), uint32_t(out.size()));
                        probeState(engine, c, ch, candidate, rng, kPatterns[rng.below(6)],
                                   where + ", rate " + std::to_string(sc.inRates[segment]) + ", after call " +
                                       std::to_string(call),
                                   budget);
                    }
                }
                if (!engine.blockIntact()) budget.report(where, "bytes outside the converter block changed");
            }
    }
    return budget;
}

// ---- states made by hand ----

// A state record of its own over history and tables in guarded memory. The
// history holds exactly the frames the call may read and ends at a guard
// page, or starts right after one when nothing before the first frame read
// may be touched.
struct HandMadeState {
    ConverterState s;
    std::vector<std::unique_ptr<PageGuardedBytes>> buffers;
    std::vector<MemoryRegion> regions;

    HandMadeState() {
        std::memset(&s, 0, sizeof s);
        regions.push_back({reinterpret_cast<uint8_t *>(&s), sizeof s, "state"});
    }
    uint8_t *add(size_t bytes, bool atEnd, const char *name) {
        buffers.emplace_back(new PageGuardedBytes(bytes, atEnd));
        uint8_t *p = buffers.back()->data();
        regions.push_back({p, bytes, name});
        return p;
    }
};

void fillHistory(void *history, Container c, size_t frames, size_t channels, Pattern p, Rng &rng) {
    for (size_t f = 0; f < frames; ++f)
        for (size_t k = 0; k < channels; ++k) writeHistory(history, c, f * channels + k, historySample(p, c, rng, f, int(k)));
}

// Coefficient contents: random within -32767 ... 32767 (a pair of products
// then fits 32 bits, as the prototypes guarantee), all at the limit, or the
// limit with alternating signs.
int16_t coefficient(Pattern p, Rng &rng, size_t index) {
    switch (p) {
        case Pattern::Maximum: return 32767;
        case Pattern::Minimum: return -32767;
        case Pattern::Alternating: return (index & 1) ? -32767 : 32767;
        case Pattern::Extremes: return rng.chance(50) ? 32767 : -32767;
        case Pattern::NearZero: return int16_t(rng.between(-2, 2));
        case Pattern::Random: break;
    }
    return int16_t(rng.between(-32767, 32767));
}

int32_t randomGain(Container c, Rng &rng) {
    static const int32_t notable[] = {16008, 16384, 14707, -16384, 32767, -32768, 1, 0};
    if (rng.chance(40)) return notable[rng.below(8)];
    // The 16-bit members use the low 16 bits of any value; the wide members
    // keep (acc >> 14) x gain inside 64 bits.
    return c == Container::S16 ? int32_t(rng.next()) : rng.between(-65536, 65536);
}

struct HandMadeCall {
    GateCall call;
    bool frontGuard;
};

// The arbitrary-ratio tables of a hand-made state: random entries, the
// set-up's own tables (which a vector path may swap for read-only copies of
// its own), or the set-up's with one entry changed (which it must not).
enum class ArbTables { Random, SetUp, SetUpButOne };

const char *const kTablesNote[] = {"", " (set-up tables)", " (set-up tables but one entry)"};

// The set-up's interpolation and difference tables, taken from a real one.
void copySetUpTables(int16_t *interp, int16_t *diff) {
    DriverEngine engine(48000, 11000, 1, 1, kelsrc_test::formatOf(Container::S16));
    std::memcpy(interp, kelsrc_test::byValue(engine.state()->coefTable), kelsrc::kArbEntries * 2);
    std::memcpy(diff, kelsrc_test::byValue(engine.state()->arbTable), kelsrc::kArbEntries * 2);
}

// Rational fields that replace the drawn ones (0 or -1: keep the draw), for
// states beyond what the set-ups make.
struct RationalOutlier {
    const char *name;
    int32_t taps;     // 0: as drawn
    int32_t advance;  // -1: as drawn
};

// One randomly drawn state of a family, set up by hand, and the call on it.
// tinyScale (arbitrary-ratio states): a filter scale far below any set-up's,
// whose wings span tens of thousands of frames; such a call is kept to a few
// output frames.
std::unique_ptr<HandMadeState> makeState(Family family, Container c, ChannelArgs ch, Rng &rng, HandMadeCall &hc,
                                         ArbTables tables = ArbTables::Random,
                                         const RationalOutlier *outlier = nullptr, int32_t tinyScale = 0) {
    auto st = std::make_unique<HandMadeState>();
    ConverterState &s = st->s;
    const size_t channels = (ch.in == 2 && ch.out == 2) ? 2 : 1;
    const size_t frameBytes = channels * historySampleBytes(c);
    const Pattern historyPattern = kPatterns[rng.below(6)];
    const Pattern coefPattern = kPatterns[rng.below(6)];
    hc.frontGuard = rng.chance(30);
    // Now and then a call with nothing to do, which still writes back.
    const uint32_t count = rng.chance(4) ? 0 : (rng.chance(80) ? 1 + rng.below(67) : 68 + rng.below(400));
    const uint32_t wanted = rng.chance(4) ? 0 : (rng.chance(60) ? 1 + rng.below(67) : 2048u);
    hc.call = GateCall{family, c, ch.in, ch.out, wanted, count, randomMisalign(rng, c)};
    s.inChannels = s.outChannels = uint32_t(channels);
    s.step = rng.next();
    s.stepAccum = rng.next() & ((1u << 25) - 1);
    s.gain = randomGain(c, rng);

    uint32_t lead = 0;
    size_t frames = 0;
    switch (family) {
        case Family::Rational: {
            static const int32_t phaseCounts[] = {1, 2, 3, 8, 24, 147, 160, 1176, 1280};
            static const int32_t tapCounts[] = {17, 18, 19, 23, 31, 51, 102, 129, 300};
            const int32_t P = rng.chance(70) ? phaseCounts[rng.below(9)] : 1 + int32_t(rng.below(400));
            int32_t T = rng.chance(70) ? tapCounts[rng.below(9)] : 17 + int32_t(rng.below(200));
            if (int64_t(T) * P > 400000) T = 17;
            if (outlier != nullptr && outlier->taps > 0) T = outlier->taps;
            s.phaseCount = P;
            s.tapCount = T;
            s.phaseIncrement = -rng.between(0, P);
            s.inputAdvance = rng.between(0, 9);
            if (outlier != nullptr && outlier->advance >= 0) s.inputAdvance = outlier->advance;
            s.phase = rng.chance(15) ? P : (rng.chance(15) ? 0 : rng.between(0, P - 1));
            // Reads reach frames r - T ... r + T - 1 for r < lead + count.
            lead = hc.frontGuard ? uint32_t(T) : uint32_t(T) + rng.below(3);
            frames = size_t(lead) + count + T - 1;
            const size_t entries = size_t(T) * P + 1;
            int16_t *coef = reinterpret_cast<int16_t *>(st->add(entries * 2, true, "coefficients"));
            for (size_t i = 0; i < entries; ++i) coef[i] = coefficient(coefPattern, rng, i);
            s.coefTable = coef;
            break;
        }
        case Family::Arbitrary: {
            static const int32_t scales[] = {32768, 32767, 16384, 5645, 2972, 2731, 1452};
            static const int32_t ratios[] = {32768, 2731, 5645, 190218, 361267, 35599, 32767, 32769, 16384, 65536, 0};
            // Over the set-up's tables, half the states take the unstretched
            // scale of every up-conversion, where vector paths may read
            // regrouped read-only copies of the tables.
            const int32_t drawn = tables != ArbTables::Random && rng.chance(50) ? 32768
                                  : rng.chance(60)                             ? scales[rng.below(7)]
                                                                               : rng.between(1400, 32768);
            const int32_t sigma = tinyScale > 0 ? tinyScale : drawn;
            if (tinyScale > 0) {
                hc.call.wanted = std::min<uint32_t>(hc.call.wanted, 3);
                hc.call.count = std::min<uint32_t>(hc.call.count, 8);
            }
            s.phaseCount = sigma;
            s.phaseIncrement = rng.chance(60) ? ratios[rng.below(11)] : rng.between(1, 14 * 32768);
            // A quarter of the states start on a whole or half frame: with
            // the ratios of whole or half frames the walk then lands exactly
            // on the end of the input, where a count of the frames still due
            // must stop.
            if (rng.chance(25)) s.stepAccum = rng.below(2) << 24;
            // The left wing reads frames r - 1 down to r - ceil(4353 x 128 / sigma),
            // the right wing frames r up to r - 1 + ceil(4352 x 128 / sigma).
            const uint32_t left = (557184u + uint32_t(sigma) - 1) / uint32_t(sigma);
            const uint32_t right = (557056u + uint32_t(sigma) - 1) / uint32_t(sigma);
            lead = hc.frontGuard ? left : left + rng.below(3);
            frames = size_t(lead) + hc.call.count - 1 + right;
            int16_t *interp = reinterpret_cast<int16_t *>(st->add(kelsrc::kArbEntries * 2, true, "interpolation table"));
            int16_t *diff = reinterpret_cast<int16_t *>(st->add(kelsrc::kArbEntries * 2, true, "difference table"));
            if (tables == ArbTables::Random) {
                for (size_t i = 0; i < kelsrc::kArbEntries; ++i) {
                    interp[i] = coefficient(coefPattern, rng, i);
                    diff[i] = rng.chance(50) ? coefficient(coefPattern, rng, i) : int16_t(rng.next());
                }
            } else {
                copySetUpTables(interp, diff);
                if (tables == ArbTables::SetUpButOne) {
                    // An entry of the first wing taps of most frames, one
                    // anywhere, or the closing one, in either table.
                    const size_t i = rng.chance(70)   ? rng.below(24)
                                     : rng.chance(50) ? rng.below(kelsrc::kArbEntries)
                                                      : kelsrc::kArbEntries - 1;
                    int16_t *table = rng.chance(50) ? interp : diff;
                    table[i] = int16_t(table[i] + (rng.chance(50) ? 1 : -1));
                }
            }
            s.coefTable = interp;
            s.arbTable = diff;
            s.arbMode = 1;
            break;
        }
        case Family::Interpolating: {
            static const uint32_t steps[] = {1u << 25, 30828134u, 22369621u, 1u << 29, 671088u, 1u, 0u};
            s.step = rng.chance(50) ? steps[rng.below(7)] : rng.below(1u << 29);
            s.targetStep = rng.chance(50) ? steps[rng.below(7)] : rng.below(1u << 29);
            s.stepDelta = rng.chance(20) ? 0 : rng.between(-(1 << 22), 1 << 22);
            s.glideFrames = rng.chance(30) ? 0 : (rng.chance(70) ? rng.below(80) : rng.next());
            s.glideActive = 1;
            s.phaseCount = rng.chance(50) ? rng.between(1, 1280) : int32_t(rng.next());
            // Frames r - 1 and r for r < lead + count.
            lead = hc.frontGuard ? 1 : 1 + rng.below(4);
            frames = size_t(lead) + count;
            break;
        }
        case Family::Copy: {
            lead = hc.frontGuard ? 0 : rng.below(4);
            frames = size_t(lead) + std::min(count, wanted);
            break;
        }
    }
    s.historyLead = lead;
    s.historyFill = uint32_t(frames);
    s.halfTaps = lead;
    uint8_t *history = st->add(frames * frameBytes, !hc.frontGuard, "history");
    fillHistory(history, c, frames, channels, historyPattern, rng);
    s.history = history;
    return st;
}

Differences gateHandMade(const KernelSet &candidate, const char *pathName, Family family, int statesPerCase,
                         ArbTables tables = ArbTables::Random, const RationalOutlier *outlier = nullptr,
                         int32_t tinyScale = 0) {
    Differences budget;
    for (Container c : kContainers)
        for (ChannelArgs ch : kChannelPaths) {
            Rng rng(uint32_t(family) * 1000 + uint32_t(c) * 10 + uint32_t(ch.in * 3 + ch.out) + uint32_t(tables) * 77);
            for (int i = 0; i < statesPerCase && !budget.spent(); ++i) {
                HandMadeCall hc;
                std::unique_ptr<HandMadeState> st = makeState(family, c, ch, rng, hc, tables, outlier, tinyScale);
                budget.report(std::string(pathName) + ", hand-made state " + std::to_string(i) + kTablesNote[int(tables)] +
                                  (outlier != nullptr ? std::string(" with ") + outlier->name : std::string()) +
                                  (tinyScale > 0 ? " with sigma " + std::to_string(tinyScale) : std::string()) +
                                  (hc.frontGuard ? " (guard before the history)" : ""),
                              compareKernelCall(kelsrc::kScalarKernels, candidate, &st->s, st->regions, hc.call));
            }
        }
    return budget;
}

// ---- hand-made states over the read-only one-wing rows ----

// States whose coefTable, P and T are the key of a read-only row set (any
// phase, increment, advance, gain and history), which a vector path reads
// from those rows; and states one field away, which must not take them: a
// phase count or tap count a little smaller, the table a few entries
// earlier, the same coefficients copied elsewhere, or a copy with some
// entries changed.
enum class RowKey { Exact, FewerPhases, FewerTaps, TableMoved, CopiedTable, EditedCopy };
const struct {
    RowKey key;
    const char *name;
} kRowKeys[] = {
    {RowKey::Exact, "the key of the rows"},  {RowKey::FewerPhases, "fewer phases"},
    {RowKey::FewerTaps, "fewer taps"},       {RowKey::TableMoved, "coefTable a few entries earlier"},
    {RowKey::CopiedTable, "copied table"},   {RowKey::EditedCopy, "edited copy of the table"},
};

Differences gateReadOnlyRows(const KernelSet &candidate, const char *pathName, int statesPerCase) {
    Differences budget;
    for (uint32_t si = 0; si < kelsrc::kOneWingRowSetCount; ++si)
        for (const auto &key : kRowKeys)
            for (Container c : kContainers)
                for (ChannelArgs ch : kChannelPaths) {
                    const kelsrc::OneWingRowSet &set = kelsrc::kOneWingRowSets[si];
                    const int16_t *prototype = set.table == 1 ? SRCTable1 : (set.table == 2 ? SRCTable2 : SRCTable3);
                    Rng rng(si * 1009 + uint32_t(key.key) * 101 + uint32_t(c) * 10 + uint32_t(ch.in * 3 + ch.out));
                    // With the rows' own key, one call more, a long one: more input than a
                    // vector path's stack copy of the history holds (5120 stereo frames),
                    // which it then reads in place.
                    const int states = statesPerCase + (key.key == RowKey::Exact ? 1 : 0);
                    for (int i = 0; i < states && !budget.spent(); ++i) {
                        const bool longCall = i == statesPerCase;
                        auto st = std::make_unique<HandMadeState>();
                        ConverterState &s = st->s;
                        const size_t channels = (ch.in == 2 && ch.out == 2) ? 2 : 1;
                        int32_t P = set.phaseCount, T = set.tapCount;
                        const int16_t *coef = prototype + set.tableOffset;
                        switch (key.key) {
                            case RowKey::Exact: break;
                            case RowKey::FewerPhases: P -= int32_t(1 + rng.below(3)); break;
                            case RowKey::FewerTaps: T -= int32_t(1 + rng.below(3)); break;
                            case RowKey::TableMoved: coef -= 1 + rng.below(8); break;
                            case RowKey::CopiedTable:
                            case RowKey::EditedCopy: {
                                const size_t entries = size_t(T) * P + 1;
                                int16_t *copy = reinterpret_cast<int16_t *>(st->add(entries * 2, true, "coefficients"));
                                std::memcpy(copy, coef, entries * 2);
                                if (key.key == RowKey::EditedCopy)
                                    for (size_t e = rng.below(5); e < entries; e += 1 + rng.below(9))
                                        copy[e] = int16_t(copy[e] + (rng.chance(50) ? 1 : -1));
                                coef = copy;
                                break;
                            }
                        }
                        s.inChannels = s.outChannels = uint32_t(channels);
                        s.gain = randomGain(c, rng);
                        s.coefTable = coef;
                        s.phaseCount = P;
                        s.tapCount = T;
                        s.phaseIncrement = rng.chance(10) ? 0 : (rng.chance(10) ? -P : -rng.between(0, P));
                        s.inputAdvance = rng.between(0, 9);
                        s.phase = rng.chance(15) ? P : (rng.chance(15) ? 0 : rng.between(0, P - 1));
                        const bool frontGuard = rng.chance(30);
                        uint32_t count = rng.chance(4) ? 0 : (rng.chance(70) ? 1 + rng.below(67) : 68 + rng.below(400));
                        uint32_t wanted = rng.chance(4) ? 0 : (rng.chance(60) ? 1 + rng.below(67) : 2048u);
                        if (longCall) {
                            count = 5200 + rng.below(1500);
                            wanted = 16384;
                        }
                        // Reads reach frames r - T ... r + T - 1 for r < lead + count.
                        const uint32_t lead = frontGuard ? uint32_t(T) : uint32_t(T) + rng.below(3);
                        const size_t frames = size_t(lead) + count + T - 1;
                        s.historyLead = s.halfTaps = lead;
                        s.historyFill = uint32_t(frames);
                        uint8_t *history = st->add(frames * channels * historySampleBytes(c), !frontGuard, "history");
                        fillHistory(history, c, frames, channels, kPatterns[rng.below(6)], rng);
                        s.history = history;

                        char where[200];
                        std::snprintf(where, sizeof where, "%s, rows of P %d T %d, %s, state %d, %s %s", pathName,
                                      set.phaseCount, set.tapCount, key.name, i, containerName(c),
                                      kelsrc_test::channelPathName(ch.in, ch.out));
                        const bool takes = kelsrc::oneWingBankFor(&s).rows != nullptr;
                        if (takes != (key.key == RowKey::Exact))
                            budget.report(where, takes ? "took read-only rows of another key" : "found no rows");
                        const GateCall call{Family::Rational, c, ch.in, ch.out, wanted, count, randomMisalign(rng, c)};
                        budget.report(where, compareKernelCall(kelsrc::kScalarKernels, candidate, &s, st->regions, call));
                    }
                }
    return budget;
}

// ---- glides made by hand ----

// Interpolating states whose calls run long enough for a vector path to take
// whole steps of frames: lines that rise and fall, that end inside a call,
// that meet the clamp early, whose clamp value wraps on the next step or
// whose line wraps, a fraction above one frame, ratios at the edge of what a
// step's read window holds, and a large ratio.
struct GlideCase {
    const char *name;
    uint32_t step, target;
    int32_t delta;
    uint32_t glideFrames, accum;
};

const GlideCase kGlideCases[] = {
    {"falling over the call", 30828134u, 22369621u, -8810, 960, 0x0123456u},
    {"rising over the call", 22369621u, 30828134u, 8811, 960, 0x1FFFFFFu},
    {"ending inside the call", 30828134u, 22369621u, -8810, 37, 0},
    {"rising line meeting the target early", 1u << 25, (1u << 25) + 1000, 300, 500, 77},
    {"falling line meeting the clamp early", 40000000u, 30000000u, -1000000, 200, 0x1000000u},
    {"clamp value wrapping on the next step", 3000000u, 1000u, -2000000, 300, 5},
    {"line wrapping past 2^32", 0xFFFFFF00u, 0xFFFFFFF0u, 0x7FFFFFFF, 50, 0},
    {"line falling away from a higher target, wrapping below 0", 5000000u, 40000000u, -6000000, 90, 3},
    {"line falling away from a higher target, held at the clamp", 30000000u, 40000000u, -1000, 400, 3},
    {"fraction above one frame", 30000000u, 33554432u, 4000, 100, 0xFFFFFFFFu},
    {"settled, delta left over", 30828134u, 22369621u, -8810, 0, 0x00ABCDEu},
    {"no change per frame", 29000000u, 31000000u, 0, 500, 12345},
    {"ratio just under two", 67108863u, 67108000u, -1, 30, 0x1FFFFFFu},
    {"ratio of two", 67108864u, 67108864u, 0, 0, 0x1FFFFFFu},
    {"ratio just over two", 67108865u, 67108900u, 1, 20, 0},
    {"ratio of four and a half", 150994944u, 140000000u, -50000, 100, 999},
};

Differences gateGlides(const KernelSet &candidate, const char *pathName) {
    static const uint32_t counts[] = {9, 70, 333, 1500};
    static const uint32_t wanted[] = {5, 101, 2048};
    Differences budget;
    for (const GlideCase &gc : kGlideCases)
        for (Container c : kContainers)
            for (ChannelArgs ch : kChannelPaths) {
                Rng rng(gc.step ^ gc.glideFrames ^ (uint32_t(c) * 7 + uint32_t(ch.in * 3 + ch.out)));
                for (uint32_t count : counts)
                    for (uint32_t w : wanted) {
                        if (budget.spent()) return budget;
                        auto st = std::make_unique<HandMadeState>();
                        ConverterState &s = st->s;
                        const size_t channels = (ch.in == 2 && ch.out == 2) ? 2 : 1;
                        s.inChannels = s.outChannels = uint32_t(channels);
                        s.step = gc.step;
                        s.targetStep = gc.target;
                        s.stepDelta = gc.delta;
                        s.glideFrames = gc.glideFrames;
                        s.stepAccum = gc.accum;
                        s.glideActive = 1;
                        s.phaseCount = 147;
                        const bool frontGuard = rng.chance(30);
                        const uint32_t lead = frontGuard ? 1 : 1 + rng.below(4);
                        const size_t frames = size_t(lead) + count;
                        s.historyLead = s.halfTaps = lead;
                        s.historyFill = uint32_t(frames);
                        uint8_t *history = st->add(frames * channels * historySampleBytes(c), !frontGuard, "history");
                        fillHistory(history, c, frames, channels, kPatterns[rng.below(6)], rng);
                        s.history = history;
                        const GateCall call{Family::Interpolating, c, ch.in, ch.out, w, count, randomMisalign(rng, c)};
                        budget.report(std::string(pathName) + ", glide " + gc.name + ", " + containerName(c) + " " +
                                          std::to_string(ch.in) + " to " + std::to_string(ch.out) + ", count " +
                                          std::to_string(count) + ", wanted " + std::to_string(w),
                                      compareKernelCall(kelsrc::kScalarKernels, candidate, &s, st->regions, call));
                    }
            }
    return budget;
}

// ---- real set-ups with fields changed by hand ----

// The rational fields a state may carry apart from its set-up: a kernel that
// keeps anything derived from them (a per-phase coefficient copy, say) must
// notice that they no longer match and compute from the fields as they are.
// With the bank rebuilt for the new fields (as a driver would), the bank
// paths run on tap counts and phase walks no set-up produces: every tap
// count from 17 to 101, so every remainder of the vector steps.
enum class Change { Phase, Gain, Increment, Advance, FewerTaps, FewerPhases, MovedTable, EditedTable };
const struct {
    Change change;
    const char *name;
    bool rebuildBank;
} kChanges[] = {
    {Change::Phase, "phase", false},
    {Change::Gain, "gain", false},
    {Change::Increment, "phase increment", false},
    {Change::Advance, "input advance", false},
    {Change::FewerTaps, "fewer taps", false},
    {Change::FewerPhases, "fewer phases", false},
    {Change::MovedTable, "same coefficients elsewhere", false},
    {Change::EditedTable, "edited coefficients", false},
    {Change::Phase, "phase, bank rebuilt", true},
    {Change::Increment, "phase increment, bank rebuilt", true},
    {Change::FewerTaps, "fewer taps, bank rebuilt", true},
    {Change::FewerPhases, "fewer phases, bank rebuilt", true},
};

Differences gateChangedFields(const KernelSet &candidate, const char *pathName) {
    // Two-wing banks, then one-wing ones, then read-only rows.
    static const uint32_t pairs[][2] = {{44100, 48000}, {48000, 44100}, {16000, 48000}, {48000, 8000},
                                        {96000, 48000}, {8000, 11025},  {44100, 32000}, {44100, 8000},
                                        {48000, 22050}, {48000, 11025}, {11025, 48000}};
    Differences budget;
    for (const auto &pair : pairs)
        for (Container c : kContainers)
            for (ChannelArgs ch : kChannelPaths)
                for (const auto &change : kChanges) {
                    const uint32_t format = kelsrc_test::formatOf(c);
                    DriverEngine engine(pair[0], pair[1], uint32_t(ch.in), uint32_t(ch.out), format);
                    ConverterState *s = engine.state();
                    Rng rng(pair[0] + pair[1] + uint32_t(c) * 3 + uint32_t(change.change) * 17 + uint32_t(ch.in + ch.out));
                    const int32_t P = s->phaseCount, T = s->tapCount;
                    // The pairs of read-only rows have no bank in the space, at any tap count.
                    const bool spaceBanked =
                        kelsrc::coefBankRowOf(s) != nullptr || kelsrc::engineOneWingBankFor(s).rows != nullptr;
                    std::unique_ptr<PageGuardedBytes> table;
                    switch (change.change) {
                        case Change::Phase: s->phase = rng.between(0, P); break;
                        case Change::Gain: s->gain = randomGain(c, rng); break;
                        case Change::Increment: s->phaseIncrement = -rng.between(0, P); break;
                        case Change::Advance: s->inputAdvance = rng.between(0, 9); break;
                        case Change::FewerTaps:
                            // Never below the 17 taps a rational state has.
                            if (T == 17) continue;
                            s->tapCount = rng.between(17, T - 1);
                            break;
                        case Change::FewerPhases:
                            s->phaseCount = rng.between(1, P - 1);
                            s->phase %= s->phaseCount;
                            s->phaseIncrement = -rng.between(0, s->phaseCount);
                            break;
                        case Change::MovedTable:
                        case Change::EditedTable: {
                            const size_t entries = size_t(T) * P + 1;
                            table.reset(new PageGuardedBytes(entries * 2, true));
                            int16_t *copy = reinterpret_cast<int16_t *>(table->data());
                            std::memcpy(copy, kelsrc_test::byValue(s->coefTable), entries * 2);
                            if (change.change == Change::EditedTable)
                                for (size_t i = 0; i < entries; i += 1 + rng.below(7)) copy[i] = coefficient(Pattern::Random, rng, i);
                            s->coefTable = copy;
                            break;
                        }
                    }
                    if (change.rebuildBank) kelsrc::refreshCoefBank(s);
                    char where[200];
                    std::snprintf(where, sizeof where, "%s, %u to %u with %s, %s %s", pathName, pair[0], pair[1],
                                  change.name, containerName(c), kelsrc_test::channelPathName(ch.in, ch.out));
                    const bool everyRemainder = change.rebuildBank && change.change == Change::FewerTaps;
                    for (int probe = 0; probe < (everyRemainder ? 32 : 3) && !budget.spent(); ++probe) {
                        if (everyRemainder) {
                            // 17 + rest + 16m taps: each remainder of the vector steps (8 or 16 taps) once
                            // with m drawn, then once with m = 1, where a sum's steps ahead of its tail
                            // may be written out rather than looped.
                            const int32_t rest = probe % 16;
                            const int32_t least = 17 + rest + (probe < 16 ? 0 : 16);
                            if (least > T - 1) continue;
                            s->tapCount = probe < 16 ? least + 16 * int32_t(rng.below(uint32_t(T - 18 - rest) / 16 + 1))
                                                     : least;
                            kelsrc::refreshCoefBank(s);
                            // Either kind serves: pairs whose two-wing rows do not fit get one-wing ones.
                            if (spaceBanked && kelsrc::coefBankRowOf(s) == nullptr &&
                                kelsrc::oneWingBankFor(s).rows == nullptr)
                                budget.report(where, "no bank was built");
                        }
                        probeState(engine, c, ch, candidate, rng, kPatterns[rng.below(6)], where, budget);
                    }
                }
    return budget;
}

// ---- long wide calls at the limits of their sums ----

// Long 24- and 32-bit calls of the pairs whose walks visit many rows, over
// two-wing and one-wing banks (a vector path may split the samples into
// small pieces and sum them against the rows as 16-bit data):
// samples whose pieces sit at their limits, every sample at the container's
// limit (the largest sums the set-up's rows allow), and packed samples with
// a nonzero low byte (only a state made by hand has one), which a split
// path must leave to the exact one.
enum class WideSamples { PieceLimits, Maximum, Minimum };
const struct {
    const char *name;
    WideSamples samples;
    bool lowByte;
} kWideLimits[] = {
    {"pieces at their limits", WideSamples::PieceLimits, false},
    {"pieces at their limits, a low byte set", WideSamples::PieceLimits, true},
    {"maximum samples", WideSamples::Maximum, false},
    {"minimum samples", WideSamples::Minimum, false},
    {"maximum samples, a low byte set", WideSamples::Maximum, true},
};

// A sample whose pieces are at their limits: packed 24-bit as s = hi x 2^12
// + lo (lo the low 12 bits, sign-adjusted), 32-bit as a x 2^22 + b x 2^11 +
// d (b, d 11 bits each, sign-adjusted); either extreme or random bits.
int32_t pieceLimitSample(Container c, Rng &rng) {
    auto bits = [&](uint32_t width) {
        const uint32_t top = 1u << (width - 1), all = (1u << width) - 1;
        const uint32_t choice[] = {top, top - 1, all, 0, rng.next() & all};
        return choice[rng.below(5)];
    };
    if (c == Container::P24) return static_cast<int32_t>(((bits(12) << 12) | bits(12)) << 8);
    return static_cast<int32_t>((bits(10) << 22) | (bits(11) << 11) | bits(11));
}

Differences gateWideLimits(const KernelSet &candidate, const char *pathName) {
    // Two-wing banks whose rows are many, then one-wing banks.
    static const uint32_t pairs[][2] = {{44100, 48000}, {48000, 44100}, {44100, 32000}, {8000, 11025}};
    Differences budget;
    for (const auto &pair : pairs)
        for (const auto &limit : kWideLimits)
            for (Container c : {Container::P24, Container::S32})
                for (ChannelArgs ch : kChannelPaths) {
                    if (limit.lowByte && c != Container::P24) continue;
                    const uint32_t format = kelsrc_test::formatOf(c);
                    DriverEngine engine(pair[0], pair[1], uint32_t(ch.in), uint32_t(ch.out), format);
                    Rng rng(pair[0] * 3 + uint32_t(limit.samples) * 11 + uint32_t(c) + uint32_t(ch.in * 3 + ch.out) +
                            (limit.lowByte ? 7u : 0u));
                    ConverterState *s = engine.state();
                    const int32_t T = s->tapCount;
                    for (int state = 0; state < 3 && !budget.spent(); ++state) {
                        // A few driver calls move the stream (and the phase) along.
                        std::vector<uint8_t> in(size_t(1 + rng.below(300)) * engine.inFrameBytes());
                        std::vector<uint8_t> out(size_t(1 + rng.below(400)) * engine.outFrameBytes());
                        for (auto &b : in) b = uint8_t(rng.next());
                        engine.run(in.data(), uint32_t(in.size()), out.data(), uint32_t(out.size()));
                        s->gain = randomGain(c, rng);

                        uint8_t *block = reinterpret_cast<uint8_t *>(s) - kelsrc::kEngineAreaOffset;
                        const size_t blockBytes =
                            kelsrc::kEngineAreaOffset + kelsrc::engineAreaBytes(s->format, kelsrc::isStereoHistory(s));
                        const std::vector<uint8_t> saved(block, block + blockBytes);
                        const uint32_t lead = s->historyLead;
                        const uint32_t count = kelsrc::kHistoryFrames - 2 * lead - rng.below(200);
                        const uint32_t frames = 2 * lead + count;
                        const size_t historyCh = kelsrc::isStereoHistory(s) ? 2 : 1;
                        for (size_t f = 0; f < frames; ++f)
                            for (size_t k = 0; k < historyCh; ++k) {
                                int32_t v = limit.samples == WideSamples::Maximum   ? containerMax(c)
                                            : limit.samples == WideSamples::Minimum ? containerMin(c)
                                                                                    : pieceLimitSample(c, rng);
                                writeHistory(kelsrc_test::byValue(s->history), c, f * historyCh + k, v);
                            }
                        if (limit.lowByte) {
                            // Inside the frames the call reads.
                            const size_t f = lead - uint32_t(T) + rng.below(count + 2 * uint32_t(T) - 1);
                            int32_t *h = static_cast<int32_t *>(kelsrc_test::byValue(s->history));
                            h[f * historyCh + rng.below(uint32_t(historyCh))] |= int32_t(1 + rng.below(255));
                        }
                        s->historyFill = std::max(s->historyFill, frames);
                        const std::vector<MemoryRegion> regions{
                            {block, kelsrc::kEngineAreaOffset, "leading bytes"},
                            {reinterpret_cast<uint8_t *>(s), sizeof(ConverterState), "state"},
                            {block + kelsrc::kEngineAreaOffset + sizeof(ConverterState),
                             blockBytes - kelsrc::kEngineAreaOffset - sizeof(ConverterState), "engine area"},
                        };
                        char where[200];
                        std::snprintf(where, sizeof where, "%s, %u to %u, %s, state %d, %s %s", pathName, pair[0],
                                      pair[1], limit.name, state, containerName(c),
                                      kelsrc_test::channelPathName(ch.in, ch.out));
                        const GateCall call{Family::Rational, c, ch.in, ch.out, rng.chance(50) ? 1024u : 2048u, count,
                                            randomMisalign(rng, c)};
                        budget.report(where, compareKernelCall(kelsrc::kScalarKernels, candidate, s, regions, call));
                        std::memcpy(block, saved.data(), blockBytes);
                    }
                }
    return budget;
}

// ---- the drivers' input loops ----

struct LoopCase {
    const char *name;
    size_t inWordBytes;   // bytes of one input sample
    size_t wordsPerUnit;  // input samples per call unit (a sample, or a stereo frame)
    size_t outBytes;      // bytes of one output sample
    void (*run)(const InputLoopSet &, const uint8_t *, uint8_t *, size_t);
    bool inPlace = false;  // rewrites its input where it lies (run gets the input as dst)
};

const LoopCase kLoops[] = {
    {"averagePcm16", 2, 2, 2,
     [](const InputLoopSet &l, const uint8_t *in, uint8_t *dst, size_t n) {
         l.averagePcm16(in, reinterpret_cast<int16_t *>(dst), n);
     }},
    {"widenFromPcm16", 2, 1, 4,
     [](const InputLoopSet &l, const uint8_t *in, uint8_t *dst, size_t n) {
         l.widenFromPcm16(in, reinterpret_cast<int32_t *>(dst), n);
     }},
    {"widenFromPcm16Averaged", 2, 2, 4,
     [](const InputLoopSet &l, const uint8_t *in, uint8_t *dst, size_t n) {
         l.widenFromPcm16Averaged(in, reinterpret_cast<int32_t *>(dst), n);
     }},
    {"widenFromLow24", 4, 1, 4,
     [](const InputLoopSet &l, const uint8_t *in, uint8_t *dst, size_t n) {
         l.widenFromLow24(in, reinterpret_cast<int32_t *>(dst), n);
     }},
    {"widenFromLow24Averaged", 4, 2, 4,
     [](const InputLoopSet &l, const uint8_t *in, uint8_t *dst, size_t n) {
         l.widenFromLow24Averaged(in, reinterpret_cast<int32_t *>(dst), n);
     }},
    {"keepWordAveraged", 4, 2, 4,
     [](const InputLoopSet &l, const uint8_t *in, uint8_t *dst, size_t n) {
         l.keepWordAveraged(in, reinterpret_cast<int32_t *>(dst), n);
     }},
    {"unpackPacked24", 3, 1, 4,
     [](const InputLoopSet &l, const uint8_t *in, uint8_t *dst, size_t n) {
         l.unpackPacked24(in, reinterpret_cast<int32_t *>(dst), n);
     }},
    {"unpackPacked24Averaged", 3, 2, 4,
     [](const InputLoopSet &l, const uint8_t *in, uint8_t *dst, size_t n) {
         l.unpackPacked24Averaged(in, reinterpret_cast<int32_t *>(dst), n);
     }},
    {"clampTo24Bits", 4, 1, 4,
     [](const InputLoopSet &l, const uint8_t *, uint8_t *dst, size_t n) { l.clampTo24Bits(dst, n); }, true},
    {"packTo24Bits", 4, 1, 3,
     [](const InputLoopSet &l, const uint8_t *, uint8_t *dst, size_t n) { l.packTo24Bits(dst, n); }, true},
    {"keepWords", 4, 1, 4,
     [](const InputLoopSet &l, const uint8_t *in, uint8_t *dst, size_t n) {
         l.keepWords(in, reinterpret_cast<int32_t *>(dst), n);
     }},
};

// Input words of the loop's width: random bytes, or values at the edges of
// every reading of the word (int16; the low 24 bits with and without a
// sign-extended top byte; int32; packed 3 bytes).
uint32_t inputWord(size_t width, Pattern p, Rng &rng, size_t index) {
    static const uint32_t edges4[] = {0x7FFFFFFFu, 0x80000000u, 0x007FFFFFu, 0x00800000u, 0xFF800000u,
                                      0xFF7FFFFFu, 0xFFFFFFFFu, 0x00000001u, 0x12800000u, 0x00FFFFFFu};
    static const uint32_t edges3[] = {0x7FFFFFu, 0x800000u, 0xFFFFFFu, 0x000001u, 0x7FFFFEu, 0x800001u};
    static const uint32_t edges2[] = {0x7FFFu, 0x8000u, 0xFFFFu, 0x0001u, 0x7FFEu, 0x8001u};
    const uint32_t mask = width == 4 ? 0xFFFFFFFFu : (width == 3 ? 0xFFFFFFu : 0xFFFFu);
    const uint32_t top = width == 4 ? 0x7FFFFFFFu : (width == 3 ? 0x7FFFFFu : 0x7FFFu);
    switch (p) {
        case Pattern::Random: return rng.next() & mask;
        case Pattern::Extremes:
            return width == 4 ? edges4[rng.below(10)] : (width == 3 ? edges3[rng.below(6)] : edges2[rng.below(6)]);
        case Pattern::Alternating: return (index & 1) ? (top + 1) & mask : top;
        case Pattern::Maximum: return top;
        case Pattern::Minimum: return (top + 1) & mask;
        case Pattern::NearZero: return uint32_t(rng.between(-2, 2)) & mask;
    }
    return 0;
}

std::string compareLoop(const InputLoopSet &candidate, const LoopCase &lc, size_t units, size_t inMisalign,
                        size_t dstMisalign, bool guardBefore, Pattern p, Rng &rng) {
    const size_t inBytes = units * lc.wordsPerUnit * lc.inWordBytes;
    // An in-place loop's buffer is its input; every byte of it, the ones
    // past the output included, must end as the scalar walk leaves it.
    const size_t dstBytes = lc.inPlace ? inBytes : units * lc.outBytes;
    // Input: ending at a guard page, inMisalign bytes past a 32-byte
    // boundary, or starting right after a guard page.
    const size_t inPad = guardBefore ? 0 : (32 + inMisalign - inBytes % 32) % 32;
    PageGuardedBytes inBuf(inBytes + inPad, !guardBefore);
    uint8_t *in = inBuf.data() + inPad;
    for (size_t w = 0; w < units * lc.wordsPerUnit; ++w) {
        const uint32_t v = inputWord(lc.inWordBytes, p, rng, w);
        for (size_t b = 0; b < lc.inWordBytes; ++b) in[w * lc.inWordBytes + b] = uint8_t(v >> (8 * b));
    }
    const std::vector<uint8_t> inCopy(in, in + inBytes);

    // Destination: a margin, the samples and a pad, ending at a guard page.
    const size_t margin = kelsrc_test::kGateMargin;
    const size_t dstPad = (64 - (dstMisalign + dstBytes) % 32) % 32;
    PageGuardedBytes dstBuf(margin + dstBytes + dstPad, true);
    uint8_t *dst = dstBuf.data() + margin;
    const size_t total = margin + dstBytes + dstPad;

    const auto fill = [&] {
        std::memset(dstBuf.data(), kelsrc_test::kSentinel, total);
        if (lc.inPlace && inBytes != 0) std::memcpy(dst, inCopy.data(), inBytes);
    };
    fill();
    lc.run(kelsrc::kScalarInputLoops, in, dst, units);
    const std::vector<uint8_t> ref(dstBuf.data(), dstBuf.data() + total);
    fill();
    lc.run(candidate, in, dst, units);

    char text[200];
    const long d = kelsrc_test::firstDifference(ref.data(), dstBuf.data(), total);
    if (d >= 0) {
        std::snprintf(text, sizeof text, "%s over %zu units, input at +%zu, output at +%zu: output byte %ld is 0x%02x, reference 0x%02x",
                      lc.name, units, inMisalign, dstMisalign, d - long(margin), dstBuf.data()[d], ref[size_t(d)]);
        return text;
    }
    if (inBytes != 0 && std::memcmp(inCopy.data(), in, inBytes) != 0) {
        std::snprintf(text, sizeof text, "%s over %zu units wrote to its input", lc.name, units);
        return text;
    }
    return std::string();
}

Differences gateInputLoops(const InputLoopSet &candidate, const char *pathName, const LoopCase *loops,
                           size_t loopCount) {
    Differences budget;
    for (size_t li = 0; li < loopCount; ++li) {
        const LoopCase &lc = loops[li];
        Rng rng(li + 1);
        std::vector<size_t> lengths;
        for (size_t n = 0; n <= 70; ++n) lengths.push_back(n);
        for (size_t n : {127, 128, 129, 255, 1000, 1024, 2051}) lengths.push_back(n);
        for (size_t n : lengths)
            for (Pattern p : kPatterns) {
                if (budget.spent()) return budget;
                const size_t inMisalign = rng.below(32);
                // In place, any byte offset: the caller's output carries no alignment promise.
                const size_t dstMisalign = lc.inPlace ? rng.below(32) : (rng.below(32) / lc.outBytes) * lc.outBytes;
                const bool guardBefore = rng.chance(25);
                budget.report(pathName, compareLoop(candidate, lc, n, inMisalign, dstMisalign, guardBefore, p, rng));
            }
    }
    return budget;
}

// ---- the gate, per path ----

class PathGate : public ::testing::TestWithParam<VectorPath> {
protected:
    void SetUp() override {
        kernels_ = kelsrc::kernelsFor(GetParam().isa);
        loops_ = kelsrc::inputLoopsFor(GetParam().isa);
        if (!kernels_ && !loops_) GTEST_SKIP() << GetParam().name << " is not built or not supported here";
    }
    const KernelSet *kernels_ = nullptr;
    const InputLoopSet *loops_ = nullptr;
};

TEST_P(PathGate, KernelsOnStreamedStates) {
    if (!kernels_) GTEST_SKIP();
    const Differences d = gateStreams(*kernels_, GetParam().name, kStreams, sizeof kStreams / sizeof kStreams[0]);
    EXPECT_TRUE(d.found.empty()) << listed(d);
}

TEST_P(PathGate, KernelsOnHandMadeStates) {
    if (!kernels_) GTEST_SKIP();
    for (Family f : {Family::Rational, Family::Arbitrary, Family::Interpolating, Family::Copy}) {
        const Differences d = gateHandMade(*kernels_, GetParam().name, f, 40);
        EXPECT_TRUE(d.found.empty()) << listed(d);
    }
}

TEST_P(PathGate, InterpolatingKernelsOnGlidesMadeByHand) {
    if (!kernels_) GTEST_SKIP();
    const Differences d = gateGlides(*kernels_, GetParam().name);
    EXPECT_TRUE(d.found.empty()) << listed(d);
}

// Hand-made arbitrary-ratio states over the set-up's tables (every filter
// scale the draw takes, stretched or not), and over the same tables with one
// entry changed, which must not be mistaken for them.
TEST_P(PathGate, ArbitraryKernelsOnSetUpTablesByHand) {
    if (!kernels_) GTEST_SKIP();
    for (ArbTables t : {ArbTables::SetUp, ArbTables::SetUpButOne}) {
        const Differences d = gateHandMade(*kernels_, GetParam().name, Family::Arbitrary, 40, t);
        EXPECT_TRUE(d.found.empty()) << listed(d);
    }
}

// Arbitrary-ratio walks over the set-up's tables, unstretched, that land
// exactly on the end of the input (ratios of whole, half and quarter frames
// from a whole or half frame), a standing walk and a creeping one, for
// every count up to a few frame groups and output room below, at and above
// what the input gives: a path that counts the frames due ahead of the walk
// must stop on the frame where the scalar walk does.
const struct {
    int32_t ratio;   // Q15 frames per output frame
    uint32_t accum;  // Q25 start fraction
} kEndWalks[] = {
    {32768, 0}, {32768, 1u << 24}, {16384, 0}, {16384, 1u << 24}, {65536, 0},
    {65536, 1u << 24}, {8192, 3u << 23}, {0, 1u << 24}, {1, (1u << 25) - 1024},
};

TEST_P(PathGate, ArbitraryWalksToTheEndOfInput) {
    if (!kernels_) GTEST_SKIP();
    Differences d;
    for (const auto &walk : kEndWalks)
        for (ChannelArgs ch : kChannelPaths)
            for (uint32_t count = 1; count <= 13; ++count)
                for (uint32_t room : {count - 1, count, count + 1, count + 3, 2048u}) {
                    if (room == 0) continue;
                    Rng rng(uint32_t(walk.ratio) * 31 + walk.accum + count * 7 + room);
                    HandMadeCall hc;
                    std::unique_ptr<HandMadeState> st;
                    do st = makeState(Family::Arbitrary, Container::S16, ch, rng, hc, ArbTables::SetUp);
                    while (hc.call.count < count);
                    st->s.phaseCount = 32768;
                    st->s.phaseIncrement = walk.ratio;
                    st->s.stepAccum = walk.accum;
                    GateCall call = hc.call;
                    call.count = count;
                    call.wanted = room;
                    d.report(std::string(GetParam().name) + ", walk " + std::to_string(walk.ratio) + " from " +
                                 std::to_string(walk.accum >> 10),
                             compareKernelCall(kelsrc::kScalarKernels, *kernels_, &st->s, st->regions, call));
                }
    EXPECT_TRUE(d.found.empty()) << listed(d);
}

// Filter scales so small that the two wings' tap counts differ by several
// steps of eight (by up to 128 / sigma + 2 taps), over the set-up's tables.
TEST_P(PathGate, ArbitraryKernelsWithTinyFilterScales) {
    if (!kernels_) GTEST_SKIP();
    for (int32_t sigma : {5, 13, 31}) {
        const Differences d =
            gateHandMade(*kernels_, GetParam().name, Family::Arbitrary, 2, ArbTables::SetUp, nullptr, sigma);
        EXPECT_TRUE(d.found.empty()) << listed(d);
    }
}

// Fewer taps than any set-up makes (a vector sum may start at one block of
// 8, with or without a half block after it; 20 fills two and a half), and
// input advances past the set-ups' 9, where a vector walk may hand over to
// the scalar loop.
const RationalOutlier kRationalOutliers[] = {
    {"8 taps", 8, -1},      {"12 taps", 12, -1},    {"16 taps", 16, -1},
    {"20 taps", 20, -1},    {"advance 10", 0, 10},  {"advance 64", 0, 64},
    {"advance 65", 0, 65},  {"17 taps, advance 100", 17, 100},
};

TEST_P(PathGate, RationalKernelsOnOutlyingHandMadeStates) {
    if (!kernels_) GTEST_SKIP();
    for (const RationalOutlier &o : kRationalOutliers) {
        const Differences d = gateHandMade(*kernels_, GetParam().name, Family::Rational, 12, ArbTables::Random, &o);
        EXPECT_TRUE(d.found.empty()) << listed(d);
    }
}

TEST_P(PathGate, RationalKernelsOverReadOnlyRowsByHand) {
    if (!kernels_) GTEST_SKIP();
    const Differences d = gateReadOnlyRows(*kernels_, GetParam().name, 6);
    EXPECT_TRUE(d.found.empty()) << listed(d);
}

TEST_P(PathGate, RationalKernelsOnSetUpsChangedByHand) {
    if (!kernels_) GTEST_SKIP();
    const Differences d = gateChangedFields(*kernels_, GetParam().name);
    EXPECT_TRUE(d.found.empty()) << listed(d);
}

TEST_P(PathGate, LongWideRationalCallsAtTheLimitsOfTheirSums) {
    if (!kernels_) GTEST_SKIP();
    const Differences d = gateWideLimits(*kernels_, GetParam().name);
    EXPECT_TRUE(d.found.empty()) << listed(d);
}

TEST_P(PathGate, InputLoops) {
    if (!loops_) GTEST_SKIP();
    const Differences d = gateInputLoops(*loops_, GetParam().name, kLoops, sizeof kLoops / sizeof kLoops[0]);
    EXPECT_TRUE(d.found.empty()) << listed(d);
}

INSTANTIATE_TEST_SUITE_P(Paths, PathGate, ::testing::ValuesIn(kVectorPaths),
                         [](const ::testing::TestParamInfo<VectorPath> &p) { return std::string(p.param.name); });

// ---- the gate fails on a wrong path ----

// Shifts each product by 8 where the 16-bit rational sum shifts each pair of
// products: the mistake a vector path makes by narrowing too early.
struct ShiftPerProduct : kelsrc::ScalarSteps {
    template <typename A, int Ch, typename H>
    static void polyphaseDot(const H *left, const H *right, const int16_t *leftCoef, const int16_t *rightCoef,
                             int32_t taps, int32_t stride, typename A::Accumulator (&acc)[Ch]) {
        if constexpr (std::is_same<A, kelsrc::NarrowPolyphase>::value) {
            for (int c = 0; c < Ch; ++c) acc[c] = 0;
            for (int32_t k = 0; k < taps; ++k)
                for (int c = 0; c < Ch; ++c) {
                    const int32_t l = (int32_t(left[k * Ch + c]) * leftCoef[ptrdiff_t(k) * stride]) >> 8;
                    const int32_t r = (int32_t(right[-k * Ch + c]) * rightCoef[ptrdiff_t(k) * stride]) >> 8;
                    acc[c] = int32_t(uint32_t(acc[c]) + uint32_t(l) + uint32_t(r));
                }
        } else {
            kelsrc::ScalarSteps::polyphaseDot<A, Ch>(left, right, leftCoef, rightCoef, taps, stride, acc);
        }
    }
};

const KernelSet kShiftPerProduct = kelsrc::makeKernelSet<ShiftPerProduct>();

// A copy whose vector tail stores one sample more than it produced.
uint32_t copyWritingPastTheEnd(ConverterState *s, int16_t *out, uint32_t wanted, uint32_t *count, int32_t in,
                               int32_t outCh) {
    const uint32_t n = kelsrc::kScalarKernels.copy16(s, out, wanted, count, in, outCh);
    if (n < wanted) out[size_t(n) * (outCh == 1 ? 1 : 2)] = 0;
    return n;
}

// An interpolating kernel that leaves a scratch value in the history.
uint32_t interpolatingScribbling(ConverterState *s, int32_t *out, uint32_t wanted, uint32_t *count, int32_t in,
                                 int32_t outCh) {
    const uint32_t n = kelsrc::kScalarKernels.interpolating32(s, out, wanted, count, in, outCh);
    static_cast<int32_t *>(kelsrc_test::byValue(s->history))[0] ^= 1;
    return n;
}

KernelSet withCopy16(KernelSet set) {
    set.copy16 = &copyWritingPastTheEnd;
    return set;
}
KernelSet withInterpolating32(KernelSet set) {
    set.interpolating32 = &interpolatingScribbling;
    return set;
}
const KernelSet kCopyPastTheEnd = withCopy16(kelsrc::kScalarKernels);
const KernelSet kScribbling = withInterpolating32(kelsrc::kScalarKernels);

// An average rounded towards zero, where the scalar mean rounds towards
// minus infinity (a division by 2 in place of the shift).
void averageTowardsZero(const uint8_t *in, int16_t *dst, size_t frames) {
    for (size_t f = 0; f < frames; ++f) {
        int16_t l, r;
        std::memcpy(&l, in + 4 * f, 2);
        std::memcpy(&r, in + 4 * f + 2, 2);
        dst[f] = int16_t((int32_t(l) + r) / 2);
    }
}
InputLoopSet withAverage(InputLoopSet set) {
    set.averagePcm16 = &averageTowardsZero;
    return set;
}
const InputLoopSet kAverageTowardsZero = withAverage(kelsrc::kScalarInputLoops);

const StreamCase kProofStreams[] = {
    {"44100 to 48000", 48000, {44100}},
    {"48000 pass-through gliding to 44100", 48000, {48000, 44100}},
};
constexpr size_t kProofStreamCount = sizeof kProofStreams / sizeof kProofStreams[0];

// Each wrong set must be reported, and first by the member it got wrong.
struct WrongCase {
    const char *name;
    Differences (*sweep)();
    const char *expected;  // in the first difference reported
};

const WrongCase kWrongCases[] = {
    {"rational 16-bit shifting each product, streamed states",
     [] { return gateStreams(kShiftPerProduct, "per-product shift", kProofStreams, kProofStreamCount); },
     "rational 16-bit"},
    {"rational 16-bit shifting each product, hand-made states",
     [] { return gateHandMade(kShiftPerProduct, "per-product shift", Family::Rational, 8); }, "rational 16-bit"},
    {"copy writing a sample past the frames produced",
     [] { return gateHandMade(kCopyPastTheEnd, "copy past the end", Family::Copy, 8); }, "produced"},
    {"interpolating kernel changing a history byte",
     [] { return gateStreams(kScribbling, "scribbling", kProofStreams, kProofStreamCount); }, "engine area byte"},
    {"average rounding towards zero", [] { return gateInputLoops(kAverageTowardsZero, "average", kLoops, 1); },
     "averagePcm16"},
};

class PathGateFails : public ::testing::TestWithParam<WrongCase> {};

TEST_P(PathGateFails, ReportsTheWrongMember) {
    const Differences d = GetParam().sweep();
    ASSERT_FALSE(d.found.empty()) << GetParam().name << " passed the gate";
    EXPECT_NE(d.found[0].find(GetParam().expected), std::string::npos) << d.found[0];
    std::printf("%s: %s\n", GetParam().name, d.found[0].c_str());
}

INSTANTIATE_TEST_SUITE_P(WrongSets, PathGateFails, ::testing::ValuesIn(kWrongCases), kelsrc_test::CaseName());

// The same rig passes the scalar code itself: no false alarm, and every
// read it allows stays inside the guarded memory.
TEST(PathGateRig, PassesTheScalarPath) {
    Differences d = gateStreams(kelsrc::kScalarKernels, "scalar", kStreams, sizeof kStreams / sizeof kStreams[0]);
    EXPECT_TRUE(d.found.empty()) << listed(d);
    for (Family f : {Family::Rational, Family::Arbitrary, Family::Interpolating, Family::Copy}) {
        d = gateHandMade(kelsrc::kScalarKernels, "scalar", f, 40);
        EXPECT_TRUE(d.found.empty()) << listed(d);
    }
    for (ArbTables t : {ArbTables::SetUp, ArbTables::SetUpButOne}) {
        d = gateHandMade(kelsrc::kScalarKernels, "scalar", Family::Arbitrary, 40, t);
        EXPECT_TRUE(d.found.empty()) << listed(d);
    }
    for (const RationalOutlier &o : kRationalOutliers) {
        d = gateHandMade(kelsrc::kScalarKernels, "scalar", Family::Rational, 12, ArbTables::Random, &o);
        EXPECT_TRUE(d.found.empty()) << listed(d);
    }
    d = gateReadOnlyRows(kelsrc::kScalarKernels, "scalar", 6);
    EXPECT_TRUE(d.found.empty()) << listed(d);
    d = gateChangedFields(kelsrc::kScalarKernels, "scalar");
    EXPECT_TRUE(d.found.empty()) << listed(d);
    d = gateGlides(kelsrc::kScalarKernels, "scalar");
    EXPECT_TRUE(d.found.empty()) << listed(d);
    d = gateInputLoops(kelsrc::kScalarInputLoops, "scalar", kLoops, sizeof kLoops / sizeof kLoops[0]);
    EXPECT_TRUE(d.found.empty()) << listed(d);
}

}  // namespace
