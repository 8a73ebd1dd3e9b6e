// Multi-channel groups: block sizes and layout, every channel of a group
// against a lone converter fed the same channel (pair), byte accounting under
// random chunking, the pass loop's limits and its exit when nothing moves,
// argument checks, and the group-wide reset, rate change and leading silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/converter_state.h"
#include "guarded_bytes.h"
#include "kelsrc.h"
#include "multichannel/multichannel_state.h"
#include "pcm_codec.h"
#include "sine_fit.h"

namespace {

using kelsrc_test::callerInSampleBytes;
using kelsrc_test::callerOutSampleBytes;
using kelsrc_test::decodeOutput;
using kelsrc_test::encodeInput;

constexpr uint32_t kFormats = 7;
// Bytes per sample of the caller's input and output containers, by format.

// Sizes of a single converter's block (the group's converter areas).
constexpr uint32_t kStereoArea16 = 29904, kMonoArea16 = 27852;
constexpr uint32_t kStereoArea32 = 51420, kMonoArea32 = 47316;
constexpr uint32_t kRecordBytes = 48;
constexpr uint32_t kEngineOffset = 8228;  // handle = converter area + this

constexpr double kPi = 3.14159265358979323846;

// A caller buffer of exactly `bytes`, 16-byte aligned, between guard zones
// that the library must never write; its data preset to one byte value.
class GuardedBuffer : public kelsrc_test::GuardedBytes {
public:
    explicit GuardedBuffer(size_t bytes, uint8_t preset = 0) : GuardedBytes(bytes) { fill(preset); }
};

ConverterParams params(uint32_t inRate, uint32_t outRate, uint32_t channels, uint32_t format) {
    return ConverterParams{inRate, channels, outRate, channels, format};
}

uint32_t groupConverters(uint32_t channels) { return channels / 2 + channels % 2; }
uint32_t converterChannels(uint32_t channels, uint32_t k) { return k < channels / 2 ? 2 : 1; }

// An open group in exact-size, guarded block and work buffers.
struct Group {
    explicit Group(const ConverterParams &p)
        : channels(p.inChannels), format(p.format), block(blockBytes(p), 0xEE), work(workBytes(p), 0xEE) {
        status = Kelsrc_MultiChannel_Open(&handle, block.data(), &p);
    }

    static uint32_t blockBytes(const ConverterParams &p) {
        uint32_t b = 0, w = 0;
        Kelsrc_MultiChannel_GetBufferSize(&b, &w, &p);
        return b;
    }
    static uint32_t workBytes(const ConverterParams &p) {
        uint32_t b = 0, w = 0;
        Kelsrc_MultiChannel_GetBufferSize(&b, &w, &p);
        return w;
    }

    ConverterState *converter(uint32_t k) const { return handle->converters[k]; }
    bool intact() const { return block.guardsIntact() && work.guardsIntact(); }

    uint32_t channels, format;
    GuardedBuffer block, work;
    MultiChannelState *handle = nullptr;
    uint32_t status = 0;
};

// A lone single converter, for comparison with a group's members.
struct Lone {
    Lone(uint32_t inRate, uint32_t outRate, uint32_t channels, uint32_t format)
        : p(params(inRate, outRate, channels, format)), block(blockBytes(p)) {
        EXPECT_EQ(Kelsrc_Open(&handle, block.data(), &p), 0u);
    }
    static uint32_t blockBytes(const ConverterParams &cp) {
        uint32_t size = 0, extra = 0;
        Kelsrc_GetBufferSize(&size, &extra, &cp);
        return size + extra;
    }
    ConverterParams p;
    GuardedBuffer block;
    ConverterState *handle = nullptr;
};

// ---- signals ----

// Interleaved input: channel c is a sine of its own frequency (cycles per
// frame), plus a little noise when `noisy`.
std::vector<uint8_t> makeInput(uint32_t format, uint32_t channels, uint32_t frames, const std::vector<double> &freqs,
                               double amplitude, bool noisy, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-0.03, 0.03);
    std::uniform_int_distribution<int> byte(0, 255);
    const uint32_t w = callerInSampleBytes(format);
    std::vector<uint8_t> bytes(size_t{frames} * channels * w);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c) {
            double v = amplitude * std::sin(2.0 * kPi * freqs[c % freqs.size()] * f + c);
            if (noisy) v += noise(rng);
            encodeInput(format, v, &bytes[(size_t{f} * channels + c) * w], static_cast<uint8_t>(byte(rng)));
        }
    return bytes;
}

std::vector<double> distinctFrequencies(uint32_t channels) {
    std::vector<double> f;
    for (uint32_t c = 0; c < channels; ++c) f.push_back(0.011 + 0.0057 * c);
    return f;
}

// Channels [first, first + count) of every frame of an interleaved stream.
std::vector<uint8_t> takeChannels(const std::vector<uint8_t> &s, uint32_t channels, uint32_t width, uint32_t first,
                                  uint32_t count) {
    const size_t frame = size_t{channels} * width;
    std::vector<uint8_t> out;
    out.reserve(s.size() / channels * count);
    for (size_t pos = 0; pos + frame <= s.size(); pos += frame)
        out.insert(out.end(), s.begin() + pos + first * width, s.begin() + pos + (first + count) * width);
    return out;
}

// ---- streaming ----

// Feeds a whole stream through a lone converter with ample room per call;
// returns everything it produced.
std::vector<uint8_t> runLone(const Lone &lone, const std::vector<uint8_t> &in) {
    const uint32_t inFrame = lone.p.inChannels * callerInSampleBytes(lone.p.format);
    const uint32_t outFrame = lone.p.outChannels * callerOutSampleBytes(lone.p.format);
    std::vector<uint8_t> out;
    size_t pos = 0;
    while (in.size() - pos >= inFrame) {
        const uint32_t offer = static_cast<uint32_t>(std::min<size_t>(in.size() - pos, 700 * inFrame));
        const uint64_t roomFrames = uint64_t{offer / inFrame} * lone.p.outRate / lone.p.inRate + 2100;
        std::vector<uint8_t> buf(roomFrames * outFrame);
        uint32_t inBytes = offer, outBytes = static_cast<uint32_t>(buf.size());
        const uint32_t used = Kelsrc_Process(lone.handle, 0, in.data() + pos, &inBytes, buf.data(), &outBytes);
        EXPECT_NE(used, KELSRC_ERR_INVALID);
        if (used == KELSRC_ERR_INVALID) break;
        out.insert(out.end(), buf.begin(), buf.begin() + outBytes);
        pos += used;
        if (used == 0 && outBytes == 0) break;
    }
    return out;
}

