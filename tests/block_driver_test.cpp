// Block drivers: frame counting, the chunk loop's bookkeeping on worked
// states, input conversion per format, the demand bound and early end of the
// wide drivers, and the guarded corners (short context after a re-init, a
// history already holding more than needed, leading silence that does not fit,
// the end of a settled glide).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/converter_state.h"
#include "driver_harness.h"
#include "guarded_bytes.h"
#include "kelsrc.h"
#include "kernels/rate_glide.h"
#include "sine_fit.h"

namespace {

using kelsrc_test::decodeOutput;
using kelsrc_test::DriverCall;
// History and tables end at guard pages: over-reads fault.
using DriverEngine = kelsrc_test::GuardedDriverEngine;
using kelsrc_test::encodeInput;
using kelsrc_test::GuardedBytes;

constexpr uint8_t kUntouched = 0xC3;  // GuardedBytes' fill

// Distinct sample values that every container carries exactly (low byte 0).
int32_t ramp(uint32_t frame, int channel, uint32_t format) {
    int32_t v = static_cast<int32_t>(frame) * 7 + 3 + channel * 5000;
    if (format != 0 && format != 1) v *= 256;
    return v;
}

std::vector<int32_t> rampSamples(uint32_t format, uint32_t channels, uint32_t first, uint32_t frames) {
    std::vector<int32_t> v;
    for (uint32_t f = first; f < first + frames; ++f)
        for (uint32_t c = 0; c < channels; ++c) v.push_back(ramp(f, static_cast<int>(c), format));
    return v;
}

// Puts the history into a given geometry with ramp(frame) in every frame.
void shapeHistory(DriverEngine &e, uint32_t halfTaps, uint32_t lead, uint32_t fill) {
    ConverterState *s = e.state();
    s->halfTaps = halfTaps;
    s->historyLead = lead;
    s->historyFill = fill;
    const int ch = kelsrc::isStereoHistory(s) ? 2 : 1;
    for (uint32_t f = 0; f < fill; ++f)
        for (int c = 0; c < ch; ++c) e.setHistory(f, c, ramp(f, c, e.format()));
}

// ---------------------------------------------------------------------------
// Frame counts of the call's first step.

TEST(BlockDriverFrames, WithoutAWholeFrameNothingHappens) {
    struct Case {
        uint32_t format, channels, inBytes, outBytes, inBytesBack;
    };
    const Case cases[] = {
        {0, 2, 3, 400, 0},  // less than one stereo input frame
        {0, 2, 7, 2, 4},    // one input frame, no whole output frame
        {1, 2, 6, 4, 4},    // format 1 reads 4-byte stereo frames, writes 8-byte ones
        {3, 1, 7, 3, 4},    // the odd 3 bytes are not reported back
        {2, 1, 4, 0, 4},
        {5, 2, 5, 600, 0},  // packed stereo frames are 6 bytes
        {5, 1, 8, 2, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "format " << c.format << " channels " << c.channels << " in "
                                          << c.inBytes << " room " << c.outBytes);
        DriverEngine e(44100, 48000, c.channels, c.channels, c.format);
        std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(e.state()),
                                    reinterpret_cast<uint8_t *>(e.state()) + kelsrc::engineAreaBytes(c.format, c.channels == 2));
        std::vector<uint8_t> input(64, 0x11);
        GuardedBytes out(c.outBytes + 16);
        out.fill(kUntouched);
        const DriverCall r = e.run(input.data(), c.inBytes, out.data(), c.outBytes);
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.outBytes, 0u);
        EXPECT_EQ(r.inBytes, c.inBytesBack);
        EXPECT_EQ(std::memcmp(before.data(), e.state(), before.size()), 0) << "state or history changed";
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], kUntouched);
    }
}

TEST(BlockDriverFrames, PackedRoomIsCountedInWholeFrames) {
    // 10 bytes of mono room hold 3 frames; the tenth byte stays untouched.
    DriverEngine e(48000, 48000, 1, 1, 5);
    const std::vector<uint8_t> input = encodeInput(5, rampSamples(5, 1, 0, 20));
    GuardedBytes out(10);
    out.fill(kUntouched);
    const DriverCall r = e.run(input.data(), static_cast<uint32_t>(input.size()), out.data(), 10);
    EXPECT_EQ(r.outBytes, 9u);
    EXPECT_EQ(out[9], kUntouched);
    EXPECT_TRUE(out.guardsIntact());
    EXPECT_EQ(r.result + r.inBytes, input.size());
}

// ---------------------------------------------------------------------------
// 16-bit driver on worked states.

