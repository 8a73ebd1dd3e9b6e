// Command-line options of kelsrc-resample.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelsrc_tool {

enum class UpmixMode { Duplicate, Zero };
// How fewer output channels are made: mixed from all input channels, or
// the leading input channels kept as they are.
enum class DownmixMode { Mix, First };

// From input time `atSeconds` on, the input rate is treated as `rateHz`.
struct RateChange {
    double atSeconds = 0.0;
    uint32_t rateHz = 0;
};

struct Options {
    enum class Action { Convert, Demo, Help, Version };
    Action action = Action::Convert;

    std::string inputPath;   // unused for the demo; "-" is standard input
    std::string outputPath;  // "-" is standard output
    std::string outputType;  // -t: the output format's extension, instead of the path's
    uint32_t outRate = 0;    // 0: not given
    uint32_t outBits = 0;    // 0: follow the input
    uint32_t outChannels = 0;  // 0: follow the input
    UpmixMode upmix = UpmixMode::Duplicate;
    DownmixMode downmix = DownmixMode::Mix;
    std::vector<RateChange> rateChanges;  // sorted by time
    bool dither = true;       // when the output has fewer bits than the input
    bool singleStage = false; // one converter even where a chain of them would keep exact time
    bool quiet = false;
    bool verbose = false;
};

// Highest rate accepted anywhere on the command line.
constexpr uint32_t kMaxRateHz = 1000000;
// Channel counts the tool can carry at all (as many as a WAV file can name).
constexpr uint32_t kMaxChannels = 1024;
// The demo converts to this rate unless -r says otherwise.
constexpr uint32_t kDemoOutRate = 48000;

// Throws UsageError on anything malformed.
Options parseOptions(int argc, char **argv);

// A rate as written on the command line: "48000", "48k", "44.1k"; whole
// hertz from 1 to kMaxRateHz. Throws UsageError naming `what`.
uint32_t parseRate(const std::string &text, const std::string &what);

std::string helpText();

}  // namespace kelsrc_tool