struct Chunking {
    uint32_t seed;
    uint32_t maxInFrames;   // largest offer of one call
    uint32_t maxOutFrames;  // largest room of one call
};

// Feeds a stream through a group in calls of random input and room sizes
// (partial frames included), checking the byte accounting of every call.
class GroupFeed {
public:
    GroupFeed(Group &g, const std::vector<uint8_t> &in, const Chunking &chunking)
        : g_(g),
          in_(in),
          chunking_(chunking),
          inFrame_(g.channels * callerInSampleBytes(g.format)),
          outFrame_(g.channels * callerOutSampleBytes(g.format)),
          rng_(chunking.seed) {}

    bool done() const { return stopped_ || in_.size() - pos_ < inFrame_; }

    // One processing call with the given work buffer.
    void step(uint8_t *work) {
        if (++calls_ > 50000) {
            ADD_FAILURE() << "stream does not advance at byte " << pos_;
            stopped_ = true;
            return;
        }
        const uint32_t left =
            static_cast<uint32_t>(std::min<size_t>(in_.size() - pos_, chunking_.maxInFrames * inFrame_));
        const uint32_t offer = std::uniform_int_distribution<uint32_t>(1, left)(rng_);
        uint32_t room;
        if (rng_() % 4 == 0)
            room = std::uniform_int_distribution<uint32_t>(1, 3 * outFrame_ + 1)(rng_);
        else
            room = std::uniform_int_distribution<uint32_t>(1, chunking_.maxOutFrames * outFrame_ + 1)(rng_);

        // Exact-size copies: an overread or overwrite shows under the sanitizers or in the guards.
        std::vector<uint8_t> chunk(in_.begin() + pos_, in_.begin() + pos_ + offer);
        GuardedBuffer buf(room);
        uint32_t inBytes = offer, outBytes = room;
        const uint32_t used =
            Kelsrc_MultiChannel_Process(g_.handle, work, chunk.data(), &inBytes, buf.data(), &outBytes);
        EXPECT_EQ(uint64_t{used} + inBytes, offer / inFrame_ * inFrame_) << "call " << calls_;
        EXPECT_EQ(used % inFrame_, 0u);
        EXPECT_EQ(outBytes % outFrame_, 0u);
        EXPECT_LE(outBytes, room);
        EXPECT_TRUE(buf.guardsIntact()) << "output written beyond the room, call " << calls_;
        if (::testing::Test::HasFailure()) {
            stopped_ = true;
            return;
        }
        out.insert(out.end(), buf.data(), buf.data() + outBytes);
        pos_ += used;
    }

    std::vector<uint8_t> out;

private:
    Group &g_;
    const std::vector<uint8_t> &in_;
    Chunking chunking_;
    uint32_t inFrame_, outFrame_;
    std::mt19937 rng_;
    size_t pos_ = 0;
    uint32_t calls_ = 0;
    bool stopped_ = false;
};

std::vector<uint8_t> runGroup(Group &g, const std::vector<uint8_t> &in, const Chunking &chunking) {
    GroupFeed feed(g, in, chunking);
    while (!feed.done()) feed.step(g.work.data());
    return feed.out;
}

// Every converter's channels in the group's output are a prefix of the lone
// converter's output; the group falls short at most by what one history of
// input can still produce.
void expectMembersMatchLone(const std::vector<uint8_t> &groupOut, uint32_t channels, uint32_t format,
                            const std::vector<std::vector<uint8_t>> &loneOut, uint32_t inRate, uint32_t outRate) {
    const uint32_t wo = callerOutSampleBytes(format);
    const uint64_t slackFrames = uint64_t{1024} * outRate / inRate + 8;
    for (uint32_t k = 0; k < groupConverters(channels); ++k) {
        const uint32_t c = converterChannels(channels, k);
        const std::vector<uint8_t> mine = takeChannels(groupOut, channels, wo, 2 * k, c);
        const std::vector<uint8_t> &lone = loneOut[k];
        const size_t frame = size_t{c} * wo;
        SCOPED_TRACE("converter " + std::to_string(k));
        ASSERT_LE(mine.size(), lone.size());
        EXPECT_GE(mine.size() / frame + slackFrames, lone.size() / frame);
        auto diff = std::mismatch(mine.begin(), mine.end(), lone.begin());
        EXPECT_TRUE(diff.first == mine.end()) << "first difference in frame " << (diff.first - mine.begin()) / frame
                                              << " of " << mine.size() / frame;
    }
}

// Splits a group's interleaved input into the streams of its converters.
std::vector<std::vector<uint8_t>> memberInputs(const std::vector<uint8_t> &in, uint32_t channels, uint32_t format) {
    std::vector<std::vector<uint8_t>> parts;
    for (uint32_t k = 0; k < groupConverters(channels); ++k)
        parts.push_back(takeChannels(in, channels, callerInSampleBytes(format), 2 * k, converterChannels(channels, k)));
    return parts;
}

// ---- sizes and layout ----

struct SizeCase {
    uint32_t channels, format, blockSize, workSize;
};

class GroupSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(GroupSizes, RecordThenPairsThenOddChannel) {
    const SizeCase &c = GetParam();
    ConverterParams p = params(44100, 48000, c.channels, c.format);
    uint32_t blockSize = 0, workSize = 0;
    EXPECT_EQ(Kelsrc_MultiChannel_GetBufferSize(&blockSize, &workSize, &p), 0u);
    EXPECT_EQ(blockSize, c.blockSize);
    EXPECT_EQ(workSize, c.workSize);
}

INSTANTIATE_TEST_SUITE_P(Examples, GroupSizes,
                         ::testing::Values(SizeCase{2, 0, 29952, 8208}, SizeCase{5, 2, 150204, 16416},
                                           SizeCase{8, 0, 119664, 8208}, SizeCase{1, 0, 48 + kMonoArea16, 8208},
                                           SizeCase{3, 5, 48 + kStereoArea32 + kMonoArea32, 16416},
                                           SizeCase{7, 6, 48 + 3 * kStereoArea32 + kMonoArea32, 16416},
                                           // nothing is validated: no channels is just the record
                                           SizeCase{0, 1, 48, 16416}));

