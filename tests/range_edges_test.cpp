// Every edge of what the open and the rate change accept, and of the mode
// they choose, through the public calls: one row per edge, with the values on
// both sides. An accepted converter must then convert a stream (a pair the
// open takes but cannot serve would swallow input and never produce output);
// a refusal must leave everything as it was. Then the gain at the edge where
// its intermediate passes 32 bits, and the smallest output room with which
// each driver, and the upmix, first makes progress.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "case_name.h"
#include "converter_harness.h"
#include "core/converter_state.h"
#include "kelsrc.h"
#include "pcm_codec.h"

namespace {

using kelsrc_test::CaseName;
using kelsrc_test::ProcessCall;
using kelsrc_test::TestConverter;

constexpr uint32_t kInvalid = 0xFFFFFFFFu;
constexpr uint32_t kRange = 0xFFFFFFFEu;
constexpr uint32_t kOk = 0;

enum class Mode { Refused, Rational, Arbitrary, PassThrough };

struct Edge {
    const char *name;
    ConverterParams p;  // a rate change is made on a converter opened with p
    bool rateChange;
    uint32_t newRate;
    uint32_t status;
    Mode mode;
    uint32_t halfTaps;
};

ConverterParams pcm16(uint32_t inRate, uint32_t outRate, uint32_t channels = 1) {
    return ConverterParams{inRate, channels, outRate, channels, 0};
}
ConverterParams withChannels(uint32_t a, uint32_t b, uint32_t format = 0) {
    return ConverterParams{44100, a, 48000, b, format};
}

Edge open(const char *name, ConverterParams p, uint32_t status, Mode mode = Mode::Refused, uint32_t halfTaps = 0) {
    return Edge{name, p, false, 0, status, mode, halfTaps};
}
Edge change(const char *name, ConverterParams p, uint32_t rate, uint32_t status, Mode mode = Mode::Refused,
            uint32_t halfTaps = 0) {
    return Edge{name, p, true, rate, status, mode, halfTaps};
}

const Edge kEdges[] = {
    // Factor 50 at the open, by products: outRate x 50 >= inRate and inRate x 50 >= outRate.
    open("open 8000 to 400000", pcm16(8000, 400000), kOk, Mode::Arbitrary, 37),
    open("open 8000 to 400001", pcm16(8000, 400001), kInvalid),
    open("open 961 to 48049", pcm16(961, 48049), kOk, Mode::Arbitrary, 37),
    open("open 960 to 48049", pcm16(960, 48049), kInvalid),
    // Factor 50 at the rate change, by quotients: r >= outRate / 50. Above,
    // the filter length refuses first (see the Q15 ratio rows).
    change("change to 960 at 48000", pcm16(44100, 48000), 960, kOk, Mode::Arbitrary, 37),
    change("change to 959 at 48000", pcm16(44100, 48000), 959, kRange),
    // 48049 is no multiple of 50: the quotient 960 lets 960 in, which the open refuses.
    change("change to 960 at 48049", pcm16(48049, 48049), 960, kOk, Mode::Arbitrary, 37),
    change("change to 959 at 48049", pcm16(48049, 48049), 959, kRange),
    change("change to 882 at 44149", pcm16(44149, 44149, 2), 882, kOk, Mode::Arbitrary, 37),
    change("change to 881 at 44149", pcm16(44149, 44149, 2), 881, kRange),
    // A table-served down-conversion runs rational while M / D is below 10:
    // 147000 -> 16000 is 147 / 16 (9.19); 44100 -> 4100 is 441 / 41 (10.76).
    open("open 147000 to 16000", pcm16(147000, 16000), kOk, Mode::Rational, 158),
    open("open 44100 to 4100", pcm16(44100, 4100), kOk, Mode::Arbitrary, 378),
    change("change to 147000 at 16000", pcm16(16000, 16000, 2), 147000, kOk, Mode::Rational, 158),
    change("change to 44100 at 4100", pcm16(4100, 4100, 2), 44100, kOk, Mode::Arbitrary, 378),
    // The filter must fit the history: Q15 ratio 477476 gives halfTaps 511,
    // 477477 would give 512, which a 1024-frame history can never run.
    open("open 699428 to 48000", pcm16(699428, 48000), kOk, Mode::Arbitrary, 511),
    open("open 699429 to 48000", pcm16(699429, 48000), kInvalid),
    change("change to 699428 at 48000", pcm16(48000, 48000), 699428, kOk, Mode::Arbitrary, 511),
    change("change to 699429 at 48000", pcm16(48000, 48000), 699429, kRange),
    // Rate 0: products and quotients alone would let some of these through.
    open("open 0 to 0", pcm16(0, 0), kInvalid),
    open("open 0 to 48000", pcm16(0, 48000), kInvalid),
    open("open 48000 to 0", pcm16(48000, 0), kInvalid),
    change("change to 1 at 49", pcm16(49, 49), 1, kOk, Mode::Arbitrary, 37),
    change("change to 0 at 49", pcm16(49, 49), 0, kRange),
    // Channel counts 1 to 4 on each side, and an engine of at most two channels.
    open("0 input channels", withChannels(0, 2), kInvalid),
    open("1 input channel", withChannels(1, 2), kOk, Mode::Rational, 18),
    open("4 input channels", withChannels(4, 1), kOk, Mode::Rational, 18),
    open("5 input channels", withChannels(5, 1), kInvalid),
    open("0 output channels", withChannels(2, 0), kInvalid),
    open("1 output channel", withChannels(2, 1), kOk, Mode::Rational, 18),
    open("4 output channels", withChannels(2, 4), kOk, Mode::Rational, 18),
    open("5 output channels", withChannels(1, 5), kInvalid),
    open("engine of 2 channels", withChannels(4, 2), kOk, Mode::Rational, 18),
    open("engine of 3 channels", withChannels(3, 4), kInvalid),
    // Formats 0 to 6.
    open("format 6", withChannels(2, 2, 6), kOk, Mode::Rational, 18),
    open("format 7", withChannels(2, 2, 7), kInvalid),
};

void expectMode(const ConverterState *s, Mode mode, uint32_t halfTaps) {
    EXPECT_EQ(s->halfTaps, halfTaps);
    switch (mode) {
        case Mode::Rational:
            EXPECT_EQ(s->arbMode, 0u);
            EXPECT_EQ(s->passThrough, 0u);
            EXPECT_EQ(s->tapCount + 1, static_cast<int32_t>(halfTaps));
            break;
        case Mode::Arbitrary:
            EXPECT_EQ(s->arbMode, 1u);
            EXPECT_EQ(s->passThrough, 0u);
            break;
        case Mode::PassThrough:
            EXPECT_EQ(s->passThrough, 1u);
            break;
        case Mode::Refused:
            break;
    }
}

// Offers a sine in calls of 700 frames with ample room; every call must take
// input or give output, and output must come.
void expectConverts(TestConverter &conv) {
    const ConverterParams &p = conv.params();
    const uint32_t inFrame = kelsrc_test::callerInSampleBytes(p.format) * p.inChannels;
    const std::vector<uint8_t> in =
        kelsrc_test::sineInput(p.format, p.inChannels, 700, std::vector<double>(p.inChannels, 0.001), 0.5);
    uint32_t produced = 0;
    for (int call = 0; call < 30 && produced == 0; ++call) {
        const ProcessCall r = conv.process(in, 1u << 16);
        ASSERT_TRUE(r.result > 0 || r.outCount > 0) << "call " << call << " made no progress";
        ASSERT_EQ(r.result + r.inLeft, 700 * inFrame);
        ASSERT_TRUE(r.outputGuardsIntact);
        produced += r.outCount;
    }
    EXPECT_GT(produced, 0u) << "the converter took input and gave no output";
}

class RangeEdges : public testing::TestWithParam<Edge> {};

TEST_P(RangeEdges, StatusModeAndConversion) {
    const Edge &e = GetParam();
    TestConverter conv(e.p);
    if (!e.rateChange) {
        ASSERT_EQ(conv.openStatus(), e.status);
        if (e.status != kOk) {
            for (uint8_t b : conv.blockBytes()) ASSERT_EQ(b, 0x77) << "a refused open wrote into the block";
            return;
        }
    } else {
        ASSERT_EQ(conv.openStatus(), kOk);
        const std::vector<uint8_t> before = conv.blockBytes();
        ASSERT_EQ(Kelsrc_SetSamplingRate(conv.handle(), e.newRate), e.status);
        if (e.status != kOk) {
            EXPECT_TRUE(conv.blockBytes() == before) << "a refused rate change changed the converter";
            return;
        }
        EXPECT_EQ(conv.handle()->inRate, e.newRate);
    }
    expectMode(conv.handle(), e.mode, e.halfTaps);
    expectConverts(conv);
    EXPECT_TRUE(conv.blockGuardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Edges, RangeEdges, testing::ValuesIn(kEdges), CaseName());

// ---- the down-conversion gain past 32 bits ----

// The gain (inRate + 2 x outRate x 16008) / (2 x inRate) has an intermediate
// that passes 32 bits from an output rate of 134147 Hz on (wrapped, it would
// give 0 and 1286 here).
TEST(GainEdge, IntermediateIsFormedIn64Bits) {
    struct Case {
        uint32_t inRate, outRate;
        Mode mode;
        int32_t gain;
    } cases[] = {
        {134147, 134146, Mode::Arbitrary, 16008},
        {134148, 134147, Mode::Arbitrary, 16008},
        {160000, 147000, Mode::Rational, 14707},
    };
    for (const Case &c : cases) {
        TestConverter conv(pcm16(c.inRate, c.outRate));
        ASSERT_EQ(conv.openStatus(), kOk);
        EXPECT_EQ(conv.handle()->arbMode, c.mode == Mode::Arbitrary ? 1u : 0u);
        EXPECT_EQ(conv.handle()->gain, c.gain) << c.inRate << " -> " << c.outRate;
    }
}

// ---- the smallest room that makes progress ----

struct FirstRoom {
    const char *name;
    ConverterParams p;
    uint32_t room;  // one byte less makes no progress
};

const FirstRoom kFirstRooms[] = {
    // 16-bit driver: one output frame.
    {"16-bit mono", {44100, 1, 48000, 1, 0}, 2},
    {"16-bit stereo", {44100, 2, 48000, 2, 0}, 4},
    // 32-bit container driver: one int32 frame.
    {"32-bit mono", {44100, 1, 48000, 1, 3}, 4},
    {"16 to 32-bit stereo", {48000, 2, 44100, 2, 1}, 8},
    // The driver writes int32 frames that are packed afterwards, so the room,
    // cut to whole packed frames, must hold one unpacked frame.
    {"32-bit to packed mono", {44100, 1, 48000, 1, 6}, 6},
    {"32-bit to packed stereo", {44100, 2, 48000, 2, 6}, 12},
    // Packed 24-bit driver: one packed frame.
    {"packed mono", {48000, 1, 32000, 1, 5}, 3},
    {"packed stereo", {11025, 2, 64000, 2, 5}, 6},
    // Upmix: the input taken is ((A x room) / B) x inRate / outRate bytes,
    // and nothing happens until that is a whole input frame: at six output
    // frames per input frame the room must hold six widened frames.
    {"upmix 1 to 2 equal rates", {48000, 1, 48000, 2, 0}, 4},
    {"upmix 1 to 2 by six", {8000, 1, 48000, 2, 0}, 24},
    {"upmix 1 to 4 packed", {44100, 1, 48000, 4, 5}, 16},
    {"upmix 2 to 3 32-bit", {44100, 2, 48000, 3, 3}, 14},
};

class FirstProgress : public testing::TestWithParam<FirstRoom> {};

TEST_P(FirstProgress, OneByteLessDoesNothing) {
    const FirstRoom &c = GetParam();
    const uint32_t inFrame = kelsrc_test::callerInSampleBytes(c.p.format) * c.p.inChannels;
    const std::vector<uint8_t> in =
        kelsrc_test::sineInput(c.p.format, c.p.inChannels, 300, std::vector<double>(c.p.inChannels, 0.01), 0.5);
    TestConverter conv(c.p);
    ASSERT_EQ(conv.openStatus(), kOk);
    const std::vector<uint8_t> before = conv.blockBytes();
    const ProcessCall below = conv.process(in, c.room - 1);
    EXPECT_EQ(below.result, 0u);
    EXPECT_EQ(below.outCount, 0u);
    EXPECT_EQ(below.inLeft, 300 * inFrame);
    EXPECT_TRUE(conv.blockBytes() == before) << "a call without progress changed the converter";

    const ProcessCall at = conv.process(in, c.room);
    EXPECT_GT(at.result, 0u);
    EXPECT_EQ(at.result + at.inLeft, 300 * inFrame);
    EXPECT_LE(at.outCount, c.room);
    EXPECT_TRUE(at.outputGuardsIntact);
}

INSTANTIATE_TEST_SUITE_P(Drivers, FirstProgress, testing::ValuesIn(kFirstRooms), CaseName());

}  // namespace