TEST(BlockDriver16, FreshUpConversionWaitsForContextThenRunsTheKernel) {
    // 44100 -> 48000: halfTaps 18, so the history starts with 18 silent frames.
    DriverEngine e(44100, 48000, 1, 1, 0);
    DriverEngine twin(44100, 48000, 1, 1, 0);
    const std::vector<uint8_t> first = encodeInput(0, rampSamples(0, 1, 0, 10));
    const std::vector<uint8_t> second = encodeInput(0, rampSamples(0, 1, 10, 10));
    std::vector<int16_t> out(200, 0);

    DriverCall r = e.run(first.data(), 20, out.data(), 400);
    EXPECT_EQ(r.result, 20u);
    EXPECT_EQ(r.inBytes, 0u);
    EXPECT_EQ(r.outBytes, 0u);
    EXPECT_EQ(e.state()->historyFill, 28u);
    EXPECT_EQ(e.state()->historyLead, 18u);

    // 38 frames > 2 x 18: the kernel runs with count 2. The twin runs the
    // same kernel by hand on the same history.
    r = e.run(second.data(), 20, out.data(), 400);
    EXPECT_EQ(r.result, 20u);
    EXPECT_EQ(r.inBytes, 0u);

    twin.run(first.data(), 20, out.data(), 400);
    for (uint32_t f = 0; f < 10; ++f) twin.setHistory(28 + f, 0, ramp(10 + f, 0, 0));
    std::vector<int16_t> expected(200, 0);
    uint32_t count = 2;
    const uint32_t frames = fastKelSrc(twin.state(), expected.data(), 200, &count, 1, 1);
    ASSERT_GT(frames, 0u);
    EXPECT_EQ(r.outBytes, frames * 2);
    EXPECT_EQ(std::memcmp(out.data(), expected.data(), frames * 2), 0);
    // Slide: 18 frames of context before the read position, the rest kept.
    EXPECT_EQ(e.state()->historyLead, 18u);
    EXPECT_EQ(e.state()->historyFill, 18 + 38 - (18 + count));
    EXPECT_EQ(e.state()->phase, twin.state()->phase);
    for (uint32_t f = 0; f < e.state()->historyFill; ++f) ASSERT_EQ(e.history(f), twin.history(count + f)) << f;
}

TEST(BlockDriver16, SlideKeepsHalfTapsOfContextBeforeTheReadPosition) {
    // L = 18, N = 100, the kernel moves R = 50 (the pass-through kernel copies
    // as many frames as the room takes). With H = 18: fill 50 from frame 50;
    // with the half-length raised to 30: fill 62 from frame 38.
    struct Case {
        uint32_t halfTaps, fill, source;
    };
    for (const Case &c : {Case{18, 50, 50}, Case{30, 62, 38}}) {
        SCOPED_TRACE(c.halfTaps);
        DriverEngine e(48000, 48000, 1, 1, 0);
        shapeHistory(e, 18, 18, 90);
        e.state()->halfTaps = c.halfTaps;
        const std::vector<uint8_t> input = encodeInput(0, rampSamples(0, 1, 90, 10));
        std::vector<int16_t> out(50);
        const DriverCall r = e.run(input.data(), 20, out.data(), 100);
        EXPECT_EQ(r.result, 20u);
        EXPECT_EQ(r.outBytes, 100u);
        for (uint32_t k = 0; k < 50; ++k) ASSERT_EQ(out[k], ramp(18 + k, 0, 0));
        EXPECT_EQ(e.state()->historyFill, c.fill);
        EXPECT_EQ(e.state()->historyLead, c.halfTaps);
        for (uint32_t f = 0; f < c.fill; ++f) ASSERT_EQ(e.history(f), ramp(c.source + f, 0, 0)) << f;
    }
}

TEST(BlockDriver16, PassThroughHoldsBackTheLastFrame) {
    DriverEngine e(48000, 48000, 1, 1, 0);
    const int16_t input[] = {11, 22, 33, 44};
    int16_t out[10] = {};
    DriverCall r = e.run(input, 8, out, 20);
    EXPECT_EQ(r.result, 8u);
    EXPECT_EQ(r.inBytes, 0u);
    EXPECT_EQ(r.outBytes, 6u);
    EXPECT_EQ(out[0], 11);
    EXPECT_EQ(out[1], 22);
    EXPECT_EQ(out[2], 33);
    EXPECT_EQ(e.state()->historyFill, 2u);
    EXPECT_EQ(e.state()->historyLead, 1u);
    EXPECT_EQ(e.history(0), 33);
    EXPECT_EQ(e.history(1), 44);

    const int16_t next[] = {55};
    r = e.run(next, 2, out, 20);
    EXPECT_EQ(r.outBytes, 2u);
    EXPECT_EQ(out[0], 44);
}

