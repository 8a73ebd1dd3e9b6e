// Differential test: the library and the plain reference model run side by
// side on random streams with random calls between them; every status,
// count, output byte and state field must agree, and nothing may be written
// outside the block or past the output room.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/converter_state.h"
#include "kelsrc.h"
#include "reference_converter.h"

namespace {

// A nonzero pattern, so that stray zeros written outside the block or past the output room are
// noticed as well.
constexpr uint8_t kGuard = 0xC3;
constexpr size_t kGuardBytes = 256;

const uint32_t kRates[] = {4000,  7350,  8000,  11025, 12000, 12345, 16000,  22050,  24000,
                           32000, 37000, 44100, 48000, 64000, 88200, 96000, 176400, 192000};

// Holds the library's converter and the model side by side. The handle points into storage, so
// storage must not be resized or replaced while the handle is in use.
struct Harness {
    std::vector<uint8_t> storage;
    uint8_t *block = nullptr;
    size_t blockBytes = 0;
    ConverterState *handle = nullptr;
    kelsrc_ref::Converter ref;
    std::vector<uint8_t> refScratch;

    uint32_t open(const ConverterParams &p) {
        uint32_t size = 0, extra = 0;
        Kelsrc_GetBufferSize(&size, &extra, &p);
        blockBytes = size;
        // The whole buffer starts as guard bytes and only the block itself is zeroed afterwards.
        // The extra 16 bytes lengthen the rear guard to 272.
        storage.assign(size + 2 * kGuardBytes + 16, kGuard);
        block = storage.data() + kGuardBytes;
        std::memset(block, 0, size);
        return Kelsrc_Open(&handle, block, &p);
    }

