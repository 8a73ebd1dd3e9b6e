// Objective conversion quality through the process call alone: for every
// rate pair in the table a tone keeps its frequency and level with a small
// residual, a tone above the output band is rejected when converting down,
// the images of a tone are rejected when converting up, equal rates pass
// the samples through untouched, and a rate change glides.
//
// Each bound sits a few dB under the figure the library measures, so that a
// wrong tap, gain or wing breaks it. Every case prints its figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kelsrc.h"
#include "pcm_codec.h"

namespace {

using kelsrc_test::callerInSampleBytes;
using kelsrc_test::callerOutSampleBytes;

constexpr double kTwoPi = 6.283185307179586;
constexpr uint32_t kInvalid = 0xFFFFFFFFu;

double dB(double ratio) { return 20.0 * std::log10(ratio); }

// ---- Streaming through the public API ----

// A converter in a block of its own, fed a whole signal in blocks of a fixed
// number of frames with a fixed output room per call.
class Stream {
public:
    explicit Stream(const ConverterParams &p) : params_(p) {
        uint32_t size = 0, extra = 0;
        Kelsrc_GetBufferSize(&size, &extra, &p);
        block_.assign(size, 0);
        status_ = Kelsrc_Open(&handle_, block_.data(), &p);
    }

    uint32_t openStatus() const { return status_; }
    ConverterState *handle() { return handle_; }
    uint32_t inFrameBytes() const { return callerInSampleBytes(params_.format) * params_.inChannels; }
    uint32_t outFrameBytes() const { return callerOutSampleBytes(params_.format) * params_.outChannels; }

    // Converts all of `in` and appends the output to `out`, offering blocks
    // of blockFrames[k] input frames with roomFrames[k] output frames of
    // room in call k (both patterns repeat). Returns false when a call
    // broke the byte-count protocol or moved nothing although input was
    // left (a stall).
    bool feed(const std::vector<uint8_t> &in, std::vector<uint8_t> &out,
              const std::vector<uint32_t> &blockFrames = {509}, const std::vector<uint32_t> &roomFrames = {1024}) {
        std::vector<uint8_t> room;
        size_t at = 0;
        for (size_t call = 0; at < in.size(); ++call) {
            const size_t want = size_t{blockFrames[call % blockFrames.size()]} * inFrameBytes();
            uint32_t inCount = static_cast<uint32_t>(std::min(in.size() - at, want));
            const uint32_t offered = inCount;
            room.assign(size_t{roomFrames[call % roomFrames.size()]} * outFrameBytes(), 0);
            uint32_t outCount = static_cast<uint32_t>(room.size());
            const uint32_t consumed = Kelsrc_Process(handle_, 0, in.data() + at, &inCount, room.data(), &outCount);
            if (consumed == kInvalid || consumed + inCount != offered || outCount > room.size() ||
                (consumed == 0 && outCount == 0)) {
                ADD_FAILURE() << "call " << call << ": offered " << offered << " bytes with room " << room.size()
                              << ", consumed " << consumed << ", left " << inCount << ", wrote " << outCount;
                return false;
            }
            out.insert(out.end(), room.begin(), room.begin() + outCount);
            at += consumed;
        }
        return true;
    }

