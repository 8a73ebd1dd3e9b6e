// Long streams through every mode: hours of audio-rate input in random call
// sizes, with rate changes (and so glides between every pair of modes) and
// resets. After every call:
//  - no frame is lost or invented: the converter's read instant (the input
//    frames consumed, less those waiting in the history, plus the fraction
//    its mode keeps) moves by exactly the output frames times the ratio in
//    force: inRate / outRate in rational mode, the rounded Q15 ratio in
//    arbitrary-ratio mode, one frame per frame at equal rates; during a glide
//    by a ratio between the old and the new one;
//  - the output stays bounded (a two-tone input at 0.7 of full scale);
//  - every state field stays within its documented range.
//
// KELSRC_SOAK_HOURS sets the hours of input audio (all scenarios together);
// the default keeps the test to a minute or so. For example
//   KELSRC_SOAK_HOURS=24 build/native/tests/soak_test
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "case_name.h"
#include "core/converter_state.h"
#include "kelsrc.h"
#include "pcm_codec.h"
#include "state_ranges.h"

namespace {

using kelsrc_test::callerInSampleBytes;
using kelsrc_test::callerOutSampleBytes;

constexpr double kOneQ25 = 33554432.0;

// The build chooses the default: a minute or so of CPU, less where the code
// is instrumented or emulated.
#ifndef KELSRC_SOAK_DEFAULT_HOURS
#define KELSRC_SOAK_DEFAULT_HOURS 0.25
#endif

double soakHours() {
    const char *v = std::getenv("KELSRC_SOAK_HOURS");
    return v ? std::atof(v) : KELSRC_SOAK_DEFAULT_HOURS;
}

struct Scenario {
    const char *name;
    uint32_t outRate;
    uint32_t a, b, format;
    std::vector<uint32_t> inRates;  // the first opens the converter; changes pick among all
    bool zeroUpmix;
};

// Every mode, and glides between them: rational up and down (several
// tables), arbitrary-ratio up and down, equal rates, a table-served pair
// the arbitrary-ratio kernel serves, over every format and channel path.
const Scenario kScenarios[] = {
    {"Stereo16At48k", 48000, 2, 2, 0, {44100, 32000, 48000, 37000, 96000, 16000, 22050, 8000, 47999}, false},
    {"Mono32At44k1", 44100, 1, 1, 3, {48000, 22050, 44100, 32000, 37800, 88200, 11025}, false},
    {"Packed24DownmixAt48k", 48000, 2, 1, 5, {44100, 48000, 96000, 11025, 64000, 24000}, false},
    {"Widened16To32UpmixAt16k", 16000, 1, 2, 1, {48000, 44100, 8000, 16000, 12000, 96000, 23000}, false},
    {"PackingAt4k", 4000, 2, 2, 6, {44100, 48000, 8000, 4000, 16000, 11025}, false},
    {"Clamped24From4ChAt96k", 96000, 4, 2, 4, {8000, 11025, 44100, 96000, 48000, 192000}, false},
    {"Low24To4ChZeroUpmixAt32k", 32000, 2, 4, 2, {32000, 44100, 48000, 8000, 29400}, true},
};

enum class Kernel { Copy, Interpolating, Arbitrary, Rational };

// The kernel the next call runs: the interpolating one while a glide is in
// force, and also while a lengthened filter lacks its past context.
Kernel kernelInForce(const ConverterState *s) {
    if (s->passThrough == 1) return Kernel::Copy;
    if (s->glideActive == 1 || s->historyLead < s->halfTaps) return Kernel::Interpolating;
    return s->arbMode == 1 ? Kernel::Arbitrary : Kernel::Rational;
}

// Where the converter reads next, in input frames of the stream: the index
// of the next history frame to pass, plus the fraction its mode keeps.
double readInstant(const ConverterState *s, uint64_t consumed) {
    const double next = double(consumed) - (double(s->historyFill) - double(s->historyLead));
    switch (kernelInForce(s)) {
        case Kernel::Copy: return next;  // copies frame r
        case Kernel::Rational: return next - double(s->phase) / double(s->phaseCount);  // before frame r
        // After frame r - 1; the arbitrary-ratio kernel reads only the top
        // 15 bits of the fraction (an interpolating kernel may leave more).
        case Kernel::Arbitrary: return next - 1.0 + (s->stepAccum >> 10 << 10) / kOneQ25;
        default: return next - 1.0 + s->stepAccum / kOneQ25;
    }
}

// Input frames a fixed-ratio kernel moves per output frame.
double fixedRatio(const ConverterState *s) {
    switch (kernelInForce(s)) {
        case Kernel::Copy: return 1.0;
        case Kernel::Arbitrary: return s->phaseIncrement / 32768.0;  // the rounded Q15 ratio
        case Kernel::Rational: return double(s->inRate) / double(s->outRate);
        default: return 0.0;
    }
}

struct Totals {
    double inputSeconds = 0;
    uint64_t calls = 0, outFrames = 0, rateChanges = 0, resets = 0;
    double worstSteadyError = 0;  // frames, in one call at a fixed ratio
    double steadyDrift = 0;       // the same, summed over the stream
    double worstChangeJump = 0;   // how far the read instant moved at a rate change
    double worstSnap = 0;         // the same at a change to equal rates
    double peak = 0;              // largest output sample, of full scale
};

class Soak : public testing::TestWithParam<Scenario> {};

TEST_P(Soak, NoFrameLostOrInventedOutputBoundedStateInRange) {
    const Scenario &sc = GetParam();
    const double seconds = soakHours() * 3600.0 / (sizeof kScenarios / sizeof kScenarios[0]);
    ConverterParams p{sc.inRates[0], sc.a, sc.outRate, sc.b, sc.format};
    uint32_t size = 0, extra = 0;
    Kelsrc_GetBufferSize(&size, &extra, &p);
    std::vector<uint8_t> block(size);
    ConverterState *s = nullptr;
    ASSERT_EQ(Kelsrc_Open(&s, block.data(), &p), 0u);
    if (sc.zeroUpmix) Kelsrc_SetUpMixWithZero(s);

    const uint32_t inFrame = callerInSampleBytes(sc.format) * sc.a;
    const uint32_t outFrame = callerOutSampleBytes(sc.format) * sc.b;
    const uint32_t outSample = callerOutSampleBytes(sc.format);
    // One period of input, long enough to be cut anywhere: two tones per
    // channel, 0.7 of full scale together.
    const uint32_t period = 1 << 16;
    std::vector<uint8_t> signal(size_t{2} * period * inFrame);
    for (uint32_t f = 0; f < 2 * period; ++f)
        for (uint32_t c = 0; c < sc.a; ++c) {
            const double t = f % period;
            const double x = 0.45 * std::sin(6.283185307179586 * 150.0 * t / period + c) +
                             0.25 * std::sin(6.283185307179586 * 1423.0 * t / period);
            kelsrc_test::encodeInput(sc.format, x, &signal[(size_t{f} * sc.a + c) * callerInSampleBytes(sc.format)],
                                     static_cast<uint8_t>(f + c));
        }
    std::vector<uint8_t> out(size_t{4096} * 52 * outFrame);

    std::mt19937 rng(sc.outRate + sc.format * 7 + sc.a * 131);
    Totals t;
    uint64_t consumed = 0;
    uint32_t at = 0;  // frame of the signal period the next call starts at
    uint32_t idle = 0;
    while (t.inputSeconds < seconds) {
        // Now and then a rate change or a reset. A glide starts where the
        // converter was reading; a change to equal rates moves on to the next
        // whole frame; a reset drops the frames waiting.
        const uint32_t event = rng() % 4000;
        if (event < 12) {
            const double before = readInstant(s, consumed);
            const uint32_t rate = sc.inRates[rng() % sc.inRates.size()];
            ASSERT_EQ(Kelsrc_SetSamplingRate(s, rate), 0u) << rate;
            const double jump = std::fabs(readInstant(s, consumed) - before);
            if (s->passThrough == 1) {
                // Equal rates copy whole frames from the next one on.
                t.worstSnap = std::max(t.worstSnap, jump);
            } else {
                t.worstChangeJump = std::max(t.worstChangeJump, jump);
                ASSERT_LT(jump, 1e-6) << "the read instant jumped at the change to " << rate;
            }
            ++t.rateChanges;
        } else if (event == 12) {
            ASSERT_EQ(Kelsrc_Reset(s), 0u);
            ++t.resets;
        }

        const uint32_t frames = rng() % 8 == 0 ? 1 + rng() % 16 : 1 + rng() % 4096;
        uint32_t offer = std::min(frames, 2 * period - at) * inFrame;
        const double ratio = std::max(1.0, double(sc.outRate) / double(s->inRate));
        const uint32_t roomFrames = rng() % 6 == 0 ? 1 + rng() % 64
                                                   : static_cast<uint32_t>((frames + 1100) * (ratio + 0.1)) + 8;
        uint32_t room = std::min<uint32_t>(roomFrames * outFrame, static_cast<uint32_t>(out.size()));
        const double before = readInstant(s, consumed);
        const Kernel kernelBefore = kernelInForce(s);
        const double ratioBefore = fixedRatio(s);
        const uint32_t stepBefore = s->step, target = s->targetStep;
        const uint32_t offered = offer;
        const uint32_t used = Kelsrc_Process(s, 0, signal.data() + size_t{at} * inFrame, &offer, out.data(), &room);
        ++t.calls;
        ASSERT_NE(used, 0xFFFFFFFFu);
        ASSERT_EQ(used % inFrame, 0u);
        ASSERT_EQ(used + offer, offered);
        ASSERT_EQ(room % outFrame, 0u);
        const uint32_t usedFrames = used / inFrame, outFrames = room / outFrame;
        consumed += usedFrames;
        at = (at + usedFrames) % period;
        t.outFrames += outFrames;
        t.inputSeconds += double(usedFrames) / double(s->inRate);
        idle = (used == 0 && outFrames == 0) ? idle + 1 : 0;
        ASSERT_LT(idle, 100u) << "the stream stalled";

        const std::string problem = kelsrc_test::stateRangeProblem(s);
        ASSERT_TRUE(problem.empty()) << problem << " after call " << t.calls;

        // The read instant against the output frames.
        const double moved = readInstant(s, consumed) - before;
        if (kernelBefore != Kernel::Interpolating && kernelInForce(s) == kernelBefore) {
            const double error = moved - outFrames * ratioBefore;
            t.steadyDrift += error;
            t.worstSteadyError = std::max(t.worstSteadyError, std::fabs(error));
            ASSERT_LT(std::fabs(error), 1e-6) << "call " << t.calls << ": read " << moved << " input frames for "
                                              << outFrames << " output frames at " << ratioBefore;
        } else if (kernelBefore == Kernel::Interpolating) {
            // Every interpolated frame steps by a ratio between the one the
            // glide started from and its target; the kernel that follows
            // takes over within a frame of where it ended.
            const double lo = std::min(stepBefore, target) / kOneQ25, hi = std::max(stepBefore, target) / kOneQ25;
            ASSERT_GE(moved, outFrames * lo - 1.0) << "call " << t.calls;
            ASSERT_LE(moved, outFrames * hi + 1.0) << "call " << t.calls;
        }

        // Bounded output.
        for (uint32_t i = 0; i < room / outSample; ++i)
            t.peak = std::max(t.peak, std::fabs(kelsrc_test::decodeOutput(sc.format, &out[size_t{i} * outSample])));
        ASSERT_LT(t.peak, 0.9) << "output out of bounds by call " << t.calls;
    }

    std::printf("[ soak     ] %s: %.2f h of input in %llu calls, %llu output frames, %llu rate changes, %llu resets; "
                "fixed-ratio drift %.3g frames (worst call %.3g), largest jump at a rate change %.3g frames "
                "(%.3f to equal rates), peak %.3f of full scale\n",
                sc.name, t.inputSeconds / 3600.0, static_cast<unsigned long long>(t.calls),
                static_cast<unsigned long long>(t.outFrames), static_cast<unsigned long long>(t.rateChanges),
                static_cast<unsigned long long>(t.resets), t.steadyDrift, t.worstSteadyError, t.worstChangeJump,
                t.worstSnap, t.peak);
    EXPECT_LT(std::fabs(t.steadyDrift), 1e-3);
    EXPECT_LT(t.worstSnap, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Streams, Soak, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario> &i) { return std::string(i.param.name); });

}  // namespace