TEST(BlockDriver16, TakesAllInputThatFitsAndKeepsWhatTheRoomCannotTake) {
    // Pass-through, 3000 frames: more than the free history, so several
    // chunks; with little room the chunk that fills it ends the call.
    struct Case {
        uint32_t roomFrames, consumed, produced, fill;
    };
    const Case cases[] = {
        {5000, 3000, 2999, 2},  // every frame but the held-back last one comes out
        {100, 1023, 100, 924},  // the first chunk copies 1023 frames, the room ends the call
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.roomFrames);
        DriverEngine e(48000, 48000, 1, 1, 0);
        const std::vector<uint8_t> input = encodeInput(0, rampSamples(0, 1, 0, 3000));
        std::vector<int16_t> out(c.roomFrames);
        const DriverCall r = e.run(input.data(), 6000, out.data(), 2 * c.roomFrames);
        EXPECT_EQ(r.result, 2 * c.consumed);
        EXPECT_EQ(r.inBytes, 2 * (3000 - c.consumed));
        EXPECT_EQ(r.outBytes, 2 * c.produced);
        EXPECT_EQ(e.state()->historyFill, c.fill);
        for (uint32_t k = 0; k < c.produced; ++k) ASSERT_EQ(out[k], static_cast<int16_t>(ramp(k, 0, 0))) << k;

        // Offering the rest continues the stream where it stopped.
        std::vector<int16_t> rest(4000);
        const DriverCall r2 = e.run(input.data() + r.result, r.inBytes, rest.data(), 8000);
        EXPECT_EQ(r2.inBytes, 0u);
        for (uint32_t k = 0; k < r2.outBytes / 2; ++k)
            ASSERT_EQ(rest[k], static_cast<int16_t>(ramp(c.produced + k, 0, 0))) << k;
    }
}

TEST(BlockDriver16, LeadingSilenceWaitsForAKernelCall) {
    DriverEngine e(44100, 48000, 1, 1, 0);
    DriverEngine plain(44100, 48000, 1, 1, 0);
    e.state()->zeroPending = 1;
    const std::vector<uint8_t> input = encodeInput(0, rampSamples(0, 1, 0, 20));
    std::vector<int16_t> out(400, 0x5555), expected(400);

    // Ten frames: no kernel, so no silence yet.
    DriverCall r = e.run(input.data(), 20, out.data(), 800);
    EXPECT_EQ(r.outBytes, 0u);
    EXPECT_EQ(e.state()->zeroPending, 1u);

    r = e.run(input.data() + 20, 20, out.data(), 800);
    plain.run(input.data(), 20, expected.data(), 800);
    const DriverCall p = plain.run(input.data() + 20, 20, expected.data(), 800);
    EXPECT_EQ(e.state()->zeroPending, 0u);
    EXPECT_EQ(r.outBytes, 18 * 2 + p.outBytes);
    for (int k = 0; k < 18; ++k) ASSERT_EQ(out[k], 0) << k;
    EXPECT_EQ(std::memcmp(out.data() + 18, expected.data(), p.outBytes), 0);
}

// ---------------------------------------------------------------------------
// 32-bit and packed 24-bit drivers.

TEST(BlockDriverWide, DemandBoundTakesWhatTheRoomNeeds) {
    // 44100 -> 48000, H = L = 18, F = 30, 480 frames of room, 1000 offered:
    // needIn 441, the first chunk copies 18 + 18 + 441 - 30 = 447 frames and
    // the kernel may move 441. It moves them in 479 output frames; the last
    // frame of room needs one more input frame in a second chunk.
    for (uint32_t format : {3u, 5u}) {
        SCOPED_TRACE(format);
        DriverEngine e(44100, 48000, 1, 1, format);
        const std::vector<uint8_t> input = encodeInput(format, rampSamples(format, 1, 0, 1012));
        const uint32_t fb = e.inFrameBytes();
        std::vector<uint8_t> out(480 * 4);
        DriverCall r = e.run(input.data(), 12 * fb, out.data(), 480 * e.outFrameBytes());
        ASSERT_EQ(r.result, 12 * fb);
        ASSERT_EQ(e.state()->historyFill, 30u);

        r = e.run(input.data() + 12 * fb, 1000 * fb, out.data(), 480 * e.outFrameBytes());
        EXPECT_EQ(r.result, 448 * fb);
        EXPECT_EQ(r.inBytes, 552 * fb);
        EXPECT_EQ(r.outBytes, 480 * e.outFrameBytes());

        // The first chunk by hand: 447 frames after the 30 held, count 441.
        DriverEngine twin(44100, 48000, 1, 1, format);
        std::vector<uint8_t> sink(480 * 4);
        twin.run(input.data(), 12 * fb, sink.data(), 480 * e.outFrameBytes());
        for (uint32_t f = 0; f < 447; ++f) twin.setHistory(30 + f, 0, ramp(12 + f, 0, format));
        std::vector<uint8_t> expected(480 * 4);
        uint32_t count = 441;
        const uint32_t frames =
            format == 5 ? fastKelSrc_24BIT(twin.state(), expected.data(), 480, &count, 1, 1)
                        : fastKelSrc_32BIT(twin.state(), reinterpret_cast<int32_t *>(expected.data()), 480, &count, 1, 1);
        EXPECT_EQ(frames, 479u);
        EXPECT_EQ(count, 441u);
        EXPECT_EQ(std::memcmp(out.data(), expected.data(), size_t(frames) * e.outFrameBytes()), 0);
    }
}