TEST(GroupSizes, NullPointersAreRefused) {
    ConverterParams p = params(44100, 48000, 2, 0);
    uint32_t blockSize = 7, workSize = 7;
    EXPECT_EQ(Kelsrc_MultiChannel_GetBufferSize(nullptr, &workSize, &p), KELSRC_ERR_INVALID);
    EXPECT_EQ(Kelsrc_MultiChannel_GetBufferSize(&blockSize, nullptr, &p), KELSRC_ERR_INVALID);
    EXPECT_EQ(Kelsrc_MultiChannel_GetBufferSize(&blockSize, &workSize, nullptr), KELSRC_ERR_INVALID);
    EXPECT_EQ(blockSize, 7u);
    EXPECT_EQ(workSize, 7u);
}

struct LayoutCase {
    uint32_t channels, format;
};

class GroupLayout : public ::testing::TestWithParam<LayoutCase> {};

// The record at the block's start, the converter areas side by side after
// it (stereo ones first, the mono one last), handles at area + 8228.
TEST_P(GroupLayout, AreasFollowTheRecord) {
    const LayoutCase &c = GetParam();
    Group g(params(44100, 48000, c.channels, c.format));
    ASSERT_EQ(g.status, 0u);
    const uint8_t *block = g.block.data();
    EXPECT_EQ(reinterpret_cast<uint8_t *>(g.handle), block);
    EXPECT_EQ(g.handle->inChannels, c.channels);
    EXPECT_EQ(g.handle->outChannels, c.channels);
    EXPECT_EQ(g.handle->format, c.format);

    const uint32_t stereoArea = c.format == 0 ? kStereoArea16 : kStereoArea32;
    const uint32_t monoArea = c.format == 0 ? kMonoArea16 : kMonoArea32;
    size_t area = kRecordBytes;
    for (uint32_t k = 0; k < groupConverters(c.channels); ++k) {
        SCOPED_TRACE("converter " + std::to_string(k));
        const uint32_t ch = converterChannels(c.channels, k);
        EXPECT_EQ(reinterpret_cast<const uint8_t *>(g.converter(k)), block + area + kEngineOffset);
        // the open marks the first 20 bytes of each converter block
        for (size_t i = 0; i < 20; ++i) EXPECT_EQ(block[area + i], 0x0A) << "byte " << i;
        EXPECT_EQ(g.converter(k)->apiInChannels, ch);
        EXPECT_EQ(g.converter(k)->apiOutChannels, ch);
        EXPECT_EQ(g.converter(k)->inChannels, ch);
        EXPECT_EQ(g.converter(k)->inRate, 44100u);
        EXPECT_EQ(g.converter(k)->outRate, 48000u);
        EXPECT_EQ(g.converter(k)->format, c.format);
        area += ch == 2 ? stereoArea : monoArea;
    }
    EXPECT_EQ(area, g.block.size());
    // unused handle slots are not written
    for (uint32_t k = groupConverters(c.channels); k < 4; ++k) {
        const uint8_t *slot = reinterpret_cast<const uint8_t *>(&g.handle->converters[k]);
        for (size_t i = 0; i < sizeof(ConverterState *); ++i) EXPECT_EQ(slot[i], 0xEE);
    }
    EXPECT_TRUE(g.intact());
}

INSTANTIATE_TEST_SUITE_P(Groups, GroupLayout,
                         ::testing::Values(LayoutCase{5, 2}, LayoutCase{8, 0}, LayoutCase{1, 5}, LayoutCase{2, 3},
                                           LayoutCase{7, 6}));

// ---- open ----

struct OpenCase {
    const char *name;
    ConverterParams p;
    bool nullHandle, nullBlock, nullParams;
    bool recordWritten;  // a converter's own open refused: the record is written before it
};

class GroupOpenRefusal : public ::testing::TestWithParam<OpenCase> {};

