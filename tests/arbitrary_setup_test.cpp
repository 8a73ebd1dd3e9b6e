// Arbitrary-ratio set-ups: the derived fields per rate pair, the two tables
// and where they land in the block, and what a re-init and a reset keep.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/converter_state.h"
#include "engine_block.h"
#include "kelsrc.h"
#include "tables/arbitrary_reference.h"

namespace {

using kelsrc_test::EngineBlock;

struct PairCase {
    uint32_t inRate, outRate;
    int32_t rho;
    uint32_t targetStep;
    int32_t sigma;
    uint32_t halfTaps;
    int32_t gain;
};

// Worked values, the two sides of the half-length switch, and high-rate
// down-conversions whose 2 * outRate * 16008 passes 32 bits (a 32-bit product
// would give gains 1321 and 468).
const PairCase kPairs[] = {
    {8000, 96000, 2731, 2796544, 32768, 37, 16008},
    {11025, 64000, 5645, 5780480, 32768, 37, 16008},
    {64000, 11025, 190218, 194783232, 5645, 205, 2758},
    {88200, 8000, 361267, 369937408, 2972, 387, 1452},
    {96000, 8000, 393216, 402653184, 2731, 422, 1334},
    {48000, 37000, 42510, 43530240, 25259, 47, 12340},
    {47999, 48000, 32767, 33553408, 32768, 37, 16008},
    {48000, 48000, 32768, 33554432, 32768, 37, 16008},
    {192000, 150000, 41943, 42949632, 25600, 46, 12506},
    {200000, 140000, 46811, 47934464, 22938, 51, 11206},
};

class ArbitrarySetupPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(ArbitrarySetupPair, InitDerivesTheModeFields) {
    const PairCase &c = GetParam();
    EngineBlock block(0, false);
    ConverterState *s = block.prepare(c.inRate, c.outRate, 1, 0);
    s->stepAccum = 12345 << 10;
    s->historyFill = s->historyLead = 999;
    // The output rate comes from the record, not from the argument.
    arbKelInit_32BIT(s, c.inRate, 1, 1, 1);