TEST(BlockDriverWide, DemandIsTheExactRatioOfTheRemainingRoom) {
    // A history whose context is long enough that no kernel runs: every frame
    // copied is counted, and the copy stops at needIn = inRate x room / outRate
    // (at least 1), or at the free space (511 frames).
    struct Case {
        uint32_t inRate, outRate, roomFrames, consumed;
    };
    const Case cases[] = {
        {8000, 48000, 1, 1},          // quotient 0 becomes 1
        {44100, 48000, 480, 441},
        {48000, 48000, 7, 7},
        {384000, 48000, 20000, 511},  // needIn 160000 from the 64-bit product 7680000000
        {384000, 48000, 11185, 511},  // the product passes 2^32; wrapped it would give 1
    };
    for (uint32_t format : {3u, 1u, 5u}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << "format " << format << " " << c.inRate << " -> " << c.outRate
                                              << " room " << c.roomFrames);
            DriverEngine e(48000, 48000, 1, 1, format);
            shapeHistory(e, 1, 512, 513);
            e.state()->inRate = c.inRate;
            e.state()->outRate = c.outRate;
            const std::vector<uint8_t> input = encodeInput(format, rampSamples(format, 1, 0, 600));
            std::vector<uint8_t> out(size_t(c.roomFrames) * 4);
            const DriverCall r = e.run(input.data(), 600 * e.inFrameBytes(), out.data(),
                                       c.roomFrames * e.outFrameBytes());
            EXPECT_EQ(r.result, c.consumed * e.inFrameBytes());
            EXPECT_EQ(r.inBytes, (600 - c.consumed) * e.inFrameBytes());
            EXPECT_EQ(r.outBytes, 0u);
            EXPECT_EQ(e.state()->historyFill, 513 + c.consumed);
        }
    }
}

TEST(BlockDriverWide, FullHistoryThatCannotServeTheFilterEndsTheCall) {
    // Full history: H + L > 1024 ends the call before anything happens;
    // H = L = 512 copies nothing and runs no kernel. Either way all input
    // stays with the caller and a settled glide stays active (no kernel ran).
    struct Case {
        uint32_t format, halfTaps, lead;
    };
    const Case cases[] = {{3, 600, 500}, {5, 600, 500}, {3, 512, 512}, {5, 512, 512}, {0, 512, 512}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "format " << c.format << " H " << c.halfTaps << " L " << c.lead);
        DriverEngine e(48000, 48000, 1, 1, c.format);
        shapeHistory(e, c.halfTaps, c.lead, 1024);
        e.state()->glideActive = 1;
        e.state()->glideFrames = 0;
        const std::vector<uint8_t> input = encodeInput(c.format, rampSamples(c.format, 1, 0, 100));
        GuardedBytes out(400);
        out.fill(kUntouched);
        const DriverCall r = e.run(input.data(), 100 * e.inFrameBytes() + 1, out.data(), 100 * e.outFrameBytes());
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.outBytes, 0u);
        EXPECT_EQ(r.inBytes, 100 * e.inFrameBytes());
        EXPECT_EQ(e.state()->historyFill, 1024u);
        EXPECT_EQ(e.state()->historyLead, c.lead);
        EXPECT_EQ(e.state()->glideActive, 1u);
        EXPECT_EQ(out[0], kUntouched);
    }
}

TEST(BlockDriverWide, HistoryHoldingMoreThanNeededTakesNoInput) {
    // Pass-through with 50 frames held and 10 frames of room: the history
    // already holds more than H + L + needIn = 12 frames, so the input stays
    // with the caller and the kernel serves the room from the history.
    for (uint32_t format : {3u, 1u, 5u}) {
        SCOPED_TRACE(format);
        DriverEngine e(48000, 48000, 1, 1, format);
        shapeHistory(e, 1, 1, 50);
        const std::vector<uint8_t> input = encodeInput(format, rampSamples(format, 1, 1000, 100));
        std::vector<uint8_t> out(10 * 4);
        const DriverCall r = e.run(input.data(), 100 * e.inFrameBytes(), out.data(), 10 * e.outFrameBytes());
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.inBytes, 100 * e.inFrameBytes());
        EXPECT_EQ(r.outBytes, 10 * e.outFrameBytes());
        const std::vector<int32_t> got = decodeOutput(format, out.data(), r.outBytes);
        for (uint32_t k = 0; k < 10; ++k) EXPECT_EQ(got[k], ramp(1 + k, 0, format)) << k;
        EXPECT_EQ(e.state()->historyFill, 40u);
    }
}