TEST_P(GroupOpenRefusal, WritesNothing) {
    const OpenCase &c = GetParam();
    GuardedBuffer block(8 * kStereoArea32 + kRecordBytes, 0xEE);
    MultiChannelState *const sentinel = reinterpret_cast<MultiChannelState *>(&block);
    MultiChannelState *handle = sentinel;
    const uint32_t status = Kelsrc_MultiChannel_Open(c.nullHandle ? nullptr : &handle,
                                                     c.nullBlock ? nullptr : block.data(),
                                                     c.nullParams ? nullptr : &c.p);
    EXPECT_EQ(status, KELSRC_ERR_INVALID);
    EXPECT_EQ(handle, sentinel);
    const size_t untouchedFrom = c.recordWritten ? kRecordBytes : 0;
    size_t written = 0;
    for (size_t i = untouchedFrom; i < block.size(); ++i) written += block.data()[i] != 0xEE;
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(block.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GroupOpenRefusal,
    ::testing::Values(OpenCase{"NoChannels", {44100, 0, 48000, 0, 0}, false, false, false, false},
                      OpenCase{"NoOutputChannels", {44100, 2, 48000, 0, 0}, false, false, false, false},
                      OpenCase{"NineChannels", {44100, 9, 48000, 9, 0}, false, false, false, false},
                      OpenCase{"HugeChannelCount", {44100, 0xFFFFFFFFu, 48000, 2, 0}, false, false, false, false},
                      OpenCase{"UpByMoreThan50", {8000, 2, 400001, 2, 0}, false, false, false, false},
                      OpenCase{"DownByMoreThan50", {400001, 2, 8000, 2, 0}, false, false, false, false},
                      OpenCase{"NullHandle", {44100, 2, 48000, 2, 0}, true, false, false, false},
                      OpenCase{"NullBlock", {44100, 2, 48000, 2, 0}, false, true, false, false},
                      OpenCase{"NullParams", {44100, 2, 48000, 2, 0}, false, false, true, false},
                      OpenCase{"FormatBeyond6Stereo", {44100, 4, 48000, 4, 7}, false, false, false, true},
                      OpenCase{"FormatBeyond6Mono", {44100, 1, 48000, 1, 9}, false, false, false, true},
                      // within the group's factor 50, but the converters cannot filter it
                      OpenCase{"DownByExactly50", {400000, 3, 8000, 3, 3}, false, false, false, true}),
    [](const ::testing::TestParamInfo<OpenCase> &i) { return std::string(i.param.name); });

struct AcceptCase {
    const char *name;
    ConverterParams p;
};

class GroupOpenAccept : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(GroupOpenAccept, OpensEveryConverter) {
    const AcceptCase &c = GetParam();
    Group g(c.p);
    ASSERT_EQ(g.status, 0u);
    EXPECT_EQ(g.handle->inChannels, c.p.inChannels);
    EXPECT_EQ(g.handle->outChannels, c.p.inChannels);  // the output count only has to be nonzero
    for (uint32_t k = 0; k < groupConverters(c.p.inChannels); ++k) {
        EXPECT_EQ(g.converter(k)->inRate, c.p.inRate);
        EXPECT_EQ(g.converter(k)->outRate, c.p.outRate);
    }
    EXPECT_TRUE(g.intact());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GroupOpenAccept,
    ::testing::Values(AcceptCase{"UpByExactly50", {8000, 2, 400000, 2, 0}},
                      AcceptCase{"DownBy12", {96000, 3, 8000, 3, 3}},
                      // 85899346 x 50 wraps to 4 in 32 bits; the limit test must not wrap
                      AcceptCase{"RatesWhoseProductWraps", {85899346, 2, 85899346, 2, 0}},
                      AcceptCase{"OutputCountIgnored", {44100, 5, 48000, 3, 1}},
                      AcceptCase{"EightChannels", {48000, 8, 44100, 8, 5}}),
    [](const ::testing::TestParamInfo<AcceptCase> &i) { return std::string(i.param.name); });

// ---- processing: every member against a lone converter ----

struct RatePair {
    uint32_t inRate, outRate;
};
// Rational up and down (three tables), pass-through, arbitrary up and down.
constexpr RatePair kRatePairs[] = {{44100, 48000}, {48000, 16000}, {8000, 44100}, {32000, 32000},
                                   {44100, 47999}, {96000, 8000},  {12345, 48000}};
constexpr uint32_t kRatePairCount = sizeof(kRatePairs) / sizeof(kRatePairs[0]);

class GroupEquivalence : public ::testing::TestWithParam<std::tuple<uint32_t, uint32_t>> {};

// Cutting the stream into random calls does not change a converter's output,
// so each member's channels must equal a lone converter's whole stream.
TEST_P(GroupEquivalence, MembersMatchLoneConverters) {
    const uint32_t format = std::get<0>(GetParam());
    const uint32_t channels = std::get<1>(GetParam());
    const RatePair rates = kRatePairs[(format + channels) % kRatePairCount];
    SCOPED_TRACE(std::to_string(rates.inRate) + " -> " + std::to_string(rates.outRate));

    const uint32_t frames = 4000;
    const std::vector<uint8_t> in =
        makeInput(format, channels, frames, distinctFrequencies(channels), 0.7, true, 17 * format + channels);

    Group g(params(rates.inRate, rates.outRate, channels, format));
    ASSERT_EQ(g.status, 0u);
    const std::vector<uint8_t> groupOut = runGroup(g, in, Chunking{1000 + 8 * format + channels, 1500, 1500});
    EXPECT_TRUE(g.intact());

    std::vector<std::vector<uint8_t>> loneOut;
    const auto parts = memberInputs(in, channels, format);
    for (uint32_t k = 0; k < parts.size(); ++k) {
        Lone lone(rates.inRate, rates.outRate, converterChannels(channels, k), format);
        loneOut.push_back(runLone(lone, parts[k]));
    }
    expectMembersMatchLone(groupOut, channels, format, loneOut, rates.inRate, rates.outRate);
}

INSTANTIATE_TEST_SUITE_P(FormatsAndChannels, GroupEquivalence,
                         ::testing::Combine(::testing::Range(0u, kFormats), ::testing::Range(1u, 9u)),
                         [](const ::testing::TestParamInfo<std::tuple<uint32_t, uint32_t>> &i) {
                             return "format" + std::to_string(std::get<0>(i.param)) + "_channels" +
                                    std::to_string(std::get<1>(i.param));
                         });

// ---- processing: one call ----

// N = 3, 10 frames with room for 6: the first pass offers each converter its
// share of the whole frames (40 / 24 bytes to the stereo one and 20 / 12 to
// the mono one at 16 bits), and the call reports the sums of what they did.
struct FirstPassCase {
    uint32_t format;
    uint32_t stereoIn, stereoRoom;  // the bytes the stereo converter is offered
};

class GroupFirstPass : public ::testing::TestWithParam<FirstPassCase> {};

TEST_P(GroupFirstPass, OffersEachConverterItsShare) {
    const FirstPassCase &c = GetParam();
    const uint32_t channels = 3, frames = 10, roomFrames = 6;
    const std::vector<uint8_t> in = makeInput(c.format, channels, frames, distinctFrequencies(channels), 0.5, true, 5);
    const auto parts = memberInputs(in, channels, c.format);
    ASSERT_EQ(parts[0].size(), c.stereoIn);

    Lone stereo(48000, 48000, 2, c.format), mono(48000, 48000, 1, c.format);
    std::vector<uint8_t> stereoOut(c.stereoRoom), monoOut(c.stereoRoom / 2);
    uint32_t sIn = c.stereoIn, sOut = c.stereoRoom, mIn = c.stereoIn / 2, mOut = c.stereoRoom / 2;
    const uint32_t sUsed = Kelsrc_Process(stereo.handle, 0, parts[0].data(), &sIn, stereoOut.data(), &sOut);
    const uint32_t mUsed = Kelsrc_Process(mono.handle, 0, parts[1].data(), &mIn, monoOut.data(), &mOut);
    // One pass ends the call: it takes all the input or fills the room.
    const uint32_t room = roomFrames * channels * callerOutSampleBytes(c.format);
    ASSERT_TRUE(sUsed + mUsed == in.size() || sOut + mOut == room);

    Group g(params(48000, 48000, channels, c.format));
    ASSERT_EQ(g.status, 0u);
    GuardedBuffer out(room);
    uint32_t inBytes = static_cast<uint32_t>(in.size()), outBytes = room;
    const uint32_t used =
        Kelsrc_MultiChannel_Process(g.handle, g.work.data(), in.data(), &inBytes, out.data(), &outBytes);
    EXPECT_EQ(used, sUsed + mUsed);
    EXPECT_EQ(inBytes, in.size() - used);
    EXPECT_EQ(outBytes, sOut + mOut);

    const std::vector<uint8_t> produced(out.data(), out.data() + outBytes);
    const uint32_t wo = callerOutSampleBytes(c.format);
    stereoOut.resize(sOut);
    monoOut.resize(mOut);
    EXPECT_EQ(takeChannels(produced, channels, wo, 0, 2), stereoOut);
    EXPECT_EQ(takeChannels(produced, channels, wo, 2, 1), monoOut);
    EXPECT_TRUE(out.guardsIntact());
    EXPECT_TRUE(g.intact());
}

INSTANTIATE_TEST_SUITE_P(Formats, GroupFirstPass,
                         ::testing::Values(FirstPassCase{0, 40, 24}, FirstPassCase{5, 60, 36},
                                           FirstPassCase{1, 40, 48}));

// Counts are cut to whole frames; less than a frame of input, or of room,
// does nothing.
struct TrimCase {
    const char *name;
    uint32_t channels, format;
    uint32_t inBytes, room;
    uint32_t wholeIn;       // input bytes that count
    bool nothingHappens;    // result 0 and no output
};

class GroupTrimming : public ::testing::TestWithParam<TrimCase> {};

TEST_P(GroupTrimming, CountsWholeFramesOnly) {
    const TrimCase &c = GetParam();
    const uint32_t outFrame = c.channels * callerOutSampleBytes(c.format);
    std::vector<uint8_t> in = makeInput(c.format, c.channels, 64, distinctFrequencies(c.channels), 0.5, true, 3);
    in.resize(c.inBytes);
    Group g(params(48000, 48000, c.channels, c.format));
    ASSERT_EQ(g.status, 0u);
    GuardedBuffer out(c.room);
    uint32_t inBytes = c.inBytes, outBytes = c.room;
    const uint32_t used =
        Kelsrc_MultiChannel_Process(g.handle, g.work.data(), in.data(), &inBytes, out.data(), &outBytes);
    EXPECT_EQ(used + inBytes, c.wholeIn);
    EXPECT_LE(outBytes, c.room / outFrame * outFrame);
    EXPECT_EQ(outBytes % outFrame, 0u);
    if (c.nothingHappens) {
        EXPECT_EQ(used, 0u);
        EXPECT_EQ(outBytes, 0u);
    } else {
        EXPECT_GT(used, 0u);
    }
    EXPECT_TRUE(out.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GroupTrimming,
    ::testing::Values(TrimCase{"PartialInputFrame", 3, 0, 13, 600, 12, false},
                      TrimCase{"PartialRoomFrame", 3, 0, 60, 23, 60, false},
                      TrimCase{"PackedPartialFrames", 3, 5, 100, 100, 99, false},
                      TrimCase{"PackingOutput", 2, 6, 85, 59, 80, false},
                      TrimCase{"LessThanOneInputFrame", 3, 0, 5, 600, 0, true},
                      TrimCase{"LessThanOneOutputFrame", 3, 0, 60, 5, 60, true},
                      TrimCase{"LessThanOnePackedFrame", 4, 6, 60, 11, 48, true}),
    [](const ::testing::TestParamInfo<TrimCase> &i) { return std::string(i.param.name); });

// The work buffer keeps nothing between calls: two groups of different sizes
// and formats taking turns with one buffer each match their lone converters.
TEST(GroupProcess, GroupsTakingTurnsShareOneWorkBuffer) {
    struct Member {
        uint32_t channels, format, inRate, outRate;
    };
    const Member members[2] = {{3, 0, 44100, 48000}, {6, 5, 48000, 16000}};
    GuardedBuffer work(16416);
    std::vector<std::unique_ptr<Group>> groups;
    std::vector<std::vector<uint8_t>> inputs;
    std::vector<std::unique_ptr<GroupFeed>> feeds;
    for (uint32_t m = 0; m < 2; ++m) {
        const Member &c = members[m];
        groups.push_back(std::make_unique<Group>(params(c.inRate, c.outRate, c.channels, c.format)));
        ASSERT_EQ(groups[m]->status, 0u);
        inputs.push_back(makeInput(c.format, c.channels, 3000, distinctFrequencies(c.channels), 0.6, true, 30 + m));
    }
    for (uint32_t m = 0; m < 2; ++m)
        feeds.push_back(std::make_unique<GroupFeed>(*groups[m], inputs[m], Chunking{50 + m, 900, 900}));
    while (!feeds[0]->done() || !feeds[1]->done())
        for (auto &feed : feeds)
            if (!feed->done()) feed->step(work.data());
    EXPECT_TRUE(work.guardsIntact());

    for (uint32_t m = 0; m < 2; ++m) {
        const Member &c = members[m];
        SCOPED_TRACE("group " + std::to_string(m));
        std::vector<std::vector<uint8_t>> loneOut;
        const auto parts = memberInputs(inputs[m], c.channels, c.format);
        for (uint32_t k = 0; k < parts.size(); ++k) {
            Lone lone(c.inRate, c.outRate, converterChannels(c.channels, k), c.format);
            loneOut.push_back(runLone(lone, parts[k]));
        }
        expectMembersMatchLone(feeds[m]->out, c.channels, c.format, loneOut, c.inRate, c.outRate);
    }
}

// One call with a long input and ample room runs pass after pass (each at
// most 1024 frames per converter) until the input is used up.
TEST(GroupProcess, LongCallRunsManyPasses) {
    for (uint32_t format = 0; format < kFormats; ++format) {
        SCOPED_TRACE("format " + std::to_string(format));
        const uint32_t channels = 3, frames = 5000;
        const std::vector<uint8_t> in =
            makeInput(format, channels, frames, distinctFrequencies(channels), 0.6, true, 40 + format);
        Group g(params(44100, 48000, channels, format));
        ASSERT_EQ(g.status, 0u);
        const uint32_t room = (frames * 48000 / 44100 + 100) * channels * callerOutSampleBytes(format);
        GuardedBuffer out(room);
        uint32_t inBytes = static_cast<uint32_t>(in.size()), outBytes = room;
        const uint32_t used =
            Kelsrc_MultiChannel_Process(g.handle, g.work.data(), in.data(), &inBytes, out.data(), &outBytes);
        EXPECT_EQ(used, in.size());
        EXPECT_EQ(inBytes, 0u);
        EXPECT_TRUE(out.guardsIntact());
        EXPECT_TRUE(g.intact()) << "staging beyond the work buffer";

        std::vector<std::vector<uint8_t>> loneOut;
        const auto parts = memberInputs(in, channels, format);
        for (uint32_t k = 0; k < parts.size(); ++k) {
            Lone lone(44100, 48000, converterChannels(channels, k), format);
            loneOut.push_back(runLone(lone, parts[k]));
        }
        expectMembersMatchLone(std::vector<uint8_t>(out.data(), out.data() + outBytes), channels, format, loneOut,
                               44100, 48000);
    }
}

// Converters that can take no input and produce nothing (a filter longer than
// half the history) end the call instead of spinning; what was done before is
// reported.
struct StallCase {
    uint32_t format;
    uint32_t historyFill;    // frames the history holds before the call
    uint32_t framesTaken;    // what still fits: 1024 - historyFill
};

class GroupStall : public ::testing::TestWithParam<StallCase> {};

TEST_P(GroupStall, PassWithoutProgressEndsTheCall) {
    const StallCase &c = GetParam();
    const uint32_t channels = 3, frames = 100;
    const uint32_t inFrame = channels * callerInSampleBytes(c.format);
    Group g(params(44100, 48000, channels, c.format));
    ASSERT_EQ(g.status, 0u);
    for (uint32_t k = 0; k < groupConverters(channels); ++k) {
        // a kernel needs more than 1200 frames
        g.converter(k)->halfTaps = 600;
        g.converter(k)->historyLead = 600;
        g.converter(k)->historyFill = c.historyFill;
    }
    const std::vector<uint8_t> in = makeInput(c.format, channels, frames, distinctFrequencies(channels), 0.5, true, 9);
    GuardedBuffer out(frames * channels * callerOutSampleBytes(c.format));
    uint32_t inBytes = static_cast<uint32_t>(in.size()), outBytes = static_cast<uint32_t>(out.size());
    const uint32_t used =
        Kelsrc_MultiChannel_Process(g.handle, g.work.data(), in.data(), &inBytes, out.data(), &outBytes);
    EXPECT_EQ(used, c.framesTaken * inFrame);
    EXPECT_EQ(inBytes, (frames - c.framesTaken) * inFrame);
    EXPECT_EQ(outBytes, 0u);
    for (uint32_t k = 0; k < groupConverters(channels); ++k) EXPECT_EQ(g.converter(k)->historyFill, 1024u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, GroupStall,
                         ::testing::Values(StallCase{0, 1024, 0}, StallCase{0, 1000, 24}, StallCase{3, 1024, 0},
                                           StallCase{3, 1000, 24}, StallCase{5, 1000, 24}),
                         [](const ::testing::TestParamInfo<StallCase> &i) {
                             return "format" + std::to_string(i.param.format) + "_fill" +
                                    std::to_string(i.param.historyFill);
                         });

// The same exit without any tampering: format 6 converters read their room
// in int32 frames, so room for one packed frame lets them do nothing at all.
TEST(GroupStall, RoomForOnePackedFrameEndsTheCall) {
    for (uint32_t channels : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE("channels " + std::to_string(channels));
        const uint32_t inFrame = channels * 4, outFrame = channels * 3;
        Group g(params(44100, 48000, channels, 6));
        ASSERT_EQ(g.status, 0u);
        const std::vector<uint8_t> in = makeInput(6, channels, 10, distinctFrequencies(channels), 0.5, true, 8);
        GuardedBuffer out(outFrame + 2);
        uint32_t inBytes = static_cast<uint32_t>(in.size()) + 1, outBytes = outFrame + 2;
        const uint32_t used =
            Kelsrc_MultiChannel_Process(g.handle, g.work.data(), in.data(), &inBytes, out.data(), &outBytes);
        EXPECT_EQ(used, 0u);
        EXPECT_EQ(inBytes, 10 * inFrame);
        EXPECT_EQ(outBytes, 0u);
        EXPECT_TRUE(out.guardsIntact());
    }
}

// A missing pointer is refused before anything is read or written.
TEST(GroupProcess, NullPointersAreRefused) {
    Group g(params(44100, 48000, 3, 0));
    ASSERT_EQ(g.status, 0u);
    std::vector<uint8_t> in(600, 1), out(600, 0xEE);
    enum Missing { kGroup, kWork, kInput, kInCount, kOutput, kOutCount };
    for (int missing = kGroup; missing <= kOutCount; ++missing) {
        SCOPED_TRACE("missing argument " + std::to_string(missing));
        uint32_t inBytes = 600, outBytes = 600;
        const uint32_t used = Kelsrc_MultiChannel_Process(
            missing == kGroup ? nullptr : g.handle, missing == kWork ? nullptr : g.work.data(),
            missing == kInput ? nullptr : in.data(), missing == kInCount ? nullptr : &inBytes,
            missing == kOutput ? nullptr : out.data(), missing == kOutCount ? nullptr : &outBytes);
        EXPECT_EQ(used, KELSRC_ERR_INVALID);
        EXPECT_EQ(inBytes, 600u);
        EXPECT_EQ(outBytes, 600u);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }));
        EXPECT_EQ(g.converter(0)->historyFill, g.converter(0)->halfTaps);
    }
}

