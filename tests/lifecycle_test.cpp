// Block sizing, the open's checks and what it writes, the rate change and
// its glide start, reset, and the two flags.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "case_name.h"
#include "core/converter_state.h"
#include "engine_block.h"
#include "guarded_bytes.h"
#include "kelsrc.h"

namespace {

using kelsrc_test::GuardedBytes;

constexpr uint32_t kInvalid = 0xFFFFFFFFu;
constexpr uint32_t kRange = 0xFFFFFFFEu;
constexpr uint8_t kFill = 0x5A;
constexpr uint32_t kFill32 = 0x5A5A5A5Au;

using kelsrc_test::CaseName;

uint32_t blockSize(const ConverterParams &p) {
    uint32_t size = 0, extra = 1;
    EXPECT_EQ(Kelsrc_GetBufferSize(&size, &extra, &p), 0u);
    EXPECT_EQ(extra, 0u);
    return size;
}

// A caller block prefilled with kFill, 16-byte aligned like a malloc'd one.
struct ConverterBlock {
    explicit ConverterBlock(const ConverterParams &p) : mem(blockSize(p)) { mem.fill(kFill); }
    uint8_t *block() { return mem.data(); }
    ConverterState *state() { return reinterpret_cast<ConverterState *>(mem.data() + kelsrc::kEngineAreaOffset); }
    std::vector<uint8_t> snapshot() const { return mem.bytes(mem.size()); }
    GuardedBytes mem;
};

ConverterParams params(uint32_t inRate, uint32_t outRate, uint32_t inCh = 2, uint32_t outCh = 2,
                       uint32_t format = 0) {
    return ConverterParams{inRate, inCh, outRate, outCh, format};
}

// ---- Block size ----

TEST(GetBufferSize, WorkedSizes) {
    EXPECT_EQ(blockSize(params(48000, 44100, 2, 2, 0)), 29904u);
    EXPECT_EQ(blockSize(params(48000, 44100, 1, 1, 3)), 47316u);
    EXPECT_EQ(blockSize(params(48000, 44100, 2, 1, 0)), 27852u);
}

// Every format code (refused ones included: the sizing checks nothing) and
// every channel pair: the engine area is stereo exactly when the smaller
// channel count is 2.
TEST(GetBufferSize, EveryFormatAndChannelPair) {
    for (uint32_t format = 0; format <= 8; ++format) {
        for (uint32_t inCh = 0; inCh <= 5; ++inCh) {
            for (uint32_t outCh = 0; outCh <= 5; ++outCh) {
                const uint32_t smaller = inCh < outCh ? inCh : outCh;
                const uint32_t area = format == 0 ? (smaller == 2 ? 21676u : 19624u) : (smaller == 2 ? 43192u : 39088u);
                EXPECT_EQ(blockSize(params(44100, 48000, inCh, outCh, format)), 8228u + area)
                    << "format " << format << " " << inCh << "->" << outCh;
            }
        }
    }
    // Rates do not matter, not even absurd ones.
    EXPECT_EQ(blockSize(params(0, 0xFFFFFFFFu, 1, 1, 0)), 8228u + 19624u);
}

TEST(GetBufferSize, NullPointersTouchNothing) {
    const ConverterParams p = params(44100, 48000);
    uint32_t size = 7, extra = 9;
    EXPECT_EQ(Kelsrc_GetBufferSize(nullptr, &extra, &p), kInvalid);
    EXPECT_EQ(Kelsrc_GetBufferSize(&size, nullptr, &p), kInvalid);
    EXPECT_EQ(Kelsrc_GetBufferSize(&size, &extra, nullptr), kInvalid);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(extra, 9u);
}

// ---- Open: checks ----

struct OpenCheck {
    const char *name;
    ConverterParams p;
    uint32_t status;
};

const OpenCheck kOpenChecks[] = {
    {"plain 44100 to 48000", {44100, 2, 48000, 2, 0}, 0},
    {"no input channels", {44100, 0, 48000, 2, 0}, kInvalid},
    {"no output channels", {44100, 2, 48000, 0, 0}, kInvalid},
    {"five output channels", {44100, 2, 48000, 5, 0}, kInvalid},
    {"five input channels", {44100, 5, 48000, 2, 0}, kInvalid},
    {"factor 50 up accepted", {8000, 1, 400000, 1, 0}, 0},
    {"just over factor 50 up", {8000, 1, 400001, 1, 0}, kInvalid},
    {"just over factor 50 down", {400001, 1, 8000, 1, 0}, kInvalid},
    {"format 6 accepted", {44100, 2, 48000, 2, 6}, 0},
    {"format 7", {44100, 2, 48000, 2, 7}, kInvalid},
    {"format huge", {44100, 2, 48000, 2, 0xFFFFFFFFu}, kInvalid},
    // A 32-bit product would wrap (50 x 2^31 = 0 mod 2^32) and refuse these.
    {"huge equal rates", {2147483648u, 1, 2147483648u, 1, 3}, 0},
    {"huge close rates", {4000000000u, 2, 3999999999u, 2, 0}, 0},
    {"huge rate against small", {4000000000u, 2, 85899346u, 2, 0}, kInvalid},
    // Rate 0: both rates 0 passes the factor-50 products.
    {"both rates zero", {0, 2, 0, 2, 0}, kInvalid},
    {"input rate zero", {0, 2, 48000, 2, 0}, kInvalid},
    {"output rate zero", {48000, 2, 0, 2, 0}, kInvalid},
    // Engine channel counts of 3 or 4 are refused; one side of 1 or 2 is served.
    {"3 to 3", {48000, 3, 44100, 3, 0}, kInvalid},
    {"3 to 4", {48000, 3, 44100, 4, 0}, kInvalid},
    {"4 to 3", {48000, 4, 44100, 3, 3}, kInvalid},
    {"4 to 4", {48000, 4, 44100, 4, 5}, kInvalid},
    {"4 to 2", {48000, 4, 44100, 2, 0}, 0},
    {"3 to 1", {48000, 3, 44100, 1, 5}, 0},
    {"1 to 4", {48000, 1, 44100, 4, 6}, 0},
    {"2 to 3", {48000, 2, 44100, 3, 1}, 0},
    // Down-conversions whose filter needs halfTaps >= 512 are refused.
    {"192000 to 8000", {192000, 2, 8000, 2, 0}, kInvalid},
    {"176400 to 12000", {176400, 1, 12000, 1, 3}, kInvalid},
    {"factor 50 down", {400000, 1, 8000, 1, 0}, kInvalid},
    {"halfTaps 511 accepted", {145714, 1, 10000, 1, 0}, 0},
    {"halfTaps 512 refused", {145715, 1, 10000, 1, 0}, kInvalid},
    {"96000 to 8000 accepted", {96000, 2, 8000, 2, 0}, 0},
};

class OpenChecks : public testing::TestWithParam<OpenCheck> {};

TEST_P(OpenChecks, StatusAndNothingWrittenOnRefusal) {
    const OpenCheck &c = GetParam();
    ConverterBlock b(c.p);
    const std::vector<uint8_t> before = b.snapshot();
    ConverterState *handle = reinterpret_cast<ConverterState *>(uintptr_t{0x1234});
    EXPECT_EQ(Kelsrc_Open(&handle, b.block(), &c.p), c.status);
    EXPECT_TRUE(b.mem.guardsIntact());
    if (c.status != 0) {
        EXPECT_EQ(handle, reinterpret_cast<ConverterState *>(uintptr_t{0x1234}));
        EXPECT_TRUE(b.snapshot() == before) << "a refused open wrote into the block";
    } else {
        EXPECT_EQ(handle, b.state());
    }
}

INSTANTIATE_TEST_SUITE_P(Params, OpenChecks, testing::ValuesIn(kOpenChecks),
                         CaseName());

TEST(Open, NullArgumentsTouchNothing) {
    const ConverterParams p = params(44100, 48000);
    ConverterBlock b(p);
    const std::vector<uint8_t> before = b.snapshot();
    ConverterState *handle = nullptr;
    EXPECT_EQ(Kelsrc_Open(nullptr, b.block(), &p), kInvalid);
    EXPECT_EQ(Kelsrc_Open(&handle, nullptr, &p), kInvalid);
    EXPECT_EQ(Kelsrc_Open(&handle, b.block(), nullptr), kInvalid);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(b.snapshot() == before);
}

// ---- Open: what it writes ----

enum class Mode { Rational, Arbitrary, PassThrough };

// The flags and fields by which each mode's set-up shows.
void expectModeFields(const ConverterState *s, Mode mode) {
    switch (mode) {
        case Mode::Rational:
            EXPECT_EQ(s->passThrough, 0u);
            EXPECT_EQ(s->arbMode, 0u);
            break;
        case Mode::Arbitrary:
            EXPECT_EQ(s->passThrough, 0u);
            EXPECT_EQ(s->arbMode, 1u);
            EXPECT_EQ(s->targetStep, static_cast<uint32_t>(s->phaseIncrement) << 10);
            break;
        case Mode::PassThrough:
            EXPECT_EQ(s->passThrough, 1u);
            EXPECT_EQ(s->arbMode, 0u);
            EXPECT_EQ(s->gain, 0);
            break;
    }
}

struct OpenCase {
    const char *name;
    ConverterParams p;
    Mode mode;
    uint32_t engineChannels;
    uint32_t step;
    uint32_t halfTaps;
};

const OpenCase kOpenCases[] = {
    {"44100 to 48000 stereo", {44100, 2, 48000, 2, 0}, Mode::Rational, 2, 30828134, 18},
    {"48000 to 44100 4 to 2", {48000, 4, 44100, 2, 0}, Mode::Rational, 2, 36521831, 20},
    {"16000 to 48000 1 to 3", {16000, 1, 48000, 3, 3}, Mode::Rational, 1, 11184811, 18},
    {"96000 to 32000 packed", {96000, 2, 32000, 1, 5}, Mode::Rational, 1, 100663296, 52},
    {"11025 to 64000", {11025, 2, 64000, 2, 1}, Mode::Arbitrary, 2, 5780275, 37},
    {"96000 to 8000", {96000, 1, 8000, 1, 6}, Mode::Arbitrary, 1, 402653184, 422},
    // Table-served, but the reduced ratio M / D = 441 / 40 is 11: arbitrary.
    {"44100 to 4000", {44100, 2, 4000, 2, 0}, Mode::Arbitrary, 2, 369937613, 387},
    {"44100 to 4000 32-bit", {44100, 1, 4000, 1, 3}, Mode::Arbitrary, 1, 369937613, 387},
    {"48000 equal", {48000, 2, 48000, 2, 0}, Mode::PassThrough, 2, 33554432, 1},
    {"8000 equal 3 to 1", {8000, 3, 8000, 1, 4}, Mode::PassThrough, 1, 33554432, 1},
};

class OpenWrites : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenWrites, FieldsModeAndUntouchedBytes) {
    const OpenCase &c = GetParam();
    ConverterBlock b(c.p);
    ConverterState *s = b.state();
    ConverterState *handle = nullptr;
    ASSERT_EQ(Kelsrc_Open(&handle, b.block(), &c.p), 0u);
    ASSERT_EQ(handle, s);
    ASSERT_EQ(reinterpret_cast<uint8_t *>(handle), b.block() + 8228);

