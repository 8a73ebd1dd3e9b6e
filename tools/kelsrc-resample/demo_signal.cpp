/*
 * Synthesises the whole demo signal into memory on construction, so that reading it is only a copy
 * from a moving position. The sweep and the tones share one fade envelope and one conversion to 16
 * bits, and read widens the samples when 32-bit ones are asked for.
 */
#include "demo_signal.h"

#include <algorithm>
#include <cmath>

namespace kelsrc_tool {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSweepSeconds = 2.5;
constexpr double kSweepFrom = 20.0, kSweepTo = 20000.0;
constexpr double kToneSeconds = 0.5;
constexpr double kRampSeconds = 0.01;  // fades keep the segment edges free of clicks

struct ToneSegment {
    double leftHz, rightHz;
};
constexpr ToneSegment kTones[] = {{440.0, 440.0}, {1000.0, 3000.0}, {10000.0, 10000.0}};

// Gain at time t of a segment: 0.005 s from either edge gives 0.5, and times outside the segment
// give 0.
double ramp(double t, double length) {
    double edge = std::min(t, length - t);
    return edge >= kRampSeconds ? 1.0 : std::max(0.0, edge / kRampSeconds);
}

int16_t toSample(double v) { return static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0)); }

}  // namespace

DemoSource::DemoSource() {
    const size_t sweepFrames = size_t(kSweepSeconds * kRate);
    const size_t toneFrames = size_t(kToneSeconds * kRate);
    // 110250 sweep frames and 3 x 22050 tone frames make 176400, or 4 seconds.
    const size_t frames = sweepFrames + toneFrames * (sizeof kTones / sizeof kTones[0]);
    samples_.reserve(frames * kChannels);
    // Exponential sweep: the instantaneous frequency rises from kSweepFrom to
    // kSweepTo at a constant number of octaves per second.
    const double k = std::log(kSweepTo / kSweepFrom);
    for (size_t n = 0; n < sweepFrames; ++n) {
        double t = double(n) / kRate;
        // This is the integral of the frequency 20 * exp(t * k / 2.5); multiplying a changing
        // frequency by t instead would sweep too far. Halfway, at 1.25 s, the pitch is about 632
        // Hz.
        double phase = 2.0 * kPi * kSweepFrom * kSweepSeconds / k * (std::exp(t * k / kSweepSeconds) - 1.0);
        int16_t s = toSample(0.5 * ramp(t, kSweepSeconds) * std::sin(phase));
        samples_.push_back(s);
        samples_.push_back(s);
    }
    for (const ToneSegment &tone : kTones) {
        // Time restarts at 0 for each tone, and the fades cover the joins.
        for (size_t n = 0; n < toneFrames; ++n) {
            double t = double(n) / kRate;
            double gain = 0.4 * ramp(t, kToneSeconds);
            samples_.push_back(toSample(gain * std::sin(2.0 * kPi * tone.leftHz * t)));
            samples_.push_back(toSample(gain * std::sin(2.0 * kPi * tone.rightHz * t)));
        }
    }
    info_.rate = kRate;
    info_.channels = kChannels;
    info_.bits = 16;
    info_.frames = int64_t(frames);
}

std::string DemoSource::description() {
    return "log sweep 20 Hz to 20 kHz (2.5 s), then tones of 440 Hz, 1000/3000 Hz and 10 kHz (0.5 s each)";
}

size_t DemoSource::read(ReadAs as, void *dest, size_t frames) {
    // position_ never passes the frame count, so the subtraction cannot wrap, and at the end n is
    // 0.
    size_t n = std::min(frames, size_t(info_.frames) - position_);
    const int16_t *from = samples_.data() + position_ * kChannels;
    if (as == ReadAs::Int16) {
        std::copy(from, from + n * kChannels, static_cast<int16_t *>(dest));
    } else {
        int32_t *to = static_cast<int32_t *>(dest);
        // The unsigned casts avoid shifting a negative value: -1 becomes 0xFFFF0000, which is
        // -65536.
        for (size_t i = 0; i < n * kChannels; ++i) to[i] = int32_t(uint32_t(uint16_t(from[i])) << 16);
    }
    position_ += n;
    return n;
}

}  // namespace kelsrc_tool
