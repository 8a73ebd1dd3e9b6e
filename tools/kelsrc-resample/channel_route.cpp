/*
 * Plans which channel counts the converter sees and does the mixing that has to happen ahead of
 * it. planChannels settles the counts, the matrix and the description for one pair of counts;
 * mixFrames then applies that matrix to blocks of frames without changing the route. Equal counts,
 * upmixes and leading-channel downmixes left to the library keep the matrix empty, and mixFrames
 * must not be called for those, as it indexes one row per converter input channel.
 */
#include "channel_route.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "errors.h"

namespace kelsrc_tool {
namespace {

// The single converter's own channel conversion: 1 to 4 channels a side,
// at most 2 on one of them.
bool libraryConvertsChannels(uint32_t in, uint32_t out) { return in <= 4 && out <= 4 && std::min(in, out) <= 2; }

std::vector<std::vector<double>> zeros(uint32_t rows, uint32_t columns) {
    return std::vector<std::vector<double>>(rows, std::vector<double>(columns, 0.0));
}

// Later rows read the input frame again after earlier rows have stored their results, so in and
// out must not overlap.
template <typename Sample>
void mixAny(const ChannelRoute &route, const Sample *in, size_t frames, Sample *out) {
    constexpr double lo = std::numeric_limits<Sample>::min(), hi = std::numeric_limits<Sample>::max();
    for (size_t f = 0; f < frames; ++f) {
        const Sample *frame = in + f * route.fileIn;
        for (uint32_t j = 0; j < route.converterIn; ++j) {
            const std::vector<double> &row = route.mix[j];
            double sum = 0.0;
            for (uint32_t i = 0; i < route.fileIn; ++i)
                if (row[i] != 0.0) sum += row[i] * double(frame[i]);
            // The clamp precedes the cast because converting an out-of-range double to an integer
            // is undefined. In the default rounding mode ties go to even: a sum of 2.5 gives 2,
            // 3.5 gives 4.
            out[f * route.converterIn + j] = Sample(std::fmin(hi, std::fmax(lo, std::nearbyint(sum))));
        }
    }
}

}  // namespace

ChannelRoute planChannels(uint32_t in, uint32_t out, DownmixMode downmix, UpmixMode upmix) {
    ChannelRoute r;
    r.fileIn = in;
    r.fileOut = out;
    r.upmix = upmix;
    r.converterIn = in;
    r.converterOut = out;
    const std::string counts = std::to_string(in) + " -> " + std::to_string(out) + " channels";
    if (in == out) {
        r.description = counts + ": each channel converted as it is";
        return r;
    }
    if (out > in) {
        // For 2 -> 6 the converter runs 2 -> 2 and the widening makes six channels of its output;
        // 1 -> 4 stays with the library and converterOut remains 4.
        if (!libraryConvertsChannels(in, out)) {
            r.converterOut = in;
            r.widenAfter = true;
        }
        r.description = counts + (upmix == UpmixMode::Zero ? ": extra channels silent"
                                                          : ": input channels repeated in turn") +
                        (r.widenAfter ? " (by the tool, after conversion)" : " (by the library)");
        return r;
    }
    if (downmix == DownmixMode::First) {
        r.description = counts + ": the leading " + std::to_string(out) + " kept";
        if (libraryConvertsChannels(in, out)) {
            r.description += " (by the library)";
            return r;
        }
        r.converterIn = out;
        r.mix = zeros(out, in);
        for (uint32_t j = 0; j < out; ++j) r.mix[j][j] = 1.0;
        r.description += " (by the tool)";
        return r;
    }
    // Mixing uses the matrix even for pairs the library converts: 2 -> 1 becomes a 1 -> 1
    // conversion of averaged input. The 6 -> 2 case must come before the multiple rule, which 6 %
    // 2 == 0 would also satisfy.
    r.converterIn = out;
    r.mix = zeros(out, in);
    if (out == 1) {
        for (uint32_t i = 0; i < in; ++i) r.mix[0][i] = 1.0 / in;
        r.description = counts + ": the average of all input channels";
    } else if (in == 6 && out == 2) {
        // 5.1 in the WAV order L R C LFE Ls Rs: centre and surround at
        // -3 dB into their side, LFE left out, scaled so that nothing clips.
        const double side = std::sqrt(0.5), scale = 1.0 / (1.0 + 2.0 * side);
        // Each row sums to 1 (0.414 + 0.293 + 0.293); column 3, the LFE, keeps its zeros.
        r.mix[0][0] = r.mix[1][1] = scale;
        r.mix[0][2] = r.mix[1][2] = scale * side;
        r.mix[0][4] = r.mix[1][5] = scale * side;
        r.description = counts + ": 5.1 to stereo, left = 0.414 L + 0.293 C + 0.293 Ls, right = 0.414 R + 0.293 C + "
                                 "0.293 Rs, LFE left out";
    } else if (in % out == 0) {
        // The inverse of the cyclic upmix: output channel j averages input
        // channels j, j + out, j + 2 out, ...
        for (uint32_t i = 0; i < in; ++i) r.mix[i % out][i] = double(out) / in;
        r.description = counts + ": output channel j the average of input channels j, j + " + std::to_string(out) +
                        ", ...";
    } else {
        // 5 -> 2 ends here, since 5 % 2 is 1.
        throw UnservableError("cannot mix " + std::to_string(in) + " channels into " + std::to_string(out) +
                              " (mixed: any count into 1, 5.1 into 2, and counts that are a multiple of the output's; "
                              "--downmix first keeps the leading channels of any count)");
    }
    return r;
}

void mixFrames(const ChannelRoute &route, const int16_t *in, size_t frames, int16_t *out) {
    mixAny(route, in, frames, out);
}

void mixFrames(const ChannelRoute &route, const int32_t *in, size_t frames, int32_t *out) {
    mixAny(route, in, frames, out);
}

}  // namespace kelsrc_tool
