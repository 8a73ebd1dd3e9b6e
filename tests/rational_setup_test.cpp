// Rational-mode set-up: filter geometry per rate pair, history placement and
// clearing inside the engine area, and the reset.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/converter_state.h"
#include "engine_block.h"
#include "kelsrc.h"

namespace {

using kelsrc_test::EngineBlock;

// A rate pair with the filter fields it must produce. Three columns depend on each other:
// coefEntry + tapCount x phaseCount is the index of the table's last entry, so changing one of
// them means changing another.
struct GeometryCase {
    uint32_t inRate, outRate;
    const int16_t *table;
    int32_t phaseCount, tapCount, phaseIncrement, inputAdvance;
    uint32_t halfTaps;
    int32_t gain;
    ptrdiff_t coefEntry;
};

class RationalGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(RationalGeometry, DerivesFieldsForPair) {
    const GeometryCase &c = GetParam();
    ConverterState s;
    // The 0x5A fill makes a field that the call leaves unwritten show up as garbage instead of a
    // zero that happens to fit.
    std::memset(&s, 0x5A, sizeof s);
    s.arbMode = 1;
    s.phase = 5;
    s.stepAccum = 777;
    s.historyFill = 300;
    s.historyLead = 18;
    EXPECT_EQ(fastKelReInit_32BIT(&s, c.inRate, c.outRate), 1u);
    EXPECT_EQ(s.arbMode, 0u);
    EXPECT_EQ(s.phaseCount, c.phaseCount);
    EXPECT_EQ(s.tapCount, c.tapCount);
    EXPECT_EQ(s.phaseIncrement, c.phaseIncrement);
    EXPECT_EQ(s.inputAdvance, c.inputAdvance);
    EXPECT_EQ(s.halfTaps, c.halfTaps);
    EXPECT_EQ(s.gain, c.gain);
    // Pointer difference in table entries, not bytes: for 48000 to 44100 it is 23040 - 19 x 1176 =
    // 696.
    EXPECT_EQ(s.coefTable - c.table, c.coefEntry);
    // A rate change re-runs this without touching the read position or history.
    EXPECT_EQ(s.phase, 5);
    EXPECT_EQ(s.stepAccum, 777u);
    EXPECT_EQ(s.historyFill, 300u);
    EXPECT_EQ(s.historyLead, 18u);
}

// inputAdvance and phaseIncrement together spell out the rate ratio. For 48000 to 44100 an output
// frame moves the input by 1 whole frame plus 104 / 1176 of a frame, and 1280 / 1176 equals 48000
// / 44100. The gain is 16008 when the rate goes up and shrinks with the ratio when it goes down:
// 96000 to 32000 gives 16008 / 3 = 5336.
INSTANTIATE_TEST_SUITE_P(
    Pairs, RationalGeometry,
    ::testing::Values(
        GeometryCase{44100, 48000, SRCTable3, 1280, 17, -1176, 0, 18, 16008, 1280},
        GeometryCase{48000, 44100, SRCTable3, 1176, 19, -104, 1, 20, 14707, 696},
        GeometryCase{96000, 32000, SRCTable1, 8, 51, 0, 3, 52, 5336, 24},
        GeometryCase{16000, 48000, SRCTable1, 24, 17, -8, 0, 18, 16008, 24},
        // a 32-bit product 2 x 176400 x 16008 would wrap and give 3523
        GeometryCase{192000, 176400, SRCTable3, 1176, 19, -104, 1, 20, 14707, 696},
        GeometryCase{8000, 44100, SRCTable2, 441, 17, -80, 0, 18, 16008, 441},
        GeometryCase{22050, 48000, SRCTable3, 1280, 17, -588, 0, 18, 16008, 1280},
        GeometryCase{48000, 8000, SRCTable1, 4, 102, 0, 6, 103, 2668, 24},
        // 9 x D <= M < 10 x D: the advance reaches its cap of 9 frames
        GeometryCase{147000, 16000, SRCTable2, 48, 157, -9, 9, 158, 1742, 402},
        GeometryCase{44100, 4600, SRCTable2, 46, 163, -27, 9, 164, 1670, 440},
        GeometryCase{16000, 1700, SRCTable3, 136, 160, -56, 9, 161, 1701, 1280}));

// Served pairs below a ratio of 10 the kernel can follow: the centre of the
// prototype sits at coefTable[tapCount x phaseCount], the phase step stays
// within one input frame, and the mean advance per output frame is exactly
// inRate / outRate.
TEST(RationalGeometry, ConsistentForServedPairs) {
    const uint32_t rates[] = {4000,  6000,  7350,  8000,  11025, 12000, 14700, 16000,  22050,  24000,  32000,
                              44100, 48000, 64000, 88200, 96000, 176400, 192000, 352800, 384000};
    int served = 0;
    for (uint32_t a : rates) {
        for (uint32_t b : rates) {
            if (a == b || CheckTableRelation(a, b) == 0) continue;
            // Leaves out ratios of 10 and more, and upward ratios above 50: 4000 to 384000 is 96
            // and is skipped, 8000 to 384000 is 48 and stays in.
            if (a >= b * 10 || b > a * 50) continue;
            ++served;
            uint32_t m, d, points;
            const int16_t *table;
            // Only the table choice is used from this call; it tells which length the centre check
            // below has to work with.
            ASSERT_EQ(Get_M_D_Factor(a, b, &m, &d, &table, &points), 1u);
            const size_t entries = table == SRCTable1 ? 433 : table == SRCTable2 ? 7939 : 23041;
            ConverterState s{};
            fastKelReInit_32BIT(&s, a, b);
            SCOPED_TRACE(::testing::Message() << a << " -> " << b);
            const int64_t P = s.phaseCount, T = s.tapCount;
            const int16_t *coef = s.coefTable;  // a copy: the packed record's pointers cannot bind to references
            EXPECT_GE(coef, table);
            // The centre is the last stored entry, so the tables hold one side of the prototype.
            // Where tapCount x phaseCount falls short of the table length, coefTable starts past
            // the table's first entry to make up the rest.
            EXPECT_EQ(coef + T * P, table + entries - 1);
            EXPECT_EQ(coef[T * P], 32767);
            EXPECT_GE(T, 17);
            EXPECT_EQ(s.halfTaps, static_cast<uint32_t>(T + 1));
            // The fraction is kept as a negative increment whose size stays below phaseCount; a
            // whole frame belongs in inputAdvance.
            EXPECT_GT(s.phaseIncrement, -s.phaseCount);
            EXPECT_LE(s.phaseIncrement, 0);
            // Cross-multiplied in 64 bits, so the ratio is compared exactly, without a division
            // that could hide a rounding error.
            EXPECT_EQ((s.inputAdvance * P - s.phaseIncrement) * static_cast<int64_t>(b), P * static_cast<int64_t>(a));
            // Rounds b x 16008 / a to the nearest integer by adding half the divisor first. The
            // product needs 64 bits: at b = 176400, 2 x b x 16008 is already 5647622400.
            const int64_t expectedGain = a < b ? 16008 : (static_cast<int64_t>(b) * 16008 * 2 + a) / (2 * int64_t(a));
            EXPECT_EQ(s.gain, expectedGain);
        }
    }
    // Keeps the loop from passing on nothing if the table check began to refuse the pairs.
    EXPECT_GT(served, 50);
}

TEST(RationalGeometry, EqualRatesNeedNoFilter) {
    ConverterState s;
    std::memset(&s, 0x5A, sizeof s);
    s.arbMode = 1;
    s.phase = 9;
    fastKelReInit_32BIT(&s, 48000, 48000);
    // The cast makes a plain pointer copy, needed because EXPECT_EQ takes its arguments by
    // reference.
    EXPECT_EQ(static_cast<const int16_t *>(s.coefTable), nullptr);
    EXPECT_EQ(s.phaseCount, 0);
    EXPECT_EQ(s.tapCount, 0);
    EXPECT_EQ(s.phaseIncrement, 0);
    EXPECT_EQ(s.inputAdvance, 0);
    // halfTaps stays tapCount + 1 even without a filter, so it is 1 and not 0.
    EXPECT_EQ(s.halfTaps, 1u);
    EXPECT_EQ(s.gain, 0);
    EXPECT_EQ(s.arbMode, 0u);
    EXPECT_EQ(s.phase, 9);
}

// ---- placement and clearing inside the engine area ----

struct AreaCase {
    uint32_t format;
    uint32_t channelsIn, channelsOut;
    uint32_t inRate, outRate;
    // Length of the zeroed run in bytes: 1026 frames x bytes per history sample x engine channels.
    size_t clearedBytes;
    // Distance of workArea from the start of the history, in bytes. It is 0 unless both sides have
    // two channels.
    size_t workAreaOffset;
};

class RationalInit : public ::testing::TestWithParam<AreaCase> {};

TEST_P(RationalInit, PlacesAndClearsHistoryInsideArea) {
    const AreaCase &c = GetParam();
    // Only 2 in and 2 out makes a stereo engine. With 2 to 1 or 1 to 2 the engine area is sized,
    // and the history cleared, as for mono.
    const bool stereo = c.channelsIn == 2 && c.channelsOut == 2;
    EngineBlock block(c.format, stereo);
    ConverterState *s = block.prepare(c.inRate, c.outRate, c.channelsIn, c.format);
    s->outChannels = c.channelsOut;
    uint8_t *area = reinterpret_cast<uint8_t *>(s);
    const size_t areaBytes = kelsrc::engineAreaBytes(c.format, stereo);
    // Filling starts after the state record, so the fields set by prepare survive while the rest
    // of the area can show how far the clearing went.
    std::memset(area + sizeof(ConverterState), 0x77, areaBytes - sizeof(ConverterState));
    // Stale values that the initialisation must overwrite; unlike fastKelReInit_32BIT, it also
    // sets the phase back to 0.
    s->phase = 3;
    s->arbMode = 1;

    EXPECT_EQ(fastKelInit_32BIT(s, c.inRate, c.outRate, c.channelsIn, c.channelsOut), 0u);

    uint8_t *history = area + sizeof(ConverterState);
    EXPECT_EQ(static_cast<void *>(s->history), static_cast<void *>(history));
    EXPECT_EQ(static_cast<uint8_t *>(s->workArea) - history, static_cast<ptrdiff_t>(c.workAreaOffset));
    // The stream starts with halfTaps frames of silence already counted as history, so the filter
    // has context before the first input frame.
    EXPECT_EQ(s->historyFill, s->halfTaps);
    EXPECT_EQ(s->historyLead, s->halfTaps);
    EXPECT_EQ(s->phase, 0);
    EXPECT_EQ(s->arbMode, 0u);
    // The scan stops at the first surviving 0x77 byte. Clearing too little stops it early and
    // clearing too much stops it late, so equality pins the exact length.
    size_t firstNonZero = 0;
    while (firstNonZero < areaBytes - sizeof(ConverterState) && history[firstNonZero] == 0) ++firstNonZero;
    EXPECT_EQ(firstNonZero, c.clearedBytes);
    EXPECT_EQ(history[c.clearedBytes], 0x77);
    EXPECT_TRUE(block.guardsIntact());
}

// For format 0 in stereo, 1026 x 2 bytes x 2 channels gives 4104, with the work area at 1024 x 2 =
// 2048. The other formats here use 4-byte history samples, which doubles both numbers.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RationalInit,
    ::testing::Values(AreaCase{0, 1, 1, 44100, 48000, 2052, 0}, AreaCase{0, 2, 2, 44100, 48000, 4104, 2048},
                      AreaCase{0, 2, 1, 48000, 44100, 2052, 0}, AreaCase{0, 1, 2, 48000, 44100, 2052, 0},
                      AreaCase{1, 1, 1, 96000, 32000, 4104, 0}, AreaCase{1, 2, 2, 96000, 32000, 8208, 4096},
                      AreaCase{3, 2, 2, 48000, 48000, 8208, 4096}, AreaCase{5, 1, 1, 16000, 48000, 4104, 0},
                      AreaCase{5, 2, 2, 16000, 48000, 8208, 4096}, AreaCase{6, 2, 1, 44100, 48000, 4104, 0},
                      AreaCase{0, 2, 2, 48000, 48000, 4104, 2048}));

