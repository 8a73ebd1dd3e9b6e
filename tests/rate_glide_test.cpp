// Start of a rate glide: the target ratio, the 20 ms frame count and the
// rounded per-frame step, and that nothing else of the record changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/converter_state.h"
#include "engine_block.h"
#include "kelsrc.h"
#include "kernels/rate_glide.h"

namespace {

struct GlideCase {
    const char *what;
    uint32_t outRate;
    uint32_t step;       // ratio in force when the rate changes
    uint32_t newInRate;
    uint32_t targetStep;
    uint32_t glideFrames;
    int32_t stepDelta;
};

// targetStep of 32000 at 48000 is 22369621; of 44100 at 48000 30828134.
const GlideCase kCases[] = {
    {"falling 44100 to 32000", 48000, 30828134, 32000, 22369621, 960, -8810},
    {"rising 32000 to 44100 (half up: not the mirror of falling)", 48000, 22369621, 44100, 30828134, 960, 8811},
    {"-10000 truncates towards zero", 48000, 22369621 + 10000, 32000, 22369621, 960, -9},
    {"+10000 rounds half up", 48000, 22369621 - 10000, 32000, 22369621, 960, 10},
    {"+100 is below half a step", 48000, 22369621 - 100, 32000, 22369621, 960, 0},
    {"-100 is below half a step", 48000, 22369621 + 100, 32000, 22369621, 960, 0},
    {"+480 is exactly half a step", 48000, 22369621 - 480, 32000, 22369621, 960, 1},
    {"-480 is exactly half a step", 48000, 22369621 + 480, 32000, 22369621, 960, 0},
    // The distance between two u32 ratios taken as a signed 64-bit number.
    {"falling from a ratio of 50", 48000, 50u << 25, 960, 671089, 960, -1746927},
    {"rising to a ratio of 50", 1000, 1u << 25, 50000, 1677721600, 20, 82208358},
    // Below 50 Hz of output there is no glide to spread over.
    {"output rate 49", 49, 1u << 25, 2000, 1369568653, 0, 0},
    {"output rate 50", 50, 1u << 25, 2000, 1342177280, 1, 1308622848},
    {"one-frame glide falling", 50, (1u << 25) + 7, 50, 1u << 25, 1, -6},
};

class RateGlideStart : public ::testing::TestWithParam<GlideCase> {};

TEST_P(RateGlideStart, PreparesTheGlide) {
    const GlideCase &c = GetParam();
    kelsrc_test::EngineBlock block(0, false);
    ConverterState *s = block.prepare(12345, c.outRate, 1, 0);
    s->step = c.step;
    s->stepAccum = 4321;
    s->glideFrames = 7;
    s->stepDelta = 99;
    ConverterState expected;
    std::memcpy(&expected, s, sizeof expected);

    kelsrc::beginRateGlide(s, c.newInRate);

    expected.inRate = c.newInRate;
    expected.targetStep = c.targetStep;
    expected.glideFrames = c.glideFrames;
    expected.stepDelta = c.stepDelta;
    expected.glideActive = 1;
    EXPECT_EQ(s->targetStep, c.targetStep) << c.what;
    EXPECT_EQ(s->glideFrames, c.glideFrames) << c.what;
    EXPECT_EQ(s->stepDelta, c.stepDelta) << c.what;
    EXPECT_EQ(s->glideActive, 1u);
    EXPECT_EQ(s->inRate, c.newInRate);
    // step, the position and every other field stay for the kernels to move.
    EXPECT_EQ(std::memcmp(&expected, s, sizeof expected), 0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, RateGlideStart, ::testing::ValuesIn(kCases));

TEST(RateGlide, SecondChangeDuringAGlideStartsFromTheCurrentStep) {
    kelsrc_test::EngineBlock block(0, false);
    ConverterState *s = block.prepare(44100, 48000, 1, 0);
    s->step = 30828134;
    kelsrc::beginRateGlide(s, 32000);
    s->step = 30000000;  // part of the way, as the kernel leaves it
    s->glideFrames = 100;
    kelsrc::beginRateGlide(s, 44100);
    EXPECT_EQ(s->targetStep, 30828134u);
    EXPECT_EQ(s->glideFrames, 960u);
    EXPECT_EQ(s->stepDelta, 863);  // (2 * 828134 + 960) div 1920
    EXPECT_EQ(s->glideActive, 1u);
}

// A change to a pair served in arbitrary-ratio mode: the set-up that follows
// the glide start replaces the target by its own Q15 ratio, and the
// interpolating kernel then lands exactly on the ratio that kernel steps by.
TEST(RateGlide, EndsOnTheArbitraryRatioAfterItsSetUp) {
    kelsrc_test::EngineBlock block(0, false);
    ConverterState *s = block.prepare(11025, 64000, 1, 0);
    arbKelInit_32BIT(s, 11025, 64000, 1, 1);
    s->step = 5780275;  // 11025 / 64000 in Q25, as the open computes it
    kelsrc::beginRateGlide(s, 37001);
    EXPECT_EQ(s->targetStep, 19399180u);  // 37001 / 64000 in Q25
    arbKelReInit_32BIT(s, 37001);
    EXPECT_EQ(s->targetStep, 18945u << 10);  // the Q15 ratio 18945, in Q25
    EXPECT_EQ(s->glideFrames, 1280u);
    EXPECT_EQ(s->stepDelta, 10640);  // computed towards the first target

    std::vector<int16_t> out(2000);
    uint32_t produced = 0;
    while (produced < 1281) {
        s->historyLead = 1;  // re-read the same silent frames; only the ratio matters
        uint32_t count = 500;
        produced += interpKelSrc(s, out.data(), std::min(1281u - produced, 400u), &count, 1, 1);
    }
    EXPECT_EQ(s->glideFrames, 0u);
    EXPECT_EQ(s->step, uint32_t(s->phaseIncrement) << 10);
    EXPECT_EQ(s->stepDelta, 0);
}

}  // namespace