// ---- signal level ----

struct ToneCase {
    uint32_t format, inRate, outRate;
    // What the group achieves here, worst channel, rounded up: the level error
    // and the residual of a sine fitted at the tone's frequency, relative to
    // the level. A tone at the wrong frequency or on the wrong channel leaves
    // a residual of the order of the level itself.
    double levelError, residual;
};

// Allowed excess over the achieved figures. The outermost tap pair dropped
// from the rational kernel raises a figure of every rational row by 70 % or
// more; the last tap of each arbitrary-ratio wing dropped, the residual of
// the arbitrary-ratio row by 46 %.
constexpr double kFigureMargin = 1.15;

class GroupTones : public ::testing::TestWithParam<ToneCase> {};

// A tone per channel keeps its frequency and level and stays on its channel.
TEST_P(GroupTones, EachChannelKeepsItsTone) {
    const ToneCase &c = GetParam();
    const uint32_t channels = 5;
    const double hz[channels] = {440.0, 1000.0, 2200.0, 3100.0, 5100.0};
    std::vector<double> freqs;
    for (double f : hz) freqs.push_back(f / c.inRate);
    const uint32_t frames = c.inRate / 4;  // 250 ms
    const double amplitude = 0.5;
    const std::vector<uint8_t> in = makeInput(c.format, channels, frames, freqs, amplitude, false, 1);

    Group g(params(c.inRate, c.outRate, channels, c.format));
    ASSERT_EQ(g.status, 0u);
    const std::vector<uint8_t> out = runGroup(g, in, Chunking{77, 900, 900});
    const uint32_t wo = callerOutSampleBytes(c.format);
    const size_t outFrames = out.size() / (channels * wo);
    ASSERT_GT(outFrames, size_t{c.outRate} / 5);

    // Input frames per output frame: the Q15 ratio in arbitrary-ratio mode.
    const ConverterState *s = g.converter(0);
    const double ratio = s->arbMode ? s->phaseIncrement / 32768.0 : double(c.inRate) / c.outRate;
    const size_t skip = c.outRate / 50;  // past the filter's start-up
    const size_t end = outFrames - 64;
    for (uint32_t ch = 0; ch < channels; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        std::vector<double> y(outFrames);
        for (size_t f = 0; f < outFrames; ++f) y[f] = decodeOutput(c.format, &out[(f * channels + ch) * wo]);
        const kelsrc_test::SineFit fit = kelsrc_test::fitSine(y, skip, end, freqs[ch] * ratio);
        EXPECT_LE(std::fabs(fit.amplitude / amplitude - 1), c.levelError * kFigureMargin);
        EXPECT_LE(fit.residualRms / amplitude, c.residual * kFigureMargin);
    }
}

