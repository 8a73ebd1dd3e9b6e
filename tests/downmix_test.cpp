// Downmix: leading channels kept byte for byte, proportional byte
// accounting, argument checks in their order, in-place compaction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "case_name.h"
#include "guarded_bytes.h"
#include "kelsrc.h"
#include "page_guard.h"
#include "pcm_codec.h"

namespace {

using kelsrc_test::bytePattern;
using kelsrc_test::GuardedBytes;

constexpr uint32_t kInvalid = 0xFFFFFFFFu;
constexpr uint32_t kRange = 0xFFFFFFFEu;

// Container width the downmix must use for each format code (input side).
uint32_t expectedWidth(uint32_t format) {
    return format < 7 ? kelsrc_test::callerInSampleBytes(format) : 3;
}

// Output frame f = the first outCh * w bytes of input frame f.
std::vector<uint8_t> leadingChannels(const std::vector<uint8_t> &in, int inCh, int outCh, uint32_t w,
                                     uint32_t frames) {
    std::vector<uint8_t> out;
    for (uint32_t f = 0; f < frames; ++f)
        out.insert(out.end(), in.begin() + f * inCh * w, in.begin() + f * inCh * w + outCh * w);
    return out;
}

// Every accepted channel pair, every format code (7 and 9 included), with
// separate buffers and in place: same bytes, same counts, nothing written
// past the frames copied.
TEST(Downmix, KeepsLeadingChannelsOfEveryFrameInEveryContainer) {
    const uint32_t formats[] = {0, 1, 2, 3, 4, 5, 6, 7, 9};
    for (uint32_t format : formats) {
        const uint32_t w = expectedWidth(format);
        for (int inCh = 2; inCh <= 4; ++inCh) {
            for (int outCh = 1; outCh < inCh; ++outCh) {
                SCOPED_TRACE(testing::Message() << "format " << format << " " << inCh << "->" << outCh);
                const uint32_t frames = 13;
                const std::vector<uint8_t> in = bytePattern(frames * inCh * w, static_cast<uint8_t>(format));
                const std::vector<uint8_t> expected = leadingChannels(in, inCh, outCh, w, frames);

                // The input ends right at an inaccessible page: reading past it faults.
                const auto guarded = kelsrc_test::copyBeforeGuardPage(in.data(), in.size());
                const uint8_t *src = guarded->data();
                GuardedBytes dst(in.size());
                dst.fill(0xEE);
                uint32_t inCount = static_cast<uint32_t>(in.size()), outCount = 100000;
                ASSERT_EQ(Kelsrc_ChannelConvert_Downmix(inCh, outCh, format, src, &inCount, dst.data(), &outCount),
                          0u);
                EXPECT_EQ(inCount, in.size());
                EXPECT_EQ(outCount, expected.size());
                EXPECT_EQ(dst.bytes(expected.size()), expected);
                for (size_t i = expected.size(); i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xEE) << i;
                EXPECT_TRUE(dst.guardsIntact());
                EXPECT_TRUE(std::equal(in.begin(), in.end(), src)) << "input must stay untouched";

                GuardedBytes same(in.size());
                same.assign(in);
                inCount = static_cast<uint32_t>(in.size());
                outCount = inCount;
                ASSERT_EQ(Kelsrc_ChannelConvert_Downmix(inCh, outCh, format, same.data(), &inCount, same.data(),
                                                        &outCount),
                          0u);
                EXPECT_EQ(outCount, expected.size());
                EXPECT_EQ(same.bytes(expected.size()), expected) << "in place";
                EXPECT_TRUE(same.guardsIntact());

                // The bare worker copies the same frames and returns the end of what it wrote.
                GuardedBytes bare(in.size());
                bare.fill(0xEE);
                void *end = channel_DownMix(bare.data(), outCh, src, inCh, static_cast<int32_t>(in.size()), format);
                EXPECT_EQ(end, bare.data() + expected.size());
                EXPECT_EQ(bare.bytes(expected.size()), expected);
                EXPECT_TRUE(bare.guardsIntact());

                GuardedBytes bareSame(in.size());
                bareSame.assign(in);
                channel_DownMix(bareSame.data(), outCh, bareSame.data(), inCh, static_cast<int32_t>(in.size()),
                                format);
                EXPECT_EQ(bareSame.bytes(expected.size()), expected) << "bare worker in place";
            }
        }
    }
}

struct AccountingCase {
    const char *name;
    int inCh, outCh;
    uint32_t format;
    uint32_t inCount, room;
    uint32_t wantIn, wantOut;
    uint32_t copiedBytes;
};

// Worked byte accounting: the input shrinks when the room is short, the
// output count keeps the room then, and partial frames are not copied
// although their proportional share is reported.
const AccountingCase kAccounting[] = {
    {"16-bit 2->1 fits", 2, 1, 0, 8, 100, 8, 4, 4},
    {"32-bit 4->3 two frames", 4, 3, 3, 32, 100, 32, 24, 24},
    {"packed 3->2 one frame", 3, 2, 5, 9, 100, 9, 6, 6},
    {"16-bit 4->2 short room", 4, 2, 0, 80, 30, 60, 30, 28},
    {"16-bit 3->2 partial frame", 3, 2, 0, 10, 100, 10, 6, 4},
    {"2->0 copies nothing", 2, 0, 0, 8, 100, 8, 0, 0},
    {"scratch room 4->3 16-bit", 4, 3, 0, 20000, 8208, 10944, 8208, 8208},
    {"scratch room 4->3 32-bit", 4, 3, 3, 20000, 8208, 10944, 8208, 8208},
    {"scratch room 4->3 packed", 4, 3, 5, 20000, 8208, 10944, 8208, 8208},
    {"scratch room 2->1 16-bit", 2, 1, 0, 40000, 8208, 16416, 8208, 8208},
    {"scratch room 4->2 packed", 4, 2, 5, 40000, 8208, 16416, 8208, 8208},
    {"format 9 is packed 3-byte", 2, 1, 9, 12, 100, 12, 6, 6},
    {"format 6 is 32-bit input", 2, 1, 6, 16, 100, 16, 8, 8},
    {"format 1 is 16-bit input", 2, 1, 1, 16, 100, 16, 8, 8},
};

class DownmixAccounting : public testing::TestWithParam<AccountingCase> {};

TEST_P(DownmixAccounting, CountsAndCopiedBytes) {
    const AccountingCase &c = GetParam();
    const std::vector<uint8_t> in = bytePattern(c.inCount);
    // The input, ragged tails included, ends right at an inaccessible page.
    const auto src = kelsrc_test::copyBeforeGuardPage(in.data(), in.size());
    GuardedBytes dst(c.room);
    dst.fill(0xEE);
    uint32_t inCount = c.inCount, outCount = c.room;
    ASSERT_EQ(Kelsrc_ChannelConvert_Downmix(c.inCh, c.outCh, c.format, src->data(), &inCount, dst.data(), &outCount),
              0u);
    EXPECT_EQ(inCount, c.wantIn);
    EXPECT_EQ(outCount, c.wantOut);
    const uint32_t w = expectedWidth(c.format);
    const uint32_t frames = c.copiedBytes / (c.outCh ? c.outCh * w : 1);
    const std::vector<uint8_t> expected = leadingChannels(in, c.inCh, c.outCh, w, frames);
    ASSERT_EQ(expected.size(), c.copiedBytes);
    EXPECT_EQ(dst.bytes(c.copiedBytes), expected);
    for (size_t i = c.copiedBytes; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xEE) << "byte " << i << " written";
    EXPECT_TRUE(dst.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Worked, DownmixAccounting, testing::ValuesIn(kAccounting),
                         kelsrc_test::CaseName());

TEST(Downmix, SpecificSamplesOfTheWorkedCases) {
    // 16-bit 2 -> 1: input samples 0 and 2.
    const int16_t stereo[] = {100, -200, 300, -400};
    int16_t mono[4] = {0, 0, 0, 0};
    uint32_t inCount = 8, outCount = 100;
    ASSERT_EQ(Kelsrc_ChannelConvert_Downmix(2, 1, 0, stereo, &inCount, mono, &outCount), 0u);
    EXPECT_EQ(mono[0], 100);
    EXPECT_EQ(mono[1], 300);
    EXPECT_EQ(mono[2], 0);

    // 32-bit 4 -> 3: samples 0, 1, 2 and 4, 5, 6.
    const int32_t quad[] = {0, 1, 2, 3, 4, 5, 6, 7};
    int32_t tri[6] = {};
    inCount = 32;
    outCount = 100;
    ASSERT_EQ(Kelsrc_ChannelConvert_Downmix(4, 3, 3, quad, &inCount, tri, &outCount), 0u);
    const int32_t want[] = {0, 1, 2, 4, 5, 6};
    EXPECT_EQ(std::memcmp(tri, want, sizeof want), 0);
    EXPECT_EQ(outCount, 24u);
}

struct StatusCase {
    const char *name;
    int inCh, outCh;
    uint32_t inCount, room;
    uint32_t status;
};

// The checks in their order: channel order first (even with zero counts),
// then zero counts, then the input range.
const StatusCase kStatus[] = {
    {"equal counts", 2, 2, 8, 8, 0},
    {"equal counts, zero input", 2, 2, 0, 8, 0},
    {"widening pair", 1, 2, 8, 8, 0},
    {"widening pair, zero room", 1, 4, 8, 0, 0},
    {"zero input", 2, 1, 0, 8, kInvalid},
    {"zero room", 2, 1, 8, 0, kInvalid},
    {"five inputs", 5, 2, 8, 8, kRange},
    {"five inputs, zero room", 5, 2, 8, 0, kInvalid},
    {"five inputs, zero input", 5, 1, 0, 8, kInvalid},
};

class DownmixStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(DownmixStatus, RefusalsTouchNothing) {
    const StatusCase &c = GetParam();
    GuardedBytes src(16), dst(16);
    src.assign(bytePattern(16));
    dst.fill(0xEE);
    uint32_t inCount = c.inCount, outCount = c.room;
    EXPECT_EQ(Kelsrc_ChannelConvert_Downmix(c.inCh, c.outCh, 0, src.data(), &inCount, dst.data(), &outCount),
              c.status);
    EXPECT_EQ(inCount, c.inCount);
    EXPECT_EQ(outCount, c.room);
    for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xEE);
    EXPECT_TRUE(dst.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Checks, DownmixStatus, testing::ValuesIn(kStatus),
                         kelsrc_test::CaseName());

// A negative output channel count passes every check but copies nothing.
TEST(Downmix, NegativeOutputChannelsCopyNothing) {
    GuardedBytes src(8), dst(8);
    src.assign(bytePattern(8));
    dst.fill(0xEE);
    uint32_t inCount = 8, outCount = 8;
    EXPECT_EQ(Kelsrc_ChannelConvert_Downmix(1, -1, 0, src.data(), &inCount, dst.data(), &outCount), 0u);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(dst[i], 0xEE);
    EXPECT_TRUE(dst.guardsIntact());
}

// Missing pointers are refused before any other test, also for pairs that
// would otherwise return 0 at once.
TEST(Downmix, NullPointersAreRefusedFirst) {
    uint8_t in[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t out[16] = {};
    for (int inCh : {2, 1}) {
        uint32_t inCount = 16, outCount = 16;
        EXPECT_EQ(Kelsrc_ChannelConvert_Downmix(inCh, 1, 0, nullptr, &inCount, out, &outCount), kInvalid);
        EXPECT_EQ(Kelsrc_ChannelConvert_Downmix(inCh, 1, 0, in, nullptr, out, &outCount), kInvalid);
        EXPECT_EQ(Kelsrc_ChannelConvert_Downmix(inCh, 1, 0, in, &inCount, nullptr, &outCount), kInvalid);
        EXPECT_EQ(Kelsrc_ChannelConvert_Downmix(inCh, 1, 0, in, &inCount, out, nullptr), kInvalid);
        EXPECT_EQ(inCount, 16u);
        EXPECT_EQ(outCount, 16u);
    }
    for (uint8_t b : out) EXPECT_EQ(b, 0);

    EXPECT_EQ(channel_DownMix(out, 1, nullptr, 2, 16, 0), static_cast<void *>(out));
    EXPECT_EQ(channel_DownMix(nullptr, 1, in, 2, 16, 0), nullptr);
    for (uint8_t b : out) EXPECT_EQ(b, 0);
}

// The bare worker writes nothing when no whole frame is given, whatever
// the counts, or when the output frame is not narrower than the input frame.
TEST(Downmix, BareWorkerWritesNothingWithoutWholeFramesOrANarrowerOutput) {
    struct {
        int32_t outCh, inCh, byteCount;
        uint32_t format;
    } cases[] = {
        {1, 2, 3, 0},   // less than one 4-byte frame
        {2, 3, 8, 5},   // less than one 9-byte frame
        {1, 4, 15, 3},  // less than one 16-byte frame
        {1, 2, -8, 0},  // negative count
        {1, 0, 16, 0},  // no input channels
        {0, 2, 16, 0},  // no output channels
        {-1, 2, 16, 0},
        // Not a downmix: an output frame would reach past its input frame.
        {4, 1, 16, 1},
        {2, 2, 16, 0},
        {3, 2, 24, 3},
    };
    for (const auto &c : cases) {
        GuardedBytes src(32), dst(32);
        src.assign(bytePattern(32));
        dst.fill(0xEE);
        EXPECT_EQ(channel_DownMix(dst.data(), c.outCh, src.data(), c.inCh, c.byteCount, c.format),
                  static_cast<void *>(dst.data()));
        for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xEE);
        EXPECT_TRUE(dst.guardsIntact());
    }
}

}  // namespace