    bool guardsIntact() const {
        for (size_t i = 0; i < kGuardBytes; ++i)
            if (storage[i] != kGuard) return false;
        // Runs to the end of storage, so the extra 16 bytes are checked too.
        for (size_t i = kGuardBytes + blockBytes; i < storage.size(); ++i)
            if (storage[i] != kGuard) return false;
        return true;
    }
};

::testing::AssertionResult sameState(const ConverterState *s, kelsrc_ref::Converter &r) {
// Both sides are widened to 64 bits first, so a signed and an unsigned field are compared by
// value: an unsigned 4294967295 does not pass for -1. The first mismatch returns, naming the
// field. The macro brings its own semicolon, which is why the uses below have none.
#define KELSRC_FIELD(lib, model)                                                                          \
    if (static_cast<int64_t>(lib) != static_cast<int64_t>(model))                                         \
        return ::testing::AssertionFailure() << #lib << " = " << static_cast<int64_t>(lib) << ", model " \
                                             << static_cast<int64_t>(model);
    // The engine's two channel counts are both checked against the model's single ch, because the
    // engine runs with equal counts. The caller's own counts are compared further down as
    // apiInChannels and apiOutChannels.
    KELSRC_FIELD(s->inRate, r.inRate)
    KELSRC_FIELD(s->outRate, r.outRate)
    KELSRC_FIELD(s->inChannels, r.ch)
    KELSRC_FIELD(s->outChannels, r.ch)
    KELSRC_FIELD(s->format, r.format)
    KELSRC_FIELD(s->historyFill, r.fill)
    KELSRC_FIELD(s->historyLead, r.lead)
    KELSRC_FIELD(s->halfTaps, r.halfTaps)
    KELSRC_FIELD(s->gain, r.gain)
    KELSRC_FIELD(s->phaseCount, r.phaseCount)
    KELSRC_FIELD(s->tapCount, r.tapCount)
    KELSRC_FIELD(s->phaseIncrement, r.phaseIncrement)
    KELSRC_FIELD(s->inputAdvance, r.inputAdvance)
    KELSRC_FIELD(s->phase, r.phase)
    KELSRC_FIELD(s->arbMode, r.arbMode)
    KELSRC_FIELD(s->step, r.step)
    KELSRC_FIELD(s->stepAccum, r.stepAccum)
    KELSRC_FIELD(s->targetStep, r.targetStep)
    KELSRC_FIELD(s->stepDelta, r.stepDelta)
    KELSRC_FIELD(s->glideActive, r.glideActive)
    KELSRC_FIELD(s->passThrough, r.passThrough)
    KELSRC_FIELD(s->glideFrames, r.glideFrames)
    KELSRC_FIELD(s->zeroPending, r.zeroPending)
    KELSRC_FIELD(s->apiInChannels, r.apiIn)
    KELSRC_FIELD(s->apiOutChannels, r.apiOut)
    KELSRC_FIELD(s->upmixWithZero, r.upmixWithZero)
#undef KELSRC_FIELD
    if (r.arbMode == 0 && r.table != nullptr && s->coefTable != r.table + r.coefOffset)
        return ::testing::AssertionFailure() << "coefTable at entry " << (s->coefTable - r.table) << ", model "
                                             << r.coefOffset;
    // In arbitrary-ratio mode the tables are compared by content, two bytes an entry, since the
    // two sides keep them at different addresses. They are left out in pass-through.
    if (r.arbMode == 1 && s->passThrough == 0) {
        if (std::memcmp(s->coefTable, r.arbInterp.data(), r.arbInterp.size() * 2) != 0)
            return ::testing::AssertionFailure() << "interpolation table differs";
        if (std::memcmp(s->arbTable, r.arbDiff.data(), r.arbDiff.size() * 2) != 0)
            return ::testing::AssertionFailure() << "difference table differs";
    }
    uint32_t spf = r.ch == 2 ? 2 : 1;
    // Only the filled frames count; what lies beyond historyFill is not compared. Format 0 keeps
    // 16-bit history samples, the others 32-bit ones, and both are widened before comparing.
    for (uint32_t i = 0; i < r.fill * spf; ++i) {
        int32_t lib = r.format == 0 ? static_cast<const int16_t *>(s->history)[i]
                                    : static_cast<const int32_t *>(s->history)[i];
        if (lib != r.hist[i])
            return ::testing::AssertionFailure() << "history sample " << i << " = " << lib << ", model " << r.hist[i];
    }
    return ::testing::AssertionSuccess();
}

void fillInput(std::mt19937 &rng, std::vector<uint8_t> &buf, uint32_t format, double &phase, double freq, int kind) {
    // kind 0: sine, 1: full-scale noise, 2: full-scale square (saturation paths)
    std::uniform_int_distribution<uint32_t> any;
    uint32_t w = kelsrc_ref::inWidth(format);
    // Steps by whole samples, so a ragged tail shorter than one sample keeps the zeros the caller
    // put there.
    for (size_t i = 0; i + w <= buf.size(); i += w) {
        double x = kind == 0 ? 0.7 * std::sin(phase) : (kind == 2 ? (std::sin(phase) >= 0 ? 1.0 : -1.0) : 0.0);
        // The phase is the caller's variable and carries over, so a sine continues from one
        // process call to the next. It moves on per sample, not per frame, so the channels of a
        // frame get successive points.
        phase += freq;
        uint32_t u;
        if (kind == 1) {
            u = any(rng);
        } else {
            int64_t v = static_cast<int64_t>(std::llround(x * 2147483647.0));
            // The sample is built as a full-scale 32-bit pattern, from which the formats below
            // take their upper bits.
            u = static_cast<uint32_t>(v);
        }
        switch (format) {
            case 0:
            case 1: {
                // Keeps the upper 16 bits: 0x7FFFFFFF becomes 0x7FFF.
                uint16_t s = static_cast<uint16_t>(u >> 16);
                std::memcpy(&buf[i], &s, 2);
                break;
            }
            case 2:
            case 4: {
                // sign-extended 24-bit sample; format 2 words may carry junk in the top byte
                int32_t s = static_cast<int32_t>(u) >> 8;
                uint32_t word = static_cast<uint32_t>(s);
                // Random top bytes, in about half of the words, make the two sides disagree if one
                // of them failed to ignore that byte.
                if (format == 2 && (any(rng) & 1)) word = (word & 0xFFFFFFu) | (any(rng) << 24);
                std::memcpy(&buf[i], &word, 4);
                break;
            }
            case 5:
                // Three bytes, lowest first, with the bottom 8 bits of the pattern dropped:
                // 0x7FFFFFFF is stored as FF FF 7F.
                buf[i] = static_cast<uint8_t>(u >> 8);
                buf[i + 1] = static_cast<uint8_t>(u >> 16);
                buf[i + 2] = static_cast<uint8_t>(u >> 24);
                break;
            default:
                std::memcpy(&buf[i], &u, 4);
                break;
        }
    }
}

uint32_t randomRate(std::mt19937 &rng) {
    // The standard leaves open how a distribution maps the generator's numbers, so a seed repeats
    // a run only with the same standard library.
    std::uniform_int_distribution<size_t> pick(0, sizeof(kRates) / sizeof(kRates[0]) - 1);
    return kRates[pick(rng)];
}

// Rates on both sides of an edge of the accepted ranges or of the mode
// choice, at one output rate. The open takes each of them in turn, and
// most rate changes go to one of them.
struct EdgeSet {
    const char *name;
    uint32_t outRate;
    std::vector<uint32_t> inRates;
};

// In the longest-filter row, 699428 x 32768 / 48000 is 477476.18 and 699429 gives 477476.86.
// Rounded to the nearest integer these are the two ratios named there, one input hertz apart.
const EdgeSet kEdges[] = {
    // Rate change: r < outRate / 50 is refused (960 passes, 959 does not).
    {"lowest input rate at 48000", 48000, {960, 959, 44100}},
    // 48049 / 50 = 960: the quotient lets 960 through; the open's product does not.
    {"lowest input rate at 48049", 48049, {960, 961, 959, 48049}},
    // M / D = 147 / 16 (9.19) runs rational, 441 / 41 (10.76) arbitrary-ratio.
    {"rational up to nine frames per output frame", 16000, {147000, 16000, 22050}},
    {"ten frames per output frame", 4100, {44100, 4100, 8200}},
    // Q15 ratios 477476 (halfTaps 511) and 477477 (halfTaps 512).
    {"longest filter at 48000", 48000, {699428, 699429, 48000}},
    // Below 50 Hz the quotient test lets a rate of 0 through.
    {"rate 0 at 49", 49, {0, 1, 49}},
    // M = 8, both ways.
    {"eight to one", 48000, {6000, 384000, 48000}},
};

struct Opening {
    const EdgeSet *edge = nullptr;  // null: random rates from kRates
    uint32_t inRate = 0;
};

uint32_t nextRate(std::mt19937 &rng, const Opening &o) {
    // With an edge set, four picks in five come from its rates. The rest fall through to the
    // general choice, so a stream also arrives at an edge from unrelated rates.
    if (o.edge != nullptr && rng() % 5 != 0) return o.edge->inRates[rng() % o.edge->inRates.size()];
    // One in eight is any number from 0 to 599999, which brings in refused rates and ratios
    // outside the common list.
    return rng() % 8 == 0 ? rng() % 600000 : randomRate(rng);
}

// Derives the whole run from the seed: parameters, signal, and the order and size of the calls. A
// failure therefore replays from the seed in the trace. Each call goes to both sides and is
// followed by a full comparison.
void runScenario(uint32_t seed, const Opening &o = Opening()) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> u;
    ConverterParams p;
    p.format = u(rng) % 7;
    p.inChannels = 1 + u(rng) % 4;
    p.outChannels = 1 + u(rng) % 4;
    // Lowers the output to one or two channels when both sides have more than two, so at least one
    // side is always mono or stereo.
    if (std::min(p.inChannels, p.outChannels) > 2) p.outChannels = 1 + u(rng) % 2;
    p.inRate = randomRate(rng);
    p.outRate = (u(rng) % 4 == 0) ? p.inRate : randomRate(rng);
    // Overrides just the rates; format and channels remain random.
    if (o.edge != nullptr) {
        p.inRate = o.inRate;
        p.outRate = o.edge->outRate;
    }
    SCOPED_TRACE(::testing::Message() << p.inRate << " -> " << p.outRate << ", " << p.inChannels << " -> "
                                      << p.outChannels << " ch, format " << p.format);

