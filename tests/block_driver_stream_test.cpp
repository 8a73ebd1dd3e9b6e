// Stream properties of the three block drivers over the four engine channel
// pairs and the four modes: the output does not depend on how the input and
// the output room are cut into calls, every call accounts for all whole input
// frames, never passes its room and keeps the history within capacity, and
// the converted signal keeps its sines' frequencies and levels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "driver_harness.h"
#include "engine/mode_select.h"
#include "guarded_bytes.h"

namespace {

using kelsrc_test::DriverCall;
// History and tables end at guard pages: over-reads fault.
using DriverEngine = kelsrc_test::GuardedDriverEngine;
using kelsrc_test::GuardedBytes;

struct RatePair {
    const char *name;
    uint32_t inRate, outRate;
    kelsrc::RateMode mode;
};

const RatePair kPairs[] = {
    {"rational up", 44100, 48000, kelsrc::RateMode::Rational},
    {"rational down", 48000, 32000, kelsrc::RateMode::Rational},
    {"arbitrary", 48000, 37003, kelsrc::RateMode::Arbitrary},
    {"pass-through", 48000, 48000, kelsrc::RateMode::PassThrough},
};

struct StreamCase {
    uint32_t format, inChannels, outChannels;
    RatePair pair;
    bool silence;  // leading silence requested before the first call
};

void PrintTo(const StreamCase &c, std::ostream *os) {
    *os << "format " << c.format << ", " << c.inChannels << " -> " << c.outChannels << " channels, " << c.pair.name
        << (c.silence ? ", leading silence" : "");
}

std::string caseName(const ::testing::TestParamInfo<StreamCase> &info) {
    const StreamCase &c = info.param;
    std::string n = "f" + std::to_string(c.format) + "_" + std::to_string(c.inChannels) + "to" +
                    std::to_string(c.outChannels) + "_" + c.pair.name + (c.silence ? "_silence" : "");
    for (char &ch : n)
        if (ch == ' ' || ch == '-') ch = '_';
    return n;
}

std::vector<StreamCase> allCases() {
    std::vector<StreamCase> cases;
    const uint32_t formats[] = {0, 5, 1, 2, 3, 4, 6};
    const uint32_t channelPairs[4][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}};
    int k = 0;
    for (uint32_t f : formats)
        for (const auto &cp : channelPairs)
            for (const RatePair &p : kPairs) cases.push_back({f, cp[0], cp[1], p, (k++ % 3) == 0});
    return cases;
}

// Output full scale of each format's engine container for an input at full scale.
double outputFullScale(uint32_t format) {
    switch (format) {
        case 1: return 32767.0 * 65536.0;
        case 2: return 8388607.0 * 256.0;
        default: return kelsrc_test::inputFullScale(format);
    }
}

// Least-squares fit of sines at the given frequencies (plus DC) to one
// channel of the output; returns each sine's amplitude and the residual RMS.
struct SineFit {
    std::vector<double> amplitude;
    double residualRms = 0;
};

SineFit fitSines(const std::vector<int32_t> &samples, size_t channels, size_t channel, size_t skip, double rate,
                 const std::vector<double> &freqs, double scale) {
    const size_t p = 2 * freqs.size() + 1;
    std::vector<double> ata(p * p, 0.0), atb(p, 0.0), row(p);
    const size_t frames = samples.size() / channels;
    const double pi = 3.14159265358979323846;
    auto basis = [&](size_t n) {
        for (size_t i = 0; i < freqs.size(); ++i) {
            row[2 * i] = std::sin(2 * pi * freqs[i] * n / rate);
            row[2 * i + 1] = std::cos(2 * pi * freqs[i] * n / rate);
        }
        row[p - 1] = 1.0;
    };
    for (size_t n = skip; n < frames; ++n) {
        basis(n);
        const double y = samples[n * channels + channel] / scale;
        for (size_t i = 0; i < p; ++i) {
            atb[i] += row[i] * y;
            for (size_t j = 0; j < p; ++j) ata[i * p + j] += row[i] * row[j];
        }
    }
    // Gaussian elimination with partial pivoting.
    std::vector<double> x(atb);
    for (size_t col = 0; col < p; ++col) {
        size_t piv = col;
        for (size_t r = col + 1; r < p; ++r)
            if (std::fabs(ata[r * p + col]) > std::fabs(ata[piv * p + col])) piv = r;
        for (size_t j = 0; j < p; ++j) std::swap(ata[col * p + j], ata[piv * p + j]);
        std::swap(x[col], x[piv]);
        for (size_t r = 0; r < p; ++r) {
            if (r == col) continue;
            const double m = ata[r * p + col] / ata[col * p + col];
            for (size_t j = 0; j < p; ++j) ata[r * p + j] -= m * ata[col * p + j];
            x[r] -= m * x[col];
        }
    }
    for (size_t i = 0; i < p; ++i) x[i] /= ata[i * p + i];
    SineFit fit;
    for (size_t i = 0; i < freqs.size(); ++i) fit.amplitude.push_back(std::hypot(x[2 * i], x[2 * i + 1]));
    double sq = 0;
    for (size_t n = skip; n < frames; ++n) {
        basis(n);
        double model = 0;
        for (size_t i = 0; i < p; ++i) model += row[i] * x[i];
        const double e = samples[n * channels + channel] / scale - model;
        sq += e * e;
    }
    fit.residualRms = std::sqrt(sq / double(frames - skip));
    return fit;
}

class DriverStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(DriverStream, OutputDoesNotDependOnHowTheStreamIsCut) {
    const StreamCase &c = GetParam();
    ASSERT_EQ(kelsrc::selectRateMode(c.pair.inRate, c.pair.outRate), c.pair.mode);
    const uint32_t signalFrames = 3000, paddingFrames = 2500;
    const double freq[2] = {1000, 1700};
    const std::vector<int32_t> samples = kelsrc_test::sineSamples(
        c.format, c.inChannels, signalFrames + paddingFrames, c.pair.inRate, freq, 0.45, c.format + 7);
    const std::vector<uint8_t> input = kelsrc_test::encodeInput(c.format, samples);

    // Reference: the signal in one call with ample room.
    DriverEngine whole(c.pair.inRate, c.pair.outRate, c.inChannels, c.outChannels, c.format);
    whole.state()->zeroPending = c.silence ? 1 : 0;
    const uint32_t ifb = whole.inFrameBytes(), ofb = whole.outFrameBytes();
    const uint32_t roomFrames =
        static_cast<uint32_t>(uint64_t(signalFrames) * c.pair.outRate / c.pair.inRate) + 200;
    std::vector<uint8_t> reference(size_t(roomFrames) * ofb);
    const DriverCall ref = whole.run(input.data(), signalFrames * ifb, reference.data(), roomFrames * ofb);
    ASSERT_EQ(ref.result, signalFrames * ifb);
    ASSERT_LT(ref.outBytes, roomFrames * ofb) << "the reference room must not limit it";
    reference.resize(ref.outBytes);
    ASSERT_GT(reference.size(), size_t(signalFrames / 2) * ofb);

    // The same stream cut at random, with padding after the signal so that
    // the cut run can produce at least as much.
    DriverEngine cut(c.pair.inRate, c.pair.outRate, c.inChannels, c.outChannels, c.format);
    cut.state()->zeroPending = c.silence ? 1 : 0;
    std::mt19937 rng(c.format * 131 + c.inChannels * 17 + c.outChannels * 5 + c.pair.inRate);
    const uint32_t totalFrames = signalFrames + paddingFrames;
    std::vector<uint8_t> stream;
    uint32_t pos = 0;
    for (int call = 0; call < 40000 && stream.size() < reference.size() && pos < totalFrames; ++call) {
        const uint32_t left = totalFrames - pos;
        const uint32_t offerFrames = std::min<uint32_t>(left, 1 + rng() % 700);
        const uint32_t pick = rng() % 4;
        const uint32_t room = pick == 0 ? 1 : (pick == 1 ? 2 + rng() % 2 : 1 + rng() % 500);
        // Odd byte counts: partial frames must never be taken or written.
        const uint32_t offerBytes = offerFrames * ifb + (left > offerFrames ? rng() % ifb : 0);
        const uint32_t roomBytes = room * ofb + rng() % ofb;
        GuardedBytes out(roomBytes);
        const DriverCall r = cut.run(input.data() + size_t(pos) * ifb, offerBytes, out.data(), roomBytes);
        ASSERT_EQ(r.result + r.inBytes, offerFrames * ifb) << "call " << call;
        ASSERT_EQ(r.result % ifb, 0u);
        ASSERT_LE(r.outBytes, room * ofb);
        ASSERT_EQ(r.outBytes % ofb, 0u);
        ASSERT_TRUE(out.guardsIntact()) << "call " << call;
        ASSERT_LE(cut.state()->historyFill, 1024u);
        ASSERT_LE(cut.state()->historyLead, cut.state()->historyFill);
        pos += r.result / ifb;
        stream.insert(stream.end(), out.data(), out.data() + r.outBytes);
    }
    ASSERT_GE(stream.size(), reference.size());
    EXPECT_EQ(std::memcmp(stream.data(), reference.data(), reference.size()), 0);
    EXPECT_TRUE(cut.blockIntact());
    EXPECT_TRUE(whole.blockIntact());

    // Signal level: every output channel carries its sines at the input
    // level (their mean when stereo was averaged into mono).
    const std::vector<int32_t> out = kelsrc_test::decodeOutput(c.format, reference.data(), reference.size());
    const size_t outCh = c.outChannels == 2 ? 2 : 1;
    for (size_t ch = 0; ch < outCh; ++ch) {
        std::vector<double> freqs;
        double level = 0.45;
        if (c.inChannels == 2 && c.outChannels == 1) {
            freqs = {freq[0], freq[1]};
            level = 0.225;
        } else if (c.inChannels == 2) {
            freqs = {freq[ch]};
        } else {
            freqs = {freq[0]};
        }
        const SineFit fit = fitSines(out, outCh, ch, 300, c.pair.outRate, freqs, outputFullScale(c.format));
        for (double a : fit.amplitude) EXPECT_NEAR(a, level, level * 0.005) << "channel " << ch;
        EXPECT_LT(fit.residualRms, level * 3e-3) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(AllDrivers, DriverStream, ::testing::ValuesIn(allCases()), caseName);

}  // namespace