    // Feeds `frames` frames of silence, which pushes out what the filter
    // still holds; the room takes a full history's worth.
    bool drain(uint32_t frames, std::vector<uint8_t> &out) {
        return feed(std::vector<uint8_t>(size_t{frames} * inFrameBytes(), 0), out, {frames}, {4096});
    }

private:
    ConverterParams params_;
    std::vector<uint8_t> block_;
    ConverterState *handle_ = nullptr;
    uint32_t status_ = kInvalid;
};

// Interleaved input: channel c carries a sine of hz[c] at `level` of full scale.
std::vector<uint8_t> toneInput(uint32_t format, uint32_t inRate, uint32_t channels, uint32_t frames,
                               const std::vector<double> &hz, double level) {
    std::vector<double> perFrame;
    for (double f : hz) perFrame.push_back(f / inRate);
    return kelsrc_test::sineInput(format, channels, frames, perFrame, level);
}

// ---- Analysis ----

// Four-term Blackman-Harris window (sidelobes below -92 dB).
std::vector<double> blackmanHarris(size_t n) {
    std::vector<double> w(n);
    for (size_t i = 0; i < n; ++i) {
        const double x = kTwoPi * static_cast<double>(i) / static_cast<double>(n - 1);
        w[i] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    }
    return w;
}

// Amplitude of the component at `freq` (cycles per frame) in y[first, first + n).
double windowedAmplitude(const std::vector<double> &y, size_t first, const std::vector<double> &w, double freq) {
    double re = 0, im = 0, sum = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        const double ph = kTwoPi * freq * static_cast<double>(i);
        re += w[i] * y[first + i] * std::cos(ph);
        im += w[i] * y[first + i] * std::sin(ph);
        sum += w[i];
    }
    return 2.0 * std::hypot(re, im) / sum;
}

// RMS of y[first, first + n) under the window, normalised to the window's power.
double windowedRms(const std::vector<double> &y, size_t first, const std::vector<double> &w) {
    double e = 0, ww = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        e += (w[i] * y[first + i]) * (w[i] * y[first + i]);
        ww += w[i] * w[i];
    }
    return std::sqrt(e / ww);
}

// Solves the 4 x 4 system m x = v in place (Gaussian elimination, partial pivoting).
std::array<double, 4> solve4(std::array<std::array<double, 4>, 4> m, std::array<double, 4> v) {
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
        std::swap(m[c], m[p]);
        std::swap(v[c], v[p]);
        for (int r = c + 1; r < 4; ++r) {
            const double k = m[r][c] / m[c][c];
            for (int j = c; j < 4; ++j) m[r][j] -= k * m[c][j];
            v[r] -= k * v[c];
        }
    }
    std::array<double, 4> x{};
    for (int c = 3; c >= 0; --c) {
        double s = v[c];
        for (int j = c + 1; j < 4; ++j) s -= m[c][j] * x[j];
        x[c] = s / m[c][c];
    }
    return x;
}

// Least-squares sine of free frequency, amplitude, phase and offset fitted
// to y[first, first + n), starting from a frequency guess.
struct ToneFit {
    double freq;       // cycles per frame
    double amplitude;  // fraction of full scale
    double residualRms;
};

ToneFit fitTone(const std::vector<double> &y, size_t first, size_t n, double freq) {
    const double centre = 0.5 * static_cast<double>(n);
    double a = 0, b = 0, dc = 0;
    for (int iter = 0; iter < 6; ++iter) {
        // Model a cos + b sin + dc, and its derivative in frequency.
        std::array<std::array<double, 4>, 4> m{};
        std::array<double, 4> v{};
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) - centre;
            const double c = std::cos(kTwoPi * freq * t), s = std::sin(kTwoPi * freq * t);
            const std::array<double, 4> col = {c, s, 1.0, kTwoPi * t * (b * c - a * s)};
            for (int r = 0; r < 4; ++r) {
                v[r] += col[r] * y[first + i];
                for (int k = 0; k < 4; ++k) m[r][k] += col[r] * col[k];
            }
        }
        if (iter == 0) {  // no amplitude yet: a three-term fit at the guess
            m[3] = {0, 0, 0, 1};
            m[0][3] = m[1][3] = m[2][3] = 0;
            v[3] = 0;
        }
        const std::array<double, 4> x = solve4(m, v);
        // The derivative column was formed with the previous (a, b), so x[3]
        // is the frequency correction for that linearisation.
        a = x[0];
        b = x[1];
        dc = x[2];
        freq += x[3];
    }
    double err = 0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) - centre;
        const double e = y[first + i] - a * std::cos(kTwoPi * freq * t) - b * std::sin(kTwoPi * freq * t) - dc;
        err += e * e;
    }
    return ToneFit{freq, std::hypot(a, b), std::sqrt(err / static_cast<double>(n))};
}

