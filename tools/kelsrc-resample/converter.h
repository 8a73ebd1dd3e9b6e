// A whole-stream converter over the library: one converter for 1 or 2
// engine channels (with the library's own up- or downmix between 1 to 4
// caller channels), or multi-channel groups for more; where one converter
// would not keep exact time, a cascade of converters that does.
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
    // Stages through table-served pairs where one converter would run the
    // arbitrary-ratio kernel (its ratio rounded) or could not run at all.
    bool allowCascade = true;
};

// Throws UnservableError for channel counts or rates the library cannot
// convert, naming what it does serve.
void checkServable(const ConverterSetup &setup);

// True when rates a and b are at most a factor of 50 apart.
bool ratesWithinRange(uint32_t a, uint32_t b);

// The library's C++ layer over a whole stream, its format chosen at run
// time: the delay comes out with the output (the pipeline trims it).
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
    // The rates of the stages, input first.
    std::vector<uint32_t> stageRates() const;
    // Input frames per output frame as the converter steps (before any
    // rate change): in / out exactly, or the arbitrary-ratio kernel's
    // rounded ratio.
    kelsrc::fraction steppedRatio() const { return converter_.ratio(); }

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

// How a converter keeps time against the exact ratio of the rates.
struct Timing {
    bool exact = true;
    // Seconds by which an event comes out late (negative: early) per minute
    // of input, and the relative pitch error, when the step is rounded.
    double driftPerMinute = 0.0;
    double pitchError = 0.0;
    std::string text;  // one line for --verbose
};
Timing describeTiming(const StreamConverter &converter, uint32_t inRate, uint32_t outRate);

}  // namespace kelsrc_tool
