// The process call's own work on worked cases: count checks, channel
// stages before and after the engine, frame trimming of every format, the
// format 4 clamp and format 6 packing, and the held/unconsumed accounting.
// Most cases run at equal rates, where the engine copies input frames to
// output with one frame of delay, so every output byte is known.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "converter_harness.h"
#include "core/converter_state.h"
#include "guarded_bytes.h"
#include "kelsrc.h"
#include "pcm_codec.h"

namespace {

using kelsrc_test::bytePattern;
using kelsrc_test::callerInSampleBytes;
using kelsrc_test::callerOutSampleBytes;
using kelsrc_test::GuardedBytes;
using kelsrc_test::ProcessCall;
using kelsrc_test::TestConverter;

constexpr uint32_t kInvalid = 0xFFFFFFFFu;

ConverterParams params(uint32_t inRate, uint32_t outRate, uint32_t inCh, uint32_t outCh, uint32_t format) {
    return ConverterParams{inRate, inCh, outRate, outCh, format};
}

std::vector<uint8_t> int16Bytes(const std::vector<int16_t> &v) {
    std::vector<uint8_t> b(v.size() * 2);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}
std::vector<uint8_t> int32Bytes(const std::vector<int32_t> &v) {
    std::vector<uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}
std::vector<int32_t> asInt32(const std::vector<uint8_t> &b) {
    std::vector<int32_t> v(b.size() / 4);
    std::memcpy(v.data(), b.data(), v.size() * 4);
    return v;
}

// What an equal-rate converter outputs for caller input sample bytes `in`
// of `format`: the container conversion of the format, sample by sample.
std::vector<uint8_t> equalRateOutputSample(uint32_t format, const uint8_t *in) {
    std::vector<uint8_t> out(callerOutSampleBytes(format));
    switch (format) {
        case 0:
        case 5:
            std::memcpy(out.data(), in, out.size());
            break;
        case 1: {
            int16_t v;
            std::memcpy(&v, in, 2);
            const int32_t w = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(v)) << 16);
            std::memcpy(out.data(), &w, 4);
            break;
        }
        case 2: {
            uint32_t u;
            std::memcpy(&u, in, 4);
            const uint32_t w = u << 8;
            std::memcpy(out.data(), &w, 4);
            break;
        }
        case 3:
            std::memcpy(out.data(), in, 4);
            break;
        case 4: {
            int32_t v;
            std::memcpy(&v, in, 4);
            v = v < -8388608 ? -8388608 : (v > 8388607 ? 8388607 : v);
            std::memcpy(out.data(), &v, 4);
            break;
        }
        case 6:
            std::memcpy(out.data(), in + 1, 3);
            break;
    }
    return out;
}

// ---- Count and pointer checks ----

TEST(Process, ZeroCountsAndNullPointersChangeNothing) {
    TestConverter conv(params(44100, 48000, 2, 2, 0));
    ASSERT_EQ(conv.openStatus(), 0u);
    const std::vector<uint8_t> before = conv.blockBytes();
    uint8_t in[64] = {1, 2, 3, 4};
    uint8_t out[64];
    std::memset(out, 0xEE, sizeof out);

    struct {
        uint32_t inCount, outCount;
    } zeroCases[] = {{0, 64}, {64, 0}, {0, 0}};
    for (const auto &z : zeroCases) {
        uint32_t inCount = z.inCount, outCount = z.outCount;
        EXPECT_EQ(Kelsrc_Process(conv.handle(), 0, in, &inCount, out, &outCount), kInvalid);
        EXPECT_EQ(inCount, z.inCount);
        EXPECT_EQ(outCount, z.outCount);
    }
    uint32_t inCount = 64, outCount = 64;
    EXPECT_EQ(Kelsrc_Process(nullptr, 0, in, &inCount, out, &outCount), kInvalid);
    EXPECT_EQ(Kelsrc_Process(conv.handle(), 0, nullptr, &inCount, out, &outCount), kInvalid);
    EXPECT_EQ(Kelsrc_Process(conv.handle(), 0, in, nullptr, out, &outCount), kInvalid);
    EXPECT_EQ(Kelsrc_Process(conv.handle(), 0, in, &inCount, nullptr, &outCount), kInvalid);
    EXPECT_EQ(Kelsrc_Process(conv.handle(), 0, in, &inCount, out, nullptr), kInvalid);
    EXPECT_EQ(inCount, 64u);
    EXPECT_EQ(outCount, 64u);
    for (uint8_t b : out) EXPECT_EQ(b, 0xEE);
    EXPECT_TRUE(conv.blockBytes() == before);
}

