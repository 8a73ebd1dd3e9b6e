// How the file's channels reach the converter and leave it again: the
// library's own up- and downmix where it serves the pair, a mix matrix
// before the converter or a widening after it where it does not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

namespace kelsrc_tool {

struct ChannelRoute {
    uint32_t fileIn = 0, fileOut = 0;            // channels of the input and output files
    uint32_t converterIn = 0, converterOut = 0;  // channels the library converts between
    // Before the converter: row j gives converter input channel j as a sum
    // of weighted file channels. Empty when the file channels go in as they are.
    std::vector<std::vector<double>> mix;
    bool widenAfter = false;  // the tool adds the channels from converterOut to fileOut
    UpmixMode upmix = UpmixMode::Duplicate;
    std::string description;  // how the channels are made, for --verbose
};

// Throws UnservableError for a reduction that no rule covers, naming those
// that are served.
ChannelRoute planChannels(uint32_t fileIn, uint32_t fileOut, DownmixMode downmix, UpmixMode upmix);

// Applies route.mix to `frames` interleaved frames of fileIn channels,
// writing converterIn channels; the result is rounded to the nearest value
// and saturates to the sample type.
void mixFrames(const ChannelRoute &route, const int16_t *in, size_t frames, int16_t *out);
void mixFrames(const ChannelRoute &route, const int32_t *in, size_t frames, int32_t *out);

// Widens `frames` frames of converterOut channels to fileOut channels: the
// converter's channels repeated cyclically, or silence (--upmix zero).
template <typename Sample>
void widenFrames(const ChannelRoute &route, const Sample *in, size_t frames, Sample *out) {
    for (size_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < route.fileOut; ++c)
            out[f * route.fileOut + c] = c < route.converterOut || route.upmix == UpmixMode::Duplicate
                                             ? in[f * route.converterOut + c % route.converterOut]
                                             : Sample(0);
}

}  // namespace kelsrc_tool