    EXPECT_EQ(s->phaseIncrement, c.rho);
    EXPECT_EQ(s->targetStep, c.targetStep);
    EXPECT_EQ(s->phaseCount, c.sigma);
    EXPECT_EQ(s->halfTaps, c.halfTaps);
    EXPECT_EQ(s->gain, c.gain);
    EXPECT_EQ(s->arbMode, 1u);
    EXPECT_EQ(s->historyFill, c.halfTaps);
    EXPECT_EQ(s->historyLead, c.halfTaps);
    EXPECT_EQ(s->stepAccum, 0u);
    EXPECT_EQ(s->inRate, c.inRate);
    EXPECT_EQ(s->outRate, c.outRate);
    EXPECT_TRUE(block.guardsIntact());
}

TEST_P(ArbitrarySetupPair, ReInitDerivesTheSameFieldsFromTheNewInputRate) {
    const PairCase &c = GetParam();
    EngineBlock block(3, true);
    ConverterState *s = block.prepare(44100, c.outRate, 2, 3);
    arbKelInit_32BIT(s, 44100, c.outRate, 2, 2);
    s->inRate = c.inRate;
    arbKelReInit_32BIT(s, c.inRate);

    EXPECT_EQ(s->phaseIncrement, c.rho);
    EXPECT_EQ(s->targetStep, c.targetStep);
    EXPECT_EQ(s->phaseCount, c.sigma);
    EXPECT_EQ(s->halfTaps, c.halfTaps);
    EXPECT_EQ(s->gain, c.gain);
    EXPECT_EQ(s->arbMode, 1u);
}

INSTANTIATE_TEST_SUITE_P(Pairs, ArbitrarySetupPair, ::testing::ValuesIn(kPairs));

TEST(ArbitrarySetup, InputRateComesFromTheArgument) {
    EngineBlock block(0, false);
    ConverterState *s = block.prepare(44100, 96000, 1, 0);
    arbKelInit_32BIT(s, 8000, 96000, 1, 1);
    EXPECT_EQ(s->phaseIncrement, 2731);
    EXPECT_EQ(s->inRate, 44100u);  // the record's rate is the caller's business
}

TEST(ArbitrarySetup, TablesFollowThePrototype) {
    EngineBlock block(0, false);
    ConverterState *s = block.prepare(8000, 96000, 1, 0);
    arbKelInit_32BIT(s, 8000, 96000, 1, 1);
    const int16_t *interp = s->coefTable;
    const int16_t *diff = s->arbTable;
    ASSERT_EQ(diff, interp + kelsrc::kArbEntries);

    EXPECT_EQ(interp[0], 32767);
    EXPECT_EQ(interp[1], 32766);
    EXPECT_EQ(diff[1], -2);
    EXPECT_EQ(interp[256], 761);  // one input frame from the centre
    EXPECT_EQ(interp[4352], 1);
    EXPECT_EQ(diff[4352], 1);  // the closing entry itself, not a difference
    for (uint32_t i = 0; i < kelsrc::kArbEntries; ++i) {
        ASSERT_EQ(interp[i], SRCTable3[23040 - 5 * i]) << i;
        if (i < 4352) {
            ASSERT_EQ(diff[i], int16_t(interp[i + 1] - interp[i])) << i;
        }
    }

    // Vector paths read the library's read-only copies (and their regrouping
    // by place within a frame spacing) when a state's tables equal them; a
    // set-up drifting from the copies would quietly lose that path.
    EXPECT_EQ(std::memcmp(interp, kelsrc::kArbInterpReference, sizeof kelsrc::kArbInterpReference), 0);
    EXPECT_EQ(std::memcmp(diff, kelsrc::kArbDiffReference, sizeof kelsrc::kArbDiffReference), 0);
    for (uint32_t q = 0; q < kelsrc::kArbRowSpacing; ++q)
        for (uint32_t k = 0; k < kelsrc::kArbRowTaps; ++k) {
            const uint32_t i = q + kelsrc::kArbRowSpacing * k;
            const int16_t *pair = kelsrc::kArbUnstretchedRows + 2 * (q * kelsrc::kArbRowTaps + k);
            ASSERT_EQ(pair[0], i < kelsrc::kArbEntries ? interp[i] : 0) << q << " " << k;
            ASSERT_EQ(pair[1], i < kelsrc::kArbEntries ? diff[i] : 0) << q << " " << k;
        }
    for (uint32_t q = 0; q < kelsrc::kArbRowSpacing; ++q)
        for (uint32_t k = 1; k <= 16; ++k) {
            const uint32_t i = q + kelsrc::kArbRowSpacing * k;
            const int16_t *row = kelsrc::kArbUnstretchedSplit + 32 * q;
            ASSERT_EQ(row[k - 1], interp[i]) << q << " " << k;
            ASSERT_EQ(row[16 + k - 1], 2 * diff[i]) << q << " " << k;
        }
    // The pairs side by side, and the lifted pairs: for every entry and
    // fraction, the first half plus the doubling high half of the difference
    // times the position's low byte (<< 8, as int16) is the coefficient.
    for (uint32_t i = 0; i < kelsrc::kArbEntries; ++i) {
        ASSERT_EQ(kelsrc::kArbEntryPairs[2 * i], interp[i]) << i;
        ASSERT_EQ(kelsrc::kArbEntryPairs[2 * i + 1], diff[i]) << i;
        const int32_t lifted = kelsrc::kArbLiftedPairs[2 * i], d = kelsrc::kArbLiftedPairs[2 * i + 1];
        ASSERT_EQ(d, diff[i]) << i;
        ASSERT_LT(std::abs(d), 16384) << i;
        for (int32_t f = 0; f < 128; ++f) {
            const int32_t x = int16_t(uint16_t(((i & 1u) * 128u + uint32_t(f)) << 8));
            const int32_t high = (2 * d * x) >> 16;
            ASSERT_EQ(int16_t(lifted + high), int16_t(interp[i] + ((f * diff[i]) >> 7))) << i << " " << f;
        }
    }
    // Those paths form products with coefficients in 16-bit lanes: every
    // coefficient the tables interpolate must fit int16.
    for (uint32_t i = 0; i < kelsrc::kArbEntries; ++i)
        for (int32_t f = 0; f < 128; ++f) {
            const int32_t c = interp[i] + ((f * diff[i]) >> 7);
            ASSERT_TRUE(c >= -32768 && c <= 32767) << i << " " << f;
            // Past the first entry of row 1 the coefficients stay below
            // 2^13, so four products with 16-bit samples add up in 31 bits.
            if (i > kelsrc::kArbRowSpacing) {
                ASSERT_LT(std::abs(c), 8192) << i << " " << f;
            }
        }
}

struct LayoutCase {
    uint32_t format;
    uint32_t channelsIn, channelsOut;  // the set-up's channel arguments (also the engine counts)
    uint32_t workAreaOffset;           // from history
    uint32_t tablesOffset;             // from history
    uint32_t clearedBytes;             // 1024 history frames
};

const LayoutCase kLayouts[] = {
    {0, 1, 1, 0, 2048, 2048},    {0, 2, 2, 2048, 4096, 4096}, {0, 2, 1, 0, 2048, 2048},
    {0, 1, 2, 0, 2048, 2048},    {3, 1, 1, 0, 4096, 4096},    {3, 2, 2, 4096, 8192, 8192},
    {5, 2, 2, 4096, 8192, 8192}, {1, 1, 1, 0, 4096, 4096},
};

class ArbitrarySetupLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ArbitrarySetupLayout, TablesLandAfterTheHistoryAndStayInTheEngineArea) {
    const LayoutCase &c = GetParam();
    const bool stereo = c.channelsIn == 2 && c.channelsOut == 2;
    EngineBlock block(c.format, stereo);
    ConverterState *s = block.prepare(96000, 8000, 1, c.format);
    s->inChannels = c.channelsIn;
    s->outChannels = c.channelsOut;
    uint8_t *engine = reinterpret_cast<uint8_t *>(s);
    const size_t engineBytes = kelsrc::engineAreaBytes(c.format, stereo);
    // Everything after the record is garbage before the set-up.
    std::memset(engine + sizeof(ConverterState), 0x5C, engineBytes - sizeof(ConverterState));