    for (int i = 0; i < 20; ++i) EXPECT_EQ(b.block()[i], 0x0A) << "marker byte " << i;
    // The scratch area is not the open's business.
    for (int i = 20; i < 8228; ++i) ASSERT_EQ(b.block()[i], kFill) << "scratch byte " << i;

    EXPECT_EQ(s->inRate, c.p.inRate);
    EXPECT_EQ(s->outRate, c.p.outRate);
    EXPECT_EQ(s->format, c.p.format);
    EXPECT_EQ(s->apiInChannels, c.p.inChannels);
    EXPECT_EQ(s->apiOutChannels, c.p.outChannels);
    EXPECT_EQ(s->inChannels, c.engineChannels);
    EXPECT_EQ(s->outChannels, c.engineChannels);
    EXPECT_EQ(kelsrc_test::byValue(s->mixScratch), b.block() + 20);
    EXPECT_EQ(s->upmixWithZero, 0u);
    EXPECT_EQ(s->stepAccum, 0u);
    EXPECT_EQ(s->glideActive, 0u);
    EXPECT_EQ(s->glideFrames, 0u);
    EXPECT_EQ(s->zeroPending, 0u);
    EXPECT_EQ(s->step, c.step);
    EXPECT_EQ(s->halfTaps, c.halfTaps);
    EXPECT_EQ(s->historyFill, c.halfTaps);
    EXPECT_EQ(s->historyLead, c.halfTaps);
    EXPECT_EQ(kelsrc_test::byValue(s->history), reinterpret_cast<uint8_t *>(s) + sizeof(ConverterState));
    EXPECT_EQ(kelsrc::engineTrailer(s)->silenceOwed, 0u);
    // Nothing asks the open to write the glide's per-frame change.
    EXPECT_EQ(static_cast<uint32_t>(s->stepDelta), kFill32);

