// The whole-file conversion: read, convert, align, drain, trim, write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio_file.h"
#include "options.h"

namespace kelsrc_tool {

struct ConversionReport {
    uint32_t inRate = 0, outRate = 0;
    uint32_t inChannels = 0, outChannels = 0;
    uint32_t inBits = 0, outBits = 0;
    uint32_t libraryFormat = 0;
    bool multiChannelGroup = false;
    uint32_t stages = 1;        // converters in a chain
    bool exactTiming = true;    // the chain steps by exactly in / out
    std::string container;
    bool toStandardOutput = false;      // messages must not go to standard output
    std::string reduction;              // how the tool reduced the sample size ("" when it did not)
    int64_t clippedSamples = 0;         // output samples the converter saturated
    std::vector<std::string> details;   // how the conversion is done (--verbose prints them at once)
    std::vector<std::string> warnings;  // for standard error, one line each
    int64_t inFrames = 0, outFrames = 0;
    double delayFrames = 0.0;  // the converter's own lag, trimmed from the output
    double seconds = 0.0;      // wall-clock time of the conversion
};

// Converts `source` as `options` ask and writes options.outputPath.
// Throws ToolError; on any failure the output path is left as it was.
ConversionReport convertStream(AudioSource &source, const Options &options);

// The output length for `inFrames` input frames: round(inFrames × outRate /
// inRate) without rate changes; with them, the frames until the converter's
// read position has passed the whole input, the 20 ms glides included.
int64_t expectedOutputFrames(int64_t inFrames, uint32_t inRate, uint32_t outRate,
                             const std::vector<std::pair<int64_t, uint32_t>> &changesAtFrame);

}  // namespace kelsrc_tool