// ---- The quality table ----

// Output frames left out before measuring (start-up of the filter) and
// measured.
constexpr size_t kSettle = 512;
constexpr size_t kMeasure = 4096;
constexpr double kLevel = 0.5;

struct QualityCase {
    const char *name;
    uint32_t inRate, outRate, format, channels;
    bool arbitrary;      // served by the arbitrary-ratio kernel
    double minSnrLow;    // dB, 1 kHz tone: tone level over the residual of the fit
    double minSnrHigh;   // dB, tone at 0.4 x the smaller rate
    double minRejection; // dB: alias rejection (down) or image rejection (up); 0 when not measured
};

// Down-conversions by more than 1.2 have their alias rejection measured
// with a tone at 0.6 x the output rate; up-conversions their image
// rejection for both tones. Stereo rows carry one tone per channel.
// Integer down-conversions of a pure tone are exact up to the output's
// rounding, hence the very high figures of their 32-bit rows; in 16 bits
// their alias output rounds to silence.
const QualityCase kCases[] = {
    // name                 in      out  fmt ch  arb    snr1k  snrHi  reject
    {"r44100_48000_s16", 44100, 48000, 0, 2, false, 78, 79, 83},
    {"r44100_48000_s32", 44100, 48000, 3, 1, false, 79, 79, 83},
    {"r44100_48000_p24", 44100, 48000, 5, 2, false, 79, 79, 83},
    {"r48000_44100_s16", 48000, 44100, 0, 2, false, 80, 79, 0},
    {"r48000_44100_s32", 48000, 44100, 3, 1, false, 81, 80, 0},
    {"r16000_48000_s16", 16000, 48000, 0, 2, false, 82, 81, 76},
    {"r16000_48000_s32", 16000, 48000, 3, 1, false, 83, 83, 77},
    {"r48000_16000_s16", 48000, 16000, 0, 2, false, 83, 97, 90},
    {"r48000_16000_s32", 48000, 16000, 3, 1, false, 185, 182, 90},
    {"r48000_16000_p24", 48000, 16000, 5, 1, false, 132, 138, 90},
    {"r8000_44100_s16", 8000, 44100, 0, 2, false, 79, 79, 82},
    {"r8000_44100_s32", 8000, 44100, 3, 1, false, 80, 79, 82},
    {"r96000_32000_s16", 96000, 32000, 0, 2, false, 87, 97, 90},
    {"r96000_32000_s32", 96000, 32000, 3, 1, false, 182, 182, 90},
    {"r22050_48000_s16", 22050, 48000, 0, 2, false, 78, 78, 82},
    {"r22050_48000_s32", 22050, 48000, 3, 1, false, 79, 79, 82},
    {"r48000_8000_s16", 48000, 8000, 0, 2, false, 88, 90, 92},
    {"r48000_8000_s32", 48000, 8000, 3, 1, false, 183, 183, 92},
    {"r44100_37000_s16", 44100, 37000, 0, 2, false, 79, 78, 0},
    {"r44100_37000_s32", 44100, 37000, 3, 1, false, 80, 79, 0},
    {"r11025_64000_s16", 11025, 64000, 0, 2, true, 77, 76, 82},
    {"r11025_64000_s32", 11025, 64000, 3, 1, true, 80, 78, 82},
    {"r48000_37800_s16", 48000, 37800, 0, 2, true, 77, 77, 75},
    {"r48000_37800_s32", 48000, 37800, 3, 1, true, 80, 79, 77},
    {"r96000_44000_s16", 96000, 44000, 0, 2, true, 81, 79, 79},
    {"r96000_44000_s32", 96000, 44000, 3, 1, true, 83, 82, 79},
    {"r96000_44000_p24", 96000, 44000, 5, 2, true, 83, 82, 79},
    {"r8000_11000_s16", 8000, 11000, 0, 2, true, 76, 76, 80},
    {"r8000_11000_s32", 8000, 11000, 3, 1, true, 78, 77, 80},
};