TEST(BlockDriverPacked, EqualRateWorkedChunk) {
    // H = L = 18, 34 frames held, room for 4, 100 mono frames offered:
    // needIn 4, the chunk copies 6 frames and the kernel moves 4.
    DriverEngine e(48000, 48000, 1, 1, 5);
    shapeHistory(e, 18, 18, 34);
    const std::vector<uint8_t> input = encodeInput(5, rampSamples(5, 1, 34, 100));
    std::vector<uint8_t> out(12);
    const DriverCall r = e.run(input.data(), 300, out.data(), 12);
    EXPECT_EQ(r.result, 18u);
    EXPECT_EQ(r.inBytes, 282u);
    EXPECT_EQ(r.outBytes, 12u);
    EXPECT_EQ(e.state()->historyFill, 36u);
    const std::vector<int32_t> got = decodeOutput(5, out.data(), 12);
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(got[k], ramp(18 + k, 0, 5));
}

// ---------------------------------------------------------------------------
// Input conversion: an equal-rate converter passes history samples through
// unchanged, so its output shows what each input frame became.

struct ConversionCase {
    const char *name;
    uint32_t format, inChannels, outChannels;
    std::vector<int32_t> input;     // container values (packed: the left-justified word)
    std::vector<int32_t> expected;  // output samples, interleaved
};

TEST(BlockDriverInput, EachFormatAndChannelPairConvertsExactly) {
    const int32_t kMin = INT32_MIN, kMax = INT32_MAX;
    const std::vector<ConversionCase> cases = {
        {"16-bit mean", 0, 2, 1, {-3, 0, 32767, 32767, -32768, -32768, 5, 6}, {-2, 32767, -32768, 5}},
        {"16-bit stereo", 0, 2, 2, {-3, 7, 32767, -32768}, {-3, 7, 32767, -32768}},
        {"16-bit mono to stereo", 0, 1, 2, {100, -7}, {100, 100, -7, -7}},
        {"format 1 widen", 1, 1, 1, {-2, 32767, -32768}, {-131072, 2147418112, kMin}},
        {"format 1 mean", 1, 2, 1, {-3, 0, 5, 6, 32767, 32767, -32768, -32768}, {-98304, 360448, 2147418112, kMin}},
        {"format 1 stereo", 1, 2, 2, {1, -1}, {65536, -65536}},
        {"format 2 low 24 bits",
         2,
         1,
         1,
         {-8388608, 8388607, 0x00123456, static_cast<int32_t>(0xAB123456u)},
         {kMin, 2147483392, 0x12345600, 0x12345600}},
        {"format 2 mean", 2, 2, 1, {3, -4, -8388608, -8388608, 8388607, 8388607}, {-128, kMin, 2147483392}},
        {"format 3 mean",
         3,
         2,
         1,
         {-3, 0, kMax, kMax, kMin, kMin, 5, 6},
         {-2, kMax, kMin, 5}},
        {"format 3 stereo", 3, 2, 2, {kMax, kMin, -1, 1}, {kMax, kMin, -1, 1}},
        {"format 3 mono to stereo", 3, 1, 2, {kMin, 9}, {kMin, kMin, 9, 9}},
        {"format 4 unchanged", 4, 1, 1, {-8388608, 8388607, 12345678}, {-8388608, 8388607, 12345678}},
        {"format 6 unchanged", 6, 1, 1, {kMin, -1, 0x12345678}, {kMin, -1, 0x12345678}},
        {"packed unpack",
         5,
         1,
         1,
         {305419776, kMin, -256},  // bytes 56 34 12, 00 00 80, FF FF FF
         {305419776, kMin, -256}},
        // The packed output drops the low byte: the mean -128 of -256 and 0
        // leaves as -256 (its history value is checked below).
        {"packed mean", 5, 2, 1, {-256, 256, -256, 0, kMin, kMin}, {0, -256, kMin}},
        {"packed stereo", 5, 2, 2, {-256, 305419776}, {-256, 305419776}},
    };
    for (const ConversionCase &c : cases) {
        SCOPED_TRACE(c.name);
        DriverEngine e(48000, 48000, c.inChannels, c.outChannels, c.format);
        std::vector<int32_t> samples = c.input;
        // One more frame pushes the last converted frame out of the history.
        for (uint32_t ch = 0; ch < c.inChannels; ++ch) samples.push_back(0);
        const std::vector<uint8_t> input = encodeInput(c.format, samples);
        std::vector<uint8_t> out(64 * 8);
        const DriverCall r = e.run(input.data(), static_cast<uint32_t>(input.size()), out.data(),
                                   static_cast<uint32_t>(out.size()));
        EXPECT_EQ(r.result, input.size());
        EXPECT_EQ(decodeOutput(c.format, out.data(), r.outBytes), c.expected);
    }
}

