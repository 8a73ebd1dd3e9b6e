// Whole streams through the process call, over every format, channel pair
// and mode: the output does not depend on how the stream is cut into
// calls, the counts always add up, nothing is written past the room; a
// sine keeps its frequency and level; a rate change glides without a jump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "converter_harness.h"
#include "core/converter_state.h"
#include "kelsrc.h"
#include "pcm_codec.h"

namespace {

using kelsrc_test::callerInSampleBytes;
using kelsrc_test::callerOutSampleBytes;
using kelsrc_test::ProcessCall;
using kelsrc_test::TestConverter;

constexpr uint32_t kInvalid = 0xFFFFFFFFu;

struct RatePair {
    const char *name;
    uint32_t inRate, outRate;
    uint32_t inputFrames;  // enough to pass the filter's start-up
};

const RatePair kModes[] = {
    {"RationalUp", 44100, 48000, 1200},
    {"RationalDown", 48000, 44100, 1200},
    {"ArbitraryUp", 11025, 64000, 4000},
    {"ArbitraryDown", 48000, 37000, 1200},
    {"PassThrough", 32000, 32000, 1200},
    // Table-served, but M / D = 441 / 40 needs the arbitrary-ratio kernel.
    {"TableServedLargeRatio", 44100, 4000, 2400},
};

struct ChannelPair {
    uint32_t a, b;
};
const ChannelPair kChannelPairs[] = {{1, 1}, {2, 2}, {1, 2}, {2, 1}, {1, 3}, {1, 4},
                                     {2, 3}, {2, 4}, {3, 1}, {3, 2}, {4, 1}, {4, 2}};

struct StreamCase {
    RatePair rates;
    uint32_t format;
    ChannelPair ch;
    bool withZero;
    bool leadingSilence;
};

// Caller input: a sine per channel plus a little full-scale content so
// that saturation paths run too.
std::vector<uint8_t> streamInput(const StreamCase &c) {
    std::vector<double> freqs;
    for (uint32_t k = 0; k < c.ch.a; ++k) freqs.push_back(0.013 + 0.011 * k);
    std::vector<uint8_t> in = kelsrc_test::sineInput(c.format, c.ch.a, c.rates.inputFrames, freqs, 0.6);
    const uint32_t frameBytes = callerInSampleBytes(c.format) * c.ch.a;
    // A burst of full-scale square wave in the middle.
    const std::vector<uint8_t> square =
        kelsrc_test::sineInput(c.format, c.ch.a, 64, std::vector<double>(c.ch.a, 0.25), 8.0);
    std::copy(square.begin(), square.end(), in.begin() + (c.rates.inputFrames / 2) * frameBytes);
    return in;
}

struct Stream {
    std::vector<uint8_t> out;
    uint32_t calls = 0;
};

// Runs the whole input through one converter, offering and making room as
// `cut` decides, and checks every call's counts and guards.
template <typename Cut>
Stream runStream(const StreamCase &c, const std::vector<uint8_t> &in, Cut cut) {
    Stream s;
    TestConverter conv(ConverterParams{c.rates.inRate, c.ch.a, c.rates.outRate, c.ch.b, c.format});
    EXPECT_EQ(conv.openStatus(), 0u);
    if (conv.openStatus() != 0) return s;
    if (c.withZero) Kelsrc_SetUpMixWithZero(conv.handle());
    if (c.leadingSilence) Kelsrc_SetZeroPending(conv.handle());
    const uint32_t inFrame = callerInSampleBytes(c.format) * c.ch.a;
    const uint32_t outFrame = callerOutSampleBytes(c.format) * c.ch.b;
    size_t at = 0;
    uint32_t idle = 0;
    while (at < in.size() && s.calls < 40000 && idle < 200) {
        uint32_t offer, room;
        cut(static_cast<uint32_t>(in.size() - at), inFrame, offer, room);
        const ProcessCall r = conv.process(in.data() + at, offer, room);
        ++s.calls;
        EXPECT_NE(r.result, kInvalid);
        EXPECT_EQ(r.result + r.inLeft, offer) << "call " << s.calls;
        EXPECT_EQ(r.result % inFrame, 0u) << "call " << s.calls;
        EXPECT_LE(r.outCount, room) << "call " << s.calls;
        EXPECT_EQ(r.outCount % outFrame, 0u) << "call " << s.calls;
        EXPECT_TRUE(r.outputGuardsIntact) << "wrote past the room in call " << s.calls;
        if (testing::Test::HasFailure()) return s;
        at += r.result;
        s.out.insert(s.out.end(), r.out.begin(), r.out.end());
        idle = (r.result == 0 && r.outCount == 0) ? idle + 1 : 0;
    }
    EXPECT_EQ(at, in.size()) << "the stream stalled";
    EXPECT_TRUE(conv.blockGuardsIntact());
    return s;
}

class StreamProperties : public testing::TestWithParam<StreamCase> {};

TEST_P(StreamProperties, OutputDoesNotDependOnHowCallsAreCut) {
    const StreamCase &c = GetParam();
    const std::vector<uint8_t> in = streamInput(c);

    const Stream whole = runStream(c, in, [](uint32_t left, uint32_t inFrame, uint32_t &offer, uint32_t &room) {
        offer = std::min<uint32_t>(left, (32768 / inFrame) * inFrame);
        room = 1u << 18;
    });
    ASSERT_FALSE(HasFailure());

    std::mt19937 rng(c.format * 1000 + c.ch.a * 100 + c.ch.b * 10 + (c.withZero ? 1 : 0));
    const bool ragged = c.ch.a <= c.ch.b;  // a downmix counts a ragged tail in engine bytes
    const Stream cut = runStream(c, in, [&](uint32_t left, uint32_t inFrame, uint32_t &offer, uint32_t &room) {
        const uint32_t frames = rng() % 4 == 0 ? 1 + rng() % 3 : 1 + rng() % 300;
        offer = frames * inFrame;
        if (ragged && rng() % 3 == 0) offer += rng() % inFrame;
        offer = std::min(offer, left);
        room = rng() % 4 == 0 ? 1 + rng() % 16 : 1 + rng() % 3000;
    });
    ASSERT_FALSE(HasFailure());

    // Output still held in the history when the input ran out differs; all
    // that both produced must agree byte for byte.
    const size_t common = std::min(whole.out.size(), cut.out.size());
    EXPECT_GT(whole.out.size(), 0u);
    EXPECT_GE(2 * common, whole.out.size()) << "too little output to compare";
    EXPECT_TRUE(std::equal(whole.out.begin(), whole.out.begin() + common, cut.out.begin()))
        << "output differs when the stream is cut into " << cut.calls << " calls";
}

std::vector<StreamCase> streamCases() {
    std::vector<StreamCase> v;
    for (const RatePair &m : kModes)
        for (uint32_t format = 0; format <= 6; ++format)
            for (const ChannelPair &ch : kChannelPairs) {
                const bool widens = ch.b > ch.a;
                v.push_back({m, format, ch, widens && format % 2 == 1, format == 3 || format == 5});
            }
    return v;
}

INSTANTIATE_TEST_SUITE_P(EveryFormatChannelPairAndMode, StreamProperties, testing::ValuesIn(streamCases()),
                         [](const testing::TestParamInfo<StreamCase> &i) {
                             return std::string(i.param.rates.name) + "_format" + std::to_string(i.param.format) +
                                    "_" + std::to_string(i.param.ch.a) + "to" + std::to_string(i.param.ch.b);
                         });

// Feeds `in` through `conv` in calls of `chunkFrames` input frames with
// ample room, appending the output.
std::vector<uint8_t> convertAll(TestConverter &conv, const std::vector<uint8_t> &in, uint32_t inFrame,
                                uint32_t chunkFrames) {
    std::vector<uint8_t> out;
    size_t at = 0;
    while (at < in.size()) {
        const uint32_t offer = static_cast<uint32_t>(std::min<size_t>(in.size() - at, chunkFrames * inFrame));
        const ProcessCall r = conv.process(in.data() + at, offer, 1u << 18);
        EXPECT_NE(r.result, kInvalid);
        if (r.result == 0 && r.outCount == 0) break;
        at += r.result;
        out.insert(out.end(), r.out.begin(), r.out.end());
    }
    return out;
}

struct SineCase {
    const char *name;
    uint32_t inRate, outRate, a, b, format;
    // What the filter achieves here, worst output channel, rounded up: the
    // level error and the residual of the fitted sine, both relative to the
    // level. All paths give the same bytes, so these figures hold everywhere.
    double levelError, residual;
};

// Allowed excess over the achieved figures. The outermost tap pair dropped
// from the rational kernel, or the last tap of each arbitrary-ratio wing,
// raises a figure of every rational row (29 % at least) and of two of the
// three arbitrary-ratio rows (44 % at least).
constexpr double kFigureMargin = 1.15;

const SineCase kSines[] = {
    {"RationalUp16", 44100, 48000, 1, 1, 0, 5.1e-5, 4.8e-5},
    {"RationalUpBy6", 8000, 48000, 1, 2, 1, 2.3e-5, 4.1e-5},
    {"RationalDown32", 48000, 44100, 2, 2, 3, 5.4e-5, 4.3e-5},
    {"RationalDownBy3Packed", 96000, 32000, 2, 1, 5, 3.0e-5, 1.4e-7},
    {"ArbitraryUp", 11025, 64000, 1, 2, 2, 4.3e-5, 4.4e-5},
    {"ArbitraryDownPacking", 48000, 37000, 2, 2, 6, 9.0e-5, 4.3e-5},
    {"TableServedLargeRatio", 44100, 4000, 1, 1, 0, 2.8e-5, 4.5e-5},
    {"PassThroughClamped", 48000, 48000, 2, 4, 4, 9.7e-8, 6.5e-8},
};

class SineThroughProcess : public testing::TestWithParam<SineCase> {};

// A sine (a different frequency per input channel) comes out of every
// output channel at the frequency and level it went in with.
TEST_P(SineThroughProcess, KeepsFrequencyAndLevel) {
    const SineCase &c = GetParam();
    TestConverter conv(ConverterParams{c.inRate, c.a, c.outRate, c.b, c.format});
    ASSERT_EQ(conv.openStatus(), 0u);
    const double band = std::min(c.inRate, c.outRate);
    const std::vector<double> hz = {0.09 * band, 0.05 * band};
    std::vector<double> perFrame;
    for (double f : hz) perFrame.push_back(f / c.inRate);
    const uint32_t frames = static_cast<uint32_t>(std::max(6000.0, 3000.0 * c.inRate / c.outRate));
    const double level = 0.5;
    const std::vector<uint8_t> in = kelsrc_test::sineInput(c.format, c.a, frames, perFrame, level);
    const std::vector<uint8_t> out = convertAll(conv, in, callerInSampleBytes(c.format) * c.a, 700);

    // Input frames per output frame: exact in the rational modes, the Q15
    // ratio in arbitrary-ratio mode (its rounding shifts the pitch by up to
    // 1 / 65536 of the ratio, which a long fit would see).
    const ConverterState *s = conv.handle();
    const double ratio = s->arbMode ? s->phaseIncrement / 32768.0 : double(c.inRate) / c.outRate;
    for (uint32_t j = 0; j < c.b; ++j) {
        const std::vector<double> y = kelsrc_test::outputChannel(c.format, c.b, out, j);
        ASSERT_GT(y.size(), 1000u);
        // Channels past the input's repeat it cyclically.
        const double f = perFrame[(j % c.a) % perFrame.size()] * ratio;
        const size_t skip = 400;
        const kelsrc_test::SineFit fit = kelsrc_test::fitSine(y, skip, y.size() - 50, f);
        EXPECT_LE(std::fabs(fit.amplitude / level - 1), c.levelError * kFigureMargin) << "channel " << j;
        EXPECT_LE(fit.residualRms / level, c.residual * kFigureMargin) << "channel " << j;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SineThroughProcess, testing::ValuesIn(kSines),
                         [](const testing::TestParamInfo<SineCase> &i) { return std::string(i.param.name); });

struct GlideCase {
    const char *name;
    uint32_t inRate, outRate, newRate, format, channels;
    // The largest output step the filter achieves here, in units of the
    // channel's own largest sine step, worst channel, rounded up.
    double achievedStep;
};

// Allowed excess, in the same units: 0.2 % of the sine's largest step. The
// outermost tap pair dropped from the rational kernel adds 0.3 % or more to
// the three rows that start from a rational up-conversion.
constexpr double kStepMargin = 0.002;

const GlideCase kGlides[] = {
    {"RationalToRational", 44100, 48000, 32000, 0, 1, 1.0014},
    {"RationalToArbitrary", 44100, 48000, 37000, 3, 2, 1.0009},
    {"ArbitraryToRational", 37000, 48000, 44100, 5, 1, 1.0017},
    {"RationalDownToUp", 48000, 44100, 22050, 1, 2, 1.0020},
    // The pass-through takes over at once, without a visible step.
    {"ToEqualRates", 44100, 48000, 48000, 0, 2, 1.0003},
    {"FromEqualRates", 48000, 48000, 44100, 6, 1, 0.9996},
    // 44100 -> 4000 is table-served but runs in arbitrary-ratio mode; at 4000
    // Hz the samples fall short of the sine's steepest slope.
    {"ToTableServedLargeRatio", 48000, 4000, 44100, 0, 1, 0.9568},
    {"FromTableServedLargeRatio", 44100, 4000, 16000, 4, 2, 0.9903},
};

class GlideThroughProcess : public testing::TestWithParam<GlideCase> {};

// A rate change in the middle of a sine: the ratio glides to its new value,
// so no output step is much larger than the sine's own largest step.
TEST_P(GlideThroughProcess, NoJumpAtTheRateChange) {
    const GlideCase &c = GetParam();
    TestConverter conv(ConverterParams{c.inRate, c.channels, c.outRate, c.channels, c.format});
    ASSERT_EQ(conv.openStatus(), 0u);
    const double perFrame = 400.0 / c.inRate;  // cycles per input frame
    const double level = 0.5;
    const uint32_t inFrame = callerInSampleBytes(c.format) * c.channels;
    const std::vector<uint8_t> in =
        kelsrc_test::sineInput(c.format, c.channels, 12000, {perFrame, perFrame * 0.75}, level);
    const size_t half = 4000 * inFrame;
    std::vector<uint8_t> first(in.begin(), in.begin() + half), second(in.begin() + half, in.end());
    std::vector<uint8_t> out = convertAll(conv, first, inFrame, 300);
    const size_t changeAt = out.size();
    ASSERT_EQ(Kelsrc_SetSamplingRate(conv.handle(), c.newRate), 0u);
    const std::vector<uint8_t> rest = convertAll(conv, second, inFrame, 300);
    out.insert(out.end(), rest.begin(), rest.end());

    // Input frames read per output frame, before and after the change.
    const double ratio = std::max(double(c.inRate), double(c.newRate)) / c.outRate;
    const uint32_t outFrame = callerOutSampleBytes(c.format) * c.channels;
    for (uint32_t j = 0; j < c.channels; ++j) {
        // Channel 1 carries the sine at 0.75 times the frequency.
        const double largestStep = level * 6.283185307179586 * perFrame * (j == 0 ? 1.0 : 0.75) * ratio;
        const std::vector<double> y = kelsrc_test::outputChannel(c.format, c.channels, out, j);
        // Well past the 20 ms glide.
        ASSERT_GT(y.size(), changeAt / outFrame + c.outRate / 10);
        double worst = 0;
        size_t worstAt = 0;
        for (size_t i = 200; i + 1 < y.size(); ++i) {
            const double d = std::fabs(y[i + 1] - y[i]);
            if (d > worst) {
                worst = d;
                worstAt = i;
            }
        }
        EXPECT_LE(worst / largestStep, c.achievedStep + kStepMargin)
            << "channel " << j << " step at output frame " << worstAt << ", rate change at " << changeAt / outFrame;
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, GlideThroughProcess, testing::ValuesIn(kGlides),
                         [](const testing::TestParamInfo<GlideCase> &i) { return std::string(i.param.name); });

// A rate change glides on from the instant the converter was reading at,
// whichever kernel was in force: the output after the glide is the input
// sine sampled at instants that follow from the ratios actually stepped by,
// with no jump where the glide began. (The rational kernel keeps its
// position in the phase and the pass-through kernel in the frame itself;
// the glide's kernel reads a Q25 fraction.)
struct InstantCase {
    const char *name;
    uint32_t inRate, outRate, newRate;
    bool resetFirst;  // a reset part way through, after which the instants restart
};

const InstantCase kInstants[] = {
    {"IntegerDownConversionAlwaysAtPhaseZero", 48000, 16000, 47000, false},
    {"RationalAfterAReset", 44100, 48000, 44000, true},
    {"EqualRates", 48000, 48000, 47000, false},
    {"RationalToRational", 44100, 48000, 32000, false},
    {"ArbitraryRatio", 37000, 48000, 36000, false},
};

class RateChangeInstant : public testing::TestWithParam<InstantCase> {};

TEST_P(RateChangeInstant, GlideContinuesFromTheReadInstant) {
    const InstantCase &c = GetParam();
    TestConverter conv(ConverterParams{c.inRate, 1, c.outRate, 1, 3});
    ASSERT_EQ(conv.openStatus(), 0u);
    ConverterState *s = conv.handle();
    const double cycles = 0.004;  // per input frame
    const std::vector<uint8_t> in = kelsrc_test::sineInput(3, 1, 30000, {cycles}, 0.5);
    const double omega = 6.283185307179586 * cycles;

    // The instant of every output frame, in input frames, as the kernels
    // step: the next one and what each output frame moves it by.
    std::vector<double> instants;
    auto modeRatio = [&] { return s->arbMode ? s->phaseIncrement / 32768.0 : double(s->inRate) / s->outRate; };
    // Just after the open or a reset the next output lies at the first frame
    // the converter has not consumed, one earlier in arbitrary-ratio mode.
    double next = s->arbMode ? -1.0 : 0.0;
    double ratio = s->passThrough ? 1.0 : modeRatio();
    std::vector<uint8_t> out;
    size_t consumed = 0;
    auto feed = [&](size_t frames) {
        const size_t end = consumed + frames;
        while (consumed < end) {
            const uint32_t offer = static_cast<uint32_t>(std::min<size_t>(end - consumed, 500) * 4);
            const ProcessCall r = conv.process(in.data() + consumed * 4, offer, 1u << 16);
            ASSERT_NE(r.result, kInvalid);
            consumed += r.result / 4;
            out.insert(out.end(), r.out.begin(), r.out.end());
            while (instants.size() < out.size() / 4) {
                instants.push_back(next);
                next += ratio;
            }
        }
    };
    size_t fitFrom = 300;
    if (c.resetFirst) {
        feed(4321);
        ASSERT_EQ(Kelsrc_Reset(s), 0u);
        next = double(consumed);
        fitFrom = instants.size() + 300;
    }
    feed(9000);
    ASSERT_FALSE(HasFailure());
    const size_t changeAt = instants.size();

    ASSERT_EQ(Kelsrc_SetSamplingRate(s, c.newRate), 0u);
    // The glide's ratios: step moves by stepDelta per frame, never past the
    // target, for glideFrames frames; then the new mode's own ratio.
    uint32_t step = s->step, frames = s->glideFrames;
    const uint32_t target = s->targetStep;
    const int32_t delta = s->stepDelta;
    const uint32_t lo = std::min(step, target), hi = std::max(step, target);
    const double after = modeRatio();
    std::vector<double> pending;
    auto glideRatio = [&] {
        if (frames == 0) return after;
        --frames;
        step += static_cast<uint32_t>(delta);
        step = std::min(std::max(step, lo), hi);
        return step / 33554432.0;
    };
    // Output frames already computed belong to the old ratio; from here on
    // every frame takes the next glide ratio.
    const uint32_t glideFrames = s->glideFrames;
    ratio = glideRatio();
    {
        const size_t end = consumed + 12000;
        while (consumed < end) {
            const uint32_t offer = static_cast<uint32_t>(std::min<size_t>(end - consumed, 500) * 4);
            const ProcessCall r = conv.process(in.data() + consumed * 4, offer, 1u << 16);
            ASSERT_NE(r.result, kInvalid);
            consumed += r.result / 4;
            out.insert(out.end(), r.out.begin(), r.out.end());
            while (instants.size() < out.size() / 4) {
                instants.push_back(next);
                next += ratio;
                ratio = glideRatio();
            }
        }
    }

    const std::vector<double> y = kelsrc_test::outputChannel(3, 1, out, 0);
    // Phase of the output against the sine at the modelled instants.
    auto phaseOver = [&](size_t first, size_t last) {
        double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
        for (size_t k = first; k < last; ++k) {
            const double sn = std::sin(omega * instants[k]), cs = std::cos(omega * instants[k]);
            ss += sn * sn;
            cc += cs * cs;
            sc += sn * cs;
            ys += y[k] * sn;
            yc += y[k] * cs;
        }
        const double det = ss * cc - sc * sc;
        return std::atan2((yc * ss - ys * sc) / det, (ys * cc - yc * sc) / det);
    };
    // Within a tenth of an input frame of the modelled instants.
    const double tolerance = 0.1 * omega;
    ASSERT_GT(changeAt, fitFrom + 1000);
    EXPECT_NEAR(phaseOver(fitFrom, changeAt - 20), 0.0, tolerance) << "before the change";
    const size_t settled = changeAt + glideFrames + 300;
    ASSERT_GT(y.size(), settled + 2000);
    EXPECT_NEAR(phaseOver(settled, y.size() - 100), 0.0, tolerance)
        << "after the glide, in input frames " << phaseOver(settled, y.size() - 100) / omega;
}

INSTANTIATE_TEST_SUITE_P(Origins, RateChangeInstant, testing::ValuesIn(kInstants),
                         [](const testing::TestParamInfo<InstantCase> &i) { return std::string(i.param.name); });

}  // namespace
