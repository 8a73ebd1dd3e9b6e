// Upmix: cyclic duplication or zero-filling of the extra channels, byte
// accounting, argument checks in their order, in-place widening.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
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

// Container width the upmix must use for each format code (output side).
uint32_t expectedWidth(uint32_t format) {
    return format < 7 ? kelsrc_test::callerOutSampleBytes(format) : 3;
}

// The channel map of each pair: input channel per output channel, -1 for a zero sample.
struct MapCase {
    int inCh, outCh;
    int duplicating[4];
    int zeroFilling[4];
};

const MapCase kMaps[] = {
    {1, 2, {0, 0}, {0, -1}},
    {1, 3, {0, 0, 0}, {0, -1, -1}},
    {1, 4, {0, 0, 0, 0}, {0, -1, -1, -1}},
    {2, 3, {0, 1, 0}, {0, 1, -1}},
    {2, 4, {0, 1, 0, 1}, {0, 1, -1, -1}},
    {3, 4, {0, 1, 2, 0}, {0, 1, 2, -1}},
};

std::vector<uint8_t> mapped(const std::vector<uint8_t> &in, const MapCase &m, bool zero, uint32_t w,
                            uint32_t frames) {
    const int *map = zero ? m.zeroFilling : m.duplicating;
    std::vector<uint8_t> out;
    for (uint32_t f = 0; f < frames; ++f)
        for (int j = 0; j < m.outCh; ++j)
            for (uint32_t b = 0; b < w; ++b)
                out.push_back(map[j] < 0 ? 0 : in[(f * m.inCh + map[j]) * w + b]);
    return out;
}

