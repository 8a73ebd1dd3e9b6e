// The C++ layer (kelsrc.hpp): latency() against where an impulse and a
// sine really come out, drain() and resample() lengths and alignment under
// random call sizes, the cascade planner, channel routing through several
// groups, statuses, and no allocation once opened in caller memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "case_name.h"
#include "kelsrc.hpp"

// Allocation counting for the whole test program: only the window a test
// opens is counted. The replacements pair malloc with free, which GCC's
// new/delete pairing check cannot see through.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
std::atomic<bool> gCountAllocations{false};
std::atomic<long> gAllocations{0};
}  // namespace

void *operator new(std::size_t bytes) {
    if (gCountAllocations.load()) ++gAllocations;
    if (void *p = std::malloc(bytes ? bytes : 1)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t bytes) { return operator new(bytes); }
void *operator new(std::size_t bytes, const std::nothrow_t &) noexcept {
    if (gCountAllocations.load()) ++gAllocations;
    return std::malloc(bytes ? bytes : 1);
}
void *operator new[](std::size_t bytes, const std::nothrow_t &tag) noexcept { return operator new(bytes, tag); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

namespace {

using kelsrc::cascade;
using kelsrc::config;
using kelsrc::format;
using kelsrc::status;
using S32 = kelsrc::converter<format::s32>;

constexpr double kTwoPi = 6.283185307179586;
constexpr int32_t kImpulse = 1 << 28;

struct Case {
    const char *name;
    uint32_t inRate, outRate;
    uint32_t inChannels, outChannels;
    cascade stages;
    uint32_t expectedStages;
};

// Rational up and down, arbitrary-ratio up and down, pass-through, 1 to 8
// channels and more than one group, up- and downmix, and cascades (one of
// them a pair a single converter refuses).
const Case kCases[] = {
    {"rational_up_44100_48000_stereo", 44100, 48000, 2, 2, cascade::never, 1},
    {"rational_up_16000_48000_mono", 16000, 48000, 1, 1, cascade::never, 1},
    {"rational_up_8000_44100_3ch", 8000, 44100, 3, 3, cascade::never, 1},
    {"rational_down_48000_44100_4ch", 48000, 44100, 4, 4, cascade::never, 1},
    {"rational_down_96000_32000_5ch", 96000, 32000, 5, 5, cascade::never, 1},
    {"rational_down_48000_8000_mono", 48000, 8000, 1, 1, cascade::never, 1},
    {"arbitrary_up_11025_64000_6ch", 11025, 64000, 6, 6, cascade::never, 1},
    {"arbitrary_up_8000_11000_7ch", 8000, 11000, 7, 7, cascade::never, 1},
    {"arbitrary_down_48000_37800_8ch", 48000, 37800, 8, 8, cascade::never, 1},
    {"arbitrary_down_96000_8000_stereo", 96000, 8000, 2, 2, cascade::never, 1},
    {"arbitrary_glide_start_44101_48000", 44101, 48000, 1, 1, cascade::automatic, 1},
    {"pass_through_48000_mono", 48000, 48000, 1, 1, cascade::never, 1},
    {"pass_through_44100_10ch", 44100, 44100, 10, 10, cascade::never, 1},
    {"upmix_1_to_2_44100_48000", 44100, 48000, 1, 2, cascade::never, 1},
    {"downmix_4_to_2_48000_44100", 48000, 44100, 4, 2, cascade::never, 1},
    {"cascade_8000_96000_stereo", 8000, 96000, 2, 2, cascade::automatic, 2},
    {"cascade_96000_8000_mono", 96000, 8000, 1, 1, cascade::automatic, 2},
    {"cascade_11025_64000_12ch", 11025, 64000, 12, 12, cascade::automatic, 2},
    {"cascade_refused_192000_8000", 192000, 8000, 1, 1, cascade::automatic, 2},
    {"cascade_upmix_7000_48000_1_to_3", 7000, 48000, 1, 3, cascade::automatic, 2},
};

config configOf(const Case &c, bool align) {
    config cfg;
    cfg.in_rate = c.inRate;
    cfg.out_rate = c.outRate;
    cfg.in_channels = c.inChannels;
    cfg.out_channels = c.outChannels;
    cfg.stages = c.stages;
    cfg.align = align;
    return cfg;
}

// Feeds `frames` frames of `in` (interleaved) through c in calls of random
// size with random room, appending the output. Fails the test on a call
// that breaks the frame accounting.
template <typename Conv>
void feed(Conv &c, const typename Conv::input_sample *in, size_t frames, std::vector<typename Conv::output_sample> &out,
          std::mt19937 &rng, size_t maxCall = 700) {
    const size_t ic = c.in_channels(), oc = c.out_channels();
    std::uniform_int_distribution<size_t> size(1, maxCall);
    size_t at = 0;
    int idle = 0;
    while (at < frames) {
        const size_t offer = std::min(frames - at, size(rng));
        const size_t room = size(rng);
        const size_t before = out.size();
        out.resize(before + room * oc);
        const kelsrc::result r = c.process(in + at * ic, offer, out.data() + before, room);
        ASSERT_EQ(r.status, status::ok);
        ASSERT_LE(r.consumed, offer);
        ASSERT_LE(r.produced, room);
        out.resize(before + r.produced * oc);
        at += r.consumed;
        idle = (r.consumed == 0 && r.produced == 0) ? idle + 1 : 0;
        ASSERT_LT(idle, 3) << "no progress";
    }
}

template <typename Conv>
void drainAll(Conv &c, std::vector<typename Conv::output_sample> &out, std::mt19937 &rng) {
    const size_t oc = c.out_channels();
    std::uniform_int_distribution<size_t> size(1, 600);
    for (int calls = 0; !c.drained(); ++calls) {
        ASSERT_LT(calls, 100000) << "drain never ends";
        const size_t room = size(rng);
        const size_t before = out.size();
        out.resize(before + room * oc);
        const kelsrc::result r = c.drain(out.data() + before, room);
        ASSERT_EQ(r.status, status::ok);
        out.resize(before + r.produced * oc);
    }
}

class Latency : public ::testing::TestWithParam<Case> {};

// latency(), read between two calls, says at which output frame the next
// input frame comes out: the centre of an impulse offered next lies there.
// Checked fresh (the converter's own delay), after random amounts of input
// in random calls (the history in any state) and after a rate change has
// settled. A twin converter fed the same calls without the impulse gives
// the output to subtract (the wide arbitrary-ratio kernel turns silence
// into +1 LSB).
TEST_P(Latency, PredictsWhereTheNextInputFrameComesOut) {
    const Case &c = GetParam();
    std::mt19937 seeds(c.inRate ^ (c.outRate << 8) ^ c.inChannels);
    enum Moment { Fresh, MidStream, AfterRateChange };
    for (Moment moment : {Fresh, MidStream, AfterRateChange}) {
        SCOPED_TRACE(moment == Fresh ? "fresh" : moment == MidStream ? "mid-stream" : "after a rate change");
        const unsigned seed = seeds();
        const size_t leadFrames = moment == Fresh ? 0 : 1 + seed % 3000;
        S32 probe(configOf(c, false)), twin(configOf(c, false));
        ASSERT_EQ(probe.open_status(), status::ok);
        ASSERT_EQ(probe.plan().stages, c.expectedStages);
        const uint32_t ic = c.inChannels, oc = probe.out_channels();
        std::vector<int32_t> out[2];
        double predicted = 0;
        size_t before = 0;
        for (int k = 0; k < 2; ++k) {
            S32 &conv = k == 0 ? probe : twin;
            std::mt19937 rng(seed);
            std::vector<int32_t> silence(leadFrames * ic, 0);
            feed(conv, silence.data(), leadFrames, out[k], rng);
            if (moment == AfterRateChange) {
                // A change of about 1 %, then 100 ms of input for the 20 ms
                // glide and the history to settle.
                ASSERT_EQ(conv.set_input_rate(c.inRate + c.inRate / 97), status::ok);
                silence.assign(size_t(c.inRate / 10) * ic, 0);
                feed(conv, silence.data(), c.inRate / 10, out[k], rng);
            }
            // Fresh, the impulse stands clear of the start, where its response
            // would be cut: it comes out later by its offset over the step.
            const size_t offset = moment == Fresh ? 2000 : 0;
            predicted = double(out[k].size() / oc) + conv.latency() + double(offset) / conv.ratio().value();
            before = out[k].size() / oc;
            std::vector<int32_t> in(size_t(c.inRate / 20 + 4000 + offset) * ic, 0);
            if (k == 0)
                for (uint32_t ch = 0; ch < ic; ++ch) in[offset * ic + ch] = kImpulse;
            feed(conv, in.data(), in.size() / ic, out[k], rng);
        }
        ASSERT_EQ(out[0].size(), out[1].size());
        for (uint32_t ch = 0; ch < oc; ++ch) {
            double sum = 0, moment1 = 0;
            for (size_t n = before; n < out[0].size() / oc; ++n) {
                const double v = double(out[0][n * oc + ch]) - double(out[1][n * oc + ch]);
                sum += v;
                moment1 += v * double(n);
            }
            ASSERT_GT(sum, 0) << "channel " << ch;
            EXPECT_NEAR(moment1 / sum, predicted, 0.03) << "channel " << ch;
        }
    }
}

// A sine from the first frame comes out delayed by the fresh latency(): its
// fitted phase at the output says by how much.
TEST_P(Latency, SinePhaseShowsTheFreshLatency) {
    const Case &c = GetParam();
    S32 conv(configOf(c, false));
    ASSERT_EQ(conv.open_status(), status::ok);
    const double delay = conv.latency();
    const double step = conv.ratio().value();  // input frames per output frame
    const uint32_t ic = c.inChannels, oc = conv.out_channels();
    // 1/200 of the output rate: inside both bands; a period of 200 output
    // frames is longer than any delay here, so the phase is not ambiguous.
    const double wOut = kTwoPi / 200.0, wIn = wOut / step;
    const size_t inFrames = size_t(6000 * step) + 4000;  // over 5000 output frames
    std::vector<int32_t> in(inFrames * ic);
    for (size_t i = 0; i < inFrames; ++i)
        for (uint32_t ch = 0; ch < ic; ++ch) in[i * ic + ch] = int32_t(std::lround(1e9 * std::sin(wIn * double(i))));
    std::vector<int32_t> out;
    std::mt19937 rng(7);
    feed(conv, in.data(), inFrames, out, rng);
    const size_t outFrames = out.size() / oc;
    ASSERT_GT(outFrames, 3000u);
    // Least squares on a sin + b cos over whole periods well inside the output.
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t n = 1000; n < 1000 + 2000 * ((outFrames - 1600) / 2000); ++n) {
        const double s = std::sin(wOut * double(n)), k = std::cos(wOut * double(n)), y = out[n * oc];
        ss += s * s, sc += s * k, cc += k * k, ys += y * s, yc += y * k;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    // y = A sin(wOut (n - delay)): phase -wOut x delay.
    const double measured = -std::atan2(b, a) / wOut;
    EXPECT_NEAR(measured, delay, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Pairs, Latency, ::testing::ValuesIn(kCases), kelsrc_test::CaseName());

class WholeStream : public ::testing::TestWithParam<Case> {};

// Streamed under random call and room sizes and drained, or converted at
// once by resample(): the same frames, round(in x out / in) of them, with an
// impulse at its input time.
TEST_P(WholeStream, StreamedAndDrainedEqualsOneShotAndIsAligned) {
    const Case &c = GetParam();
    const config cfg = configOf(c, true);
    const uint32_t ic = c.inChannels, oc = c.outChannels;
    for (size_t inFrames : {size_t(0), size_t(1), size_t(777), size_t(c.inRate / 4 + 321)}) {
        SCOPED_TRACE("input frames " + std::to_string(inFrames));
        std::vector<int32_t> in(inFrames * ic, 0);
        const size_t at = inFrames / 3;
        std::mt19937 noise(11);
        for (size_t i = 0; i < in.size(); ++i) in[i] = int32_t(noise() % 2001) - 1000;  // low noise floor
        if (inFrames) in[at * ic] = kImpulse;

        std::vector<int32_t> whole;
        ASSERT_EQ(kelsrc::resample<format::s32>(cfg, in.data(), inFrames, whole), status::ok);
        const size_t expected = kelsrc::resampled_frames(c.inRate, c.outRate, inFrames);
        ASSERT_EQ(whole.size(), expected * oc);

        for (unsigned seed : {1u, 2u, 3u}) {
            std::mt19937 rng(seed);
            S32 conv(cfg);
            ASSERT_EQ(conv.open_status(), status::ok);
            std::vector<int32_t> streamed;
            feed(conv, in.data(), inFrames, streamed, rng);
            EXPECT_EQ(conv.tail_frames() + streamed.size() / oc, expected);
            drainAll(conv, streamed, rng);
            ASSERT_EQ(streamed.size(), whole.size()) << "seed " << seed;
            EXPECT_TRUE(streamed == whole) << "seed " << seed;
        }
        if (inFrames > 700) {
            // Channel 0 of the output around the impulse's time at the output rate.
            const double time = double(at) * c.outRate / c.inRate;
            double sum = 0, moment = 0;
            for (size_t n = size_t(std::max(0.0, time - 300)); n < std::min<size_t>(expected, size_t(time + 300)); ++n) {
                const double v = whole[n * oc];
                sum += v;
                moment += v * double(n);
            }
            // Half a frame of rounding the delay, and the arbitrary-ratio
            // kernel's drift over the frames before the impulse.
            EXPECT_NEAR(moment / sum, time, 0.55);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, WholeStream, ::testing::ValuesIn(kCases), kelsrc_test::CaseName());

// A call keeps what the engine cannot take yet: with no output room at all
// it still consumes a block (into the history and its store), and what
// comes out later is what a plain stream gives.
TEST(WholeStreamKeeps, InputOfferedWithoutRoomIsKeptNotLost) {
    const config cfg{8000, 96000, 2};  // a cascade: the first stage's output waits too
    std::vector<int32_t> in(2 * 4000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = int32_t(std::lround(1e8 * std::sin(0.003 * double(i))));
    std::vector<int32_t> whole;
    ASSERT_EQ(kelsrc::resample<format::s32>(cfg, in.data(), 4000, whole), status::ok);
    S32 conv(cfg);
    const kelsrc::result first = conv.process(in.data(), 1500, nullptr, 0);
    EXPECT_EQ(first.status, status::ok);
    EXPECT_EQ(first.consumed, 1500u);
    EXPECT_EQ(first.produced, 0u);
    std::vector<int32_t> streamed;
    std::mt19937 rng(3);
    feed(conv, in.data() + 2 * 1500, 2500, streamed, rng);
    drainAll(conv, streamed, rng);
    EXPECT_TRUE(streamed == whole);
}

// After a rate change the stream ends where the engine says: the drained
// length is what tail_frames() announced, and an impulse in the last input
// frame comes out in the last frames.
TEST(WholeStreamKeeps, DrainAfterARateChangeEndsAtTheLastInputFrame) {
    for (const Case &c : {kCases[0], kCases[6], kCases[15]}) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> out[2];
        size_t announced = 0;
        for (int k = 0; k < 2; ++k) {
            S32 conv(configOf(c, true));
            std::mt19937 rng(9);
            std::vector<int32_t> in(size_t(c.inRate / 4) * c.inChannels, 0);
            feed(conv, in.data(), c.inRate / 8, out[k], rng);
            ASSERT_EQ(conv.set_input_rate(c.inRate + c.inRate / 50), status::ok);
            if (k == 0) in[in.size() - c.inChannels] = kImpulse;  // channel 0 of the last frame
            feed(conv, in.data() + size_t(c.inRate / 8) * c.inChannels, c.inRate / 4 - c.inRate / 8, out[k], rng);
            announced = out[k].size() / c.outChannels + conv.tail_frames();
            drainAll(conv, out[k], rng);
            EXPECT_EQ(out[k].size() / c.outChannels, announced);
        }
        double sum = 0, moment = 0;
        for (size_t n = 0; n < out[0].size() / c.outChannels; ++n) {
            const double v = double(out[0][n * c.outChannels]) - double(out[1][n * c.outChannels]);
            sum += v;
            moment += v * double(n);
        }
        // The last frame's instant lies within one step of the end.
        const double step = double(c.inRate + c.inRate / 50) / c.outRate;
        EXPECT_NEAR(moment / sum, double(announced) - 0.5 - 0.5 / step, 0.5 / step + 0.05);
    }
}

// The same in every container: one-shot equals streamed-and-drained, and
// the length rule holds, for all seven formats.
TEST(WholeStreamFormats, EveryFormatStreamsAsItConvertsAtOnce) {
    auto check = [](auto tag) {
        constexpr format F = decltype(tag)::value;
        using Conv = kelsrc::converter<F>;
        using In = typename Conv::input_sample;
        for (const Case &c : {kCases[0], kCases[6], kCases[15]}) {
            SCOPED_TRACE(std::string(c.name) + " format " + std::to_string(uint32_t(F)));
            const config cfg = configOf(c, true);
            const size_t inFrames = 5000;
            std::vector<In> in(inFrames * c.inChannels);
            for (size_t i = 0; i < in.size(); ++i) {
                const int32_t v = int32_t(std::lround(3e6 * std::sin(0.01 * double(i))));
                if constexpr (std::is_same<In, kelsrc::pcm24>::value)
                    in[i] = kelsrc::to_pcm24(v);
                else if constexpr (std::is_same<In, int16_t>::value)
                    in[i] = int16_t(v >> 8);
                else
                    in[i] = v;
            }
            std::vector<typename Conv::output_sample> whole, streamed;
            ASSERT_EQ(kelsrc::resample<F>(cfg, in.data(), inFrames, whole), status::ok);
            EXPECT_EQ(whole.size(), kelsrc::resampled_frames(c.inRate, c.outRate, inFrames) * c.outChannels);
            std::mt19937 rng(5);
            Conv conv(cfg);
            ASSERT_EQ(conv.open_status(), status::ok);
            feed(conv, in.data(), inFrames, streamed, rng);
            drainAll(conv, streamed, rng);
            EXPECT_TRUE(std::equal(whole.begin(), whole.end(), streamed.begin(), streamed.end(),
                                   [](auto a, auto b) { return std::memcmp(&a, &b, sizeof a) == 0; }));
        }
    };
    check(std::integral_constant<format, format::s16>());
    check(std::integral_constant<format, format::s16_to_s32>());
    check(std::integral_constant<format, format::s24low_to_s32>());
    check(std::integral_constant<format, format::s32>());
    check(std::integral_constant<format, format::s24in32>());
    check(std::integral_constant<format, format::s24p>());
    check(std::integral_constant<format, format::s32_to_s24p>());
}

// ---- ratio() and the cascade planner ----

struct RatioCase {
    const char *name;
    uint32_t inRate, outRate;
    cascade stages;
    uint64_t num, den;
};

const RatioCase kRatios[] = {
    {"rational_exact", 44100, 48000, cascade::never, 147, 160},
    {"rational_down_exact", 96000, 32000, cascade::never, 3, 1},
    {"arbitrary_rounded_q15", 11025, 64000, cascade::never, 5645, 32768},
    {"arbitrary_down_rounded_q15", 48000, 37800, cascade::never, 20805, 16384},
    {"pass_through", 48000, 48000, cascade::never, 1, 1},
    {"cascade_exact_product", 11025, 64000, cascade::automatic, 441, 2560},
    {"cascade_exact_down", 96000, 8000, cascade::automatic, 12, 1},
};

class Ratio : public ::testing::TestWithParam<RatioCase> {};

TEST_P(Ratio, IsTheStepTheConverterTakes) {
    const RatioCase &c = GetParam();
    config cfg;
    cfg.in_rate = c.inRate;
    cfg.out_rate = c.outRate;
    cfg.stages = c.stages;
    S32 conv(cfg);
    ASSERT_EQ(conv.open_status(), status::ok);
    EXPECT_EQ(conv.ratio(), (kelsrc::fraction{c.num, c.den}));
}

INSTANTIATE_TEST_SUITE_P(Pairs, Ratio, ::testing::ValuesIn(kRatios), kelsrc_test::CaseName());

// The step the arbitrary-ratio kernel rounds drifts against in / out; a
// cascade's does not. Over 10 s of a 1 kHz tone the cascade keeps the
// frequency exactly and the single converter moves it by its rounding.
TEST(Ratio, CascadeAvoidsTheArbitraryRatioDrift) {
    for (cascade policy : {cascade::never, cascade::automatic}) {
        config cfg;
        cfg.in_rate = 11025;
        cfg.out_rate = 64000;
        cfg.stages = policy;
        const size_t inFrames = 11025 * 10;
        std::vector<int32_t> in(inFrames);
        for (size_t i = 0; i < inFrames; ++i) in[i] = int32_t(std::lround(1e9 * std::sin(kTwoPi * 1000.0 * i / 11025)));
        std::vector<int32_t> out;
        ASSERT_EQ(kelsrc::resample<format::s32>(cfg, in.data(), inFrames, out), status::ok);
        // Phase of the tone at the output rate near the end, against the start.
        auto phaseAt = [&](size_t from) {
            double s = 0, k = 0;
            for (size_t n = from; n < from + 6400; ++n) {
                s += out[n] * std::sin(kTwoPi * 1000.0 * n / 64000);
                k += out[n] * std::cos(kTwoPi * 1000.0 * n / 64000);
            }
            return std::atan2(k, s);
        };
        const double drift = std::remainder(phaseAt(out.size() - 10000) - phaseAt(3000), kTwoPi);
        S32 conv(cfg);
        const double expectedDrift =
            kTwoPi * 1000.0 * (out.size() - 13000) / 64000 * (conv.ratio().value() * 64000 / 11025 - 1);
        SCOPED_TRACE(policy == cascade::never ? "single" : "cascade");
        EXPECT_NEAR(drift, std::remainder(expectedDrift, kTwoPi), 0.01);
        if (policy == cascade::automatic) {
            EXPECT_NEAR(drift, 0.0, 0.01);
        }
    }
}

struct PlanCase {
    const char *name;
    uint32_t inRate, outRate;
    uint32_t stages;  // 1: one converter (served directly, or no chain found)
};

const PlanCase kPlans[] = {
    {"served_directly", 44100, 48000, 1}, {"equal", 48000, 48000, 1},     {"up_by_12", 8000, 96000, 2},
    {"down_by_12", 96000, 8000, 2},       {"refused_by_24", 192000, 8000, 2}, {"odd_pair", 11025, 64000, 2},
    {"prime_rate", 44101, 48000, 1},      {"down_by_50", 400000, 8000, 3},    {"up_by_50", 8000, 400000, 3},
};

class Planner : public ::testing::TestWithParam<PlanCase> {};

// Every stage of a plan is served by the prototype tables, the rates chain
// from input to output (so the product is exactly in / out), no rate drops
// below the smaller end, and no stage is more than a factor 50.
TEST_P(Planner, ChainsTableServedStages) {
    const PlanCase &c = GetParam();
    const kelsrc::rate_plan plan = kelsrc::plan_rates(c.inRate, c.outRate);
    ASSERT_EQ(plan.stages, c.stages);
    EXPECT_EQ(plan.rates[0], c.inRate);
    EXPECT_EQ(plan.rates[plan.stages], c.outRate);
    if (plan.stages > 1) {
        for (uint32_t k = 0; k < plan.stages; ++k) {
            EXPECT_TRUE(kelsrc::served_by_table(plan.rates[k], plan.rates[k + 1]))
                << plan.rates[k] << " -> " << plan.rates[k + 1];
            EXPECT_GE(plan.rates[k], std::min(c.inRate, c.outRate));
        }
    }
    const kelsrc::rate_plan never = kelsrc::plan_rates(c.inRate, c.outRate, cascade::never);
    EXPECT_EQ(never.stages, 1u);
}

INSTANTIATE_TEST_SUITE_P(Pairs, Planner, ::testing::ValuesIn(kPlans), kelsrc_test::CaseName());

// ---- channels ----

// Every channel of a wide stream (two groups side by side, or one group)
// comes out exactly as that channel converted on its own.
TEST(Channels, EachChannelOfSeveralGroupsConvertsAsItWouldAlone) {
    for (uint32_t channels : {5u, 12u, 19u}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        config cfg;
        cfg.in_rate = 44100;
        cfg.out_rate = 48000;
        cfg.in_channels = channels;
        const size_t frames = 3000;
        std::vector<int32_t> in(frames * channels);
        for (size_t i = 0; i < frames; ++i)
            for (uint32_t ch = 0; ch < channels; ++ch)
                in[i * channels + ch] = int32_t(std::lround(1e8 * (ch + 1) * std::sin(0.001 * (ch + 3) * double(i))));
        std::vector<int32_t> wide;
        ASSERT_EQ(kelsrc::resample<format::s32>(cfg, in.data(), frames, wide), status::ok);
        // The engine computes each channel alone, so a stereo converter's
        // channel equals a mono converter's: any misrouted, shifted or
        // lost channel shows.
        for (uint32_t ch = 0; ch < channels; ++ch) {
            config one = cfg;
            one.in_channels = 1;
            std::vector<int32_t> part(frames), partOut;
            for (size_t i = 0; i < frames; ++i) part[i] = in[i * channels + ch];
            ASSERT_EQ(kelsrc::resample<format::s32>(one, part.data(), frames, partOut), status::ok);
            ASSERT_EQ(wide.size(), partOut.size() * channels);
            size_t differ = 0;
            for (size_t n = 0; n < partOut.size(); ++n) differ += wide[n * channels + ch] != partOut[n];
            EXPECT_EQ(differ, 0u) << "channel " << ch;
        }
    }
}

// Upmix with zero fill reaches the converter: the extra channels are silent,
// and with repeat they copy the input channels.
TEST(Channels, UpmixFillChoosesSilenceOrCopies) {
    for (kelsrc::upmix fill : {kelsrc::upmix::repeat, kelsrc::upmix::zero}) {
        config cfg;
        cfg.in_rate = 8000;
        cfg.out_rate = 96000;  // a cascade: the upmix runs in its last stage
        cfg.in_channels = 2;
        cfg.out_channels = 4;
        cfg.fill = fill;
        std::vector<int32_t> in(2 * 800);
        for (size_t i = 0; i < in.size(); ++i) in[i] = int32_t(std::lround(1e8 * std::sin(0.05 * double(i))));
        std::vector<int32_t> out;
        ASSERT_EQ(kelsrc::resample<format::s32>(cfg, in.data(), 800, out), status::ok);
        ASSERT_EQ(out.size(), 9600u * 4);
        size_t silent = 0, copies = 0;
        for (size_t n = 0; n < 9600; ++n) {
            silent += out[4 * n + 2] == 0 && out[4 * n + 3] == 0;
            copies += out[4 * n + 2] == out[4 * n] && out[4 * n + 3] == out[4 * n + 1];
        }
        if (fill == kelsrc::upmix::zero) {
            EXPECT_EQ(silent, 9600u);
        } else {
            EXPECT_EQ(copies, 9600u);
        }
    }
}

// ---- statuses ----

TEST(Status, RefusalsAndMisuseComeBackAsStatuses) {
    struct Bad {
        const char *name;
        config cfg;
        status expected;
    };
    const Bad bad[] = {
        {"no channels", {44100, 48000, 0, 0}, status::invalid_argument},
        {"too many channels", {44100, 48000, kelsrc::max_channels + 1, 0}, status::invalid_argument},
        {"3 to 4 channels", {44100, 48000, 3, 4}, status::unservable},
        {"5 to 2 channels", {44100, 48000, 5, 2}, status::unservable},
        {"rate 0", {0, 48000, 2, 2}, status::rate_out_of_range},
        {"factor 51", {8000, 408000, 1, 1}, status::rate_out_of_range},
        {"refused without a cascade", {192000, 8000, 1, 1, kelsrc::upmix::repeat, cascade::never}, status::unservable},
    };
    for (const Bad &b : bad) {
        S32 conv(b.cfg);
        EXPECT_EQ(conv.open_status(), b.expected) << b.name;
        EXPECT_FALSE(conv.is_open()) << b.name;
        int32_t sample = 0;
        EXPECT_EQ(conv.process(&sample, 1, &sample, 1).status, status::invalid_argument) << b.name;
    }

    const config good{44100, 48000, 2, 2};
    std::vector<unsigned char> memory(S32::memory_size(good));
    S32 small;
    EXPECT_EQ(small.open(good, memory.data(), memory.size() - 1), status::no_memory);
    S32 conv(good, memory.data(), memory.size());
    ASSERT_EQ(conv.open_status(), status::ok);
    // A refused rate change leaves the converter as it was.
    const double before = conv.latency();
    EXPECT_EQ(conv.set_input_rate(48000 * 51), status::rate_out_of_range);
    EXPECT_EQ(conv.set_input_rate(0), status::rate_out_of_range);
    EXPECT_EQ(conv.ratio(), (kelsrc::fraction{147, 160}));
    EXPECT_EQ(conv.latency(), before);
    // Input after the end of the stream, until a reset.
    int32_t frame[2] = {};
    EXPECT_EQ(conv.drain(frame, 1).status, status::ok);
    EXPECT_TRUE(conv.drained());
    EXPECT_EQ(conv.process(frame, 1, frame, 1).status, status::stream_ended);
    EXPECT_EQ(conv.reset(), status::ok);
    EXPECT_EQ(conv.process(frame, 1, frame, 1).status, status::ok);

    const std::error_code code = status::unservable;
    EXPECT_EQ(code.category().name(), std::string("kelsrc"));
    EXPECT_EQ(code.message(), "not served by the library");
}

// ---- real-time use ----

// Opened in caller memory, a converter allocates nothing: not while
// streaming, draining, changing rate, resetting or answering queries, in
// any of its shapes (a cascade and several groups included).
TEST(RealTime, NoAllocationAfterOpeningInCallerMemory) {
    const config configs[] = {
        {44100, 48000, 2, 2},
        {11025, 64000, 12, 12},
        {96000, 8000, 1, 2, kelsrc::upmix::zero},
    };
    for (const config &cfg : configs) {
        std::vector<unsigned char> memory(S32::memory_size(cfg));
        std::vector<int32_t> in(4096 * cfg.in_channels, 1000), out(8192 * (cfg.out_channels ? cfg.out_channels : cfg.in_channels));
        S32 conv(cfg, memory.data(), memory.size());
        ASSERT_EQ(conv.open_status(), status::ok);
        gAllocations = 0;
        gCountAllocations = true;
        bool ok = true;
        for (int block = 0; block < 40; ++block) {
            const size_t frames = size_t(97 + 31 * block);
            ok = ok && conv.process(in.data(), frames, out.data(), 8192).status == status::ok;
            if (block == 20) ok = ok && conv.set_input_rate(cfg.in_rate + 300) == status::ok;
            volatile double sink = conv.latency() + conv.ratio().value();
            (void)sink;
        }
        while (ok && !conv.drained()) ok = conv.drain(out.data(), 100).status == status::ok;
        ok = ok && conv.reset() == status::ok;
        ok = ok && conv.process(in.data(), 500, out.data(), 8192).status == status::ok;
        gCountAllocations = false;
        EXPECT_TRUE(ok);
        EXPECT_EQ(gAllocations.load(), 0) << cfg.in_rate << " -> " << cfg.out_rate;
    }
}

}  // namespace
