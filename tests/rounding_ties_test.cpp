// Every rounding rule at its exact ties: inputs built so that the value
// before the rounding shift ends in exactly one half (and, where a rule adds
// less or more than a half, just below it), in the kernels, the stereo to
// mono averages of the drivers, the packed 24-bit stores and the set-ups'
// ratios and gains. Each row names what a rounding constant one off would
// give instead.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "case_name.h"
#include "converter_harness.h"
#include "core/converter_state.h"
#include "driver_harness.h"
#include "kelsrc.h"
#include "kernel_harness.h"

namespace {

using kelsrc_test::CaseName;
using kelsrc_test::Container;
using kelsrc_test::KernelFamily;
using kelsrc_test::KernelRun;

const KernelFamily kRational{fastKelSrc, fastKelSrc_24BIT, fastKelSrc_32BIT};
const KernelFamily kArbitrary{arbKelSrc, arbKelSrc_24bit, arbKelSrc_32bit};
const KernelFamily kInterp{interpKelSrc, interpKelSrc_24bit, interpKelSrc_32bit};
const KernelFamily kCopy{CopyKelSrc, CopyKelSrc_24bit, CopyKelSrc_32bit};

// A bare state over a mono history of its own; one output frame per run.
struct Rig {
    ConverterState s;
    std::vector<int16_t> h16;
    std::vector<int32_t> h32;

    Rig() { std::memset(&s, 0, sizeof s); }

