// Random parameters and random call sequences through the public single
// converter API: whatever the arguments, no call writes outside the block
// or past the output room, and the counts always add up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "converter_harness.h"
#include "kelsrc.h"
#include "pcm_codec.h"

namespace {

using kelsrc_test::callerInSampleBytes;
using kelsrc_test::callerOutSampleBytes;
using kelsrc_test::ProcessCall;
using kelsrc_test::TestConverter;

// Opens one converter per seed with drawn parameters, then sends it up to 60 drawn calls and
// checks the guards after each one. A single generator seeded with the scenario number supplies
// parameters, input bytes and actions, so a failing seed replays exactly as long as the order of
// the draws stays the same. A refused open ends its scenario early, and the test counts the
// successful ones so that it cannot pass on refusals alone.
constexpr uint32_t kInvalid = 0xFFFFFFFFu;
constexpr uint32_t kRange = 0xFFFFFFFEu;

const uint32_t kRates[] = {8,     40,    1000,  4000,  7350,   8000,   11025,  12000,  16000,  22050,
                           24000, 32000, 37000, 44100, 48000,  64000,  88200,  96000,  145714, 176400,
                           192000, 384000};

// One draw in eight covers the full 32-bit range and one in eight stays below 1000000, zero
// included; the other six pick a listed rate, so that enough converters open.
uint32_t pickRate(std::mt19937 &rng) {
    switch (rng() % 8) {
        case 0: return rng();                     // anything at all
        case 1: return rng() % 1000000;
        default: return kRates[rng() % (sizeof kRates / sizeof kRates[0])];
    }
}

void runScenario(uint32_t seed, uint32_t &opened) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    ConverterParams p;
    p.inRate = pickRate(rng);
    p.outRate = rng() % 4 == 0 ? p.inRate : pickRate(rng);
    // Seven draws in eight give 1 to 4 channels; the eighth gives 0 to 5, which brings in zero and
    // five.
    p.inChannels = rng() % 8 == 0 ? rng() % 6 : 1 + rng() % 4;
    p.outChannels = rng() % 8 == 0 ? rng() % 6 : 1 + rng() % 4;
    p.format = rng() % 8 == 0 ? rng() % 9 : rng() % 7;
    TestConverter conv(p);
    // Checked before the status, so that a refused open is also held to leaving the guards alone.
    EXPECT_TRUE(conv.blockGuardsIntact());
    if (conv.openStatus() != 0) {
        EXPECT_EQ(conv.openStatus(), kInvalid);
        return;
    }
    ++opened;
    SCOPED_TRACE(testing::Message() << p.inRate << " -> " << p.outRate << ", " << p.inChannels << " -> "
                                    << p.outChannels << " ch, format " << p.format);
    ASSERT_LE(std::min(p.inChannels, p.outChannels), 2u);
    ASSERT_LE(p.format, 6u);

    const uint32_t inFrame = callerInSampleBytes(p.format) * p.inChannels;
    const uint32_t outFrame = callerOutSampleBytes(p.format) * p.outChannels;
    // Longer than the largest offer below, 29999 bytes.
    std::vector<uint8_t> input(40000);
    for (uint8_t &b : input) b = static_cast<uint8_t>(rng());
    for (int op = 0; op < 60; ++op) {
        const uint32_t action = rng() % 100;
        if (action < 6) {
            const uint32_t r = pickRate(rng);
            const uint32_t status = Kelsrc_SetSamplingRate(conv.handle(), r);
            EXPECT_TRUE(status == 0 || status == kRange) << "rate " << r;
        } else if (action < 8) {
            EXPECT_EQ(Kelsrc_Reset(conv.handle()), 0u);
        } else if (action < 11) {
            Kelsrc_SetZeroPending(conv.handle());
        } else if (action < 12) {
            Kelsrc_SetUpMixWithZero(conv.handle());
        } else {
            // A third of the offers span at most four frames, often with a partial one.
            uint32_t offer = rng() % 3 == 0 ? rng() % (4 * inFrame + 1) : rng() % 30000;
            const bool whole = rng() % 2 == 0;
            // An offer shorter than one frame becomes 0 here and then takes the refusal branch
            // below.
            if (whole) offer = offer / inFrame * inFrame;
            const uint32_t room = rng() % 3 == 0 ? rng() % 40 : rng() % 12000;
            const ProcessCall r = conv.process(input.data(), offer, room);
            if (offer == 0 || room == 0) {
                EXPECT_EQ(r.result, kInvalid);
            } else {
                EXPECT_NE(r.result, kInvalid);
                EXPECT_LE(r.outCount, room);
                // The room is drawn in bytes and need not be a multiple of the frame, yet the
                // output must be.
                EXPECT_EQ(r.outCount % outFrame, 0u);
                EXPECT_LE(r.result, offer);
                // A downmix counts a ragged tail in engine bytes.
                if (whole || p.inChannels <= p.outChannels) {
                    EXPECT_EQ(r.result + r.inLeft, offer);
                }
            }
            ASSERT_TRUE(r.outputGuardsIntact) << "wrote past the room, op " << op;
        }
        ASSERT_TRUE(conv.blockGuardsIntact()) << "wrote outside the block, op " << op;
        // EXPECT failures do not leave the function, so this ends the scenario at the first
        // failing operation.
        if (testing::Test::HasFailure()) return;
    }
}

TEST(RandomCalls, NothingOutsideTheBlockOrRoomAndCountsAddUp) {
    uint32_t opened = 0;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        runScenario(seed, opened);
        // An ASSERT inside runScenario returns from that function alone; without this check the
        // remaining seeds would still run.
        if (testing::Test::HasFailure()) return;
    }
    EXPECT_GT(opened, 100u) << "too few scenarios opened a converter";
}

}  // namespace