    arbKelInit_32BIT(s, 96000, 8000, c.channelsIn, c.channelsOut);

    uint8_t *history = engine + sizeof(ConverterState);
    EXPECT_EQ(kelsrc_test::byValue(s->history), history);
    EXPECT_EQ(kelsrc_test::byValue(s->workArea), history + c.workAreaOffset);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(s->coefTable), history + c.tablesOffset);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(s->arbTable), history + c.tablesOffset + 2 * kelsrc::kArbEntries);
    EXPECT_EQ(kelsrc::arbTablesBase(s), s->coefTable);

    for (uint32_t i = 0; i < c.clearedBytes; ++i) ASSERT_EQ(history[i], 0) << i;
    EXPECT_EQ(s->coefTable[0], 32767);
    EXPECT_EQ(s->arbTable[4352], 1);

    // Nothing after the tables is written, and the tables end inside the area.
    const uint8_t *tablesEnd = history + c.tablesOffset + kelsrc::kArbTablesBytes;
    ASSERT_LE(tablesEnd + sizeof(kelsrc::EngineTrailer), engine + engineBytes);
    for (const uint8_t *p = tablesEnd; p < engine + engineBytes; ++p) ASSERT_EQ(*p, 0x5C) << (p - engine);
    // The block in front of the engine area is untouched as well.
    for (uint8_t *p = block.block(); p < engine; ++p) ASSERT_EQ(*p, 0) << (p - block.block());
    EXPECT_TRUE(block.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Layouts, ArbitrarySetupLayout, ::testing::ValuesIn(kLayouts));