TEST(RationalInit, EqualRatesStartWithOneFrameOfContext) {
    EngineBlock block(0, true);
    ConverterState *s = block.prepare(44100, 44100, 2, 0);
    fastKelInit_32BIT(s, 44100, 44100, 2, 2);
    EXPECT_EQ(s->halfTaps, 1u);
    EXPECT_EQ(s->gain, 0);
    EXPECT_EQ(s->arbMode, 0u);
    EXPECT_EQ(s->historyFill, 1u);
    EXPECT_EQ(s->historyLead, 1u);
    EXPECT_TRUE(block.guardsIntact());
}

// ---- reset ----

TEST(RationalReset, ClearsHistoryAndPhaseOnly) {
    for (uint32_t format : {0u, 3u}) {
        for (uint32_t channels : {1u, 2u}) {
            SCOPED_TRACE(::testing::Message() << "format " << format << " channels " << channels);
            const bool stereo = channels == 2;
            EngineBlock block(format, stereo);
            ConverterState *s = block.prepare(48000, 44100, channels, format);
            fastKelInit_32BIT(s, 48000, 44100, channels, channels);
            // A converter in mid-stream, gliding.
            const size_t frameBytes = kelsrc::historySampleBytes(format) * channels;
            uint8_t *history = static_cast<uint8_t *>(s->history);
            // Four frames more than the 1026 that get cleared, so the byte just past the cleared
            // range has a known value.
            std::memset(history, 0x33, 1030 * frameBytes);
            s->historyFill = 700;
            s->historyLead = 20;
            s->phase = 1100;
            s->stepAccum = 123456;
            s->step = 36529936;
            s->targetStep = 30000000;
            s->stepDelta = -5;
            s->glideActive = 1;
            s->glideFrames = 400;
            s->zeroPending = 1;
            ConverterState before;
            std::memcpy(&before, s, sizeof before);

            fastKelReset_32BIT(s);

            for (size_t i = 0; i < 1026 * frameBytes; ++i) ASSERT_EQ(history[i], 0) << i;
            EXPECT_EQ(history[1026 * frameBytes], 0x33);
            // Falls from 700 to 20, which is halfTaps for 48000 to 44100, the same fill a fresh
            // initialisation leaves.
            EXPECT_EQ(s->historyFill, 20u);
            EXPECT_EQ(s->historyLead, 20u);
            EXPECT_EQ(s->phase, 0);
            // The expected record is the old one with just three fields changed. Comparing it
            // whole proves that the glide in progress, the steps and zeroPending come through the
            // reset untouched.
            ConverterState expected;
            std::memcpy(&expected, &before, sizeof expected);
            expected.historyFill = expected.historyLead = 20;
            expected.phase = 0;
            EXPECT_EQ(std::memcmp(s, &expected, sizeof expected), 0);
            EXPECT_TRUE(block.guardsIntact());
        }
    }
}

}  // namespace