// Both tones must keep their level this closely on every pair (the gain
// without its cutoff compensation would be 0.2 dB off).
constexpr double kMaxLevelErrDb = 0.01;

// Converts tones (one per channel, all channels the same tone when only one
// is given) and returns every output channel, decoded.
std::vector<std::vector<double>> convertTones(const QualityCase &c, const std::vector<double> &hz) {
    Stream s(ConverterParams{c.inRate, c.channels, c.outRate, c.channels, c.format});
    EXPECT_EQ(s.openStatus(), 0u);
    const size_t outFrames = kSettle + kMeasure + 64;
    // The 16-bit engine takes all the input that fits into its 1024-frame
    // history before converting it, so up to that much more input is
    // offered than the output needs.
    const uint32_t inFrames = static_cast<uint32_t>(static_cast<double>(outFrames) * c.inRate / c.outRate) + 1100;
    std::vector<uint8_t> out;
    EXPECT_TRUE(s.feed(toneInput(c.format, c.inRate, c.channels, inFrames, hz, kLevel), out));
    std::vector<std::vector<double>> y;
    for (uint32_t ch = 0; ch < c.channels; ++ch) {
        y.push_back(kelsrc_test::outputChannel(c.format, c.channels, out, ch));
        EXPECT_GE(y.back().size(), kSettle + kMeasure) << "channel " << ch;
        y.back().resize(std::max(y.back().size(), kSettle + kMeasure), 0.0);
    }
    return y;
}

struct ToneFigures {
    double levelErrDb, snrDb, freqErr;  // freqErr relative to the expected output frequency
};

ToneFigures measureTone(const std::vector<double> &y, const QualityCase &c, double hz) {
    const double expected = hz / c.outRate;  // cycles per output frame
    const ToneFit fit = fitTone(y, kSettle, kMeasure, expected);
    return ToneFigures{dB(fit.amplitude / kLevel), dB(fit.amplitude / std::sqrt(2.0) / fit.residualRms),
                       fit.freq / expected - 1.0};
}

// Frequencies at which a tone's images land in the output band: k x inRate
// +- f for the first few k, folded by the output rate; those that fold onto
// the tone itself are left out.
std::vector<double> imageFrequencies(const QualityCase &c, double hz) {
    std::vector<double> v;
    const int kMax = static_cast<int>(c.outRate / c.inRate) + 2;
    for (int k = 1; k <= kMax; ++k)
        for (double g : {k * double(c.inRate) - hz, k * double(c.inRate) + hz}) {
            double folded = std::fmod(g, double(c.outRate));
            if (folded > c.outRate / 2.0) folded = c.outRate - folded;
            if (std::fabs(folded - hz) > 0.01 * c.outRate) v.push_back(folded);
        }
    return v;
}

class QualityTable : public testing::TestWithParam<QualityCase> {};