INSTANTIATE_TEST_SUITE_P(Conversions, GroupTones,
                         ::testing::Values(ToneCase{0, 44100, 48000, 7.1e-5, 5.6e-5},
                                           ToneCase{5, 48000, 16000, 5.3e-5, 1.6e-7},
                                           ToneCase{6, 16000, 48000, 5.3e-5, 7.3e-5},
                                           ToneCase{2, 44100, 47999, 3.6e-4, 6.9e-5},
                                           ToneCase{1, 32000, 32000, 3.9e-5, 2.0e-5}),
                         [](const ::testing::TestParamInfo<ToneCase> &i) {
                             return "format" + std::to_string(i.param.format) + "_" + std::to_string(i.param.inRate) +
                                    "_to_" + std::to_string(i.param.outRate);
                         });

// ---- group-wide setters ----

// Arming leading silence reaches every converter, the mono one included: each
// channel starts with halfTaps frames of zeros, then matches a lone converter
// armed the same way.
TEST(GroupSetters, ZeroPendingReachesEveryConverter) {
    for (uint32_t format : {0u, 3u, 5u}) {
        SCOPED_TRACE("format " + std::to_string(format));
        const uint32_t channels = 5;
        const std::vector<uint8_t> in =
            makeInput(format, channels, 1500, distinctFrequencies(channels), 0.6, true, 60 + format);
        Group g(params(44100, 48000, channels, format));
        ASSERT_EQ(g.status, 0u);
        Kelsrc_MultiChannel_SetZeroPending(g.handle);
        for (uint32_t k = 0; k < groupConverters(channels); ++k) EXPECT_NE(g.converter(k)->zeroPending, 0u);
        const std::vector<uint8_t> groupOut = runGroup(g, in, Chunking{90 + format, 700, 700});

        std::vector<std::vector<uint8_t>> loneOut;
        const auto parts = memberInputs(in, channels, format);
        for (uint32_t k = 0; k < parts.size(); ++k) {
            Lone lone(44100, 48000, converterChannels(channels, k), format);
            Kelsrc_SetZeroPending(lone.handle);
            loneOut.push_back(runLone(lone, parts[k]));
        }
        expectMembersMatchLone(groupOut, channels, format, loneOut, 44100, 48000);

        const uint32_t wo = callerOutSampleBytes(format);
        const uint32_t halfTaps = g.converter(0)->halfTaps;
        ASSERT_GT(groupOut.size(), size_t{2} * halfTaps * channels * wo);
        for (uint32_t ch = 0; ch < channels; ++ch) {
            SCOPED_TRACE("channel " + std::to_string(ch));
            bool leadingZeros = true, laterSignal = false;
            for (uint32_t f = 0; f < 2 * halfTaps; ++f) {
                const double v = decodeOutput(format, &groupOut[(size_t{f} * channels + ch) * wo]);
                if (f < halfTaps) leadingZeros = leadingZeros && v == 0.0;
                else laterSignal = laterSignal || v != 0.0;
            }
            EXPECT_TRUE(leadingZeros);
            EXPECT_TRUE(laterSignal);
        }
    }
    Kelsrc_MultiChannel_SetZeroPending(nullptr);  // does nothing
}