// Every accepted pair, both modes, every format code (7 and 8 included),
// separate buffers, in place and the bare workers: same bytes, the
// reported count, nothing written past the widened frames.
TEST(Upmix, ChannelMapOfEveryPairInEveryContainer) {
    const uint32_t formats[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    for (uint32_t format : formats) {
        const uint32_t w = expectedWidth(format);
        for (const MapCase &m : kMaps) {
            for (int withZero : {0, 1, 7}) {
                SCOPED_TRACE(testing::Message() << "format " << format << " " << m.inCh << "->" << m.outCh
                                                << " withZero " << withZero);
                const uint32_t frames = 11;
                const uint32_t inSize = frames * m.inCh * w, outSize = frames * m.outCh * w;
                const std::vector<uint8_t> in = bytePattern(inSize, static_cast<uint8_t>(format * 3 + m.outCh));
                const std::vector<uint8_t> expected = mapped(in, m, withZero != 0, w, frames);

                // The input right before an inaccessible page, then right after
                // one: a read outside it faults.
                for (bool atEnd : {true, false}) {
                    kelsrc_test::PageGuardedBytes src(inSize, atEnd);
                    std::memcpy(src.data(), in.data(), inSize);
                    GuardedBytes dst(outSize + 16);
                    dst.fill(0xEE);
                    uint32_t inCount = inSize, outCount = static_cast<uint32_t>(dst.size());
                    ASSERT_EQ(Kelsrc_ChannelConvert_Upmix(m.inCh, m.outCh, format, src.data(), &inCount, dst.data(),
                                                          &outCount, withZero),
                              0u);
                    EXPECT_EQ(inCount, inSize);
                    EXPECT_EQ(outCount, outSize);
                    EXPECT_EQ(dst.bytes(outSize), expected);
                    for (size_t i = outSize; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xEE) << i;
                    EXPECT_TRUE(dst.guardsIntact());
                    EXPECT_TRUE(std::equal(in.begin(), in.end(), src.data())) << "input must stay untouched";
                }

                GuardedBytes same(outSize);
                same.fill(0xEE);
                same.assign(in);
                uint32_t inCount = inSize, outCount = outSize;
                ASSERT_EQ(Kelsrc_ChannelConvert_Upmix(m.inCh, m.outCh, format, same.data(), &inCount, same.data(),
                                                      &outCount, withZero),
                          0u);
                EXPECT_EQ(same.bytes(outSize), expected) << "in place";
                EXPECT_TRUE(same.guardsIntact());

                GuardedBytes bare(outSize);
                bare.fill(0xEE);
                bare.assign(in);
                (withZero ? channel_UpMix_WithZero : channel_UpMix)(bare.data(), m.outCh, bare.data(), m.inCh,
                                                                    static_cast<int32_t>(inSize), format);
                EXPECT_EQ(bare.bytes(outSize), expected) << "bare worker in place";
                EXPECT_TRUE(bare.guardsIntact());
            }
        }
    }
}

TEST(Upmix, WorkedSamples) {
    // 16-bit 1 -> 2 duplicating: a, b -> a, a, b, b.
    int16_t mono[4] = {-5, 7, 0, 0};
    uint32_t inCount = 4, outCount = 8;
    ASSERT_EQ(Kelsrc_ChannelConvert_Upmix(1, 2, 0, mono, &inCount, mono, &outCount, 0), 0u);
    const int16_t dup[] = {-5, -5, 7, 7};
    EXPECT_EQ(std::memcmp(mono, dup, sizeof dup), 0);
    EXPECT_EQ(outCount, 8u);

    // 16-bit 2 -> 4: L, R, L, R duplicating; L, R, 0, 0 zero-filling.
    const int16_t lr[] = {1000, -1000};
    int16_t quad[4] = {9, 9, 9, 9};
    inCount = 4;
    outCount = 8;
    ASSERT_EQ(Kelsrc_ChannelConvert_Upmix(2, 4, 0, lr, &inCount, quad, &outCount, 0), 0u);
    const int16_t lrlr[] = {1000, -1000, 1000, -1000};
    EXPECT_EQ(std::memcmp(quad, lrlr, sizeof lrlr), 0);
    outCount = 8;
    ASSERT_EQ(Kelsrc_ChannelConvert_Upmix(2, 4, 0, lr, &inCount, quad, &outCount, 1), 0u);
    const int16_t lr00[] = {1000, -1000, 0, 0};
    EXPECT_EQ(std::memcmp(quad, lr00, sizeof lr00), 0);

    // 32-bit 3 -> 4.
    const int32_t c3[] = {-2147483647 - 1, 2147483647, 12345};
    int32_t c4[4] = {};
    inCount = 12;
    outCount = 16;
    ASSERT_EQ(Kelsrc_ChannelConvert_Upmix(3, 4, 3, c3, &inCount, c4, &outCount, 0), 0u);
    const int32_t want[] = {-2147483647 - 1, 2147483647, 12345, -2147483647 - 1};
    EXPECT_EQ(std::memcmp(c4, want, sizeof want), 0);
    outCount = 16;
    ASSERT_EQ(Kelsrc_ChannelConvert_Upmix(3, 4, 3, c3, &inCount, c4, &outCount, 1), 0u);
    EXPECT_EQ(c4[3], 0);

    // Format 1 writes 32-bit containers: 2 -> 4 zero-filling makes 16 bytes.
    const int32_t lr32[] = {0x12345678, -0x12345678};
    int32_t out1[4] = {7, 7, 7, 7};
    inCount = 8;
    outCount = 16;
    ASSERT_EQ(Kelsrc_ChannelConvert_Upmix(2, 4, 1, lr32, &inCount, out1, &outCount, 1), 0u);
    EXPECT_EQ(outCount, 16u);
    const int32_t want1[] = {0x12345678, -0x12345678, 0, 0};
    EXPECT_EQ(std::memcmp(out1, want1, sizeof want1), 0);

    // Packed 3-byte 1 -> 2 duplicating: b0 b1 b2 -> b0 b1 b2 b0 b1 b2.
    uint8_t packed[6] = {0x11, 0x22, 0x33, 0, 0, 0};
    inCount = 3;
    outCount = 6;
    ASSERT_EQ(Kelsrc_ChannelConvert_Upmix(1, 2, 5, packed, &inCount, packed, &outCount, 0), 0u);
    const uint8_t wantPacked[] = {0x11, 0x22, 0x33, 0x11, 0x22, 0x33};
    EXPECT_EQ(std::memcmp(packed, wantPacked, 6), 0);
}

// A trailing partial input frame is not widened, yet its proportional share
// is reported: 16-bit 1 -> 2 of 7 bytes writes 12 bytes and reports 14.
TEST(Upmix, PartialFrameIsIgnoredButCounted) {
    // The partial frame ends right at an inaccessible page.
    const auto guarded = kelsrc_test::copyBeforeGuardPage(bytePattern(7).data(), 7);
    const uint8_t *src = guarded->data();
    GuardedBytes dst(14);
    dst.fill(0xEE);
    uint32_t inCount = 7, outCount = 14;
    ASSERT_EQ(Kelsrc_ChannelConvert_Upmix(1, 2, 0, src, &inCount, dst.data(), &outCount, 0), 0u);
    EXPECT_EQ(outCount, 14u);
    EXPECT_EQ(inCount, 7u);
    EXPECT_EQ(dst[12], 0xEE);
    EXPECT_EQ(dst[13], 0xEE);
    EXPECT_EQ(dst[11], src[5]);
}

struct StatusCase {
    const char *name;
    int inCh, outCh;
    uint32_t inCount, room;
    uint32_t status;
    uint32_t roomAfter;  // output count on return
};

// The checks in their order; a refused call writes nothing. A room smaller
// than the widened bytes is refused after the range test.
const StatusCase kStatus[] = {
    {"equal counts", 2, 2, 8, 8, 0, 8},
    {"equal counts, zero input", 2, 2, 0, 0, 0, 0},
    {"narrowing pair", 2, 1, 8, 8, kInvalid, 8},
    {"narrowing pair, zero room", 3, 1, 8, 0, kInvalid, 0},
    {"zero input", 1, 2, 0, 8, kInvalid, 8},
    {"zero room", 1, 2, 8, 0, kInvalid, 0},
    {"five outputs", 1, 5, 8, 80, kRange, 80},
    {"five outputs, short room", 1, 5, 8, 2, kRange, 2},
    {"five outputs, zero room", 1, 5, 8, 0, kInvalid, 0},
    {"room one byte short", 1, 2, 8, 15, kInvalid, 15},
    {"room short by half", 2, 4, 16, 16, kInvalid, 16},
    {"room exactly enough", 1, 2, 8, 16, 0, 16},
    // A ragged tail is reported proportionally but never written, so the
    // room need only hold the whole frames.
    {"ragged input, room for the whole frames", 1, 2, 7, 12, 0, 14},
    {"ragged input, room one byte short", 1, 2, 7, 11, kInvalid, 11},
    // The widened count would wrap 32 bits to exactly the room.
    {"widened count past 32 bits", 1, 3, 0x60000000u, 0x20000000u, kInvalid, 0x20000000u},
    // The workers count bytes in 32-bit signed integers: a larger count would
    // reach them negative, write nothing and still be reported as widened.
    {"input count past the workers' range", 2, 3, 0xE7000001u, 1533, kInvalid, 1533},
    {"input count 2^31", 1, 2, 0x80000000u, 16, kInvalid, 16},
    {"no input channels", 0, 2, 8, 8, 0, 0},
    {"negative input channels", -3, 2, 8, 8, 0, 0},
};

class UpmixStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(UpmixStatus, StatusCountsAndWrites) {
    const StatusCase &c = GetParam();
    for (int withZero : {0, 1}) {
        GuardedBytes src(16), dst(32);
        src.assign(bytePattern(16));
        dst.fill(0xEE);
        uint32_t inCount = c.inCount, outCount = c.room;
        EXPECT_EQ(Kelsrc_ChannelConvert_Upmix(c.inCh, c.outCh, 0, src.data(), &inCount, dst.data(), &outCount,
                                              withZero),
                  c.status);
        EXPECT_EQ(inCount, c.inCount);
        EXPECT_EQ(outCount, c.roomAfter);
        if (c.status != 0 || c.roomAfter == 0 || c.inCh == c.outCh) {
            for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xEE) << "byte " << i << " written";
        }
        EXPECT_TRUE(dst.guardsIntact());
    }
}