TEST_P(QualityTable, TonesKeepFrequencyAndLevelAndUnwantedBandsAreRejected) {
    const QualityCase &c = GetParam();
    const double lowHz = 1000.0;
    const double highHz = 0.4 * std::min(c.inRate, c.outRate);
    const bool down = c.inRate > c.outRate;

    // In-band tones: stereo converts both at once (one per channel, so the
    // channels must also keep apart); mono converts them one after another.
    std::vector<double> yLow, yHigh;
    if (c.channels == 2) {
        const auto y = convertTones(c, {lowHz, highHz});
        yLow = y[0];
        yHigh = y[1];
    } else {
        yLow = convertTones(c, {lowHz})[0];
        yHigh = convertTones(c, {highHz})[0];
    }
    const ToneFigures low = measureTone(yLow, c, lowHz);
    const ToneFigures high = measureTone(yHigh, c, highHz);

    // The arbitrary-ratio kernel steps by a Q15 ratio rounded to the nearest
    // 1 / 32768, which moves the pitch by up to half that step; the rational
    // modes are exact.
    const double ratio = double(c.inRate) / c.outRate;
    const double freqTolerance = (c.arbitrary ? 0.5 / (32768.0 * ratio) : 0.0) + 2e-7;

    // Rejection: alias for down-conversions far enough apart, images for up.
    double rejection = NAN;
    const std::vector<double> w = blackmanHarris(kMeasure);
    if (down && c.inRate > 1.2 * c.outRate) {
        const double aliasHz = 0.6 * c.outRate;
        double worst = 0;
        for (const auto &y : convertTones(c, {aliasHz})) worst = std::max(worst, windowedRms(y, kSettle, w));
        rejection = dB(kLevel / std::sqrt(2.0) / worst);
    } else if (!down) {
        double worst = INFINITY;
        for (const auto &[y, hz] : {std::make_pair(&yLow, lowHz), std::make_pair(&yHigh, highHz)}) {
            const double tone = windowedAmplitude(*y, kSettle, w, hz / c.outRate);
            double images = 0;
            for (double g : imageFrequencies(c, hz)) images += std::pow(windowedAmplitude(*y, kSettle, w, g / c.outRate), 2);
            worst = std::min(worst, dB(tone / std::sqrt(images)));
        }
        rejection = worst;
    }

    char rejectionText[32] = "      -";
    if (std::isinf(rejection)) std::snprintf(rejectionText, sizeof rejectionText, " silent");
    else if (!std::isnan(rejection)) std::snprintf(rejectionText, sizeof rejectionText, "%6.1f dB", rejection);
    std::printf("[quality] %-17s level %+.4f / %+.4f dB  SNR %5.1f / %5.1f dB  freq err %+.1e / %+.1e  %s %s\n",
                c.name, low.levelErrDb, high.levelErrDb, low.snrDb, high.snrDb, low.freqErr, high.freqErr,
                down ? "alias" : "image", rejectionText);
    RecordProperty("snr_1k_db", std::to_string(low.snrDb));
    RecordProperty("snr_high_db", std::to_string(high.snrDb));
    RecordProperty("rejection_db", std::to_string(rejection));

    EXPECT_LT(std::fabs(low.levelErrDb), kMaxLevelErrDb);
    EXPECT_LT(std::fabs(high.levelErrDb), kMaxLevelErrDb);
    EXPECT_LT(std::fabs(low.freqErr), freqTolerance);
    EXPECT_LT(std::fabs(high.freqErr), freqTolerance);
    EXPECT_GT(low.snrDb, c.minSnrLow);
    EXPECT_GT(high.snrDb, c.minSnrHigh);
    if (!std::isnan(rejection)) {
        EXPECT_GT(rejection, c.minRejection);
    }
    EXPECT_EQ(std::isnan(rejection), c.minRejection == 0) << "a rejection figure without a bound, or a bound without a figure";
}

INSTANTIATE_TEST_SUITE_P(RatePairs, QualityTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<QualityCase> &i) { return std::string(i.param.name); });

// ---- Equal rates ----