// A converter in mid-stream: history full of data, a fraction, a phase.
class ArbitraryMidStream : public ::testing::Test {
protected:
    ArbitraryMidStream() : block_(3, true) {
        s_ = block_.prepare(11025, 64000, 2, 3);
        arbKelInit_32BIT(s_, 11025, 64000, 2, 2);
        int32_t *h = static_cast<int32_t *>(s_->history);
        for (int i = 0; i < 2048; ++i) h[i] = 1000 * i + 7;
        s_->historyFill = 600;
        s_->historyLead = 37;
        s_->stepAccum = 777 << 10;
        s_->phase = 5;
        s_->step = 123456;
        s_->glideActive = 1;
        s_->glideFrames = 42;
        s_->stepDelta = -3;
        s_->zeroPending = 1;
        std::memcpy(&before_, s_, sizeof before_);  // padding included, for memcmp
    }
    const int32_t *history() const { return static_cast<const int32_t *>(s_->history); }

    EngineBlock block_;
    ConverterState *s_;
    ConverterState before_;
};

TEST_F(ArbitraryMidStream, ReInitKeepsHistoryAndPosition) {
    const_cast<int16_t *>(s_->coefTable)[100] = 0;  // the rebuild must restore it
    s_->arbTable[4352] = 0;
    s_->inRate = 96000;
    arbKelReInit_32BIT(s_, 96000);

    for (int i = 0; i < 2048; ++i) ASSERT_EQ(history()[i], 1000 * i + 7) << i;
    EXPECT_EQ(kelsrc_test::byValue(s_->history), kelsrc_test::byValue(before_.history));
    EXPECT_EQ(kelsrc_test::byValue(s_->workArea), kelsrc_test::byValue(before_.workArea));
    EXPECT_EQ(s_->historyFill, 600u);
    EXPECT_EQ(s_->historyLead, 37u);  // the driver absorbs the new half-length
    EXPECT_EQ(s_->stepAccum, 777u << 10);
    EXPECT_EQ(s_->phase, 5);
    EXPECT_EQ(s_->step, 123456u);
    EXPECT_EQ(s_->glideFrames, 42u);
    EXPECT_EQ(s_->glideActive, 1u);
    EXPECT_EQ(s_->stepDelta, -3);
    EXPECT_EQ(s_->halfTaps, 54u);
    EXPECT_EQ(s_->phaseIncrement, 49152);
    EXPECT_EQ(kelsrc_test::byValue(s_->coefTable), kelsrc_test::byValue(before_.coefTable));
    EXPECT_EQ(s_->coefTable[100], SRCTable3[23040 - 500]);
    EXPECT_EQ(s_->arbTable[4352], 1);
    EXPECT_TRUE(block_.guardsIntact());
}

TEST_F(ArbitraryMidStream, ResetClearsHistoryAndFractionOnly) {
    const int16_t coef100 = s_->coefTable[100];
    arbKelReset_32BIT(s_);

    for (int i = 0; i < 2048; ++i) ASSERT_EQ(history()[i], 0) << i;  // 1024 stereo frames
    EXPECT_EQ(s_->historyFill, 37u);
    EXPECT_EQ(s_->historyLead, 37u);
    EXPECT_EQ(s_->stepAccum, 0u);

    ConverterState expected;
    std::memcpy(&expected, &before_, sizeof expected);
    expected.historyFill = expected.historyLead = 37;
    expected.stepAccum = 0;
    EXPECT_EQ(std::memcmp(&expected, s_, sizeof(ConverterState)), 0);
    EXPECT_EQ(s_->coefTable[100], coef100);
    EXPECT_TRUE(block_.guardsIntact());
}

}  // namespace