    expectModeFields(s, c.mode);
    if (c.mode == Mode::Rational) {
        EXPECT_EQ(s->phase, 0);
        // Only the arbitrary set-up and equal rates set a target ratio.
        EXPECT_EQ(s->targetStep, kFill32);
    } else if (c.mode == Mode::PassThrough) {
        EXPECT_EQ(s->targetStep, 33554432u);
    }
    EXPECT_TRUE(b.mem.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Pairs, OpenWrites, testing::ValuesIn(kOpenCases),
                         CaseName());

// A reopen of a used block starts from scratch: flags, glide and silence
// bookkeeping cleared, new rates and mode in force.
TEST(Open, ReopenStartsFromScratch) {
    const ConverterParams first = params(44100, 48000, 1, 2, 0);
    ConverterBlock b(first);
    ConverterState *s = nullptr;
    ASSERT_EQ(Kelsrc_Open(&s, b.block(), &first), 0u);
    Kelsrc_SetUpMixWithZero(s);
    Kelsrc_SetZeroPending(s);
    kelsrc::engineTrailer(s)->silenceOwed = 5;
    ASSERT_EQ(Kelsrc_SetSamplingRate(s, 32000), 0u);
    s->stepAccum = 777u << 10;

    const ConverterParams second = params(48000, 48000, 1, 2, 0);
    ConverterState *again = nullptr;
    ASSERT_EQ(Kelsrc_Open(&again, b.block(), &second), 0u);
    EXPECT_EQ(again, s);
    EXPECT_EQ(s->inRate, 48000u);
    EXPECT_EQ(s->upmixWithZero, 0u);
    EXPECT_EQ(s->zeroPending, 0u);
    EXPECT_EQ(s->glideActive, 0u);
    EXPECT_EQ(s->glideFrames, 0u);
    EXPECT_EQ(s->stepAccum, 0u);
    EXPECT_EQ(s->passThrough, 1u);
    EXPECT_EQ(s->halfTaps, 1u);
    EXPECT_EQ(kelsrc::engineTrailer(s)->silenceOwed, 0u);
}

// ---- Rate change ----

struct RateChange {
    const char *name;
    ConverterParams p;
    uint32_t newRate;
    uint32_t status;
};

// Refusals and no-ops leave every byte of the block as it was.
const RateChange kUnchanged[] = {
    {"900 at 48000", {44100, 2, 48000, 2, 0}, 900, kRange},
    {"quotient just over at 48000", {44100, 2, 48000, 2, 0}, 2450000, kRange},
    {"same rate", {44100, 2, 48000, 2, 0}, 44100, 0},
    {"same rate equal pair", {48000, 1, 48000, 1, 3}, 48000, 0},
    // 2400001 / 50 = 48000 passes the quotient test; its filter cannot run.
    {"quotient passes, filter too long", {44100, 2, 48000, 2, 0}, 2400001, kRange},
    {"192000 at 8000", {8000, 1, 8000, 1, 0}, 192000, kRange},
    {"176400 at 12000", {44100, 2, 12000, 2, 5}, 176400, kRange},
    {"halfTaps 512 at 10000", {10000, 1, 10000, 1, 0}, 145715, kRange},
    // Below 50 Hz of output the quotient test lets a rate of 0 through.
    {"zero at 40", {40, 1, 40, 1, 0}, 0, kRange},
    {"zero at 49", {49, 2, 49, 2, 0}, 0, kRange},
};

class RateChangeUnchanged : public testing::TestWithParam<RateChange> {};

TEST_P(RateChangeUnchanged, StatusAndUntouchedBlock) {
    const RateChange &c = GetParam();
    ConverterBlock b(c.p);
    ConverterState *s = nullptr;
    ASSERT_EQ(Kelsrc_Open(&s, b.block(), &c.p), 0u);
    const std::vector<uint8_t> before = b.snapshot();
    EXPECT_EQ(Kelsrc_SetSamplingRate(s, c.newRate), c.status);
    EXPECT_TRUE(b.snapshot() == before) << "the converter changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, RateChangeUnchanged, testing::ValuesIn(kUnchanged),
                         CaseName());

TEST(RateChange, NullHandle) { EXPECT_EQ(Kelsrc_SetSamplingRate(nullptr, 44100), kInvalid); }

// Fills the first 1024 history frames with a pattern the set-ups never write.
void markHistory(ConverterState *s) {
    const uint32_t bytes = 1024 * kelsrc::historySampleBytes(s->format) * (kelsrc::isStereoHistory(s) ? 2 : 1);
    uint8_t *h = static_cast<uint8_t *>(s->history);
    for (uint32_t i = 0; i < bytes; ++i) h[i] = static_cast<uint8_t>(i * 13 + 7);
}

bool historyMarked(const ConverterState *s) {
    const uint32_t bytes = 1024 * kelsrc::historySampleBytes(s->format) * (s->inChannels == 2 ? 2 : 1);
    const uint8_t *h = static_cast<const uint8_t *>(s->history);
    for (uint32_t i = 0; i < bytes; ++i)
        if (h[i] != static_cast<uint8_t>(i * 13 + 7)) return false;
    return true;
}

struct GlideCase {
    const char *name;
    ConverterParams p;
    uint32_t newRate;
    Mode mode;
    uint32_t targetStep;
    int32_t stepDelta;
    uint32_t glideFrames;
    uint32_t halfTaps;
};

const GlideCase kGlides[] = {
    {"44100 to 32000 at 48000", {44100, 2, 48000, 2, 0}, 32000, Mode::Rational, 22369621, -8810, 960, 18},
    {"1000 at 48000", {44100, 2, 48000, 2, 3}, 1000, Mode::Arbitrary, 699392, -31383, 960, 37},
    {"back to equal", {44100, 1, 48000, 1, 5}, 48000, Mode::PassThrough, 33554432, 2840, 960, 1},
    {"37000 at 48000", {48000, 2, 48000, 2, 6}, 37000, Mode::Arbitrary, 25865216, -8009, 960, 37},
    // 44100 -> 4000 is table-served but needs the arbitrary-ratio kernel.
    {"44100 at 4000", {48000, 2, 4000, 2, 0}, 44100, Mode::Arbitrary, 369937408, -408944, 80, 387},
    {"48000 to 44100 at 44100 out", {48000, 1, 44100, 1, 1}, 22050, Mode::Rational, 16777216, -22385, 882, 18},
};

class RateChangeGlide : public testing::TestWithParam<GlideCase> {};

TEST_P(RateChangeGlide, StartsGlideRunsSetUpKeepsHistory) {
    const GlideCase &c = GetParam();
    ConverterBlock b(c.p);
    ConverterState *s = nullptr;
    ASSERT_EQ(Kelsrc_Open(&s, b.block(), &c.p), 0u);
    markHistory(s);
    s->stepAccum = 12345u << 10;
    s->historyFill = 300;
    const uint32_t lead = s->historyLead;
    const uint32_t step = s->step;
    // The arbitrary-ratio kernel keeps its instant in stepAccum; the rational
    // kernel (at phase 0 after the open) and the pass-through kernel read at
    // frame r itself, which passes to stepAccum for the glide to start from.
    const uint32_t accum = s->arbMode == 1 ? 12345u << 10 : (1u << 25) - 1;

    ASSERT_EQ(Kelsrc_SetSamplingRate(s, c.newRate), 0u);
    EXPECT_EQ(s->inRate, c.newRate);
    EXPECT_EQ(s->outRate, c.p.outRate);
    EXPECT_EQ(s->glideActive, 1u);
    EXPECT_EQ(s->glideFrames, c.glideFrames);
    EXPECT_EQ(s->stepDelta, c.stepDelta);
    EXPECT_EQ(s->targetStep, c.targetStep);
    EXPECT_EQ(s->step, step) << "the glide starts from the current ratio";
    EXPECT_EQ(s->halfTaps, c.halfTaps);
    // Neither the history nor the read instant is touched.
    EXPECT_EQ(s->stepAccum, accum);
    EXPECT_EQ(s->historyFill, 300u);
    EXPECT_EQ(s->historyLead, lead);
    EXPECT_TRUE(historyMarked(s));
    expectModeFields(s, c.mode);
    EXPECT_TRUE(b.mem.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Cases, RateChangeGlide, testing::ValuesIn(kGlides),
                         CaseName());

// A second change during a glide starts a new glide from the current step.
TEST(RateChange, SecondChangeRestartsFromCurrentStep) {
    const ConverterParams p = params(44100, 48000);
    ConverterBlock b(p);
    ConverterState *s = nullptr;
    ASSERT_EQ(Kelsrc_Open(&s, b.block(), &p), 0u);
    ASSERT_EQ(Kelsrc_SetSamplingRate(s, 32000), 0u);
    s->step = 30000000;  // part way through the glide
    s->glideFrames = 500;
    ASSERT_EQ(Kelsrc_SetSamplingRate(s, 44100), 0u);
    EXPECT_EQ(s->glideFrames, 960u);
    EXPECT_EQ(s->targetStep, 30828134u);
    EXPECT_EQ(s->stepDelta, (2 * (30828134 - 30000000) + 960) / (2 * 960));
    EXPECT_EQ(s->step, 30000000u);
    EXPECT_EQ(s->glideActive, 1u);
}

// At an output rate below 50 Hz a glide has no frames. The rational kernel
// that follows it must start from a phase the interpolating kernel derived
// for the new pair, not from the one the arbitrary-ratio mode left (here
// the block's fill, which that mode never touches), even when the first
// call after the change holds too few frames to run any kernel.
TEST(RateChange, WithoutGlideFramesTheRationalKernelStartsInsideItsTable) {
    const ConverterParams p = params(37, 40, 1, 1, 0);
    ConverterBlock b(p);
    ConverterState *s = nullptr;
    ASSERT_EQ(Kelsrc_Open(&s, b.block(), &p), 0u);
    ASSERT_EQ(s->arbMode, 1u);
    ASSERT_EQ(Kelsrc_SetSamplingRate(s, 20), 0u);  // 20 -> 40 Hz: rational, doubling
    ASSERT_EQ(s->arbMode, 0u);
    EXPECT_EQ(s->glideFrames, 0u);

    std::vector<int16_t> in(400, 1000), out(2000, 0);
    uint32_t inCount = 10 * 2, outCount = static_cast<uint32_t>(out.size() * 2);
    Kelsrc_Process(s, 0, in.data(), &inCount, out.data(), &outCount);
    EXPECT_EQ(outCount, 0u) << "too few frames for a kernel";

    inCount = static_cast<uint32_t>(in.size() * 2);
    outCount = static_cast<uint32_t>(out.size() * 2);
    Kelsrc_Process(s, 0, in.data(), &inCount, out.data(), &outCount);
    ASSERT_GT(outCount, 400u);
    EXPECT_EQ(s->glideActive, 0u);
    EXPECT_GE(s->phase, 0);
    EXPECT_LE(s->phase, s->phaseCount);
    // A steady input comes out steady once the filter has filled.
    for (uint32_t i = 100; i < outCount / 2; ++i) ASSERT_NEAR(out[i], 1000, 30) << "frame " << i;
    EXPECT_TRUE(b.mem.guardsIntact());
}

// ---- Reset ----

struct ResetCase {
    const char *name;
    ConverterParams p;
    bool clearsStepAccum;  // the arbitrary-ratio reset clears it, the rational one keeps it
};

const ResetCase kResets[] = {
    {"rational 44100 to 48000", {44100, 2, 48000, 2, 0}, false},
    {"rational 48000 to 44100 mono 32-bit", {48000, 1, 44100, 1, 3}, false},
    {"arbitrary 11025 to 64000", {11025, 2, 64000, 2, 5}, true},
    {"equal rates", {48000, 2, 48000, 2, 0}, true},
    {"table-served 44100 to 4000", {44100, 1, 4000, 1, 0}, true},
};

class ResetClears : public testing::TestWithParam<ResetCase> {};

TEST_P(ResetClears, HistoryAndReadPositionOnly) {
    const ResetCase &c = GetParam();
    ConverterBlock b(c.p);
    ConverterState *s = nullptr;
    ASSERT_EQ(Kelsrc_Open(&s, b.block(), &c.p), 0u);
    markHistory(s);
    Kelsrc_SetZeroPending(s);
    Kelsrc_SetUpMixWithZero(s);
    s->historyFill = 500;
    s->historyLead = 3;
    s->phase = 5;
    s->stepAccum = 999u << 10;
    s->step = 31000000;
    s->targetStep = 32000000;
    s->stepDelta = -77;
    s->glideFrames = 12;
    s->glideActive = 1;
    const int32_t phase = s->phase;

    ASSERT_EQ(Kelsrc_Reset(s), 0u);
    const uint32_t frameBytes = kelsrc::historySampleBytes(s->format) * (kelsrc::isStereoHistory(s) ? 2 : 1);
    const uint8_t *h = static_cast<const uint8_t *>(s->history);
    for (uint32_t i = 0; i < 1024 * frameBytes; ++i) ASSERT_EQ(h[i], 0) << "history byte " << i;
    EXPECT_EQ(s->historyFill, s->halfTaps);
    EXPECT_EQ(s->historyLead, s->halfTaps);
    if (c.clearsStepAccum) {
        EXPECT_EQ(s->stepAccum, 0u);
        EXPECT_EQ(s->phase, phase);
    } else {
        EXPECT_EQ(s->stepAccum, 999u << 10);
        EXPECT_EQ(s->phase, 0);
    }
    EXPECT_EQ(s->step, 31000000u);
    EXPECT_EQ(s->targetStep, 32000000u);
    EXPECT_EQ(s->stepDelta, -77);
    EXPECT_EQ(s->glideFrames, 12u);
    EXPECT_EQ(s->glideActive, 1u);
    EXPECT_EQ(s->zeroPending, 1u);
    EXPECT_EQ(s->upmixWithZero, 1u);
    EXPECT_TRUE(b.mem.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Modes, ResetClears, testing::ValuesIn(kResets),
                         CaseName());

TEST(Reset, NullHandle) { EXPECT_EQ(Kelsrc_Reset(nullptr), kInvalid); }

// ---- Flags ----

TEST(Flags, ZeroPendingRearmsAWholeSilence) {
    const ConverterParams p = params(44100, 48000);
    ConverterBlock b(p);
    ConverterState *s = nullptr;
    ASSERT_EQ(Kelsrc_Open(&s, b.block(), &p), 0u);
    Kelsrc_SetZeroPending(s);
    EXPECT_EQ(s->zeroPending, 1u);
    EXPECT_EQ(kelsrc::engineTrailer(s)->silenceOwed, 0u);
    // Part of a silence still owed: arming again asks for a whole one.
    kelsrc::engineTrailer(s)->silenceOwed = 7;
    Kelsrc_SetZeroPending(s);
    EXPECT_EQ(s->zeroPending, 1u);
    EXPECT_EQ(kelsrc::engineTrailer(s)->silenceOwed, 0u);
    EXPECT_EQ(s->upmixWithZero, 0u);
    EXPECT_TRUE(b.mem.guardsIntact());
}

TEST(Flags, UpMixWithZeroStaysUntilReopen) {
    const ConverterParams p = params(44100, 48000, 1, 2);
    ConverterBlock b(p);
    ConverterState *s = nullptr;
    ASSERT_EQ(Kelsrc_Open(&s, b.block(), &p), 0u);
    Kelsrc_SetUpMixWithZero(s);
    EXPECT_EQ(s->upmixWithZero, 1u);
    EXPECT_EQ(s->zeroPending, 0u);
    ASSERT_EQ(Kelsrc_Reset(s), 0u);
    ASSERT_EQ(Kelsrc_SetSamplingRate(s, 32000), 0u);
    EXPECT_EQ(s->upmixWithZero, 1u);
}

TEST(Flags, NullHandleIsIgnored) {
    Kelsrc_SetZeroPending(nullptr);
    Kelsrc_SetUpMixWithZero(nullptr);
}

}  // namespace