// The output sample that the pass-through makes of one input sample of
// `format`, both as raw container bytes.
std::vector<uint8_t> passedThrough(uint32_t format, const uint8_t *in) {
    int32_t v = 0;
    switch (format) {
        case 0:
        case 5: return std::vector<uint8_t>(in, in + callerInSampleBytes(format));
        case 1: {  // int16 widened to the top of an int32
            int16_t x;
            std::memcpy(&x, in, 2);
            v = static_cast<int32_t>(static_cast<uint32_t>(x) << 16);
            break;
        }
        case 2: {  // 24-bit sample in the low bits, moved to the top; the top byte is ignored
            uint32_t x;
            std::memcpy(&x, in, 4);
            v = static_cast<int32_t>(x << 8);
            break;
        }
        case 4: {  // clamped to the 24-bit range
            std::memcpy(&v, in, 4);
            v = std::min(std::max(v, -8388608), 8388607);
            break;
        }
        case 6: {  // bits 8 to 31, low byte first
            uint32_t x;
            std::memcpy(&x, in, 4);
            return {static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16), static_cast<uint8_t>(x >> 24)};
        }
        default: std::memcpy(&v, in, 4); break;
    }
    std::vector<uint8_t> out(4);
    std::memcpy(out.data(), &v, 4);
    return out;
}

class EqualRates : public testing::TestWithParam<uint32_t> {};