INSTANTIATE_TEST_SUITE_P(Checks, UpmixStatus, testing::ValuesIn(kStatus),
                         kelsrc_test::CaseName());

// Room for the whole frames of a ragged input: those frames are widened and
// nothing past them is touched.
TEST(Upmix, RaggedInputWritesWholeFramesOnly) {
    GuardedBytes src(7), dst(12);
    src.assign(bytePattern(7));
    uint32_t inCount = 7, outCount = 12;
    EXPECT_EQ(Kelsrc_ChannelConvert_Upmix(1, 2, 0, src.data(), &inCount, dst.data(), &outCount, 0), 0u);
    EXPECT_EQ(outCount, 14u);
    for (size_t f = 0; f < 3; ++f)
        for (size_t c = 0; c < 2; ++c) {
            EXPECT_EQ(dst[4 * f + 2 * c], src[2 * f]);
            EXPECT_EQ(dst[4 * f + 2 * c + 1], src[2 * f + 1]);
        }
    EXPECT_TRUE(dst.guardsIntact());
}

TEST(Upmix, NullPointersAreRefusedFirst) {
    uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t out[16] = {};
    for (int inCh : {1, 2}) {  // 2 -> 2 would otherwise return 0 at once
        uint32_t inCount = 8, outCount = 16;
        EXPECT_EQ(Kelsrc_ChannelConvert_Upmix(inCh, 2, 0, nullptr, &inCount, out, &outCount, 0), kInvalid);
        EXPECT_EQ(Kelsrc_ChannelConvert_Upmix(inCh, 2, 0, in, nullptr, out, &outCount, 0), kInvalid);
        EXPECT_EQ(Kelsrc_ChannelConvert_Upmix(inCh, 2, 0, in, &inCount, nullptr, &outCount, 0), kInvalid);
        EXPECT_EQ(Kelsrc_ChannelConvert_Upmix(inCh, 2, 0, in, &inCount, out, nullptr, 0), kInvalid);
        EXPECT_EQ(outCount, 16u);
    }
    channel_UpMix(out, 2, nullptr, 1, 8, 0);
    channel_UpMix_WithZero(out, 2, nullptr, 1, 8, 0);
    channel_UpMix(nullptr, 2, in, 1, 8, 0);
    channel_UpMix_WithZero(nullptr, 2, in, 1, 8, 0);
    for (uint8_t b : out) EXPECT_EQ(b, 0);
}

// The bare workers write nothing without a whole input frame.
TEST(Upmix, BareWorkersWithoutWholeFramesWriteNothing) {
    struct {
        int32_t outCh, inCh, byteCount;
        uint32_t format;
    } cases[] = {
        {2, 1, 1, 0}, {4, 2, 5, 3}, {4, 3, 8, 5}, {2, 1, -4, 0}, {2, 0, 16, 0}, {0, 1, 16, 0}, {-2, 1, 16, 0},
    };
    for (const auto &c : cases) {
        for (auto worker : {channel_UpMix, channel_UpMix_WithZero}) {
            GuardedBytes src(16), dst(64);
            src.assign(bytePattern(16));
            dst.fill(0xEE);
            worker(dst.data(), c.outCh, src.data(), c.inCh, c.byteCount, c.format);
            for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xEE);
            EXPECT_TRUE(dst.guardsIntact());
        }
    }
}

}  // namespace
