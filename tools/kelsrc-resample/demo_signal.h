// The built-in demo signal: 44100 Hz stereo 16-bit, a log sweep then tones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio_file.h"

namespace kelsrc_tool {

class DemoSource : public AudioSource {
public:
    static constexpr uint32_t kRate = 44100;
    static constexpr uint32_t kChannels = 2;

    DemoSource();
    const StreamInfo &info() const override { return info_; }
    size_t read(ReadAs as, void *dest, size_t frames) override;

    static std::string description();

private:
    StreamInfo info_;
    std::vector<int16_t> samples_;  // interleaved
    size_t position_ = 0;           // frames read so far
};

}  // namespace kelsrc_tool