TEST(BlockDriverInput, PackedMeanIsExactInTheHistory) {
    DriverEngine e(48000, 48000, 2, 1, 5);
    const std::vector<uint8_t> input = encodeInput(5, {-256, 256, -256, 0});
    uint8_t out[6];
    const DriverCall r = e.run(input.data(), 12, out, 6);
    EXPECT_EQ(r.result, 12u);
    ASSERT_EQ(e.state()->historyFill, 2u);
    EXPECT_EQ(e.history(0), 0);
    EXPECT_EQ(e.history(1), -128);
}

// ---------------------------------------------------------------------------
// Guarded corners.

class ShortContext : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ShortContext, PassThroughLosesNoFrameWhileTheContextGrows) {
    // The half-length raised to 30 above the lead of 1, and 5 frames of room
    // per call: the read position stays below 30 for several calls. Nothing
    // may move (there is no context before frame 0), the history keeps every
    // frame and never passes 1024, and the stream comes out whole.
    const uint32_t format = GetParam();
    DriverEngine e(48000, 48000, 1, 1, format);
    e.state()->halfTaps = 30;
    const std::vector<int32_t> samples = rampSamples(format, 1, 0, 400);
    const std::vector<uint8_t> input = encodeInput(format, samples);
    const uint32_t fb = e.inFrameBytes();

    std::vector<uint8_t> out(5 * 4);
    DriverCall r = e.run(input.data(), 10 * fb, out.data(), 5 * e.outFrameBytes());
    EXPECT_EQ(r.outBytes, 5 * e.outFrameBytes());
    EXPECT_EQ(e.state()->historyLead, 6u);
    EXPECT_EQ(e.state()->historyFill, 1 + r.result / fb);

    std::vector<int32_t> stream = decodeOutput(format, out.data(), r.outBytes);
    uint32_t pos = r.result / fb;
    bool reachedHalfTaps = false;
    for (int call = 0; call < 200 && pos < 400; ++call) {
        const uint32_t offered = 400 - pos < 8 ? 400 - pos : 8;
        r = e.run(input.data() + pos * fb, offered * fb, out.data(), 5 * e.outFrameBytes());
        pos += r.result / fb;
        const std::vector<int32_t> got = decodeOutput(format, out.data(), r.outBytes);
        stream.insert(stream.end(), got.begin(), got.end());
        ASSERT_LE(e.state()->historyFill, 1024u);
        if (e.state()->historyLead == 30) reachedHalfTaps = true;
    }
    EXPECT_TRUE(reachedHalfTaps);
    ASSERT_GT(stream.size(), 200u);
    for (size_t k = 0; k < stream.size(); ++k) ASSERT_EQ(stream[k], samples[k]) << k;
}

INSTANTIATE_TEST_SUITE_P(Containers, ShortContext, ::testing::Values(0u, 3u, 5u));

TEST(BlockDriverShortContext, NearlyFullHistoryStaysWithinCapacity) {
    // Lead 1, half-length 600, 1000 frames held: a kernel call that moves 3
    // frames leaves c = 4 < 600. The history keeps its 1001 frames.
    DriverEngine e(48000, 48000, 1, 1, 0);
    shapeHistory(e, 1, 1, 1000);
    e.state()->halfTaps = 600;
    const int16_t frame[] = {4321};
    int16_t out[3];
    const DriverCall r = e.run(frame, 2, out, 6);
    EXPECT_EQ(r.outBytes, 6u);
    EXPECT_EQ(e.state()->historyFill, 1001u);
    EXPECT_EQ(e.state()->historyLead, 4u);
    EXPECT_EQ(e.history(1000), 4321);
    EXPECT_EQ(e.history(4), ramp(4, 0, 0));
    EXPECT_TRUE(e.blockIntact());
}

