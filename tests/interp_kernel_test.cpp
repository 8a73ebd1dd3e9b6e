// Interpolating kernels: the ratio glide frame by frame, the interpolation
// arithmetic of each container, the position and phase handed back, channel
// paths, the stop rule, and output that does not depend on how a stream of
// calls is cut.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/converter_state.h"
#include "engine_block.h"
#include "kelsrc.h"
#include "kernel_harness.h"
#include "page_guard.h"
#include "kernels/rate_glide.h"

namespace {

using kelsrc_test::Container;
using kelsrc_test::EngineBlock;
using kelsrc_test::KernelFamily;
using kelsrc_test::KernelRun;
using kelsrc_test::PageGuardedBytes;
using kelsrc_test::runKernel;
using kelsrc_test::setHistory;

const KernelFamily kInterp{interpKelSrc, interpKelSrc_24bit, interpKelSrc_32bit};
const KernelFamily kArbitrary{arbKelSrc, arbKelSrc_24bit, arbKelSrc_32bit};
const Container kContainers[] = {Container::S16, Container::P24, Container::S32};

constexpr uint32_t kOne = 1u << 25;  // Q25: one input frame per output frame

// A state whose history pointer and layout come from a real set-up; the glide
// fields are then placed by hand.
struct GlideState {
    GlideState(Container c, uint32_t channels, uint32_t inRate = 44100, uint32_t outRate = 48000)
        : container(c), block(kelsrc_test::formatOf(c), channels == 2) {
        s = block.prepare(inRate, outRate, channels, kelsrc_test::formatOf(c));
        arbKelInit_32BIT(s, inRate, outRate, channels, channels);
        s->historyLead = 1;
        s->historyFill = 1024;
    }
    void steady(uint32_t step, uint32_t accum) {
        s->step = s->targetStep = step;
        s->stepAccum = accum;
        s->glideFrames = 0;
        s->stepDelta = 0;
    }
    KernelRun run(uint32_t wanted, uint32_t count, int32_t inCh, int32_t outCh) {
        return runKernel(kInterp, container, s, wanted, count, inCh, outCh);
    }
    Container container;
    EngineBlock block;
    ConverterState *s;
};

TEST(InterpKernel, GlideFrom44100To32000At48000) {
    GlideState g(Container::S16, 1);
    g.s->step = 30828134;  // 44100 / 48000 in Q25
    kelsrc::beginRateGlide(g.s, 32000);
    ASSERT_EQ(g.s->targetStep, 22369621u);
    ASSERT_EQ(g.s->glideFrames, 960u);
    ASSERT_EQ(g.s->stepDelta, -8810);

    const uint32_t firstSteps[] = {30819324, 30810514, 30801704};
    for (uint32_t expected : firstSteps) {
        ASSERT_EQ(g.run(1, 10, 1, 1).produced, 1u);
        EXPECT_EQ(g.s->step, expected);
    }
    for (int frame = 3; frame < 960; ++frame) ASSERT_EQ(g.run(1, 10, 1, 1).produced, 1u);
    EXPECT_EQ(g.s->step, 22370534u);  // the line ends short of the target
    EXPECT_EQ(g.s->glideFrames, 0u);
    EXPECT_EQ(g.s->stepDelta, -8810);

    g.run(1, 10, 1, 1);
    EXPECT_EQ(g.s->step, 22369621u);  // the 961st frame takes the target exactly
    EXPECT_EQ(g.s->stepDelta, 0);
}

TEST(InterpKernel, RisingGlideIsClampedAtTheTarget) {
    GlideState g(Container::S32, 1);
    g.s->step = kOne;
    g.s->targetStep = kOne + 1000;
    g.s->stepDelta = 300;
    g.s->glideFrames = 10;
    g.run(3, 100, 1, 1);
    EXPECT_EQ(g.s->step, kOne + 900);
    g.run(1, 100, 1, 1);
    EXPECT_EQ(g.s->step, kOne + 1000);  // 1200 passes the target
    EXPECT_EQ(g.s->glideFrames, 6u);
    EXPECT_EQ(g.s->stepDelta, 300);  // only a finished glide clears it
}

TEST(InterpKernel, ZeroDeltaHoldsTheRatioThenJumpsToTheTarget) {
    GlideState g(Container::S16, 1);
    g.s->step = 22369621 + 100;
    kelsrc::beginRateGlide(g.s, 32000);  // at 48000: 100 units over 960 frames rounds to 0
    ASSERT_EQ(g.s->stepDelta, 0);
    for (int frame = 0; frame < 960; ++frame) {
        g.run(1, 10, 1, 1);
        ASSERT_EQ(g.s->step, 22369621u + 100) << frame;
    }
    g.run(1, 10, 1, 1);
    EXPECT_EQ(g.s->step, 22369621u);
}

TEST(InterpKernel, WithoutGlideFramesTheFirstFrameUsesTheTarget) {
    GlideState g(Container::S16, 1, 1000, 40);
    g.s->step = kOne;
    g.s->stepAccum = 0;
    kelsrc::beginRateGlide(g.s, 60);  // ratio 1.5, no frames to glide over below 50 Hz
    ASSERT_EQ(g.s->glideFrames, 0u);
    ASSERT_EQ(g.s->stepDelta, 0);
    const KernelRun r = g.run(1, 10, 1, 1);
    EXPECT_EQ(r.produced, 1u);
    EXPECT_EQ(g.s->step, g.s->targetStep);
    EXPECT_EQ(g.s->targetStep, kOne + kOne / 2);
    EXPECT_EQ(r.count, 1u);  // the position moved by 1.5 frames
    EXPECT_EQ(g.s->stepAccum, kOne / 2);
}

struct InterpCase {
    int32_t before, after;
    uint32_t weight;   // Q15
    int32_t narrow;    // 16-bit result
    int32_t wide;      // 32-bit result (the packed member keeps bits 8..31)
};

const InterpCase kInterpCases[] = {
    {-100, 101, 16384, 0, 0},  // 100.5 rounds down
    {101, -100, 16384, 0, 0},  // -100.5 rounds down as well
    {-32768, 32767, 32767, 32765, 32765},
    {32767, -32768, 32767, -32767, -32767},  // -65533.00003 rounds down to -65534
    {1000, 2000, 0, 1000, 1000},
    {INT32_MIN, INT32_MAX, 32767, 0, 2147352575},  // the difference needs 33 bits
    {INT32_MAX, INT32_MIN, 32767, 0, -2147352577},
    {INT32_MIN, INT32_MAX, 16384, 0, -1},
};

TEST(InterpKernel, InterpolationArithmeticPerContainer) {
    for (Container c : kContainers) {
        for (const InterpCase &k : kInterpCases) {
            const bool narrowInputs = k.before >= -32768 && k.before <= 32767 && k.after >= -32768 && k.after <= 32767;
            if (c == Container::S16 && !narrowInputs) continue;
            GlideState g(c, 1);
            g.steady(kOne, k.weight << 10);
            setHistory(g.s, c, 0, k.before);
            setHistory(g.s, c, 1, k.after);
            const KernelRun r = g.run(1, 5, 1, 1);
            ASSERT_EQ(r.produced, 1u);
            const int32_t expected = c == Container::S16 ? k.narrow
                                     : c == Container::S32 ? k.wide
                                                           : static_cast<int32_t>(uint32_t(k.wide) & 0xFFFFFF00u);
            EXPECT_EQ(r.samples[0], expected) << containerName(c) << " " << k.before << " -> " << k.after << " w "
                                              << k.weight;
        }
    }
}

struct NothingCase {
    uint32_t wanted, count, accum;
    int32_t phase;  // handed back with phaseCount 24
};

TEST(InterpKernel, NothingToProduceStillHandsBackThePhase) {
    const NothingCase cases[] = {{0, 10, 1u << 24, 12}, {5, 0, 0, 24}, {0, 0, (1u << 25) - 1024, 0}};
    for (Container c : kContainers) {
        for (const NothingCase &k : cases) {
            GlideState g(c, 2);
            g.s->step = 30000000;
            g.s->targetStep = 20000000;
            g.s->stepDelta = -777;
            g.s->glideFrames = 0;  // even a finished glide keeps its delta here
            g.s->stepAccum = k.accum;
            g.s->phaseCount = 24;
            const KernelRun r = g.run(k.wanted, k.count, 2, 2);
            EXPECT_EQ(r.produced, 0u);
            EXPECT_EQ(r.count, 0u);
            EXPECT_EQ(g.s->step, 30000000u);
            EXPECT_EQ(g.s->stepAccum, k.accum);
            EXPECT_EQ(g.s->stepDelta, -777);
            EXPECT_EQ(g.s->phase, k.phase) << containerName(c) << " accum " << k.accum;
        }
    }
}

TEST(InterpKernel, PhaseHandBackMatchesThePosition) {
    GlideState g(Container::S16, 1);
    g.steady(kOne / 2, 0);
    g.s->phaseCount = 24;
    KernelRun r = g.run(1, 10, 1, 1);
    EXPECT_EQ(g.s->stepAccum, 1u << 24);
    EXPECT_EQ(g.s->phase, 12);  // half a spacing before frame r
    EXPECT_EQ(r.count, 0u);
    r = g.run(1, 10, 1, 1);
    EXPECT_EQ(g.s->stepAccum, 0u);
    EXPECT_EQ(g.s->phase, 24);  // the instant at frame r - 1
    EXPECT_EQ(r.count, 1u);

    g.s->phaseCount = 1280;
    g.s->stepAccum = 12345678;
    g.run(0, 10, 1, 1);
    EXPECT_EQ(g.s->phase, 809);  // 1280 * (2^25 - 12345678) >> 25
}

struct StopCase {
    uint32_t step, wanted, count;
    uint32_t produced, movedBy;
};

TEST(InterpKernel, StopsAtTheRoomOrWhenThePositionPassesTheNewFrames) {
    const StopCase cases[] = {
        {kOne + kOne / 2, 10, 3, 2, 3},  // 1.5 then 3.0 frames
        {kOne + kOne / 2, 10, 2, 2, 3},  // the last frame overshoots
        {kOne + kOne / 2, 1, 100, 1, 1},
        {kOne / 4, 10, 1, 4, 1},  // four frames between the same pair
        {3 * kOne, 4, 100, 4, 12},
    };
    for (Container c : kContainers)
        for (const StopCase &k : cases) {
            GlideState g(c, 1);
            g.steady(k.step, 0);
            const KernelRun r = g.run(k.wanted, k.count, 1, 1);
            EXPECT_EQ(r.produced, k.produced) << containerName(c) << " step " << k.step << " count " << k.count;
            EXPECT_EQ(r.count, k.movedBy) << containerName(c) << " step " << k.step << " count " << k.count;
        }
}

int32_t sampleAt(Container c, int channel, int frame) {
    // Distinct signals per channel, full use of each container's range.
    const double x = channel == 0 ? std::sin(0.05 * frame) : std::cos(0.031 * frame + 1.0) * 0.7;
    const double scale = c == Container::S16 ? 32767.0 : 2147483392.0;
    int32_t v = static_cast<int32_t>(std::lround(x * scale));
    if (c == Container::P24) v = static_cast<int32_t>(uint32_t(v) & 0xFFFFFF00u);
    return v;
}

TEST(InterpKernel, ChannelPathsShareOneFramePairAndPosition) {
    for (Container c : kContainers) {
        const uint32_t frames = 200;
        // Mono runs per channel give the reference for every path.
        std::vector<int32_t> mono[2];
        for (int ch = 0; ch < 2; ++ch) {
            GlideState g(c, 1);
            g.steady(31000000, 12345 << 10);
            for (uint32_t j = 0; j < 1024; ++j) setHistory(g.s, c, j, sampleAt(c, ch, j));
            mono[ch] = g.run(frames, 500, 1, 1).samples;
            ASSERT_EQ(mono[ch].size(), frames);
        }
        {
            GlideState g(c, 2);
            g.steady(31000000, 12345 << 10);
            for (uint32_t j = 0; j < 1024; ++j)
                for (int ch = 0; ch < 2; ++ch) setHistory(g.s, c, 2 * j + ch, sampleAt(c, ch, j));
            const KernelRun r = g.run(frames, 500, 2, 2);
            ASSERT_EQ(r.samples.size(), 2 * frames);
            for (uint32_t k = 0; k < frames; ++k) {
                ASSERT_EQ(r.samples[2 * k], mono[0][k]) << containerName(c) << " frame " << k;
                ASSERT_EQ(r.samples[2 * k + 1], mono[1][k]) << containerName(c) << " frame " << k;
            }
        }
        for (int inCh : {1, 2}) {
            // One input channel with two output channels duplicates; one output
            // channel reads a mono history whatever the input count.
            const int outCh = inCh == 1 ? 2 : 1;
            GlideState g(c, 1);
            g.steady(31000000, 12345 << 10);
            for (uint32_t j = 0; j < 1024; ++j) setHistory(g.s, c, j, sampleAt(c, 0, j));
            const KernelRun r = g.run(frames, 500, inCh, outCh);
            ASSERT_EQ(r.samples.size(), frames * outCh);
            for (uint32_t k = 0; k < frames; ++k)
                for (int ch = 0; ch < outCh; ++ch)
                    ASSERT_EQ(r.samples[k * outCh + ch], mono[0][k]) << containerName(c) << " in " << inCh;
        }
    }
}

// The stream cut into calls of varying size, each continuing at the read
// position the previous one reached, gives the same frames and final state as
// one call.
// Ratio lines a stream may carry into a call: each ends inside the stream,
// so a long call crosses from one segment of the glide into the next where
// short calls take them frame by frame.
struct CutCase {
    const char *name;
    uint32_t step, target;
    int32_t delta;  // 0: the delta of a rate change to 32000 from `step`
    uint32_t glideFrames;
};
const CutCase kCutCases[] = {
    {"falling glide", 30828134, 0, 0, 300},
    {"rising line meeting the target", 22369621, 22369621 + 90000, 1000, 400},
    {"line falling away from a higher target, held at the clamp", 30000000, 31000000, -700, 250},
    {"settled", 30828134, 30000000, -8810, 0},
};

TEST(InterpKernel, OutputDoesNotDependOnHowCallsAreCut) {
    struct Layout {
        uint32_t historyChannels;
        int32_t in, out;
    };
    const Layout layouts[] = {{2, 2, 2}, {1, 1, 1}, {1, 1, 2}};
    for (const CutCase &cc : kCutCases)
        for (const Layout &l : layouts)
            for (Container c : kContainers) {
                const uint32_t hc = l.historyChannels;
                auto prepare = [&](GlideState &g) {
                    g.s->step = cc.step;
                    g.s->stepAccum = 5 << 20;
                    g.s->phaseCount = 1280;
                    if (cc.target == 0) {
                        kelsrc::beginRateGlide(g.s, 32000);
                    } else {
                        g.s->targetStep = cc.target;
                        g.s->stepDelta = cc.delta;
                    }
                    g.s->glideFrames = cc.glideFrames;  // the glide ends inside the stream
                    for (uint32_t j = 0; j < 1024; ++j)
                        for (uint32_t ch = 0; ch < hc; ++ch) setHistory(g.s, c, hc * j + ch, sampleAt(c, int(ch), j));
                };
                const std::string where = std::string(cc.name) + ", " + containerName(c) + " " + std::to_string(l.in) +
                                          " to " + std::to_string(l.out);
                const uint32_t end = 1000, total = 900;
                GlideState whole(c, hc);
                prepare(whole);
                const KernelRun one = whole.run(total, end - 1, l.in, l.out);
                ASSERT_EQ(one.produced, total) << where;

                GlideState cut(c, hc);
                prepare(cut);
                std::vector<int32_t> joined;
                uint32_t done = 0;
                for (uint32_t piece = 1; done < total; piece = piece % 7 + 1) {
                    const uint32_t wanted = std::min(piece, total - done);
                    const KernelRun r = cut.run(wanted, end - cut.s->historyLead, l.in, l.out);
                    ASSERT_EQ(r.produced, wanted) << where;
                    joined.insert(joined.end(), r.samples.begin(), r.samples.end());
                    cut.s->historyLead += r.count;
                    done += wanted;
                }
                EXPECT_EQ(joined, one.samples) << where;
                EXPECT_EQ(cut.s->historyLead, 1 + one.count) << where;
                EXPECT_EQ(cut.s->step, whole.s->step) << where;
                EXPECT_EQ(cut.s->stepAccum, whole.s->stepAccum) << where;
                EXPECT_EQ(cut.s->glideFrames, whole.s->glideFrames) << where;
                EXPECT_EQ(cut.s->stepDelta, whole.s->stepDelta) << where;
                EXPECT_EQ(cut.s->phase, whole.s->phase) << where;
            }
}

// A ramp history turns the output into the read position itself: over a glide
// the position advances by the gliding ratio, frame by frame.
TEST(InterpKernel, RampFollowsTheGlidingRatio) {
    GlideState g(Container::S32, 1);
    const int32_t slope = 1 << 20;  // output = position x 2^20 (position in frames)
    for (uint32_t j = 0; j < 1024; ++j) setHistory(g.s, Container::S32, j, int32_t(j) * slope);
    g.s->step = 30828134;
    g.s->stepAccum = 0;
    kelsrc::beginRateGlide(g.s, 32000);
    const KernelRun r = g.run(961, 1000, 1, 1);
    ASSERT_EQ(r.produced, 961u);

    // Increments at the start and end of the glide: the ratios in force.
    const double first = double(r.samples[1] - r.samples[0]) / slope;
    const double last = double(r.samples[960] - r.samples[959]) / slope;
    EXPECT_NEAR(first, 30819324.0 / kOne, 1e-4);
    EXPECT_NEAR(last, 22370534.0 / kOne, 1e-4);
    // The whole advance is the area under the straight line of ratios.
    double advance = 0;
    for (int k = 1; k <= 960; ++k) advance += (30828134.0 - 8810.0 * k) / kOne;
    EXPECT_NEAR(double(r.samples[960] - r.samples[0]) / slope, advance, 1e-4);
    // The ratio only falls (one weight unit, 32 here, of rounding allowed).
    for (int k = 2; k < 961; ++k)
        ASSERT_LE(r.samples[k] - r.samples[k - 1], r.samples[k - 1] - r.samples[k - 2] + 32) << k;
}

// Only frames r - 1 and r of each read position reached are read: the window
// from lead - 1 to the last position at which a frame is produced, with a
// guard page right below it and, in a second run, right above it.
TEST(InterpKernel, ReadsOnlyTheFramePairsOfItsPositions) {
    struct Case {
        Container c;
        uint32_t channels, step, wanted, count;
    } cases[] = {
        {Container::S16, 1, kOne / 3, 50, 10},     {Container::S16, 2, 3 * kOne, 20, 40},
        {Container::S32, 2, kOne + 12345, 30, 25}, {Container::P24, 1, 5 * kOne / 2, 9, 100},
    };
    for (const Case &k : cases) {
        const size_t frameBytes = (k.c == Container::S16 ? 2 : 4) * k.channels;
        const uint32_t lead = 5;
        // Last position at which a frame is produced.
        uint32_t r = lead, a = 0, last = lead, produced = 0;
        do {
            last = r;
            ++produced;
            a += k.step;
            r += a >> 25;
            a &= (1u << 25) - 1;
        } while (produced < k.wanted && r < lead + k.count);
        const size_t windowBytes = (last - (lead - 1) + 1) * frameBytes;

        std::vector<int32_t> reference;
        for (bool atEnd : {false, true}) {
            GlideState g(k.c, k.channels);
            g.steady(k.step, 0);
            g.s->historyLead = lead;
            PageGuardedBytes window(windowBytes, atEnd);
            for (size_t i = 0; i < windowBytes; ++i) window.data()[i] = uint8_t(i * 37 + 11);
            g.s->history = window.data() - (lead - 1) * frameBytes;
            const KernelRun run = g.run(k.wanted, k.count, int32_t(k.channels), int32_t(k.channels));
            EXPECT_EQ(run.produced, produced);
            if (atEnd)
                EXPECT_EQ(run.samples, reference) << containerName(k.c);
            else
                reference = run.samples;
        }
    }
}

// After a settled glide the arbitrary-ratio kernel continues at the instant
// the interpolating kernel reached (it reads the same point from the top 15
// bits of the position): a slow sine shows no step at the hand-over.
TEST(InterpKernel, HandsOverToTheArbitraryKernelAtTheSameInstant) {
    const uint32_t pairs[][2] = {{11025, 64000}, {48000, 37000}};
    for (const auto &p : pairs) {
        const double cycles = 0.002, amplitude = 0.5 * 2147483647.0;
        std::vector<int32_t> input(4000);
        for (size_t n = 0; n < input.size(); ++n)
            input[n] = int32_t(std::lround(amplitude * std::sin(2 * 3.14159265358979323846 * cycles * n)));
        GlideState g(Container::S32, 1, p[0], p[1]);
        const uint32_t step = g.s->targetStep;  // rho << 10, the ratio the arbitrary kernel steps by
        const uint32_t startAccum = 12345u << 10;
        g.steady(step, startAccum);
        g.s->history = input.data();
        const uint32_t lead = g.s->halfTaps, end = uint32_t(input.size()) - lead;
        g.s->historyLead = lead;

        std::vector<int32_t> out;
        for (const KernelFamily *family : {&kInterp, &kInterp, &kArbitrary, &kArbitrary}) {
            const KernelRun r = runKernel(*family, Container::S32, g.s, 150, end - g.s->historyLead, 1, 1);
            ASSERT_EQ(r.produced, 150u);
            out.insert(out.end(), r.samples.begin(), r.samples.end());
            g.s->historyLead += r.count;
        }
        double worstInterp = 0, worstArb = 0;
        for (size_t k = 0; k < out.size(); ++k) {
            const double t = (lead - 1) + (double(startAccum) + double(k) * step) / kOne;
            const double err = std::fabs(out[k] - amplitude * std::sin(2 * 3.14159265358979323846 * cycles * t));
            (k < 300 ? worstInterp : worstArb) = std::max(k < 300 ? worstInterp : worstArb, err / amplitude);
        }
        // A one-frame slip would be 2 pi x 0.002 = 0.0126 of the amplitude.
        EXPECT_LT(worstInterp, 2e-3) << p[0] << " -> " << p[1];
        EXPECT_LT(worstArb, 2e-3) << p[0] << " -> " << p[1];
    }
}

}  // namespace