// 3 bytes of 16-bit stereo are less than a frame: nothing reaches the
// engine and all 3 bytes come back.
TEST(Process, LessThanOneFrameComesBackUnconsumed) {
    TestConverter conv(params(44100, 48000, 2, 2, 0));
    const std::vector<uint8_t> before = conv.blockBytes();
    const std::vector<uint8_t> in = {1, 2, 3};
    const ProcessCall c = conv.process(in, 400);
    EXPECT_EQ(c.result, 0u);
    EXPECT_EQ(c.inLeft, 3u);
    EXPECT_EQ(c.outCount, 0u);
    EXPECT_TRUE(conv.blockBytes() == before);
}

// ---- Trimming to whole engine frames, every format, mono and stereo ----

struct TrimCase {
    uint32_t format;
    uint32_t channels;
    uint32_t partialIn;  // bytes of a trailing partial input frame
};

class ProcessTrim : public testing::TestWithParam<TrimCase> {};

// Five whole input frames plus a partial one, room for seven output frames
// less one byte: the partial input comes back, the room is cut to six
// frames (for format 6 to six packed frames, which the 32-bit driver reads
// as four int32 frames), and four frames come out after the one-frame delay.
TEST_P(ProcessTrim, PartialFramesNeverReachTheEngine) {
    const TrimCase &c = GetParam();
    TestConverter conv(params(32000, 32000, c.channels, c.channels, c.format));
    ASSERT_EQ(conv.openStatus(), 0u);
    const uint32_t inSample = callerInSampleBytes(c.format), outSample = callerOutSampleBytes(c.format);
    const uint32_t inFrame = inSample * c.channels, outFrame = outSample * c.channels;
    std::vector<uint8_t> in = bytePattern(5 * inFrame + c.partialIn, static_cast<uint8_t>(c.format));
    const ProcessCall r = conv.process(in, 7 * outFrame - 1);
    EXPECT_EQ(r.result, 5 * inFrame);
    EXPECT_EQ(r.inLeft, c.partialIn);
    ASSERT_EQ(r.outCount, 4 * outFrame);
    std::vector<uint8_t> expected;
    for (uint32_t s = 0; s < 4 * c.channels; ++s) {
        const std::vector<uint8_t> v = equalRateOutputSample(c.format, &in[s * inSample]);
        expected.insert(expected.end(), v.begin(), v.end());
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_TRUE(r.outputGuardsIntact);
    EXPECT_TRUE(conv.blockGuardsIntact());
}

std::vector<TrimCase> trimCases() {
    std::vector<TrimCase> v;
    for (uint32_t format = 0; format <= 6; ++format)
        for (uint32_t ch = 1; ch <= 2; ++ch) {
            const uint32_t inFrame = callerInSampleBytes(format) * ch;
            v.push_back({format, ch, 1});
            if (inFrame > 2) v.push_back({format, ch, inFrame - 1});
        }
    return v;
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, ProcessTrim, testing::ValuesIn(trimCases()),
                         [](const testing::TestParamInfo<TrimCase> &i) {
                             return "format" + std::to_string(i.param.format) + "_ch" +
                                    std::to_string(i.param.channels) + "_partial" +
                                    std::to_string(i.param.partialIn);
                         });

// ---- Format post-processing ----

// Format 6, stereo: the driver writes 10 int32 frames (80 bytes), packed in
// place to 60 bytes holding bits 8..31 of the 20 samples.
TEST(Process, Format6PacksDriverOutputInPlace) {
    TestConverter conv(params(48000, 48000, 2, 2, 6));
    std::vector<int32_t> samples;
    for (uint32_t i = 0; i < 22; ++i) samples.push_back(static_cast<int32_t>((0x01020304u * (i + 1)) ^ (i << 28)));
    const std::vector<uint8_t> in = int32Bytes(samples);
    const ProcessCall r = conv.process(in, 84);
    EXPECT_EQ(r.result, 88u);
    EXPECT_EQ(r.inLeft, 0u);
    ASSERT_EQ(r.outCount, 60u);
    for (int k = 0; k < 20; ++k) {
        const uint32_t u = static_cast<uint32_t>(samples[k]);
        EXPECT_EQ(r.out[3 * k], static_cast<uint8_t>(u >> 8)) << k;
        EXPECT_EQ(r.out[3 * k + 1], static_cast<uint8_t>(u >> 16)) << k;
        EXPECT_EQ(r.out[3 * k + 2], static_cast<uint8_t>(u >> 24)) << k;
    }
    EXPECT_TRUE(r.outputGuardsIntact);
}

// Format 4 clamps every output sample to the signed 24-bit range.
TEST(Process, Format4ClampsTo24Bits) {
    TestConverter conv(params(48000, 48000, 1, 1, 4));
    const std::vector<int32_t> samples = {9000000,  -9000000, 8388607, 8388608,    -8388608,
                                          -8388609, 5,        -5,      2147483647, -2147483647 - 1,
                                          0};
    const ProcessCall r = conv.process(int32Bytes(samples), 1000);
    const std::vector<int32_t> want = {8388607,  -8388608, 8388607, 8388607,  -8388608,
                                       -8388608, 5,        -5,      8388607,  -8388608};
    EXPECT_EQ(asInt32(r.out), want);
    EXPECT_EQ(r.result, 44u);
}

// ---- Channel stages ----

// A = 1, B = 2, 16-bit: the input is cut to what the room holds once
// widened (500 of 1000 bytes), the other 500 come back; the mono output
// is widened in place to twice its bytes.
TEST(Process, UpmixHoldsBackInputTheRoomCannotTake) {
    TestConverter conv(params(48000, 48000, 1, 2, 0));
    std::vector<int16_t> samples(500);
    for (int i = 0; i < 500; ++i) samples[i] = static_cast<int16_t>(i * 61 - 15000);
    const ProcessCall r = conv.process(int16Bytes(samples), 1000);
    EXPECT_EQ(r.result, 500u);
    EXPECT_EQ(r.inLeft, 500u);
    ASSERT_EQ(r.outCount, 996u);  // 249 frames after the one-frame delay, widened
    for (int f = 0; f < 249; ++f) {
        int16_t l, rr;
        std::memcpy(&l, &r.out[4 * f], 2);
        std::memcpy(&rr, &r.out[4 * f + 2], 2);
        EXPECT_EQ(l, samples[f]);
        EXPECT_EQ(rr, samples[f]);
    }
    EXPECT_TRUE(r.outputGuardsIntact);
}

// Upmix modes through the process call: duplicating by default, zero
// filling after Kelsrc_SetUpMixWithZero, for 1 -> 3 packed and 2 -> 4 int32.
TEST(Process, UpmixModesWidenInPlace) {
    struct {
        ConverterParams p;
        bool withZero;
    } cases[] = {
        {params(16000, 16000, 1, 3, 5), false},
        {params(16000, 16000, 1, 3, 5), true},
        {params(16000, 16000, 2, 4, 3), false},
        {params(16000, 16000, 2, 4, 3), true},
        {params(16000, 16000, 1, 4, 6), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.inChannels << "->" << c.p.outChannels << " format " << c.p.format
                                        << (c.withZero ? " zero" : " dup"));
        TestConverter conv(c.p);
        if (c.withZero) Kelsrc_SetUpMixWithZero(conv.handle());
        const uint32_t a = c.p.inChannels, b = c.p.outChannels;
        const uint32_t inSample = callerInSampleBytes(c.p.format), outSample = callerOutSampleBytes(c.p.format);
        const std::vector<uint8_t> in = bytePattern(9 * a * inSample, 5);
        const ProcessCall r = conv.process(in, 100000);
        ASSERT_EQ(r.outCount, 8 * b * outSample);
        for (uint32_t f = 0; f < 8; ++f) {
            for (uint32_t j = 0; j < b; ++j) {
                const uint8_t *got = &r.out[(f * b + j) * outSample];
                std::vector<uint8_t> want(outSample, 0);
                if (!c.withZero || j < a) want = equalRateOutputSample(c.p.format, &in[(f * a + j % a) * inSample]);
                EXPECT_EQ(std::vector<uint8_t>(got, got + outSample), want) << "frame " << f << " channel " << j;
            }
        }
    }
}

// A = 4, B = 2: channels 0 and 1 of every frame go through the engine; the
// result counts 4-channel bytes.
TEST(Process, DownmixKeepsLeadingChannelsAndCountsCallerBytes) {
    TestConverter conv(params(48000, 48000, 4, 2, 0));
    std::vector<int16_t> samples(40);
    for (int i = 0; i < 40; ++i) samples[i] = static_cast<int16_t>(1000 * (i % 4) + i / 4);
    const ProcessCall r = conv.process(int16Bytes(samples), 1000);
    EXPECT_EQ(r.result, 80u);
    EXPECT_EQ(r.inLeft, 0u);
    ASSERT_EQ(r.outCount, 36u);
    for (int f = 0; f < 9; ++f) {
        int16_t l, rr;
        std::memcpy(&l, &r.out[4 * f], 2);
        std::memcpy(&rr, &r.out[4 * f + 2], 2);
        EXPECT_EQ(l, f);
        EXPECT_EQ(rr, 1000 + f);
    }
}

// A = 2, B = 1, equal rates, 4000 bytes with 4000 bytes of room: the
// downmix leaves 2000 bytes in the scratch area, the driver takes them all,
// and the call reports 4000 bytes consumed in the caller's units.
TEST(Process, DownmixWorkedExample) {
    TestConverter conv(params(44100, 44100, 2, 1, 0));
    std::vector<int16_t> samples(2000);
    for (int i = 0; i < 2000; ++i) samples[i] = static_cast<int16_t>(i % 2 ? -i : i);
    const ProcessCall r = conv.process(int16Bytes(samples), 4000);
    EXPECT_EQ(r.result, 4000u);
    EXPECT_EQ(r.inLeft, 0u);
    ASSERT_EQ(r.outCount, 1998u);
    for (int f = 0; f < 999; ++f) {
        int16_t v;
        std::memcpy(&v, &r.out[2 * f], 2);
        ASSERT_EQ(v, samples[2 * f]) << f;
    }
}

// More input than the scratch area holds: the downmix takes 16416 bytes
// (8208 of scratch), the rest comes back as unconsumed.
TEST(Process, DownmixBeyondTheScratchAreaHoldsTheRest) {
    TestConverter conv(params(44100, 44100, 2, 1, 0));
    const std::vector<uint8_t> in = bytePattern(20000);
    const ProcessCall r = conv.process(in, 65536);
    EXPECT_EQ(r.result, 16416u);
    EXPECT_EQ(r.inLeft, 20000u - 16416u);
    EXPECT_EQ(r.outCount, 2u * 4103u);
    EXPECT_TRUE(r.outputGuardsIntact);
}

// ---- The widened output stays inside the caller's room ----

// Leading silence is output the input-based estimate does not foresee: with
// one frame of room left after widening, the driver may write only one
// mono frame, or the widened output would pass the room.
TEST(Process, WidenedOutputNeverPassesTheRoom) {
    TestConverter conv(params(48000, 48000, 1, 2, 0));
    const std::vector<int16_t> samples = {101, 102, 103, 104};
    ProcessCall r = conv.process(int16Bytes({samples[0], samples[1]}), 8);
    ASSERT_EQ(r.outCount, 4u);
    EXPECT_EQ(r.out, int16Bytes({101, 101}));

    Kelsrc_SetZeroPending(conv.handle());
    r = conv.process(int16Bytes({samples[2]}), 4);
    EXPECT_TRUE(r.outputGuardsIntact) << "wrote past the room";
    EXPECT_EQ(r.result, 2u);
    ASSERT_EQ(r.outCount, 4u);
    EXPECT_EQ(r.out, int16Bytes({0, 0}));

    r = conv.process(int16Bytes({samples[3]}), 8);
    EXPECT_TRUE(r.outputGuardsIntact);
    ASSERT_EQ(r.outCount, 8u);
    EXPECT_EQ(r.out, int16Bytes({102, 102, 103, 103}));
}

// The same for a filtering mode and every upmix container: after leading
// silence is armed, no call writes past its room, whatever the room.
TEST(Process, WidenedOutputWithSilenceFitsEveryRoom) {
    for (uint32_t format = 0; format <= 6; ++format) {
        for (uint32_t room = 1; room <= 120; room += 7) {
            SCOPED_TRACE(testing::Message() << "format " << format << " room " << room);
            TestConverter conv(params(44100, 48000, 1, 3, format));
            const std::vector<uint8_t> prime = kelsrc_test::sineInput(format, 1, 60, {0.01}, 0.5);
            ProcessCall r = conv.process(prime, 100000);
            ASSERT_NE(r.result, kInvalid);
            Kelsrc_SetZeroPending(conv.handle());
            const std::vector<uint8_t> more = kelsrc_test::sineInput(format, 1, 40, {0.01}, 0.5);
            uint32_t at = 0;
            for (int call = 0; call < 30 && at < more.size(); ++call) {
                r = conv.process(more.data() + at, static_cast<uint32_t>(more.size()) - at, room);
                ASSERT_NE(r.result, kInvalid);
                EXPECT_LE(r.outCount, room);
                ASSERT_TRUE(r.outputGuardsIntact) << "call " << call;
                at += r.result;
            }
        }
    }
}

}  // namespace
