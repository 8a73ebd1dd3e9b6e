// Hostile callers of the multi-channel group: random parameters (out-of-range
// ones included), ragged and tiny counts, random rate changes, resets and
// silences. Nothing may crash, nothing may be written outside the block, the
// work buffer or past the output room, and the counts must stay within what
// was offered. Run under the sanitizers this is the group's fuzz test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "guarded_bytes.h"
#include "kelsrc.h"
#include "pcm_codec.h"

namespace {

using kelsrc_test::GuardedBytes;


// Drives a group through its whole life with seeded random choices: size query, open, then twelve
// random operations on each group that opens. Rates come mostly from a table of extremes and
// ordinary values, and about one in five is any number below a million. The block and work buffer
// live for one scenario, while input and output are made afresh for each processing call, with
// guard checks after the operations.
uint32_t hostileRate(std::mt19937 &rng) {
    static const uint32_t kRates[] = {0,     1,     49,    50,     1000,   4000,   8000,       11025,      16000,
                                      22050, 32000, 37000, 44100,  48000,  88200,  96000,      176400,     192000,
                                      384000, 400000, 477000, 720000, 2000000, 0x7FFFFFFFu, 0xFFFFFFFFu};
    std::uniform_int_distribution<size_t> pick(0, sizeof(kRates) / sizeof(kRates[0]) - 1);
    return rng() % 5 == 0 ? rng() % 1000000 : kRates[pick(rng)];
}

TEST(GroupRobustness, SurvivesHostileCalls) {
    std::mt19937 rng(7);
    int opened = 0;
    for (int scenario = 0; scenario < 200; ++scenario) {
        SCOPED_TRACE(scenario);
        ConverterParams p;
        p.inRate = hostileRate(rng);
        // Reusing the input rate a third of the time keeps the ratio at 1, while independent picks
        // often exceed the factor of 50 that open accepts.
        p.outRate = rng() % 3 == 0 ? p.inRate : hostileRate(rng);
        p.inChannels = rng() % 12;
        p.outChannels = rng() % 3;
        p.format = rng() % 9;
        uint32_t blockSize = 0, workSize = 0;
        // Sizing must succeed even for parameters that open will refuse, because it validates
        // nothing but its pointers.
        ASSERT_EQ(Kelsrc_MultiChannel_GetBufferSize(&blockSize, &workSize, &p), 0u);
        GuardedBytes block(blockSize), work(workSize);
        MultiChannelState *g = nullptr;
        if (Kelsrc_MultiChannel_Open(&g, block.data(), &p) != 0) {
            ASSERT_EQ(g, nullptr);
            // Only the guards are checked here, since a refusal by a member converter comes after
            // the group record was written into the block.
            ASSERT_TRUE(block.guardsIntact());
            continue;
        }
        ++opened;
        const uint32_t inFrame = kelsrc_test::callerInSampleBytes(p.format) * p.inChannels;
        for (int op = 0; op < 12; ++op) {
            switch (rng() % 8) {
                case 0: {
                    uint32_t status = Kelsrc_MultiChannel_SetSamplingRate(g, hostileRate(rng));
                    ASSERT_TRUE(status == 0 || status == KELSRC_ERR_RANGE);
                    break;
                }
                case 1:
                    ASSERT_EQ(Kelsrc_MultiChannel_Reset(g), 0u);
                    break;
                case 2:
                    Kelsrc_MultiChannel_SetZeroPending(g);
                    break;
                default: {
                    // The + 1 lets the small offers reach four whole frames and avoids a modulo by
                    // zero; with 6-byte frames they span 0 to 24 bytes, partial frames included.
                    uint32_t inBytes = rng() % 2 ? rng() % (4 * inFrame + 1) : rng() % 30000;
                    uint32_t room = rng() % 2 ? rng() % 100 : rng() % 30000;
                    GuardedBytes in(inBytes), out(room);
                    for (size_t i = 0; i < in.size(); ++i) in.data()[i] = static_cast<uint8_t>(rng());
                    uint32_t inCount = inBytes, outCount = room;
                    uint32_t used = Kelsrc_MultiChannel_Process(g, work.data(), in.data(), &inCount, out.data(),
                                                                &outCount);
                    ASSERT_LE(outCount, room);
                    ASSERT_LE(used, inBytes);
                    // The sum may fall short of the offer because a partial last frame is not
                    // counted: 13 bytes in 6-byte frames give 12.
                    ASSERT_LE(used + inCount, inBytes);
                    ASSERT_TRUE(out.guardsIntact()) << "wrote past the output room";
                    ASSERT_TRUE(work.guardsIntact()) << "wrote past the work buffer";
                }
            }
            ASSERT_TRUE(block.guardsIntact()) << "wrote outside the group block";
        }
    }
    // Refused scenarios are skipped, so without this floor the test would pass even if no group
    // ever opened.
    EXPECT_GT(opened, 40) << "too few groups opened to exercise processing";
}

}  // namespace
