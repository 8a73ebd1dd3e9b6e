// End-to-end conversions through kelsrc-resample: length, alignment, signal
// fidelity, sample sizes, channel layouts and rate glides.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tool_support.h"

using namespace tool_test;

namespace {

class ToolConversion : public ::testing::Test {
protected:
    // Writes `input`, converts it with `args` (before the file operands) and
    // reads the result; the tool must succeed silently on stderr.
    Audio convert(const Audio &input, std::vector<std::string> args, const std::string &outName = "out.wav") {
        std::string in = dir.path("in.wav"), out = dir.path(outName);
        writeAudio(in, input);
        args.push_back(in);
        args.push_back(out);
        last = runTool(args);
        EXPECT_EQ(last.status, 0) << last.err;
        EXPECT_EQ(last.err, "");
        return readAudio(out);
    }
    TempDir dir;
    RunResult last;  // of the latest convert()
};

struct RatePair {
    uint32_t inRate, outRate;
};
std::string rateName(const ::testing::TestParamInfo<RatePair> &info) {
    return std::to_string(info.param.inRate) + "_to_" + std::to_string(info.param.outRate);
}

// Up, down (two table-served pairs), arbitrary ratios and equal rates.
const RatePair kRatePairs[] = {{44100, 48000}, {48000, 44100}, {96000, 32000}, {44100, 37000},
                               {37000, 44100}, {16000, 48000}, {48000, 48000}};

class RatePairs : public ToolConversion, public ::testing::WithParamInterface<RatePair> {};

// Impulses near the start, in the middle and near the end come out at the
// same times; the length is the input's duration at the output rate.
TEST_P(RatePairs, ImpulsesKeepTheirTimesAndTheLengthFollowsTheRatio) {
    const RatePair p = GetParam();
    const size_t frames = p.inRate / 5 + 17;  // not a whole number of output frames
    const std::vector<size_t> impulses = {4, 1234, frames / 2 + 3, frames - 60};
    Audio input = makeSilence(p.inRate, 1, frames);
    for (size_t at : impulses) input.samples[at] = 0.5;
    Audio output = convert(input, {"-r", std::to_string(p.outRate)});

    ASSERT_EQ(output.rate, p.outRate);
    ASSERT_EQ(int64_t(output.frames()), expectedFrames(int64_t(frames), p.inRate, p.outRate));
    const double ratio = double(p.outRate) / p.inRate;
    for (size_t at : impulses) {
        const double ideal = double(at) * ratio;
        const size_t window = 40;
        size_t from = ideal > window ? size_t(ideal) - window : 0;
        size_t peak = peakFrame(output.samples, from, size_t(ideal) + window);
        EXPECT_LE(std::fabs(double(peak) - ideal), 1.0) << "impulse at input frame " << at;
        EXPECT_GT(std::fabs(output.samples[peak]), 0.1 * std::min(1.0, ratio)) << "impulse at input frame " << at;
    }
}

// A sine keeps its frequency and level, with little left beside it.
TEST_P(RatePairs, SineKeepsFrequencyAndLevel) {
    const RatePair p = GetParam();
    const double hz = 997.0, amplitude = 0.5;
    Audio input = makeSilence(p.inRate, 1, p.inRate / 4);
    addSine(input, 0, hz, amplitude);
    Audio output = convert(input, {"-r", std::to_string(p.outRate)});

    std::vector<double> x = output.channel(0);
    const size_t edge = p.outRate / 50;  // keep clear of the start and end
    SineFit fit = fitSine(x, p.outRate, hz, edge, x.size() - edge);
    EXPECT_NEAR(20.0 * std::log10(fit.amplitude / amplitude), 0.0, 0.05);
    EXPECT_NEAR(fit.lagFrames(0.0, hz, p.outRate), 0.0, 1.0) << "not time-aligned";
    EXPECT_GT(fit.snrDb(), 75.0);
    EXPECT_NEAR(zeroCrossingFrequency(x, p.outRate, edge, x.size() - edge), hz, hz * 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Rates, RatePairs, ::testing::ValuesIn(kRatePairs), rateName);

// Equal rates copy: every sample comes back bit for bit, in every size.
TEST_F(ToolConversion, EqualRatesGiveTheInputBackUnchanged) {
    for (uint32_t bits : {16u, 24u, 32u}) {
        Audio input = makeSilence(44100, 2, 5000, bits);
        addSine(input, 0, 440.0, 0.7);
        addSine(input, 1, 1500.0, 0.3);
        input.samples[2 * 1000 + 1] = -1.0;
        input.samples[2 * 4999] = 0.999;
        convert(input, {"-r", "44100"});
        std::vector<int32_t> in = readInt32(dir.path("in.wav")), out = readInt32(dir.path("out.wav"));
        ASSERT_EQ(out.size(), in.size()) << bits << "-bit";
        size_t differing = 0;
        for (size_t i = 0; i < in.size(); ++i) differing += in[i] != out[i];
        EXPECT_EQ(differing, 0u) << bits << "-bit";
    }
}

TEST_F(ToolConversion, EmptyAndSingleFrameInputs) {
    for (size_t frames : {0u, 1u}) {
        Audio input = makeSilence(44100, 2, frames);
        Audio output = convert(input, {"-r", "48000"});
        EXPECT_EQ(output.channels, 2u);
        EXPECT_EQ(int64_t(output.frames()), expectedFrames(int64_t(frames), 44100, 48000));
    }
}

struct BitCase {
    uint32_t inBits, outBits;
    int libraryFormat;  // the one the summary must name
};

class SampleSizes : public ToolConversion, public ::testing::WithParamInterface<BitCase> {};

// Every input size converts to every output size; wide samples keep their
// resolution below the 16-bit level.
TEST_P(SampleSizes, SineSurvivesAtTheRequestedSize) {
    const BitCase c = GetParam();
    const double hz = 1000.0, amplitude = 0.4;
    Audio input = makeSilence(48000, 2, 12000, c.inBits);
    addSine(input, 0, hz, amplitude);
    addSine(input, 1, hz, amplitude, 1.0);
    Audio output = convert(input, {"-r", "44100", "-b", std::to_string(c.outBits)});
    EXPECT_EQ(output.bits, c.outBits);
    EXPECT_NE(last.out.find("(library format " + std::to_string(c.libraryFormat) + ")"), std::string::npos)
        << last.out;
    ASSERT_EQ(int64_t(output.frames()), expectedFrames(12000, 48000, 44100));
    for (uint32_t ch = 0; ch < 2; ++ch) {
        std::vector<double> x = output.channel(ch);
        SineFit fit = fitSine(x, 44100, hz, 1000, x.size() - 1000);
        EXPECT_NEAR(fit.amplitude, amplitude, amplitude * 0.005) << "channel " << ch;
        EXPECT_GT(fit.snrDb(), 75.0) << "channel " << ch;
    }
    if (c.inBits > 16 && c.outBits > 16) {
        std::vector<int32_t> raw = readInt32(dir.path("out.wav"));
        size_t fine = 0;
        for (int32_t v : raw) fine += (v & 0xFF00) != 0;
        EXPECT_GT(fine, raw.size() / 2) << "samples below the 16-bit level are lost";
    }
}

INSTANTIATE_TEST_SUITE_P(Bits, SampleSizes,
                         ::testing::Values(BitCase{16, 16, 0}, BitCase{16, 24, 6}, BitCase{16, 32, 1},
                                           BitCase{24, 16, 0}, BitCase{24, 24, 5}, BitCase{24, 32, 3},
                                           BitCase{32, 16, 0}, BitCase{32, 24, 6}, BitCase{32, 32, 3}),
                         [](const ::testing::TestParamInfo<BitCase> &info) {
                             return std::to_string(info.param.inBits) + "_to_" + std::to_string(info.param.outBits);
                         });

TEST_F(ToolConversion, DefaultSampleSizeIsTheInputs) {
    for (uint32_t bits : {16u, 24u, 32u}) {
        Audio input = makeSilence(44100, 1, 4410, bits);
        addSine(input, 0, 500.0, 0.5);
        Audio output = convert(input, {"-r", "48000"});
        EXPECT_EQ(output.bits, bits);
    }
}

struct EncodingCase {
    const char *name;
    const char *file;
    int format;  // libsndfile container and encoding of the input
    uint32_t defaultBits;
    double minSnrDb;  // what the encoding itself allows
};

class InputEncodings : public ToolConversion, public ::testing::WithParamInterface<EncodingCase> {};

// Encodings beyond plain PCM convert at their full level, to the sample
// size the help names for them.
TEST_P(InputEncodings, ConvertAtFullLevelToTheirDefaultSize) {
    const EncodingCase c = GetParam();
    Audio input = makeSilence(48000, 1, 4800);
    addSine(input, 0, 1000.0, 0.5);
    input.format = c.format;
    writeAudio(dir.path(c.file), input);
    last = runTool({"-r", "44100", dir.path(c.file), dir.path("out.wav")});
    ASSERT_EQ(last.status, 0) << last.err;
    Audio output = readAudio(dir.path("out.wav"));
    EXPECT_EQ(output.bits, c.defaultBits);
    std::vector<double> x = output.channel(0);
    SineFit fit = fitSine(x, 44100, 1000.0, 500, x.size() - 500);
    EXPECT_NEAR(fit.amplitude, 0.5, 0.01);
    EXPECT_GT(fit.snrDb(), c.minSnrDb);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, InputEncodings,
    ::testing::Values(EncodingCase{"float", "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 32, 75},
                      EncodingCase{"double", "in.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 32, 75},
                      EncodingCase{"unsigned_8_bit", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 16, 40},
                      EncodingCase{"flac_24_bit", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24, 75},
                      EncodingCase{"aiff_32_bit", "in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, 32, 75},
                      EncodingCase{"w64_16_bit", "in.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 16, 75},
                      EncodingCase{"rf64_24_bit", "in.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 24, 75},
                      EncodingCase{"mu_law", "in.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 16, 30}),
    [](const ::testing::TestParamInfo<EncodingCase> &info) { return std::string(info.param.name); });

// Float samples beyond any integer saturate, a NaN comes out as silence.
TEST_F(ToolConversion, FloatSamplesWithoutAnIntegerValue) {
    Audio input = makeSilence(44100, 1, 8);
    input.samples = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e30, -1e30, 0.5, -0.5, 0.0};
    input.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    writeAudio(dir.path("in.wav"), input);
    last = runTool({"-r", "44100", dir.path("in.wav"), dir.path("out.wav")});
    ASSERT_EQ(last.status, 0) << last.err;
    const std::vector<int32_t> out = readInt32(dir.path("out.wav"));
    const std::vector<int32_t> want = {0, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, 1 << 30, -(1 << 30), 0};
    EXPECT_EQ(out, want);
}

struct ChannelCase {
    uint32_t channels, bits, inRate, outRate;
};

class ChannelCounts : public ToolConversion, public ::testing::WithParamInterface<ChannelCase> {};

// Each channel carries its own tone and level; a channel that lands in
// another's place, or a pair that drifts, shows in its fit.
TEST_P(ChannelCounts, EachChannelKeepsItsOwnSignal) {
    const ChannelCase c = GetParam();
    const size_t frames = c.inRate / 4;
    Audio input = makeSilence(c.inRate, c.channels, frames, c.bits);
    auto toneOf = [](uint32_t ch) { return 300.0 + 410.0 * ch; };
    auto levelOf = [](uint32_t ch) { return 0.1 + 0.05 * ch; };
    auto phaseOf = [](uint32_t ch) { return 0.9 * ch; };
    for (uint32_t ch = 0; ch < c.channels; ++ch) addSine(input, ch, toneOf(ch), levelOf(ch), phaseOf(ch));
    Audio output = convert(input, {"-r", std::to_string(c.outRate)});
    ASSERT_EQ(output.channels, c.channels);
    ASSERT_EQ(int64_t(output.frames()), expectedFrames(int64_t(frames), c.inRate, c.outRate));
    for (uint32_t ch = 0; ch < c.channels; ++ch) {
        std::vector<double> x = output.channel(ch);
        SineFit fit = fitSine(x, c.outRate, toneOf(ch), 500, x.size() - 500);
        EXPECT_NEAR(fit.amplitude, levelOf(ch), levelOf(ch) * 0.01) << "channel " << ch;
        EXPECT_NEAR(fit.lagFrames(phaseOf(ch), toneOf(ch), c.outRate), 0.0, 1.0) << "channel " << ch;
        EXPECT_GT(fit.snrDb(), 65.0) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, ChannelCounts,
                         ::testing::Values(ChannelCase{1, 16, 44100, 48000}, ChannelCase{2, 16, 44100, 48000},
                                           ChannelCase{3, 16, 44100, 48000}, ChannelCase{6, 24, 48000, 44100},
                                           ChannelCase{8, 16, 44100, 37000}, ChannelCase{5, 32, 32000, 48000},
                                           ChannelCase{7, 24, 22050, 44100}),
                         [](const ::testing::TestParamInfo<ChannelCase> &info) {
                             return std::to_string(info.param.channels) + "ch_" + std::to_string(info.param.bits) +
                                    "bit";
                         });

struct MixCase {
    const char *name;
    uint32_t inChannels, outChannels;
    const char *mode;           // --upmix value, or nullptr for the default
    std::vector<int> sourceOf;  // input channel behind each output channel, -1 for silence
};

class ChannelMixing : public ToolConversion, public ::testing::WithParamInterface<MixCase> {};

TEST_P(ChannelMixing, OutputChannelsComeFromTheRightInputChannels) {
    const MixCase c = GetParam();
    const size_t frames = 11025;
    Audio input = makeSilence(44100, c.inChannels, frames);
    auto toneOf = [](int ch) { return 400.0 + 350.0 * ch; };
    for (uint32_t ch = 0; ch < c.inChannels; ++ch) addSine(input, ch, toneOf(int(ch)), 0.3);
    std::vector<std::string> args = {"-r", "48000", "-c", std::to_string(c.outChannels)};
    if (c.mode) args.insert(args.end(), {"--upmix", c.mode});
    Audio output = convert(input, args);
    ASSERT_EQ(output.channels, c.outChannels);
    ASSERT_EQ(int64_t(output.frames()), expectedFrames(int64_t(frames), 44100, 48000));
    for (uint32_t ch = 0; ch < c.outChannels; ++ch) {
        std::vector<double> x = output.channel(ch);
        int source = c.sourceOf[ch];
        if (source < 0) {
            EXPECT_EQ(rms(x, 0, x.size()), 0.0) << "output channel " << ch << " should be silent";
            continue;
        }
        SineFit fit = fitSine(x, 48000, toneOf(source), 500, x.size() - 500);
        EXPECT_NEAR(fit.amplitude, 0.3, 0.003) << "output channel " << ch;
        EXPECT_NEAR(fit.lagFrames(0.0, toneOf(source), 48000), 0.0, 1.0) << "output channel " << ch;
        EXPECT_GT(fit.snrDb(), 65.0) << "output channel " << ch << " is not input channel " << source;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Mixes, ChannelMixing,
    ::testing::Values(MixCase{"mono_to_stereo_default", 1, 2, nullptr, {0, 0}},
                      MixCase{"mono_to_stereo_zero", 1, 2, "zero", {0, -1}},
                      MixCase{"mono_to_three_duplicate", 1, 3, "duplicate", {0, 0, 0}},
                      MixCase{"stereo_to_four_duplicate", 2, 4, "duplicate", {0, 1, 0, 1}},
                      MixCase{"stereo_to_four_zero", 2, 4, "zero", {0, 1, -1, -1}},
                      MixCase{"stereo_to_three_zero", 2, 3, "zero", {0, 1, -1}},
                      MixCase{"stereo_to_mono", 2, 1, nullptr, {0}},
                      MixCase{"three_to_mono", 3, 1, nullptr, {0}},
                      MixCase{"four_to_stereo", 4, 2, "zero", {0, 1}}),
    [](const ::testing::TestParamInfo<MixCase> &info) { return std::string(info.param.name); });

struct RateChangeAt {
    const char *spelled;  // TIME as given on the command line
    double seconds;
    uint32_t rate;
};

struct GlideCase {
    const char *name;
    uint32_t inRate, outRate, channels;
    std::vector<RateChangeAt> changes;
};

class RateGlides : public ToolConversion, public ::testing::WithParamInterface<GlideCase> {};

// A sine read at a new input rate changes pitch by new / old from the
// change on; before it the pitch is untouched, and every channel follows.
TEST_P(RateGlides, PitchFollowsTheScheduledRate) {
    const GlideCase c = GetParam();
    const double hz = 1000.0, seconds = 1.2;
    const size_t frames = size_t(seconds * c.inRate);
    Audio input = makeSilence(c.inRate, c.channels, frames);
    for (uint32_t ch = 0; ch < c.channels; ++ch) addSine(input, ch, hz, 0.5, 0.7 * ch);
    std::vector<std::string> args = {"-r", std::to_string(c.outRate)};
    for (const RateChangeAt &change : c.changes) {
        args.push_back("--rate-change");
        args.push_back(std::string(change.spelled) + ":" + std::to_string(change.rate));
    }
    Audio output = convert(input, args);
    ASSERT_EQ(output.channels, c.channels);

    // Output time of each change: segments play at their own rates.
    double outTime = 0.0, inTime = 0.0;
    uint32_t rate = c.inRate;
    std::vector<double> starts = {0.0};
    std::vector<uint32_t> rates = {c.inRate};
    for (const RateChangeAt &change : c.changes) {
        outTime += (change.seconds - inTime) * c.inRate / rate;
        inTime = change.seconds;
        rate = change.rate;
        starts.push_back(outTime);
        rates.push_back(rate);
    }
    outTime += (seconds - inTime) * c.inRate / rate;
    EXPECT_NEAR(double(output.frames()), outTime * c.outRate, 0.02 * c.outRate) << "length";

    // Measure each segment away from the 20 ms glides and the ends.
    std::vector<double> ends(starts.begin() + 1, starts.end());
    ends.push_back(outTime);
    for (uint32_t ch = 0; ch < c.channels; ++ch) {
        std::vector<double> x = output.channel(ch);
        for (size_t s = 0; s < starts.size(); ++s) {
            size_t from = size_t((starts[s] + 0.04) * c.outRate), to = size_t((ends[s] - 0.02) * c.outRate);
            ASSERT_LT(from + c.outRate / 20, to) << "segment " << s << " too short to measure";
            double expected = hz * rates[s] / c.inRate;
            EXPECT_NEAR(zeroCrossingFrequency(x, c.outRate, from, to), expected, expected * 2e-3)
                << "channel " << ch << ", segment " << s;
            EXPECT_GT(fitSine(x, c.outRate, expected, from, to).snrDb(), 55.0) << "channel " << ch << ", segment " << s;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Glides, RateGlides,
    ::testing::Values(GlideCase{"equal_to_table_served", 48000, 48000, 1, {{"500ms", 0.5, 24000}}},
                      GlideCase{"table_to_arbitrary_stereo", 44100, 48000, 2, {{"0.4s", 0.4, 40500}}},
                      GlideCase{"down_then_back_to_equal", 44100, 44100, 1,
                                {{"0.3", 0.3, 48000}, {"0.7s", 0.7, 44100}}},
                      GlideCase{"arbitrary_to_table_group", 37000, 44100, 3, {{"0.6s", 0.6, 48000}}}),
    [](const ::testing::TestParamInfo<GlideCase> &info) { return std::string(info.param.name); });

}  // namespace
