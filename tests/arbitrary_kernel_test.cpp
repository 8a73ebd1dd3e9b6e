// Arbitrary-ratio kernels: worked taps (peak, interpolated coefficient, wing
// limits), the fraction written back, the stop rule, channel paths and
// saturation; resampled sines at ratios no prototype table serves; agreement
// of the three containers; chunking; and reads that stay inside the history
// window and the tables (guard pages around both).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/converter_state.h"
#include "engine_block.h"
#include "kelsrc.h"
#include "kernel_harness.h"
#include "page_guard.h"
#include "sine_fit.h"

namespace {

using kelsrc_test::Container;
using kelsrc_test::EngineBlock;
using kelsrc_test::KernelFamily;
using kelsrc_test::KernelRun;
using kelsrc_test::PageGuardedBytes;
using kelsrc_test::runKernel;
using kelsrc_test::setHistory;

// Calls the three arbitrary-ratio kernels directly on a prepared converter state, without the
// public process call. A test sets the start fraction in stepAccum and fills the history, then
// runs the kernel and compares samples, frames moved and the fraction left behind. A kernel call
// reports how far it moved, and the caller has to advance historyLead itself, which the stream
// helper does between calls. The bounds test also swaps the history and both tables for guarded
// copies of exact size.
const KernelFamily kArb{arbKelSrc, arbKelSrc_24bit, arbKelSrc_32bit};
const Container kContainers[] = {Container::S16, Container::P24, Container::S32};

// A converter opened in arbitrary-ratio mode; history silent, lead = halfTaps.
struct ArbState {
    // The state comes from block, so prepare has to run before arbKelInit_32BIT sets up the
    // arbitrary-ratio mode on it. The block must stay alive as long as s is used.
    ArbState(Container c, uint32_t channels, uint32_t inRate, uint32_t outRate)
        : container(c), block(kelsrc_test::formatOf(c), channels == 2) {
        s = block.prepare(inRate, outRate, channels, kelsrc_test::formatOf(c));
        arbKelInit_32BIT(s, inRate, outRate, channels, channels);
    }
    uint32_t lead() const { return s->historyLead; }
    KernelRun run(uint32_t wanted, uint32_t count, int32_t inCh, int32_t outCh) {
        return runKernel(kArb, container, s, wanted, count, inCh, outCh);
    }
    Container container;
    EngineBlock block;
    ConverterState *s;
};

// Places a 16-bit value in the top half of the wide containers. The shift goes through uint32_t
// because the value may be negative: -1 becomes 0xFFFF0000, which is -65536.
int32_t widenTo(Container c, int32_t narrow) {
    if (c == Container::S16) return narrow;
    return static_cast<int32_t>(uint32_t(narrow) << 16);
}

// ---- worked taps ----

struct TapCase {
    const char *what;
    Container container;
    uint32_t frac;     // Q15 position of the output instant after frame lead - 1
    int32_t offset;    // the one nonzero history frame, relative to lead
    int32_t value;     // its sample
    int32_t expected;  // first output sample
    // Kept last with defaults, so that rows for 8000 to 96000 can leave the rates out.
    uint32_t inRate = 8000, outRate = 96000;
};

// 8000 -> 96000: sigma = 32768, so a tap's table position is frac + 32768 k.
const TapCase kTaps[] = {
    {"peak on frame lead-1 (16-bit)", Container::S16, 0, -1, 1000, 977},
    {"peak on frame lead-1 (32-bit)", Container::S32, 0, -1, 1000 << 16, 64030046},
    {"peak on frame lead-1 (24-bit)", Container::P24, 0, -1, 1000 << 16, 64030046 & ~0xFF},
    // 1004: rounding at the shift by 8 gives 500 -> 980; truncating there 979,
    // rounding at the shift by 13 as well 981.
    {"16-bit rounds at the shift by 8 only", Container::S16, 0, -1, 1004, 980},
    {"frame lead is one frame away (16-bit)", Container::S16, 0, 0, 1000, 23},
    {"frame lead is one frame away (32-bit)", Container::S32, 0, 0, 1000 << 16, 1487072},
    // p = 200: c = 32766 + ((72 * -2) >> 7) = 32764.
    {"interpolated coefficient at p = 200", Container::S32, 200, -1, 1 << 20, 1024387},
    // The closing entry (coefficient 1) is in reach of the left wing only.
    {"left wing, frac 0: 18th tap at 557056", Container::S32, 0, -18, 1 << 30, 32017},
    {"left wing, frac 64: 18th tap at 557120", Container::S32, 64, -18, 1 << 30, 32017},
    {"left wing, frac 127: 18th tap at 557183", Container::S32, 127, -18, 1 << 30, 32017},
    // An untouched frame leaves silence, which the wide rounding (a whole
    // half of 2^16 added before the shift by 15) turns into 1.
    {"left wing, frac 128: 557184 is past the end", Container::S32, 128, -18, 1 << 30, 1},
    {"right wing, frac 32704: 557120 is past its end", Container::S32, 32704, 17, 1 << 30, 1},
    {"right wing, frac 0: 557056 is past its end", Container::S32, 0, 16, 1 << 30, 1},
    {"silence (32-bit)", Container::S32, 5000, 0, 0, 1},
    {"silence (24-bit keeps bits 8..31)", Container::P24, 5000, 0, 0, 0},
    {"silence (16-bit)", Container::S16, 5000, 0, 0, 0},
    {"right wing, frac 1: 17th tap at 557055", Container::S32, 1, 16, 1 << 30, 32017},
    // 48000 -> 37000: sigma 25259, gain 12340. From frac 1000 the left wing
    // starts at 770 and the right at 24488 (truncated), each then + 25259.
    {"down: left tap 0 at 770", Container::S32, 1000, -1, 1 << 24, 12624592, 48000, 37000},
    {"down: left tap 1 at 26029", Container::S32, 1000, -2, 1 << 24, 3324088, 48000, 37000},
    {"down: right tap 0 at 24488", Container::S32, 1000, 0, 1 << 24, 4099966, 48000, 37000},
    {"down: right tap 1 at 49747", Container::S32, 1000, 1, 1 << 24, -2627648, 48000, 37000},
};

class ArbitraryTap : public ::testing::TestWithParam<TapCase> {};

// With a single nonzero frame in a silent history, the first output depends on one coefficient
// alone, so each row pins down one tap position, its interpolation and the rounding that follows.
TEST_P(ArbitraryTap, SingleFrameResponse) {
    const TapCase &k = GetParam();
    ArbState a(k.container, 1, k.inRate, k.outRate);
    // The Q15 fraction sits in bits 10 to 24 of stepAccum, hence the shift by 10 here and in the
    // expected value at the end.
    a.s->stepAccum = k.frac << 10;
    // Frame lead - 1 is tap 0 of the left wing and frame lead is tap 0 of the right wing, so
    // offset -18 is the 18th left tap and offset 16 the 17th right one.
    setHistory(a.s, k.container, a.lead() + k.offset, k.value);
    const KernelRun r = a.run(1, 1, 1, 1);
    ASSERT_EQ(r.produced, 1u);
    // For the 16-bit peak row: 1000 x 32767 >> 8 is 127996, the rounded shift by 8 gives 500, and
    // 500 x 16008 >> 13 is 977.
    EXPECT_EQ(r.samples[0], k.expected) << k.what;
    const uint32_t rho = uint32_t(a.s->phaseIncrement);
    // The whole part of the advance is reported and the remainder stays in the state. With rho
    // 2731, fraction 32704 becomes 35435, which is one frame and a new fraction of 2667.
    EXPECT_EQ(r.count, (k.frac + rho) >> 15);
    EXPECT_EQ(a.s->stepAccum, ((k.frac + rho) & 32767) << 10);
}

INSTANTIATE_TEST_SUITE_P(Taps, ArbitraryTap, ::testing::ValuesIn(kTaps));

TEST(ArbitraryKernel, SixteenBitMemberShiftsEveryProductBeforeSumming) {
    // Taps 32767 (frame lead - 1) and 761 (frame lead) on 1035 each:
    // 132475 + 3076 summed after the shifts gives 1033; shifting the sum, 1035.
    ArbState a(Container::S16, 1, 8000, 96000);
    setHistory(a.s, Container::S16, a.lead() - 1, 1035);
    setHistory(a.s, Container::S16, a.lead(), 1035);
    const KernelRun r = a.run(1, 1, 1, 1);
    ASSERT_EQ(r.produced, 1u);
    // The shifted products add up to 135551, which the rounded shift by 8 turns into 529, and 529
    // x 16008 >> 13 is 1033. Summing first would give 135552, then 530 and 1035, so the two orders
    // can be told apart.
    EXPECT_EQ(r.samples[0], 1033);
}

// ---- the fraction written back and the stop rule ----

TEST(ArbitraryKernel, NothingToProduceClearsTheLowBitsOfThePosition) {
    // Either limit being zero must already stop the kernel before its first output.
    struct Case {
        uint32_t wanted, count;
    } cases[] = {{0, 10}, {10, 0}, {0, 0}};
    for (Container c : kContainers)
        for (const Case &k : cases) {
            ArbState a(c, 2, 11025, 64000);
            a.s->stepAccum = (1u << 25) - 1;  // as the interpolating kernel may leave it
            const KernelRun r = a.run(k.wanted, k.count, 2, 2);
            EXPECT_EQ(r.produced, 0u);
            EXPECT_EQ(r.count, 0u);
            // The fraction 32767 survives in the upper bits while the ten bits below it are
            // cleared, although no sample was produced.
            EXPECT_EQ(a.s->stepAccum, (1u << 25) - 1024);
        }
}

TEST(ArbitraryKernel, PositionStaysAWholeNumberOfFractionUnits) {
    const uint32_t pairs[][2] = {{11025, 64000}, {48000, 37000}, {64000, 11025}};
    for (const auto &p : pairs) {
        ArbState a(Container::S16, 1, p[0], p[1]);
        // The low ten bits are 495, not zero, so the first call has to drop them; the value itself
        // is still below 2^25.
        a.s->stepAccum = 0x1ABCDEF;
        for (uint32_t call = 0; call < 50; ++call) {
            // Room cycles through 1 to 5 frames and the new frames through 1 to 3, so that calls
            // end on either limit. The count moved is ignored and historyLead stays put, as only
            // the fraction matters here.
            a.run(1 + call % 5, 1 + call % 3, 1, 1);
            ASSERT_EQ(a.s->stepAccum % 1024, 0u) << p[0] << " -> " << p[1];
            ASSERT_LT(a.s->stepAccum, 1u << 25);
        }
    }
}

struct StopCase {
    uint32_t inRate, outRate, wanted, count;
    uint32_t produced, movedBy;
};

// The position is compared with the new frames after an output, not before it. A call with nonzero
// room and count therefore yields at least one frame and may move past the count.
TEST(ArbitraryKernel, StopsAtTheRoomOrWhenThePositionPassesTheNewFrames) {
    // rho 190218 moves 5, then 6 frames; rho 2731 needs 12 frames for one.
    const StopCase cases[] = {
        {64000, 11025, 10, 10, 2, 11}, {64000, 11025, 10, 11, 2, 11}, {64000, 11025, 10, 12, 3, 17},
        {64000, 11025, 1, 100, 1, 5},  {64000, 11025, 10, 1, 1, 5},   {8000, 96000, 100, 1, 12, 1},
        {8000, 96000, 5, 1, 5, 0},
    };
    for (Container c : kContainers)
        for (const StopCase &k : cases) {
            ArbState a(c, 1, k.inRate, k.outRate);
            const KernelRun r = a.run(k.wanted, k.count, 1, 1);
            // For rho 190218 the positions after successive outputs are 5, 11 and 17. Counts 10
            // and 11 both stop at 11 with two outputs, while count 12 still allows the third. For
            // rho 2731, twelve steps make 32772, just over one frame.
            EXPECT_EQ(r.produced, k.produced) << k.inRate << " count " << k.count << " wanted " << k.wanted;
            EXPECT_EQ(r.count, k.movedBy) << k.inRate << " count " << k.count << " wanted " << k.wanted;
        }
}

// ---- channel paths and saturation ----

int32_t toneSample(Container c, int channel, int frame) {
    // The two channels differ in level, frequency and phase, so swapped or mixed channels cannot
    // compare equal.
    const double x = channel == 0 ? 0.6 * std::sin(0.21 * frame) : 0.45 * std::cos(0.07 * frame + 0.4);
    return widenTo(c, static_cast<int32_t>(std::lround(x * 32767.0)));
}

TEST(ArbitraryKernel, ChannelPathsShareCoefficientsAndPosition) {
    for (Container c : kContainers) {
        // At about 1.3 input frames per output, 120 outputs move roughly 156 frames. That is well
        // under the 900 offered, so the room ends every run and the sizes can be asserted.
        const uint32_t frames = 120;
        std::vector<int32_t> mono[2];
        for (int ch = 0; ch < 2; ++ch) {
            ArbState a(c, 1, 48000, 37000);
            // All runs compared here must start from this same fraction, or their coefficients
            // would differ.
            a.s->stepAccum = 777 << 10;
            for (uint32_t j = 0; j < 1024; ++j) setHistory(a.s, c, j, toneSample(c, ch, j));
            mono[ch] = a.run(frames, 900, 1, 1).samples;
            ASSERT_EQ(mono[ch].size(), frames);
        }
        ArbState st(c, 2, 48000, 37000);
        st.s->stepAccum = 777 << 10;
        // The stereo history is interleaved, so frame j of channel ch is sample 2j + ch.
        for (uint32_t j = 0; j < 1024; ++j)
            for (int ch = 0; ch < 2; ++ch) setHistory(st.s, c, 2 * j + ch, toneSample(c, ch, j));
        const KernelRun r = st.run(frames, 900, 2, 2);
        ASSERT_EQ(r.samples.size(), 2 * frames);
        for (uint32_t k = 0; k < frames; ++k) {
            ASSERT_EQ(r.samples[2 * k], mono[0][k]) << containerName(c) << " frame " << k;
            ASSERT_EQ(r.samples[2 * k + 1], mono[1][k]) << containerName(c) << " frame " << k;
        }
        for (int inCh : {1, 2}) {
            const int outCh = inCh == 1 ? 2 : 1;
            // Both mixed paths run on a state opened for one channel, with one history sample per
            // frame. The expected output is the mono result, written twice per frame for 1 to 2
            // and once for 2 to 1.
            ArbState a(c, 1, 48000, 37000);
            a.s->stepAccum = 777 << 10;
            for (uint32_t j = 0; j < 1024; ++j) setHistory(a.s, c, j, toneSample(c, 0, j));
            const KernelRun m = a.run(frames, 900, inCh, outCh);
            ASSERT_EQ(m.samples.size(), frames * outCh);
            for (uint32_t k = 0; k < frames; ++k)
                for (int ch = 0; ch < outCh; ++ch)
                    ASSERT_EQ(m.samples[k * outCh + ch], mono[0][k]) << containerName(c) << " in " << inCh;
        }
    }
}

TEST(ArbitraryKernel, FullScaleOvershootSaturates) {
    // Half-way between frames every tap sits half a frame off a zero crossing;
    // full-scale samples with the signs of their coefficients overshoot.
    for (Container c : kContainers)
        for (int polarity : {1, -1}) {
            ArbState a(c, 1, 11025, 64000);
            // Fraction 16384 puts both wings at the same table positions, so one sign per tap
            // serves the left frame and its mirror on the right.
            a.s->stepAccum = 16384 << 10;
            const uint32_t lead = a.lead();
            for (uint32_t k = 0; k < 18; ++k) {
                const uint32_t p = 16384 + 32768 * k;
                // The right wing ends at 557056. Tap 16 lies at 540672 and is still used; tap 17
                // would lie at 573440.
                if (p >= 557056) break;
                // Table entries are 128 position units apart. These positions are multiples of
                // 128, so the entry is the coefficient itself and its sign needs no interpolation.
                const int sign = (a.s->coefTable[p >> 7] >= 0 ? 1 : -1) * polarity;
                const int32_t high = c == Container::S16 ? 32767 : INT32_MAX;
                const int32_t low = c == Container::S16 ? -32768 : INT32_MIN;
                setHistory(a.s, c, lead - 1 - k, sign > 0 ? high : low);
                setHistory(a.s, c, lead + k, sign > 0 ? high : low);
            }
            const KernelRun r = a.run(1, 1, 1, 1);
            ASSERT_EQ(r.produced, 1u);
            // The packed container keeps no low byte, so its largest value is 0x7FFFFF00;
            // INT32_MIN has a zero low byte and is the same in both wide containers.
            int32_t expected;
            if (c == Container::S16)
                expected = polarity > 0 ? 32767 : -32768;
            else if (c == Container::S32)
                expected = polarity > 0 ? INT32_MAX : INT32_MIN;
            else
                expected = polarity > 0 ? int32_t(0x7FFFFF00) : INT32_MIN;
            EXPECT_EQ(r.samples[0], expected) << containerName(c) << " polarity " << polarity;
        }
}

// ---- streams over a long history ----

// Runs the kernel over `input` (frames interleaved by `channels`) as a driver
// would, but over one long history: each call continues at the read position
// the last one reached; `pieces` cycles through the output room per call.
struct Stream {
    std::vector<int32_t> out;
    uint32_t endAccum = 0;
};

// Sample must match the container: int16_t for S16, int32_t for the other two. The input has to be
// longer than halfTaps frames, because the end is found by an unsigned subtraction, and pieces
// needs a nonzero entry, or the read position would never move.
template <typename Sample>
Stream streamThrough(Container c, uint32_t inRate, uint32_t outRate, uint32_t channels,
                     std::vector<Sample> &input, const std::vector<uint32_t> &pieces) {
    ArbState a(c, channels, inRate, outRate);
    const uint32_t frames = static_cast<uint32_t>(input.size() / channels);
    // The kernel reads the caller's vector in place of the block's history. The lead still equals
    // halfTaps, so the first window starts at frame 0.
    a.s->history = input.data();
    const uint32_t end = frames - a.s->halfTaps;  // leave halfTaps frames after the last read position
    Stream st;
    for (size_t call = 0; a.s->historyLead < end; ++call) {
        const uint32_t wanted = pieces[call % pieces.size()];
        // The remaining frames shrink with the lead, so the kernel's own stop rule ends the stream
        // at the same position however the room is cut.
        const KernelRun r = a.run(wanted, end - a.s->historyLead, int32_t(channels), int32_t(channels));
        st.out.insert(st.out.end(), r.samples.begin(), r.samples.end());
        // Whole frames are carried here and the fraction is carried in stepAccum; leaving out
        // either would break the continuity between calls. The last step may pass end, which also
        // ends the loop.
        a.s->historyLead += r.count;
    }
    st.endAccum = a.s->stepAccum;
    return st;
}

// Least-squares fit of a sinusoid of known frequency (cycles per frame).
using kelsrc_test::fitSine;
using Fit = kelsrc_test::SineFit;

// Takes one channel out of interleaved samples and divides by full scale, so that levels compare
// directly with the amplitude.
std::vector<double> channelOf(const std::vector<int32_t> &samples, uint32_t channels, uint32_t ch, double scale) {
    std::vector<double> y;
    for (size_t i = ch; i < samples.size(); i += channels) y.push_back(samples[i] / scale);
    return y;
}

// The phase grows by 0.3 rad per channel to keep the channels distinct. The cast does not
// saturate, so amplitude times scale must fit Sample.
template <typename Sample>
std::vector<Sample> sineInput(uint32_t frames, uint32_t channels, double cyclesPerFrame, double amplitude,
                              double scale) {
    std::vector<Sample> v(size_t(frames) * channels);
    for (uint32_t n = 0; n < frames; ++n)
        for (uint32_t ch = 0; ch < channels; ++ch)
            v[n * channels + ch] = static_cast<Sample>(std::lround(
                amplitude * scale * std::sin(2 * 3.14159265358979323846 * cyclesPerFrame * n + 0.3 * ch)));
    return v;
}

// Frequency of the tone in output frames: each output frame advances the
// read position by exactly rho / 32768 input frames.
double outputCycles(uint32_t inRate, uint32_t outRate, double toneHz) {
    // This is inRate x 32768 / outRate rounded to the nearest integer, with 64-bit products. For
    // 48000 to 37000 the quotient 42509.84 becomes 42510. The fit has to use this rounded step,
    // since the exact ratio would drift away from the output over a long stream.
    const double rho = double((uint64_t(outRate) + uint64_t(inRate) * 65536) / (2 * uint64_t(outRate)));
    return toneHz / inRate * rho / 32768.0;
}

struct SineCase {
    uint32_t inRate, outRate;
    double toneHz;
};

const SineCase kSines[] = {
    {11025, 64000, 1000}, {8000, 96000, 2500}, {44100, 50000, 15000}, {48000, 37000, 1000},
    {48000, 37000, 14000}, {64000, 11025, 3000}, {96000, 44000, 5000},
};

class ArbitrarySine : public ::testing::TestWithParam<SineCase> {};

TEST_P(ArbitrarySine, KeepsFrequencyAndLevel) {
    const SineCase &k = GetParam();
    const double amplitude = 0.5;
    const double fo = outputCycles(k.inRate, k.outRate, k.toneHz);
    {
        std::vector<int32_t> in = sineInput<int32_t>(6000, 2, k.toneHz / k.inRate, amplitude, 2147483647.0);
        // Output room of 97 frames per call makes the stream cross many call boundaries, so a
        // fault in carrying the position would show up in the residual.
        const Stream st = streamThrough(Container::S32, k.inRate, k.outRate, 2, in, {97});
        for (uint32_t ch = 0; ch < 2; ++ch) {
            const Fit f = fitSine(channelOf(st.out, 2, ch, 2147483647.0), fo);
            EXPECT_NEAR(f.amplitude / amplitude, 1.0, 0.002) << "32-bit level, channel " << ch;
            // The residual is whatever the fitted sinusoid does not explain, relative to its
            // level: -80 dB is one part in 10000.
            EXPECT_LT(20 * std::log10(f.residualRms / amplitude), -80.0) << "32-bit residual, channel " << ch;
        }
    }
    {
        std::vector<int16_t> in = sineInput<int16_t>(6000, 1, k.toneHz / k.inRate, amplitude, 32767.0);
        const Stream st = streamThrough(Container::S16, k.inRate, k.outRate, 1, in, {97});
        const Fit f = fitSine(channelOf(st.out, 1, 0, 32767.0), fo);
        EXPECT_NEAR(f.amplitude / amplitude, 1.0, 0.002) << "16-bit level";
        // The limit is looser than for 32 bits because rounding to 16-bit samples adds noise of
        // its own.
        EXPECT_LT(20 * std::log10(f.residualRms / amplitude), -76.0) << "16-bit residual";
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, ArbitrarySine, ::testing::ValuesIn(kSines));

struct AliasCase {
    uint32_t inRate, outRate;
    double toneHz;  // above the output Nyquist
};

// Measures a tone that the output rate cannot represent in two ways: its level at the frequency it
// would fold to, and the total output power.
TEST(ArbitraryKernel, DownConversionRejectsTonesAboveTheOutputBand) {
    const AliasCase cases[] = {{48000, 37000, 23000}, {96000, 44000, 30000}, {64000, 11025, 9000}};
    for (const AliasCase &k : cases) {
        const double amplitude = 0.5;
        std::vector<int32_t> in = sineInput<int32_t>(6000, 1, k.toneHz / k.inRate, amplitude, 2147483647.0);
        const Stream st = streamThrough(Container::S32, k.inRate, k.outRate, 1, in, {97});
        const std::vector<double> y = channelOf(st.out, 1, 0, 2147483647.0);
        double fo = outputCycles(k.inRate, k.outRate, k.toneHz);
        // Whole cycles per frame cannot be seen in samples, and anything above half a cycle
        // mirrors back. For 48000 to 37000, 23000 Hz is about 0.622 cycles per output frame and
        // folds to 0.378, the place of 14000 Hz.
        fo -= std::floor(fo);
        const double alias = fo > 0.5 ? 1.0 - fo : fo;
        const Fit f = fitSine(y, alias);
        EXPECT_LT(20 * std::log10(f.amplitude / amplitude), -75.0) << k.inRate << " -> " << k.outRate;
        double power = 0;
        for (double v : y) power += v * v;
        // The reference is the mean power of the input sine, amplitude squared over two. This
        // limit also catches energy away from the alias frequency, which the fit would miss.
        EXPECT_LT(10 * std::log10(power / y.size() / (amplitude * amplitude / 2)), -70.0)
            << k.inRate << " -> " << k.outRate;
    }
}

TEST(ArbitraryKernel, ContainersAgreeWithinTheirPrecision) {
    const SineCase pairs[] = {{11025, 64000, 3000}, {48000, 37000, 9000}, {64000, 11025, 2000}};
    for (const SineCase &k : pairs) {
        std::vector<int16_t> in16 = sineInput<int16_t>(4000, 2, k.toneHz / k.inRate, 0.9, 32767.0);
        std::vector<int32_t> in32(in16.size());
        // The wide inputs are exact copies of the 16-bit one, so differences in the output come
        // from the kernels' arithmetic and not from the source signal.
        for (size_t i = 0; i < in16.size(); ++i) in32[i] = widenTo(Container::S32, in16[i]);
        std::vector<int32_t> in24 = in32;  // a 16-bit sample is a left-justified 24-bit one too
        const std::vector<uint32_t> pieces = {13};
        const Stream s16 = streamThrough(Container::S16, k.inRate, k.outRate, 2, in16, pieces);
        const Stream s32 = streamThrough(Container::S32, k.inRate, k.outRate, 2, in32, pieces);
        const Stream s24 = streamThrough(Container::P24, k.inRate, k.outRate, 2, in24, pieces);
        // Equal lengths show that the containers step through the input alike, which the
        // sample-by-sample comparison below needs.
        ASSERT_EQ(s16.out.size(), s32.out.size());
        ASSERT_EQ(s24.out.size(), s32.out.size());
        int worst = 0;
        double sum = 0;
        for (size_t i = 0; i < s32.out.size(); ++i) {
            // Same wide arithmetic: the packed member keeps bits 8..31 exactly.
            ASSERT_EQ(s24.out[i], static_cast<int32_t>(uint32_t(s32.out[i]) & 0xFFFFFF00u)) << i;
            // Brings the 32-bit result down to 16-bit units, with its fraction kept.
            const double diff = s32.out[i] / 65536.0 - s16.out[i];
            worst = std::max(worst, int(std::ceil(std::fabs(diff))));
            sum += std::fabs(diff);
        }
        // The 16-bit member rounds its sum to about half a sample before the
        // gain and truncates after it: a few units at most, about one on average.
        EXPECT_LE(worst, 3) << k.inRate << " -> " << k.outRate;
        EXPECT_LT(sum / s32.out.size(), 1.2) << k.inRate << " -> " << k.outRate;
    }
}

// Compares one large call with many small ones over the same input; samples and final fraction
// must match exactly, so no rounding may depend on where a call ends.
TEST(ArbitraryKernel, OutputDoesNotDependOnHowCallsAreCut) {
    const uint32_t pairs[][2] = {{11025, 64000}, {48000, 37000}, {88200, 8000}};
    for (Container c : kContainers)
        for (const auto &p : pairs) {
            // The wide scale is 2^31 - 256, the largest value with an empty low byte, so the
            // 24-bit case below can clear that byte and stay in range.
            std::vector<int32_t> in = sineInput<int32_t>(3000, 2, 0.013, 0.7, c == Container::S16 ? 32767.0 : 2147483392.0);
            if (c == Container::P24)
                for (int32_t &v : in) v = static_cast<int32_t>(uint32_t(v) & 0xFFFFFF00u);
            // Built for all containers but read just for S16, where the values fit; in the wide
            // cases the narrowed copy goes unused.
            std::vector<int16_t> in16(in.begin(), in.end());
            Stream whole, cut;
            if (c == Container::S16) {
                // The room exceeds the longest output, about 17400 frames for 11025 to 64000, so
                // this stream finishes in one call.
                whole = streamThrough(c, p[0], p[1], 2, in16, {100000});
                cut = streamThrough(c, p[0], p[1], 2, in16, {1, 2, 3, 7, 1, 50, 4});
            } else {
                whole = streamThrough(c, p[0], p[1], 2, in, {100000});
                cut = streamThrough(c, p[0], p[1], 2, in, {1, 2, 3, 7, 1, 50, 4});
            }
            // Keeps the comparison from passing on two empty or very short streams.
            EXPECT_GT(whole.out.size(), 100u);
            EXPECT_EQ(cut.out, whole.out) << containerName(c) << " " << p[0] << " -> " << p[1];
            EXPECT_EQ(cut.endAccum, whole.endAccum);
        }
}

// ---- reads stay inside the history window and the tables ----

uint32_t tapsFrom(uint32_t start, uint32_t sigma, uint32_t end) { return (end - start + sigma - 1) / sigma; }

struct BoundsCase {
    Container container;
    uint32_t channels, inRate, outRate;
};

class ArbitraryBounds : public ::testing::TestWithParam<BoundsCase> {};

// First works out which frames the kernel may touch, then gives it a history of exactly that
// extent and tables that end at a guard page, so a read beyond them faults instead of passing
// unnoticed.
TEST_P(ArbitraryBounds, ReadsStayInsideTheTapWindowAndTheTables) {
    const BoundsCase &k = GetParam();
    const size_t sampleBytes = k.container == Container::S16 ? 2 : 4;
    const size_t frameBytes = sampleBytes * k.channels;
    // The values sit around the points where a wing gains or loses a tap. With sigma 32768 the
    // left wing has 18 taps up to fraction 127 and 17 from 128 on, while the right wing has 16 at
    // fraction 0 and 17 from 1 on.
    for (uint32_t startFrac : {0u, 1u, 64u, 127u, 128u, 16384u, 32704u, 32767u}) {
        ArbState a(k.container, k.channels, k.inRate, k.outRate);
        const uint32_t lead = a.lead(), halfTaps = a.s->halfTaps;
        // In this mode phaseCount holds the table step between taps and phaseIncrement the Q15
        // advance per output.
        const uint32_t sigma = uint32_t(a.s->phaseCount), rho = uint32_t(a.s->phaseIncrement);
        const uint32_t count = 40, wanted = 25;

        // The frames each produced output may touch: r - leftTaps ... r + rightTaps - 1.
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        uint32_t r = lead, frac = startFrac, produced = 0;
        do {
            // The left wing may reach the closing entry and the right may not, hence 4353 against
            // 4352 entries of 128 units each.
            const uint32_t left = tapsFrom((frac * sigma) >> 15, sigma, 4353 * 128);
            const uint32_t right = tapsFrom((sigma * (32768 - frac)) >> 15, sigma, 4352 * 128);
            // Left tap k reads frame r - 1 - k and right tap k reads r + k, which gives these
            // outermost frames.
            lo = std::min<int64_t>(lo, int64_t(r) - left);
            hi = std::max<int64_t>(hi, int64_t(r) + right - 1);
            ++produced;
            frac += rho;
            // Repeats the kernel's stepping, with the limits tested after an output, so the
            // produced count can be checked as well.
            r += frac >> 15;
            frac &= 32767;
        } while (produced < wanted && r < lead + count);
        // No read may start before the halfTaps frames that precede the first position.
        ASSERT_GE(lo, int64_t(lead) - halfTaps);
        ASSERT_LE(hi, int64_t(r) + halfTaps);  // r here is the last position reached

        // The tables, each ending at a guard page.
        PageGuardedBytes interp(kelsrc::kArbEntries * 2, true), diff(kelsrc::kArbEntries * 2, true);
        std::memcpy(interp.data(), a.s->coefTable, kelsrc::kArbEntries * 2);
        std::memcpy(diff.data(), a.s->arbTable, kelsrc::kArbEntries * 2);
        // From here on the kernel reads the guarded copies, which hold the same entries as the
        // state's own tables.
        a.s->coefTable = reinterpret_cast<const int16_t *>(interp.data());
        a.s->arbTable = reinterpret_cast<int16_t *>(diff.data());

        std::vector<int32_t> reference;
        // The first run puts the window at the start of its guarded area and the second at the
        // end, to catch reads below lo and above hi in turn. The order matters, as the first run
        // supplies the reference.
        for (bool atEnd : {false, true}) {
            const size_t windowBytes = size_t(hi - lo + 1) * frameBytes;
            PageGuardedBytes window(windowBytes, atEnd);
            for (size_t i = 0; i < windowBytes / sampleBytes; ++i) {
                // A multiplicative hash of the index, cut to 15 bits and centred, gives repeatable
                // values from -16384 to 16383. Shifted by 12 for the wide containers they keep a
                // zero low byte, which suits the 24-bit one too.
                const int32_t v = int32_t(uint32_t(i * 2654435761u) >> 17) - 16384;
                if (sampleBytes == 2)
                    reinterpret_cast<int16_t *>(window.data())[i] = int16_t(v);
                else
                    reinterpret_cast<int32_t *>(window.data())[i] = int32_t(uint32_t(v) << 12);
            }
            // history points lo frames before the window, which starts at frame lo.
            a.s->history = window.data() - lo * int64_t(frameBytes);
            // The previous run left its own fraction here, so it is set again to make both runs
            // start alike.
            a.s->stepAccum = startFrac << 10;
            const KernelRun run = a.run(wanted, count, int32_t(k.channels), int32_t(k.channels));
            EXPECT_EQ(run.produced, produced);
            if (atEnd)
                EXPECT_EQ(run.samples, reference);  // same window contents, same output
            else
                reference = run.samples;
        }
    }
}

// Covers the three containers, mono and stereo, up and down. Going down makes sigma smaller than
// 32768, which adds taps to each wing and widens the window.
const BoundsCase kBounds[] = {
    {Container::S16, 1, 8000, 96000},  {Container::S16, 1, 64000, 11025}, {Container::S32, 2, 11025, 64000},
    {Container::S32, 2, 96000, 8000},  {Container::P24, 1, 48000, 37000}, {Container::S16, 2, 88200, 8000},
};

INSTANTIATE_TEST_SUITE_P(Layouts, ArbitraryBounds, ::testing::ValuesIn(kBounds));

}  // namespace