TEST(BlockDriverShortContext, LongerFilterAfterARateChangeInterpolatesUntilContextSuffices) {
    // 96000 -> 48000 after 44100 -> 48000 lengthens the filter from 18 to 35
    // frames. With the glide already over (forced), the first kernel calls
    // still have less than 35 frames of context: they must interpolate, like
    // a converter whose settled glide is still active, never filter.
    const uint32_t format = 3;
    auto prepare = [&](DriverEngine &e, bool glideStillActive) {
        const std::vector<uint8_t> lead = encodeInput(format, rampSamples(format, 1, 0, 100));
        std::vector<uint8_t> sink(200 * 4);
        e.run(lead.data(), 100 * 4, sink.data(), 200 * 4);
        kelsrc::beginRateGlide(e.state(), 96000);
        e.state()->passThrough = 0;
        fastKelReInit_32BIT(e.state(), 96000, 48000);
        e.state()->glideFrames = 0;
        e.state()->glideActive = glideStillActive ? 1 : 0;
    };
    DriverEngine forced(44100, 48000, 1, 1, format), settled(44100, 48000, 1, 1, format);
    prepare(forced, false);
    prepare(settled, true);
    ASSERT_EQ(forced.state()->halfTaps, 35u);
    ASSERT_LT(forced.state()->historyLead, 35u);

    const double freq[2] = {3000, 3000};
    const std::vector<int32_t> samples = kelsrc_test::sineSamples(format, 1, 2000, 96000, freq, 0.5);
    const std::vector<uint8_t> input = encodeInput(format, samples);
    std::vector<int32_t> a, b;
    uint32_t posA = 0, posB = 0;
    const uint32_t rooms[] = {3, 1, 4, 2, 7, 50};
    for (int call = 0; call < 24; ++call) {
        const uint32_t room = rooms[call % 6];
        std::vector<uint8_t> out(room * 4);
        DriverCall r = forced.run(input.data() + posA * 4, (2000 - posA) * 4, out.data(), room * 4);
        posA += r.result / 4;
        std::vector<int32_t> got = decodeOutput(format, out.data(), r.outBytes);
        a.insert(a.end(), got.begin(), got.end());
        r = settled.run(input.data() + posB * 4, (2000 - posB) * 4, out.data(), room * 4);
        posB += r.result / 4;
        got = decodeOutput(format, out.data(), r.outBytes);
        b.insert(b.end(), got.begin(), got.end());
        ASSERT_LE(forced.state()->historyFill, 1024u);
    }
    EXPECT_EQ(forced.state()->historyLead, 35u);
    ASSERT_GT(a.size(), 100u);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(forced.blockIntact());
}

TEST(BlockDriverSilence, SilenceLargerThanTheRoomIsOwedAcrossCalls) {
    // Rooms of 5 frames against 18 or 20 frames of silence: the silence is
    // written in parts, the kernel waits for the last part, nothing is
    // written past any room, and the concatenated output equals that of a
    // single call with ample room.
    struct Case {
        uint32_t format, inRate, outRate, channels;
    };
    const Case cases[] = {{0, 44100, 48000, 1}, {3, 44100, 48000, 2}, {5, 48000, 44100, 1}, {1, 48000, 44100, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "format " << c.format << " " << c.inRate << " -> " << c.outRate);
        const uint32_t frames = 3000;
        const double freq[2] = {1000, 1700};
        const std::vector<uint8_t> input = encodeInput(
            c.format, kelsrc_test::sineSamples(c.format, c.channels, frames, c.inRate, freq, 0.5));

        DriverEngine whole(c.inRate, c.outRate, c.channels, c.channels, c.format);
        whole.state()->zeroPending = 1;
        const uint32_t ofb = whole.outFrameBytes(), ifb = whole.inFrameBytes();
        std::vector<uint8_t> reference(4000 * ofb);
        const DriverCall ref = whole.run(input.data(), frames * ifb, reference.data(), 4000 * ofb);
        ASSERT_EQ(ref.inBytes, 0u);

        DriverEngine parts(c.inRate, c.outRate, c.channels, c.channels, c.format);
        parts.state()->zeroPending = 1;
        const uint32_t H = parts.state()->halfTaps;
        std::vector<uint8_t> stream;
        uint32_t pos = 0;
        for (int call = 0; call < 12; ++call) {
            GuardedBytes out(5 * ofb);
            const DriverCall r = parts.run(input.data() + pos * ifb, (frames - pos) * ifb, out.data(), 5 * ofb);
            ASSERT_TRUE(out.guardsIntact());
            ASSERT_EQ(r.outBytes, 5 * ofb);
            pos += r.result / ifb;
            stream.insert(stream.end(), out.data(), out.data() + r.outBytes);
            const uint32_t written = static_cast<uint32_t>(stream.size() / ofb);
            if (written < H) {
                EXPECT_EQ(parts.state()->zeroPending, 1u);
                EXPECT_EQ(parts.silenceOwed(), H - written);
            } else {
                EXPECT_EQ(parts.state()->zeroPending, 0u);
                EXPECT_EQ(parts.silenceOwed(), 0u);
            }
        }
        ASSERT_LE(stream.size(), ref.outBytes);
        EXPECT_EQ(std::memcmp(stream.data(), reference.data(), stream.size()), 0);
        for (size_t i = 0; i < size_t(H) * ofb; ++i) ASSERT_EQ(stream[i], 0) << i;
    }
}

