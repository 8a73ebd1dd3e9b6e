// Command-line options of kelsrc-resample.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelsrc_tool {

enum class UpmixMode { Duplicate, Zero };

// From input time `atSeconds` on, the input rate is treated as `rateHz`.
struct RateChange {
    double atSeconds = 0.0;
    uint32_t rateHz = 0;
};

struct Options {
    enum class Action { Convert, Demo, Help, Version };
    Action action = Action::Convert;

    std::string inputPath;   // unused for the demo
    std::string outputPath;
    uint32_t outRate = 0;    // 0: not given
    uint32_t outBits = 0;    // 0: follow the input
    uint32_t outChannels = 0;  // 0: follow the input
    UpmixMode upmix = UpmixMode::Duplicate;
    std::vector<RateChange> rateChanges;  // sorted by time
    bool quiet = false;
};

// Highest rate accepted anywhere on the command line.
constexpr uint32_t kMaxRateHz = 1000000;
// Channel counts the tool can carry at all.
constexpr uint32_t kMaxChannels = 8;
// The demo converts to this rate unless -r says otherwise.
constexpr uint32_t kDemoOutRate = 48000;

// Throws UsageError on anything malformed.
Options parseOptions(int argc, char **argv);

std::string helpText();

}  // namespace kelsrc_tool
