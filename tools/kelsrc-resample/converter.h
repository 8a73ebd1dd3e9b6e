// A whole-stream converter over the library: one converter for 1 or 2
// engine channels (with the library's own up- or downmix between 1 to 4
// caller channels), or a multi-channel group for 3 to 8 channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kelsrc.hpp"

namespace kelsrc_tool {

struct ConverterSetup {
    uint32_t inRate = 0;
    uint32_t outRate = 0;
    uint32_t inChannels = 0;
    uint32_t outChannels = 0;
    uint32_t libraryFormat = 0;
    bool upmixWithZero = false;
};

// Throws UnservableError for channel counts or rates the library cannot
// convert, naming what it does serve.
void checkServable(const ConverterSetup &setup);

// True when rates a and b are at most a factor of 50 apart.
bool ratesWithinRange(uint32_t a, uint32_t b);

// The library's C++ layer over a whole stream, its format chosen at run
// time: the delay comes out with the output (the pipeline trims it) and
// every pair is served by one converter per channel group, as the library
// alone would serve it.
class StreamConverter {
public:
    explicit StreamConverter(const ConverterSetup &setup);  // throws UnservableError
    StreamConverter(const StreamConverter &) = delete;
    StreamConverter &operator=(const StreamConverter &) = delete;

    // Treats the input that follows as sampled at `rateHz`; the library
    // glides the ratio over 20 ms. Throws UnservableError when refused.
    void setInputRate(uint32_t rateHz);

    // Converts `frames` whole input frames and appends what comes out to
    // `output` (output containers, interleaved). Throws ToolError when the
    // library stops taking input.
    void convert(const uint8_t *input, size_t frames, std::vector<uint8_t> &output);

    uint32_t inFrameBytes() const { return inFrameBytes_; }
    uint32_t outFrameBytes() const { return outFrameBytes_; }
    bool usesGroup() const { return setup_.inChannels == setup_.outChannels && setup_.inChannels > 2; }

    // Output frames by which the output lags the input: an impulse at input
    // time t comes out at output time t + delay / outRate. Read from the
    // converter's state, so only meaningful before the first convert().
    double delayFrames() const { return converter_.latency(); }

private:
    ConverterSetup setup_;
    uint32_t inFrameBytes_;
    uint32_t outFrameBytes_;
    uint32_t slowestInRate_;  // the most output per input frame seen so far sizes the room
    kelsrc::dynamic_converter converter_;
    std::vector<uint8_t> room_;
};

}  // namespace kelsrc_tool