// A reset clears every converter's history: what follows matches lone
// converters reset at the same point.
TEST(GroupSetters, ResetReachesEveryConverter) {
    for (uint32_t channels : {3u, 8u}) {
        SCOPED_TRACE("channels " + std::to_string(channels));
        const uint32_t format = channels == 3 ? 2 : 0;
        const std::vector<uint8_t> before =
            makeInput(format, channels, 1200, distinctFrequencies(channels), 0.6, true, 70);
        const std::vector<uint8_t> after =
            makeInput(format, channels, 1200, distinctFrequencies(channels), 0.4, true, 71);
        Group g(params(44100, 48000, channels, format));
        ASSERT_EQ(g.status, 0u);
        runGroup(g, before, Chunking{3, 500, 500});
        EXPECT_EQ(Kelsrc_MultiChannel_Reset(g.handle), 0u);
        for (uint32_t k = 0; k < groupConverters(channels); ++k) {
            EXPECT_EQ(g.converter(k)->historyFill, g.converter(k)->halfTaps);
            EXPECT_EQ(g.converter(k)->historyLead, g.converter(k)->halfTaps);
        }
        const std::vector<uint8_t> groupOut = runGroup(g, after, Chunking{4, 500, 500});

        std::vector<std::vector<uint8_t>> loneOut;
        const auto partsBefore = memberInputs(before, channels, format);
        const auto partsAfter = memberInputs(after, channels, format);
        for (uint32_t k = 0; k < partsBefore.size(); ++k) {
            Lone lone(44100, 48000, converterChannels(channels, k), format);
            runLone(lone, partsBefore[k]);
            EXPECT_EQ(Kelsrc_Reset(lone.handle), 0u);
            loneOut.push_back(runLone(lone, partsAfter[k]));
        }
        expectMembersMatchLone(groupOut, channels, format, loneOut, 44100, 48000);
    }
    EXPECT_EQ(Kelsrc_MultiChannel_Reset(nullptr), KELSRC_ERR_INVALID);
}

