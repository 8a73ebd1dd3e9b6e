#include "converter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "errors.h"
#include "sample_format.h"

namespace kelsrc_tool {

namespace {

// Input frames offered per call; the engine works in chunks of its own.
constexpr size_t kFramesPerCall = 4096;
// Frames the converter may still hold from earlier calls (its history and
// kept input) and then release as output on top of the new input.
constexpr size_t kHeldFrames = 1024 + 2048 + 64;

std::string rateText(uint32_t hz) { return std::to_string(hz) + " Hz"; }

}  // namespace

bool ratesWithinRange(uint32_t a, uint32_t b) {
    return uint64_t(a) * 50 >= b && uint64_t(b) * 50 >= a;
}

void checkServable(const ConverterSetup &s) {
    uint32_t a = s.inChannels, b = s.outChannels;
    if (a < 1 || a > kelsrc::max_channels || b < 1 || b > kelsrc::max_channels)
        throw UnservableError("cannot convert " + std::to_string(a) + " to " + std::to_string(b) + " channels (1 to " +
                              std::to_string(kelsrc::max_channels) + " channels are served)");
    bool single = (a <= 4 && b <= 4 && std::min(a, b) <= 2);
    bool groups = (a == b);
    if (!single && !groups)
        throw UnservableError("cannot convert " + std::to_string(a) + " to " + std::to_string(b) +
                              " channels (different counts need 1 to 4 channels with at most 2 on one side)");
    if (!ratesWithinRange(s.inRate, s.outRate))
        throw UnservableError("unsupported rate ratio " + rateText(s.inRate) + " to " + rateText(s.outRate) +
                              " (rates at most a factor of 50 apart)");
}

StreamConverter::StreamConverter(const ConverterSetup &setup)
    : setup_(setup),
      inFrameBytes_(setup.inChannels * inputSampleBytes(setup.libraryFormat)),
      outFrameBytes_(setup.outChannels * outputSampleBytes(setup.libraryFormat)),
      slowestInRate_(setup.inRate) {
    checkServable(setup);
    kelsrc::config config;
    config.in_rate = setup.inRate;
    config.out_rate = setup.outRate;
    config.in_channels = setup.inChannels;
    config.out_channels = setup.outChannels;
    config.fill = setup.upmixWithZero ? kelsrc::upmix::zero : kelsrc::upmix::repeat;
    config.stages = setup.allowCascade ? kelsrc::cascade::automatic : kelsrc::cascade::never;
    config.align = false;
    if (converter_.open(config, static_cast<kelsrc::format>(setup.libraryFormat)) == kelsrc::status::ok) return;
    // The rates and channels passed the checks above, so this is a pair
    // whose filter one converter cannot run: a down-conversion whose
    // filter would be longer than the converter's history holds.
    std::string reason = " (one converter filters down-conversions by up to about 14.57; ";
    reason += setup.allowCascade ? "no chain of converters whose rate pairs the prototype tables serve reaches "
                                   "this pair)"
                                 : "without --single-stage a chain of converters serves such pairs)";
    throw UnservableError("cannot convert " + rateText(setup.inRate) + " to " + rateText(setup.outRate) + reason);
}

std::vector<uint32_t> StreamConverter::stageRates() const {
    const kelsrc::rate_plan &plan = converter_.plan();
    return std::vector<uint32_t>(plan.rates, plan.rates + plan.stages + 1);
}

void StreamConverter::setInputRate(uint32_t rateHz) {
    if (converter_.set_input_rate(rateHz) != kelsrc::status::ok)
        throw UnservableError("the library does not serve a change of the input rate to " + rateText(rateHz) +
                              " for an output rate of " + rateText(setup_.outRate));
    slowestInRate_ = std::min(slowestInRate_, rateHz);
}

void StreamConverter::convert(const uint8_t *input, size_t frames, std::vector<uint8_t> &output) {
    size_t done = 0;
    int idleCalls = 0;
    while (done < frames) {
        size_t offered = std::min(frames - done, kFramesPerCall);
        // Room for everything the offered frames and the held history can
        // yield at the slowest input rate in force (a glide may still be
        // moving away from it).
        uint64_t roomFrames =
            (uint64_t(offered + kHeldFrames) * setup_.outRate + slowestInRate_ - 1) / slowestInRate_ + 64;
        room_.resize(size_t(roomFrames) * outFrameBytes_);
        const kelsrc::result r =
            converter_.process(input + done * inFrameBytes_, offered, room_.data(), size_t(roomFrames));
        if (r.status != kelsrc::status::ok || r.consumed > offered || r.produced > roomFrames)
            throw ToolError(kExitFailure, "the library returned inconsistent counts");
        output.insert(output.end(), room_.begin(), room_.begin() + long(r.produced * outFrameBytes_));
        done += r.consumed;
        // The converter takes every frame that fits; a call that takes
        // nothing and gives nothing means it has stalled.
        idleCalls = (r.consumed == 0 && r.produced == 0) ? idleCalls + 1 : 0;
        if (idleCalls > 2)
            throw ToolError(kExitFailure, "the library stopped taking input at " + rateText(setup_.inRate) + " to " +
                                              rateText(setup_.outRate));
    }
}

Timing describeTiming(const StreamConverter &converter, uint32_t inRate, uint32_t outRate) {
    Timing t;
    const std::vector<uint32_t> rates = converter.stageRates();
    std::string chain;
    for (uint32_t rate : rates) chain += (chain.empty() ? "" : " -> ") + std::to_string(rate);
    chain += " Hz";
    const kelsrc::fraction stepped = converter.steppedRatio();
    const uint64_t g = std::gcd(uint64_t(inRate), uint64_t(outRate));
    const kelsrc::fraction ideal{inRate / g, outRate / g};
    t.exact = stepped == ideal;
    char line[320];
    if (t.exact) {
        std::snprintf(line, sizeof line, "timing: exact, %s (%zu stage%s stepping %llu/%llu input frames per output frame)",
                      chain.c_str(), rates.size() - 1, rates.size() > 2 ? "s" : "",
                      static_cast<unsigned long long>(stepped.num), static_cast<unsigned long long>(stepped.den));
    } else {
        // An event at input time T comes out at T x ideal / stepped.
        const double ratio = ideal.value() / stepped.value();
        t.driftPerMinute = 60.0 * (ratio - 1.0);
        t.pitchError = 1.0 / ratio - 1.0;
        std::snprintf(line, sizeof line,
                      "timing: not exact, %s on one arbitrary-ratio converter stepping %llu/%llu input frames per "
                      "output frame for %llu/%llu: events come out %.2f ms %s per minute of input (pitch %+.2e)",
                      chain.c_str(), static_cast<unsigned long long>(stepped.num),
                      static_cast<unsigned long long>(stepped.den), static_cast<unsigned long long>(ideal.num),
                      static_cast<unsigned long long>(ideal.den), std::fabs(t.driftPerMinute) * 1000.0,
                      t.driftPerMinute < 0 ? "early" : "late", t.pitchError);
    }
    t.text = line;
    return t;
}

}  // namespace kelsrc_tool
