// End-to-end conversions through kelsrc-resample: length, alignment, signal
// fidelity, sample sizes, channel layouts and rate glides.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <regex>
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

// Up, down (table-served pairs), equal rates, and pairs that run as a
// chain of table-served converters: up by 12, by 2560 / 441 and by 11 / 8,
// down by 80 / 63, and down by 14.7 and 24, beyond one converter's reach.
const RatePair kRatePairs[] = {{44100, 48000}, {48000, 44100}, {96000, 32000}, {44100, 37000},
                               {37000, 44100}, {16000, 48000}, {48000, 48000}, {16000, 192000},
                               {11025, 64000}, {8000, 11000},  {48000, 37800}, {44100, 3000},
                               {192000, 8000}};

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

// Rates as sox users write them.
TEST_F(ToolConversion, RatesInKilohertz) {
    struct Spelling {
        const char *text;
        uint32_t hz;
    };
    Audio input = makeSilence(44100, 1, 4410);
    addSine(input, 0, 440.0, 0.5);
    for (Spelling sp : {Spelling{"48k", 48000}, Spelling{"44.1k", 44100}, Spelling{"22.05k", 22050},
                        Spelling{"11.025k", 11025}, Spelling{"8K", 8000}, Spelling{"32.000k", 32000},
                        Spelling{"96000", 96000}}) {
        Audio output = convert(input, {"-r", sp.text});
        EXPECT_EQ(output.rate, sp.hz) << sp.text;
        EXPECT_EQ(int64_t(output.frames()), expectedFrames(4410, 44100, sp.hz)) << sp.text;
    }
    Audio glided = convert(input, {"-r", "48k", "--rate-change", "0.05s:44.1k"});
    EXPECT_EQ(glided.rate, 48000u);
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
                         // Fewer bits out than in: the 32-bit engine, then the tool's reduction.
                         ::testing::Values(BitCase{16, 16, 0}, BitCase{16, 24, 6}, BitCase{16, 32, 1},
                                           BitCase{24, 16, 3}, BitCase{24, 24, 5}, BitCase{24, 32, 3},
                                           BitCase{32, 16, 3}, BitCase{32, 24, 3}, BitCase{32, 32, 3}),
                         [](const ::testing::TestParamInfo<BitCase> &param) {
                             return std::to_string(param.param.inBits) + "_to_" + std::to_string(param.param.outBits);
                         });

TEST_F(ToolConversion, DefaultSampleSizeIsTheInputs) {
    for (uint32_t bits : {16u, 24u, 32u}) {
        Audio input = makeSilence(44100, 1, 4410, bits);
        addSine(input, 0, 500.0, 0.5);
        Audio output = convert(input, {"-r", "48000"});
        EXPECT_EQ(output.bits, bits);
    }
}

struct ReductionCase {
    uint32_t inBits, outBits;
    bool dither;
};

class SizeReductions : public ToolConversion, public ::testing::WithParamInterface<ReductionCase> {};