// A new input rate reaches every converter and starts the same glide in each.
// Where a settled glide hands over to the new mode's kernel depends on where
// the kernel calls fall, so a lone converter fed in other chunks matches only
// over the glide itself; the members of a group are cut alike and match
// throughout: with one signal on every channel, every channel carries the
// same output, the mono converter's included.
TEST(GroupSetters, RateChangeReachesEveryConverter) {
    for (uint32_t format : {0u, 1u, 5u}) {
        SCOPED_TRACE("format " + std::to_string(format));
        const uint32_t channels = 5, frames = 3000;
        const uint32_t wi = callerInSampleBytes(format), wo = callerOutSampleBytes(format);
        const std::vector<uint8_t> mono = makeInput(format, 1, frames, {0.013}, 0.6, true, 80 + format);
        std::vector<uint8_t> in;
        for (uint32_t f = 0; f < frames; ++f)
            for (uint32_t c = 0; c < channels; ++c) in.insert(in.end(), &mono[f * wi], &mono[f * wi] + wi);

        Group g(params(44100, 48000, channels, format));
        ASSERT_EQ(g.status, 0u);
        EXPECT_EQ(Kelsrc_MultiChannel_SetSamplingRate(g.handle, 32000), 0u);
        for (uint32_t k = 0; k < groupConverters(channels); ++k) {
            EXPECT_EQ(g.converter(k)->inRate, 32000u);
            EXPECT_EQ(g.converter(k)->glideActive, 1u);
        }
        const uint32_t glideFrames = g.converter(0)->glideFrames;
        const std::vector<uint8_t> groupOut = runGroup(g, in, Chunking{5 + format, 800, 800});
        // 3000 frames at the new ratio 3 : 2, less what the history still holds
        ASSERT_GT(groupOut.size() / (channels * wo), 4000u);

        const std::vector<uint8_t> first = takeChannels(groupOut, channels, wo, 0, 1);
        for (uint32_t c = 1; c < channels; ++c) EXPECT_EQ(takeChannels(groupOut, channels, wo, c, 1), first) << c;

        Lone lone(44100, 48000, 1, format);
        EXPECT_EQ(Kelsrc_SetSamplingRate(lone.handle, 32000), 0u);
        const std::vector<uint8_t> loneOut = runLone(lone, mono);
        ASSERT_GT(loneOut.size(), size_t{glideFrames} * wo);
        EXPECT_TRUE(std::equal(first.begin(), first.begin() + glideFrames * wo, loneOut.begin()));
    }
    EXPECT_EQ(Kelsrc_MultiChannel_SetSamplingRate(nullptr, 32000), KELSRC_ERR_INVALID);
}

// A rate the converters refuse changes nothing at all: 48000 / 900 > 50, and
// 720000 -> 48000 needs a longer filter than the history holds.
TEST(GroupSetters, RejectedRateChangesNoConverter) {
    for (uint32_t rate : {900u, 720000u}) {
        SCOPED_TRACE(rate);
        Group g(params(44100, 48000, 5, 0));
        ASSERT_EQ(g.status, 0u);
        const std::vector<uint8_t> snapshot(g.block.data(), g.block.data() + g.block.size());
        EXPECT_EQ(Kelsrc_MultiChannel_SetSamplingRate(g.handle, rate), KELSRC_ERR_RANGE);
        EXPECT_TRUE(std::equal(snapshot.begin(), snapshot.end(), g.block.data()));
    }
}

// The setters stop at the first converter that fails and leave the later
// ones as they were.
TEST(GroupSetters, StopAtTheFirstFailingConverter) {
    const uint32_t channels = 5;
    const std::vector<uint8_t> in = makeInput(0, channels, 400, distinctFrequencies(channels), 0.5, true, 90);
    {
        Group g(params(44100, 48000, channels, 0));
        ASSERT_EQ(g.status, 0u);
        // converter 1 now refuses 32000 (32000 / 50 > 100)
        g.converter(1)->outRate = 100;
        const std::vector<uint8_t> last(reinterpret_cast<uint8_t *>(g.converter(2)) - kEngineOffset,
                                        g.block.data() + g.block.size());
        EXPECT_EQ(Kelsrc_MultiChannel_SetSamplingRate(g.handle, 32000), KELSRC_ERR_RANGE);
        EXPECT_EQ(g.converter(0)->inRate, 32000u);
        EXPECT_EQ(g.converter(1)->inRate, 44100u);
        EXPECT_TRUE(std::equal(last.begin(), last.end(), reinterpret_cast<uint8_t *>(g.converter(2)) - kEngineOffset));
    }
    {
        Group g(params(44100, 48000, channels, 0));
        ASSERT_EQ(g.status, 0u);
        uint32_t inBytes = static_cast<uint32_t>(in.size()), outBytes = 4000;
        std::vector<uint8_t> out(outBytes);
        Kelsrc_MultiChannel_Process(g.handle, g.work.data(), in.data(), &inBytes, out.data(), &outBytes);
        ASSERT_GT(g.converter(0)->historyFill, g.converter(0)->halfTaps);
        ConverterState *const second = g.converter(1);
        g.handle->converters[1] = nullptr;  // Kelsrc_Reset refuses a missing handle
        const std::vector<uint8_t> last(reinterpret_cast<uint8_t *>(g.converter(2)) - kEngineOffset,
                                        g.block.data() + g.block.size());
        EXPECT_EQ(Kelsrc_MultiChannel_Reset(g.handle), KELSRC_ERR_INVALID);
        EXPECT_EQ(g.converter(0)->historyFill, g.converter(0)->halfTaps);
        EXPECT_GT(second->historyFill, second->halfTaps);
        EXPECT_TRUE(std::equal(last.begin(), last.end(), reinterpret_cast<uint8_t *>(g.converter(2)) - kEngineOffset));
    }
}

}  // namespace