    Harness h;
    uint32_t libStatus = h.open(p);
    uint32_t refStatus = h.ref.open(p);
    ASSERT_EQ(libStatus, refStatus);
    // A refusal is a valid result once both sides agree on it, but it leaves no converter to
    // drive.
    if (libStatus != 0) return;
    // The handle is not the start of the block but an address inside it, at the same offset for
    // each accepted set of parameters.
    ASSERT_EQ(reinterpret_cast<uint8_t *>(h.handle), h.block + 8228);
    ASSERT_TRUE(sameState(h.handle, h.ref));

    const uint32_t inFrameBytes = kelsrc_ref::inWidth(p.format) * p.inChannels;
    double phase = 0;
    const double freq = 2 * 3.14159265358979 * (200.0 + u(rng) % 8000) / p.inRate;
    // About a fifth of the runs are noise, two fifteenths square waves and the remaining two
    // thirds sines.
    const int kind = u(rng) % 5 == 0 ? 1 : (u(rng) % 6 == 0 ? 2 : 0);
    std::vector<uint8_t> input, outLib, outRef;
    const int ops = 40 + u(rng) % 40;
    for (int op = 0; op < ops; ++op) {
        SCOPED_TRACE(::testing::Message() << "op " << op);
        // Out of 100, 6 actions change the rate, 2 reset, 3 set zeroPending, 1 turns on upmixing
        // with zero and 88 process data.
        uint32_t action = u(rng) % 100;
        if (action < 6) {
            const uint32_t r = nextRate(rng, o);
            // Refused rates are compared too: the statuses must match here, and the state check
            // after the action shows whether both sides were left alike.
            ASSERT_EQ(Kelsrc_SetSamplingRate(h.handle, r), h.ref.setSamplingRate(r)) << "rate " << r;
        } else if (action < 8) {
            ASSERT_EQ(Kelsrc_Reset(h.handle), h.ref.reset());
        } else if (action < 11) {
            Kelsrc_SetZeroPending(h.handle);
            h.ref.setZeroPending();
        } else if (action < 12) {
            Kelsrc_SetUpMixWithZero(h.handle);
            h.ref.upmixWithZero = 1;
        } else {
            // Mostly whole frames, sometimes ragged counts and tiny rooms.
            uint32_t inBytes = u(rng) % 3 == 0 ? u(rng) % (4 * inFrameBytes + 1) : u(rng) % 6000;
            // Half of the offers are cut down to whole caller frames; the others may end within a
            // frame or even within a sample.
            if (u(rng) % 2) inBytes = inBytes / inFrameBytes * inFrameBytes;
            uint32_t room = u(rng) % 3 == 0 ? u(rng) % 40 : u(rng) % 9000;
            input.assign(inBytes, 0);
            fillInput(rng, input, p.format, phase, freq, kind);
            // The room told to the library ends before the guard bytes, so a write past it lands
            // in memory the test owns and can inspect.
            outLib.assign(room + kGuardBytes, kGuard);
            outRef.assign(room + 16, 0);
            // The counts are bytes and work both ways. They go in as the offer and the room, and
            // come back as the input left over and the output written.
            uint32_t libIn = inBytes, libOut = room, refIn = inBytes, refOut = room;
            uint32_t libResult = Kelsrc_Process(h.handle, 0, input.data(), &libIn, outLib.data(), &libOut);
            uint32_t refResult = h.ref.process(input.data(), refIn, outRef.data(), refOut, h.refScratch);
            ASSERT_EQ(libResult, refResult) << "offered " << inBytes << " room " << room;
            ASSERT_EQ(libIn, refIn) << "offered " << inBytes << " room " << room;
            ASSERT_EQ(libOut, refOut) << "offered " << inBytes << " room " << room;
            if (libResult != 0xFFFFFFFFu) {
                ASSERT_LE(libOut, room);
                // A downmixed call counts a ragged tail in engine bytes, so the
                // two counts add up to the offer only for whole caller frames.
                if (p.inChannels <= p.outChannels || inBytes % inFrameBytes == 0) {
                    // The result is the number of bytes consumed. With 600 offered and 480
                    // consumed, 120 must be reported as left.
                    ASSERT_EQ(libResult + libIn, inBytes);
                }
                ASSERT_EQ(0, std::memcmp(outLib.data(), outRef.data(), libOut)) << "output bytes differ";
            }
            // Also runs when the call reported failure, which must not write past the room either.
            for (size_t i = room; i < outLib.size(); ++i) ASSERT_EQ(outLib[i], kGuard) << "wrote past the room";
        }
        // Comparing after each action places a divergence at the call that caused it, before later
        // calls can spread it.
        ASSERT_TRUE(sameState(h.handle, h.ref));
        ASSERT_TRUE(h.guardsIntact());
    }
}

TEST(ReferenceModel, RandomStreamsAgreeBitForBit) {
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        runScenario(seed);
        // A failed ASSERT leaves only runScenario, so without this check the remaining seeds would
        // still run and bury the first failure.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(ReferenceModel, StreamsOnTheEdgesAgreeBitForBit) {
    uint32_t seed = 1000;
    for (const EdgeSet &edge : kEdges) {
        SCOPED_TRACE(edge.name);
        for (uint32_t rate : edge.inRates) {
            for (int k = 0; k < 4; ++k) {
                // The seeds continue from 1001, clear of the 1 to 400 used above. The 22 listed
                // rates with 4 runs each end at 1088.
                runScenario(++seed, Opening{&edge, rate});
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

}  // namespace