TEST(BlockDriverGlide, SettledGlideEndsOnlyAfterAKernelCall) {
    // A settled glide on an equal-rate converter: a call that is too short to
    // run a kernel keeps glideActive; the next call, which runs one, clears it.
    for (uint32_t format : {0u, 3u, 5u}) {
        SCOPED_TRACE(format);
        DriverEngine e(48000, 48000, 1, 1, format);
        e.state()->glideActive = 1;
        e.state()->glideFrames = 0;
        const std::vector<uint8_t> input = encodeInput(format, rampSamples(format, 1, 0, 2));
        std::vector<uint8_t> out(16);
        DriverCall r = e.run(input.data(), e.inFrameBytes(), out.data(), 4 * e.outFrameBytes());
        EXPECT_EQ(r.outBytes, 0u);
        EXPECT_EQ(e.state()->glideActive, 1u);
        r = e.run(input.data() + e.inFrameBytes(), e.inFrameBytes(), out.data(), 4 * e.outFrameBytes());
        EXPECT_EQ(r.outBytes, e.outFrameBytes());
        EXPECT_EQ(e.state()->glideActive, 0u);
    }
}

TEST(BlockDriverGlide, ModeKernelTakesOverWhenTheGlideEnds) {
    // 44100 -> 48000, then the input rate changes to 32000: 960 output frames
    // of interpolation, then the rational kernel again. Each call that ran a
    // kernel with the glide settled ends it; after the glide, the output is a
    // clean sine again (linear interpolation alone would leave a residual near
    // 7e-4 of the level here; the polyphase filter about 3e-5).
    for (uint32_t format : {0u, 3u, 5u}) {
        SCOPED_TRACE(format);
        DriverEngine e(44100, 48000, 1, 1, format);
        const double freq[2] = {1000, 1000};
        const std::vector<uint8_t> before =
            encodeInput(format, kelsrc_test::sineSamples(format, 1, 441, 44100, freq, 0.45, 3));
        std::vector<uint8_t> sink(1000 * 4);
        e.run(before.data(), static_cast<uint32_t>(before.size()), sink.data(), 1000 * e.outFrameBytes());

        kelsrc::beginRateGlide(e.state(), 32000);
        e.state()->passThrough = 0;
        fastKelReInit_32BIT(e.state(), 32000, 48000);
        ASSERT_EQ(e.state()->glideFrames, 960u);

        const uint32_t frames = 4000;
        std::vector<int32_t> samples = kelsrc_test::sineSamples(format, 1, frames, 32000, freq, 0.45, 0);
        // Without the dither: the residual is then the conversion's own.
        for (int32_t &v : samples) {
            const double x = 0.45 * std::sin(2 * 3.14159265358979323846 * 1000 * (&v - samples.data()) / 32000.0);
            v = static_cast<int32_t>(std::llround(x * kelsrc_test::inputFullScale(format))) & (format == 5 ? ~0xFF : ~0);
        }
        const std::vector<uint8_t> input = encodeInput(format, samples);
        const uint32_t fb = e.inFrameBytes(), ofb = e.outFrameBytes();
        std::vector<int32_t> afterGlide;
        uint32_t pos = 0;
        bool ended = false;
        for (int call = 0; call < 400 && pos < frames; ++call) {
            const uint32_t room = 1 + (call * 37) % 61;
            std::vector<uint8_t> out(room * 4);
            const bool wasGliding = e.state()->glideActive == 1;
            const DriverCall r = e.run(input.data() + pos * fb, (frames - pos) * fb, out.data(), room * ofb);
            pos += r.result / fb;
            if (r.outBytes != 0 && e.state()->glideFrames == 0) {
                EXPECT_EQ(e.state()->glideActive, 0u) << call;
            }
            if (wasGliding && e.state()->glideActive == 0) {
                ended = true;
                continue;
            }
            if (ended) {
                const std::vector<int32_t> got = decodeOutput(format, out.data(), r.outBytes);
                afterGlide.insert(afterGlide.end(), got.begin(), got.end());
            }
        }
        ASSERT_TRUE(ended);
        ASSERT_GT(afterGlide.size(), 1000u);
        // A 1 kHz sine with free phase.
        const double scale = kelsrc_test::inputFullScale(format);
        std::vector<double> y(afterGlide.size());
        for (size_t n = 0; n < y.size(); ++n) y[n] = afterGlide[n] / scale;
        const kelsrc_test::SineFit fit = kelsrc_test::fitSine(y, 1000 / 48000.0);
        EXPECT_NEAR(fit.amplitude, 0.45, 0.45 * 0.005);
        EXPECT_LT(fit.residualRms, 0.45 * 1e-4);
    }
}

}  // namespace