// At equal rates the converter copies, so the output less the input is the
// reduction's error alone. Dithered: zero mean, the TPDF noise of 0.5 step
// RMS, and a tone of 0.3 step kept in it; rounded: 0.29 step RMS and the
// tone lost. Either way nothing drifts by half a step.
TEST_P(SizeReductions, DitherOrRoundingToTheOutputStep) {
    const ReductionCase c = GetParam();
    const double step = std::ldexp(1.0, 1 - int(c.outBits));  // one output step, full scale 1
    Audio input = makeSilence(48000, 1, 48000, c.inBits);
    addSine(input, 0, 997.0, 0.3 * step);
    Audio loud = makeSilence(48000, 1, 48000, c.inBits);
    addSine(loud, 0, 440.0, 0.5);
    for (const Audio *in : {&input, &loud}) {
        std::vector<std::string> args = {"-r", "48000", "-b", std::to_string(c.outBits)};
        if (!c.dither) args.push_back("--no-dither");
        Audio output = convert(*in, args);
        ASSERT_EQ(output.bits, c.outBits);
        EXPECT_NE(last.out.find(std::string(c.dither ? "dithered" : "rounded") + " to " +
                                std::to_string(c.outBits) + " bits"),
                  std::string::npos)
            << last.out;
        Audio reference = readAudio(dir.path("in.wav"));
        ASSERT_EQ(output.frames(), reference.frames());
        double sum = 0.0, power = 0.0;
        for (size_t n = 0; n < output.frames(); ++n) {
            double error = (output.samples[n] - reference.samples[n]) / step;
            sum += error;
            power += error * error;
        }
        const double frames = double(output.frames());
        EXPECT_NEAR(sum / frames, 0.0, 0.02) << "a bias of the reduction";
        // Rounding's error is uniform only for a signal that spans many steps.
        if (c.dither || in == &loud) {
            EXPECT_NEAR(std::sqrt(power / frames), c.dither ? 0.5 : std::sqrt(1.0 / 12.0), 0.03);
        }
        if (in == &input) {
            SineFit fit = fitSine(output.samples, 48000, 997.0, 0, output.frames());
            if (c.dither) {
                EXPECT_NEAR(fit.amplitude / step, 0.3, 0.03) << "the tone below one step is lost";
            } else {
                EXPECT_EQ(rms(output.samples, 0, output.frames()), 0.0) << "rounding keeps nothing below half a step";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Reductions, SizeReductions,
                         ::testing::Values(ReductionCase{24, 16, true}, ReductionCase{24, 16, false},
                                           ReductionCase{32, 16, true}, ReductionCase{32, 24, true},
                                           ReductionCase{32, 24, false}),
                         [](const ::testing::TestParamInfo<ReductionCase> &param) {
                             return std::to_string(param.param.inBits) + "_to_" + std::to_string(param.param.outBits) +
                                    (param.param.dither ? "_dithered" : "_rounded");
                         });

// Dither is for reductions only: the same size in and out stays exact.
TEST_F(ToolConversion, NoDitherWithoutAReduction) {
    for (uint32_t bits : {16u, 24u}) {
        Audio input = makeSilence(48000, 1, 4800, bits);
        addSine(input, 0, 440.0, 0.5);
        convert(input, {"-r", "48000"});
        EXPECT_EQ(last.out.find("dithered"), std::string::npos) << last.out;
        EXPECT_TRUE(readInt32(dir.path("out.wav")) == readInt32(dir.path("in.wav"))) << bits << "-bit";
    }
}

struct ClipCase {
    const char *name;
    uint32_t inRate, outRate, bits;
    double level;     // of a square wave (full scale 1)
    bool clips;
};

class Clipping : public ToolConversion, public ::testing::WithParamInterface<ClipCase> {};

// A full-scale square wave overshoots when its band is limited: the
// converter saturates, and the tool says how often. Equal rates copy and
// never clip, whatever the level.
TEST_P(Clipping, SaturatedSamplesAreCountedAsAWarning) {
    const ClipCase c = GetParam();
    Audio input = makeSilence(c.inRate, 1, c.inRate / 10, c.bits);
    for (size_t n = 0; n < input.frames(); ++n) input.samples[n] = ((n / 40) % 2 ? -c.level : c.level);
    std::string in = dir.path("in.wav"), out = dir.path("out.wav");
    writeAudio(in, input);
    RunResult r = runTool({"-q", "-r", std::to_string(c.outRate), in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    if (!c.clips) {
        EXPECT_EQ(r.err, "");
        return;
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex("warning: ([0-9]+) samples clipped at full scale"))) << r.err;
    // Each count is a sample at the limit of the output.
    Audio output = readAudio(out);
    const double top = 1.0 - std::ldexp(1.0, 1 - int(c.bits));
    size_t atLimit = 0;
    for (double v : output.samples) atLimit += v >= top || v <= -1.0;
    EXPECT_EQ(std::stoul(m[1]), atLimit);
    EXPECT_GT(atLimit, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Clipping,
                         ::testing::Values(ClipCase{"full_scale_16", 44100, 48000, 16, 1.0, true},
                                           ClipCase{"full_scale_24", 48000, 44100, 24, 1.0, true},
                                           ClipCase{"full_scale_32", 44100, 37000, 32, 1.0, true},
                                           ClipCase{"half_scale", 44100, 48000, 16, 0.5, false},
                                           ClipCase{"equal_rates", 44100, 44100, 16, 1.0, false}),
                         [](const ::testing::TestParamInfo<ClipCase> &param) { return std::string(param.param.name); });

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
    [](const ::testing::TestParamInfo<EncodingCase> &param) { return std::string(param.param.name); });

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
                                           ChannelCase{7, 24, 22050, 44100}, ChannelCase{10, 24, 48000, 44100},
                                           ChannelCase{16, 16, 44100, 48000}, ChannelCase{16, 32, 16000, 192000}),
                         [](const ::testing::TestParamInfo<ChannelCase> &param) {
                             return std::to_string(param.param.channels) + "ch_" + std::to_string(param.param.bits) +
                                    "bit";
                         });

struct MixCase {
    const char *name;
    uint32_t inChannels, outChannels;
    std::vector<std::string> options;    // besides -r and -c
    std::vector<std::vector<double>> weights;  // per output channel: the weight of each input channel
};

// Weights for output channels that each carry one input channel (-1: silence).
std::vector<std::vector<double>> sources(uint32_t inChannels, std::vector<int> sourceOf) {
    std::vector<std::vector<double>> weights;
    for (int source : sourceOf) {
        weights.emplace_back(inChannels, 0.0);
        if (source >= 0) weights.back()[size_t(source)] = 1.0;
    }
    return weights;
}

class ChannelMixing : public ToolConversion, public ::testing::WithParamInterface<MixCase> {};

// Every input channel carries its own tone; each output channel must hold
// each tone at its weight, in time, and nothing else.
TEST_P(ChannelMixing, OutputChannelsComeFromTheRightInputChannels) {
    const MixCase c = GetParam();
    const size_t frames = 11025;
    Audio input = makeSilence(44100, c.inChannels, frames);
    auto toneOf = [](uint32_t ch) { return 400.0 + 350.0 * ch; };
    for (uint32_t ch = 0; ch < c.inChannels; ++ch) addSine(input, ch, toneOf(ch), 0.3);
    std::vector<std::string> args = {"-r", "48000", "-c", std::to_string(c.outChannels)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Audio output = convert(input, args);
    ASSERT_EQ(output.channels, c.outChannels);
    ASSERT_EQ(int64_t(output.frames()), expectedFrames(int64_t(frames), 44100, 48000));
    for (uint32_t ch = 0; ch < c.outChannels; ++ch) {
        std::vector<double> x = output.channel(ch);
        double expectedPower = 0.0;
        for (uint32_t source = 0; source < c.inChannels; ++source) {
            const double level = 0.3 * c.weights[ch][source];
            expectedPower += level * level / 2.0;
            SineFit fit = fitSine(x, 48000, toneOf(source), 500, x.size() - 500);
            EXPECT_NEAR(fit.amplitude, level, 0.003) << "output channel " << ch << ", input channel " << source;
            if (level > 0.0) {
                EXPECT_NEAR(fit.lagFrames(0.0, toneOf(source), 48000), 0.0, 1.0) << "output " << ch;
            }
        }
        // Nothing beyond the weighted tones: their powers add up to the whole.
        EXPECT_NEAR(rms(x, 500, x.size() - 500), std::sqrt(expectedPower), 0.002) << "output channel " << ch;
    }
}

const double kSide = 0.2929, kFront = 0.4142;  // the 5.1 fold-down
INSTANTIATE_TEST_SUITE_P(
    Mixes, ChannelMixing,
    ::testing::Values(MixCase{"mono_to_stereo_default", 1, 2, {}, sources(1, {0, 0})},
                      MixCase{"mono_to_stereo_zero", 1, 2, {"--upmix", "zero"}, sources(1, {0, -1})},
                      MixCase{"mono_to_three_duplicate", 1, 3, {"--upmix", "duplicate"}, sources(1, {0, 0, 0})},
                      MixCase{"stereo_to_four_duplicate", 2, 4, {"--upmix", "duplicate"}, sources(2, {0, 1, 0, 1})},
                      MixCase{"stereo_to_four_zero", 2, 4, {"--upmix", "zero"}, sources(2, {0, 1, -1, -1})},
                      MixCase{"stereo_to_three_zero", 2, 3, {"--upmix", "zero"}, sources(2, {0, 1, -1})},
                      // Widened by the tool, beyond what one converter serves.
                      MixCase{"three_to_four_duplicate", 3, 4, {}, sources(3, {0, 1, 2, 0})},
                      MixCase{"stereo_to_six_zero", 2, 6, {"--upmix", "zero"}, sources(2, {0, 1, -1, -1, -1, -1})},
                      MixCase{"mono_to_eight", 1, 8, {}, sources(1, {0, 0, 0, 0, 0, 0, 0, 0})},
                      // The library's own downmix keeps the leading channels.
                      MixCase{"stereo_to_mono_first", 2, 1, {"--downmix", "first"}, sources(2, {0})},
                      MixCase{"three_to_mono_first", 3, 1, {"--downmix", "first"}, sources(3, {0})},
                      MixCase{"four_to_stereo_first", 4, 2, {"--upmix", "zero", "--downmix", "first"},
                              sources(4, {0, 1})},
                      MixCase{"five_to_two_first", 5, 2, {"--downmix", "first"}, sources(5, {0, 1})},
                      // Mixed: the average into one channel, as sox does.
                      MixCase{"stereo_to_mono", 2, 1, {}, {{0.5, 0.5}}},
                      MixCase{"three_to_mono", 3, 1, {}, {{1 / 3.0, 1 / 3.0, 1 / 3.0}}},
                      MixCase{"four_to_stereo", 4, 2, {}, {{0.5, 0, 0.5, 0}, {0, 0.5, 0, 0.5}}},
                      MixCase{"eight_to_four", 8, 4, {"--downmix", "mix"},
                              {{0.5, 0, 0, 0, 0.5, 0, 0, 0},
                               {0, 0.5, 0, 0, 0, 0.5, 0, 0},
                               {0, 0, 0.5, 0, 0, 0, 0.5, 0},
                               {0, 0, 0, 0.5, 0, 0, 0, 0.5}}},
                      MixCase{"five_one_to_stereo", 6, 2, {}, {{kFront, 0, kSide, 0, kSide, 0}, {0, kFront, kSide, 0, 0, kSide}}}),
    [](const ::testing::TestParamInfo<MixCase> &param) { return std::string(param.param.name); });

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
    [](const ::testing::TestParamInfo<GlideCase> &param) { return std::string(param.param.name); });

}  // namespace