    void history(Container c, const std::vector<int32_t> &frames) {
        h32 = frames;
        h16.assign(frames.begin(), frames.end());
        s.history = c == Container::S16 ? static_cast<void *>(h16.data()) : static_cast<void *>(h32.data());
    }
    int32_t first(const KernelFamily &family, Container c) {
        const KernelRun r = kelsrc_test::runKernel(family, c, &s, 1, 1, 1, 1);
        EXPECT_EQ(r.produced, 1u);
        return r.samples.empty() ? INT32_MIN : r.samples[0];
    }
};

struct KernelTie {
    const char *name;
    Container c;
    int32_t sample;  // the one nonzero history sample the filter sees
    int32_t coef;    // its coefficient
    int32_t gain;
    int32_t expected;  // output sample; packed 24-bit as the left-justified word
};

// ---- rational kernels ----

// One tap per wing (phaseCount 1, phase 0): the output is the scaled
// h[r] x coef[1]. 16-bit: (g x ((h x c) >> 8)) >> 16, then (v + 16) >> 5.
// Wide: ((h x c) >> 14) x gain, then (v + 16384) >> 15.
const KernelTie kRationalTies[] = {
    // v = 48, 1.5 units: up to 2 (+15 would give 1).
    {"16-bit 1.5 up", Container::S16, 3, 16384, 16384, 2},
    // v = -48, -1.5: up to -1 (+15: -2).
    {"16-bit -1.5 up", Container::S16, -3, 16384, 16384, -1},
    {"16-bit 0.5 up", Container::S16, 1, 16384, 16384, 1},
    {"16-bit -0.5 up", Container::S16, -1, 16384, 16384, 0},
    // v = 15, just below a half: down to 0 (+17: 1).
    {"16-bit just below 0.5", Container::S16, 1, 16384, 15360, 0},
    // v = -17, just below -0.5: down to -1 (+17: 0).
    {"16-bit just below -0.5", Container::S16, -1, 16384, 17408, -1},
    // (3 x 16384 + 16384) >> 15 = 2 (+16383: 1).
    {"32-bit 1.5 up", Container::S32, 3, 16384, 16384, 2},
    // (-3 x 16384 + 16384) >> 15 = -1 (+16383: -2).
    {"32-bit -1.5 up", Container::S32, -3, 16384, 16384, -1},
    // 16383 + 16384 < 32768 (+16385: 1).
    {"32-bit just below 0.5", Container::S32, 16383, 16384, 1, 0},
    {"32-bit just below -0.5", Container::S32, -16385, 16384, 1, -1},
    // 255.5 rounds to 256, whose packed bytes are 01 00 00 (+16383: 255, stored as 0).
    {"packed 255.5 up", Container::P24, 511, 16384, 16384, 256},
    // -256.5 rounds to -256, bytes 00 ff ff (+16383: -257, stored as -512).
    {"packed -256.5 up", Container::P24, -513, 16384, 16384, -256},
};

class RationalTies : public testing::TestWithParam<KernelTie> {};

TEST_P(RationalTies, RoundHalfUp) {
    const KernelTie &t = GetParam();
    Rig rig;
    const int16_t coef[2] = {0, static_cast<int16_t>(t.coef)};
    rig.s.coefTable = coef;
    rig.s.phaseCount = 1;
    rig.s.tapCount = 1;
    rig.s.gain = t.gain;
    rig.s.historyLead = 1;
    rig.history(t.c, {0, t.sample, 0});
    EXPECT_EQ(rig.first(kRational, t.c), t.expected);
}

INSTANTIATE_TEST_SUITE_P(Ties, RationalTies, testing::ValuesIn(kRationalTies), CaseName());

// ---- arbitrary-ratio kernels ----

// Up-conversion geometry (scale 32768, fraction 0): the interpolation table's
// entry 0 meets frame r - 1 and no other tap reaches a nonzero entry.
// 16-bit: acc = (c x h) >> 8, then (((acc + 128) >> 8) x gain) >> 13.
// Wide: ((c x h) >> 14) x gain, then (v + 32768) >> 15, a whole unit added.
const KernelTie kArbitraryTies[] = {
    // acc = 384, 1.5 units at the shift by 8: up to 2 (+127: 1).
    {"16-bit 1.5 up at the shift by 8", Container::S16, 6, 16384, 8192, 2},
    // acc = -384: up to -1 (+127: -2).
    {"16-bit -1.5 up at the shift by 8", Container::S16, -6, 16384, 8192, -1},
    // acc = 127: down to 0 (+129: 1).
    {"16-bit just below 0.5 at the shift by 8", Container::S16, 256, 127, 8192, 0},
    // acc = -129: down to -1 (+129: 0).
    {"16-bit just below -0.5 at the shift by 8", Container::S16, -256, 129, 8192, -1},
    // 3 x 4096 = 1.5 units at the shift by 13, which truncates: 1, and -1.5 gives -2.
    {"16-bit 1.5 truncated at the shift by 13", Container::S16, 12, 16384, 4096, 1},
    {"16-bit -1.5 truncated at the shift by 13", Container::S16, -12, 16384, 4096, -2},
    // 2 x 16384 + 32768 = 2 units (+16384, a half: 1; +32767: 1).
    {"32-bit whole value gains one", Container::S32, 2, 16384, 16384, 2},
    // -2 x 16384 + 32768 = 0 (+16384: -1).
    {"32-bit negative whole value gains one", Container::S32, -2, 16384, 16384, 0},
    {"32-bit 1.5 goes to 2", Container::S32, 3, 16384, 16384, 2},
    {"32-bit -1.5 goes to -1", Container::S32, -3, 16384, 16384, -1},
    // -1 + 32768 < 32768: 0 (+32769: 1).
    {"32-bit just below a whole unit", Container::S32, -1, 16384, 1, 0},
    {"32-bit one below two units", Container::S32, 32767, 16384, 1, 1},
    // 255 + 1 = 256, bytes 01 00 00 (+16384: 255.5 -> 255, stored as 0).
    {"packed 255 gains one", Container::P24, 510, 16384, 16384, 256},
    // -257 + 1 = -256 (+16384: -257, stored as -512).
    {"packed -257 gains one", Container::P24, -514, 16384, 16384, -256},
};

class ArbitraryTies : public testing::TestWithParam<KernelTie> {};

TEST_P(ArbitraryTies, RoundAtTheirShifts) {
    const KernelTie &t = GetParam();
    Rig rig;
    std::vector<int16_t> interp(kelsrc::kArbEntries, 0), diff(kelsrc::kArbEntries, 0);
    interp[0] = static_cast<int16_t>(t.coef);
    rig.s.coefTable = interp.data();
    rig.s.arbTable = diff.data();
    rig.s.phaseCount = 32768;       // filter scale: up-conversion
    rig.s.phaseIncrement = 32768;   // ratio: one frame per output frame
    rig.s.stepAccum = 0;
    rig.s.gain = t.gain;
    rig.s.halfTaps = rig.s.historyLead = 18;
    std::vector<int32_t> h(40, 0);
    h[17] = t.sample;  // frame r - 1
    rig.history(t.c, h);
    EXPECT_EQ(rig.first(kArbitrary, t.c), t.expected);
}

INSTANTIATE_TEST_SUITE_P(Ties, ArbitraryTies, testing::ValuesIn(kArbitraryTies), CaseName());

// ---- interpolating kernels ----

struct InterpTie {
    const char *name;
    Container c;
    int32_t before, after;  // h[r - 1], h[r]
    int32_t expected;
};

// Weight 16384, half way: before + ((after - before) x 16384) >> 15, the
// shift rounding towards minus infinity (round half up would move each
// odd-difference case up by one).
const InterpTie kInterpTies[] = {
    {"16-bit 100.5 down", Container::S16, -100, 101, 0},
    {"16-bit -100.5 down", Container::S16, 101, -100, 0},
    {"16-bit 0.5 down", Container::S16, 0, 1, 0},
    {"16-bit -0.5 down", Container::S16, 0, -1, -1},
    {"16-bit full range up", Container::S16, -32768, 32767, -1},
    {"16-bit full range down", Container::S16, 32767, -32768, -1},
    // The difference needs 33 bits.
    {"32-bit full range up", Container::S32, INT32_MIN, INT32_MAX, -1},
    {"32-bit full range down", Container::S32, INT32_MAX, INT32_MIN, -1},
    {"32-bit -0.5 down", Container::S32, 0, -1, -1},
    // Half of one packed unit (256) is 128, which the store drops: 0.
    {"packed half unit up", Container::P24, 0, 256, 0},
    // -128 is stored as bytes ff ff ff: -256.
    {"packed half unit down", Container::P24, 0, -256, -256},
    {"packed 1.5 units", Container::P24, 0, 768, 256},
    {"packed full range", Container::P24, INT32_MIN, 0x7FFFFF00, -256},
};

class InterpTies : public testing::TestWithParam<InterpTie> {};

TEST_P(InterpTies, ShiftRoundsDown) {
    const InterpTie &t = GetParam();
    Rig rig;
    rig.s.step = rig.s.targetStep = 1u << 25;
    rig.s.stepAccum = 16384u << 10;
    rig.s.phaseCount = 1;
    rig.s.historyLead = 1;
    rig.history(t.c, {t.before, t.after, 0});
    EXPECT_EQ(rig.first(kInterp, t.c), t.expected);
}

INSTANTIATE_TEST_SUITE_P(Ties, InterpTies, testing::ValuesIn(kInterpTies), CaseName());

// ---- packed stores without rounding ----

// The low byte of a history word is dropped, a half unit (0x80) included.
TEST(PackedStore, PassThroughKernelDropsTheLowByte) {
    const int32_t words[] = {0x12345680, -128, 0x7FFFFF80, static_cast<int32_t>(0x800000FFu), 0xFF};
    const int32_t stored[] = {0x12345600, -256, 0x7FFFFF00, INT32_MIN, 0};
    for (size_t i = 0; i < 5; ++i) {
        Rig rig;
        rig.s.historyLead = 1;
        rig.history(Container::P24, {0, words[i], 0});
        EXPECT_EQ(rig.first(kCopy, Container::P24), stored[i]) << "word " << i;
    }
}

// Format 6 packs each int32 output sample to its bits 8..31, dropping the
// low byte, a half unit included; equal rates pass the words through.
TEST(PackedStore, ProcessCallPacksFormat6WithoutRounding) {
    kelsrc_test::TestConverter conv(ConverterParams{48000, 1, 48000, 1, 6});
    ASSERT_EQ(conv.openStatus(), 0u);
    const uint32_t words[] = {0x12345680u, 0xFFFFFF80u, 0x7FFFFF80u, 0x800000FFu, 0x000000FFu, 0};
    std::vector<uint8_t> in(sizeof words);
    std::memcpy(in.data(), words, sizeof words);
    const kelsrc_test::ProcessCall r = conv.process(in, 64);
    ASSERT_EQ(r.result, sizeof words);
    // The last frame stays in the history until the next call.
    const std::vector<uint8_t> expected = {0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0x7F, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00};
    EXPECT_EQ(r.out, expected);
}

// ---- stereo to mono averages of the drivers ----

struct MeanTie {
    int32_t left, right, mean;
};

// (L + R) >> 1 rounds towards minus infinity: odd sums lose their half.
const MeanTie kMeans16[] = {
    {-3, 0, -2}, {3, 0, 1},          {-1, 0, -1},          {1, 0, 0},
    {32767, -32768, -1}, {-32768, 32767, -1}, {32767, 32766, 32766}, {-32768, -32767, -32768},
};
// The 32-bit containers form the sum in 64 bits.
const MeanTie kMeans32[] = {
    {-3, 0, -2},
    {3, 0, 1},
    {INT32_MAX, INT32_MIN, -1},
    {INT32_MIN, INT32_MAX, -1},
    {INT32_MAX, INT32_MAX - 1, INT32_MAX - 1},
    {INT32_MIN, INT32_MIN + 1, INT32_MIN},
    {-1, -2, -2},
    {1, 2, 1},
};

// 37 frames cycle through the ties so that each lands at many offsets of a
// vector step and in the tail; equal rates pass the means through, all but
// the last frame, which the history keeps.
TEST(DriverMeans, OddSumsRoundDown) {
    for (uint32_t format : {0u, 3u, 4u, 6u}) {
        SCOPED_TRACE(::testing::Message() << "format " << format);
        const MeanTie *ties = format == 0 ? kMeans16 : kMeans32;
        std::vector<int32_t> input, expected;
        for (uint32_t f = 0; f < 37; ++f) {
            const MeanTie &t = ties[(f * 3 + f / 8) % 8];
            input.push_back(t.left);
            input.push_back(t.right);
            expected.push_back(t.mean);
        }
        input.push_back(0);
        input.push_back(0);
        kelsrc_test::GuardedDriverEngine e(48000, 48000, 2, 1, format);
        const std::vector<uint8_t> bytes = kelsrc_test::encodeInput(format, input);
        std::vector<uint8_t> out(64 * 4);
        const kelsrc_test::DriverCall r =
            e.run(bytes.data(), static_cast<uint32_t>(bytes.size()), out.data(), static_cast<uint32_t>(out.size()));
        ASSERT_EQ(r.result, bytes.size());
        EXPECT_EQ(kelsrc_test::decodeOutput(format, out.data(), r.outBytes), expected);
    }
}

// ---- set-up ratios and gains ----

struct SetupTie {
    const char *name;
    uint32_t inRate, outRate;
    uint32_t step, rho, sigma;  // rho and sigma: arbitrary-ratio mode only
    int32_t gain;
};

// Each of these quotients is rounded half up: (d + 2n) / 2d.
const SetupTie kSetupTies[] = {
    // step: 67108863 x 2^25 / 2^26 = 33554431.5 (truncated: 33554431).
    {"step", 67108863, 67108864, 33554432, 32768, 32768, 16008},
    // rho: 65537 x 32768 / 65536 = 32768.5.
    {"ratio", 65537, 65536, 33554944, 32769, 32768, 16008},
    // sigma: 65535 x 32768 / 65536 = 32767.5.
    {"filter scale", 65536, 65535, 33554944, 32769, 32768, 16008},
    // gain: 1000 x 16008 / 3200 = 5002.5.
    {"gain", 3200, 1000, 107374182, 104858, 10240, 5003},
};

class SetupTies : public testing::TestWithParam<SetupTie> {};

TEST_P(SetupTies, RoundHalfUpAtTheOpen) {
    const SetupTie &t = GetParam();
    kelsrc_test::TestConverter conv(ConverterParams{t.inRate, 1, t.outRate, 1, 3});
    ASSERT_EQ(conv.openStatus(), 0u);
    const ConverterState *s = conv.handle();
    ASSERT_EQ(s->arbMode, 1u);
    EXPECT_EQ(s->step, t.step);
    EXPECT_EQ(static_cast<uint32_t>(s->phaseIncrement), t.rho);
    EXPECT_EQ(s->targetStep, t.rho << 10);
    EXPECT_EQ(static_cast<uint32_t>(s->phaseCount), t.sigma);
    EXPECT_EQ(s->gain, t.gain);
}

INSTANTIATE_TEST_SUITE_P(Ties, SetupTies, testing::ValuesIn(kSetupTies), CaseName());

// The glide's per-frame change (2 d + g) / 2g over g = 320 frames of a
// 16000 Hz output, d the change of the Q25 ratio: 13004 -> 13032 Hz moves it
// from 27271365 to 27330085, d = 58720 = 183.5 x 320, which goes up to 184;
// 13000 -> 12972 Hz moves it from 27262976 to 27204256, d = -183.5 x 320,
// which goes to -183 (the quotient truncates towards zero).
TEST(GlideTies, StepDeltaAtHalves) {
    struct Case {
        uint32_t from, to, step;
        int32_t stepDelta;
    } cases[] = {{13004, 13032, 27271365, 184}, {13000, 12972, 27262976, -183}};
    for (const Case &c : cases) {
        kelsrc_test::TestConverter conv(ConverterParams{c.from, 1, 16000, 1, 0});
        ASSERT_EQ(conv.openStatus(), 0u);
        ASSERT_EQ(conv.handle()->step, c.step);
        ASSERT_EQ(Kelsrc_SetSamplingRate(conv.handle(), c.to), 0u);
        ASSERT_EQ(conv.handle()->glideFrames, 320u);
        EXPECT_EQ(conv.handle()->stepDelta, c.stepDelta) << c.from << " -> " << c.to;
    }
}

}  // namespace