// Every sample comes out unchanged (or in its new container), whatever the
// blocks and rooms; the converter holds back one frame, which a frame of
// silence pushes out. Extreme values included.
TEST_P(EqualRates, PassSamplesThroughHoldingBackOneFrame) {
    const uint32_t format = GetParam();
    for (uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE("channels " + std::to_string(channels));
        Stream s(ConverterParams{48000, channels, 48000, channels, format});
        ASSERT_EQ(s.openStatus(), 0u);
        const uint32_t frames = 5000;
        const uint32_t inSample = callerInSampleBytes(format), outSample = callerOutSampleBytes(format);
        std::mt19937 rng(format * 10 + channels);
        std::vector<uint8_t> in(size_t{frames} * channels * inSample);
        for (auto &b : in) b = static_cast<uint8_t>(rng());
        for (size_t k = 0; k < 8 * inSample; ++k) in[k] = (k / inSample) % 2 ? 0x80 : 0x7F;  // near both extremes
        std::vector<uint8_t> out;
        // Rooms of at least two frames: packed output (format 6) is made in
        // 4-byte samples first, so one 3-byte frame of room takes nothing.
        ASSERT_TRUE(s.feed(in, out, {1, 3, 250, 1023, 1024, 1025, 7, 2000}, {2, 5, 4096, 600, 3, 1500}));
        EXPECT_LE(out.size(), size_t{frames - 1} * channels * outSample);
        ASSERT_TRUE(s.drain(1, out));

        const size_t outFrame = size_t{channels} * outSample;
        ASSERT_EQ(out.size(), frames * outFrame);
        size_t mismatches = 0, first = 0;
        for (size_t i = 0; i < size_t{frames} * channels; ++i) {
            const std::vector<uint8_t> want = passedThrough(format, &in[i * inSample]);
            if (!std::equal(want.begin(), want.end(), out.begin() + i * outSample) && mismatches++ == 0)
                first = i;
        }
        EXPECT_EQ(mismatches, 0u) << "first at sample " << first;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, EqualRates, testing::Range(0u, 7u),
                         [](const testing::TestParamInfo<uint32_t> &i) { return "format" + std::to_string(i.param); });

// ---- A rate change in mid-stream ----

struct GlideCase {
    const char *name;
    uint32_t inRate, newRate, outRate, format, channels;
};

const GlideCase kGlides[] = {
    {"up44100to44500_s16", 44100, 44500, 48000, 0, 2},
    {"up44100to44500_s32", 44100, 44500, 48000, 3, 1},
    {"down48000to47000_p24", 48000, 47000, 44100, 5, 1},
    {"down48000to49000_s16", 48000, 49000, 44100, 0, 1},
};

class RateChange : public testing::TestWithParam<GlideCase> {};

constexpr uint32_t kGlideBlock = 300;  // input frames per call

// A 1 kHz tone runs on while the input rate changes: the pitch moves to the
// new ratio within the 20 ms glide, the level stays, and no output step is
// much larger than the tone's own steepest step.
TEST_P(RateChange, GlidesToTheNewRatioWithoutAJump) {
    const GlideCase &c = GetParam();
    Stream s(ConverterParams{c.inRate, c.channels, c.outRate, c.channels, c.format});
    ASSERT_EQ(s.openStatus(), 0u);
    const double perInFrame = 1000.0 / c.inRate;  // the tone, in cycles per input frame
    const uint32_t before = 5000, after = 7000;
    const std::vector<uint8_t> in =
        kelsrc_test::sineInput(c.format, c.channels, before + after, {perInFrame}, kLevel);
    const size_t split = size_t{before} * s.inFrameBytes();
    std::vector<uint8_t> out;
    ASSERT_TRUE(s.feed(std::vector<uint8_t>(in.begin(), in.begin() + split), out, {kGlideBlock}));
    const size_t changeAt = out.size() / s.outFrameBytes();
    ASSERT_EQ(Kelsrc_SetSamplingRate(s.handle(), c.newRate), 0u);
    ASSERT_TRUE(s.feed(std::vector<uint8_t>(in.begin() + split, in.end()), out, {kGlideBlock}));

    const double oldFreq = perInFrame * c.inRate / c.outRate;  // cycles per output frame
    const double newFreq = perInFrame * c.newRate / c.outRate;
    // The glide takes 20 ms of output; the interpolation runs on to the end
    // of the call in which it ends, then the new filter needs its length.
    const size_t glideEnd = changeAt + c.outRate / 50 + kGlideBlock * c.outRate / c.newRate + 100;
    const double steepest = kLevel * kTwoPi * std::max(oldFreq, newFreq);
    for (uint32_t ch = 0; ch < c.channels; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        const std::vector<double> y = kelsrc_test::outputChannel(c.format, c.channels, out, ch);
        ASSERT_GT(changeAt, kSettle + 2048);
        ASSERT_GT(y.size(), glideEnd + 2048);
        const ToneFit was = fitTone(y, changeAt - 2048, 2048, oldFreq);
        const ToneFit now = fitTone(y, glideEnd, 2048, newFreq);
        double worstStep = 0;
        size_t worstAt = 0;
        for (size_t i = kSettle; i + 1 < y.size(); ++i)
            if (std::fabs(y[i + 1] - y[i]) > worstStep) {
                worstStep = std::fabs(y[i + 1] - y[i]);
                worstAt = i;
            }
        std::printf("[glide] %-21s pitch %+.1e -> %+.1e  level %+.4f -> %+.4f dB  SNR after %.1f dB  "
                    "largest step %.3f of the tone's own (frame %zu, change at %zu)\n",
                    c.name, was.freq / oldFreq - 1, now.freq / newFreq - 1, dB(was.amplitude / kLevel),
                    dB(now.amplitude / kLevel), dB(now.amplitude / std::sqrt(2.0) / now.residualRms),
                    worstStep / steepest, worstAt, changeAt);
        // Arbitrary-ratio pairs step by a Q15 ratio: up to 1.2e-5 off here.
        EXPECT_NEAR(was.freq / oldFreq, 1.0, 2e-5);
        EXPECT_NEAR(now.freq / newFreq, 1.0, 2e-5);
        EXPECT_LT(std::fabs(dB(was.amplitude / kLevel)), kMaxLevelErrDb);
        EXPECT_LT(std::fabs(dB(now.amplitude / kLevel)), kMaxLevelErrDb);
        EXPECT_GT(dB(now.amplitude / std::sqrt(2.0) / now.residualRms), 75.0);
        EXPECT_LT(worstStep, 1.02 * steepest) << "at output frame " << worstAt << ", rate change at " << changeAt;
    }
}

INSTANTIATE_TEST_SUITE_P(MidStream, RateChange, testing::ValuesIn(kGlides),
                         [](const testing::TestParamInfo<GlideCase> &i) { return std::string(i.param.name); });

}  // namespace
