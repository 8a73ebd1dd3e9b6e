#include "converter.h"

#include <algorithm>
#include <cstring>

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
    if (a < 1 || a > 8 || b < 1 || b > 8)
        throw UnservableError("cannot convert " + std::to_string(a) + " to " + std::to_string(b) +
                              " channels (1 to 8 channels are served)");
    bool single = (a <= 4 && b <= 4 && std::min(a, b) <= 2);
    bool group = (a == b);
    if (!single && !group)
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
    config.stages = kelsrc::cascade::never;
    config.align = false;
    if (converter_.open(config, static_cast<kelsrc::format>(setup.libraryFormat)) != kelsrc::status::ok)
        // The rates and channels passed the checks above, so this is a pair
        // the library itself declines (one whose filter it cannot run).
        throw UnservableError("the library does not serve " + rateText(setup.inRate) + " to " +
                              rateText(setup.outRate) + " (" + std::to_string(setup.inChannels) + " to " +
                              std::to_string(setup.outChannels) + " channels, library format " +
                              std::to_string(setup.libraryFormat) + ")");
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

}  // namespace kelsrc_tool
