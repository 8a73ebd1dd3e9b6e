// A whole-stream converter over the library: one converter for 1 or 2
// engine channels (with the library's own up- or downmix between 1 to 4
// caller channels), or a multi-channel group for 3 to 8 channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelsrc.h"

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

class StreamConverter {
public:
    explicit StreamConverter(const ConverterSetup &setup);  // throws UnservableError
    ~StreamConverter();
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
    bool usesGroup() const { return group_ != nullptr; }

private:
    struct Block;

    uint32_t process(const uint8_t *input, uint32_t *inBytes, uint8_t *output, uint32_t *outBytes);

    ConverterSetup setup_;
    uint32_t inFrameBytes_;
    uint32_t outFrameBytes_;
    uint32_t slowestInRate_;  // the most output per input frame seen so far sizes the room
    std::unique_ptr<Block> block_;
    std::unique_ptr<Block> work_;
    ConverterState *single_ = nullptr;
    MultiChannelState *group_ = nullptr;
    std::vector<uint8_t> room_;
};

// Output frames by which the converter's output lags the input: an impulse
// at input time t comes out at output time t + delay / outRate. Measured
// once on a probe converter of the same set-up. Throws UnservableError when
// the probe produces nothing (a rate pair the library cannot filter).
double measureDelayFrames(const ConverterSetup &setup);

}  // namespace kelsrc_tool
