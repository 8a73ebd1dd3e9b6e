// Encoding and decoding of caller samples in the containers of the seven
// formats, for tests that feed signals through the process call.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sine_fit.h"

namespace kelsrc_test {

inline uint32_t callerInSampleBytes(uint32_t format) {
    static const uint32_t w[7] = {2, 2, 4, 4, 4, 3, 4};
    return w[format];
}
inline uint32_t callerOutSampleBytes(uint32_t format) {
    static const uint32_t w[7] = {2, 4, 4, 4, 4, 3, 3};
    return w[format];
}

// Writes x in [-1, 1) as the input container of `format`. Format 2 words
// carry `junk` in their top byte, which the converter must ignore.
inline void encodeInput(uint32_t format, double x, uint8_t *out, uint8_t junk = 0) {
    const double clamped = x < -1.0 ? -1.0 : (x > 0.999999 ? 0.999999 : x);
    switch (format) {
        case 0:
        case 1: {
            const int16_t v = static_cast<int16_t>(std::lround(clamped * 32767.0));
            std::memcpy(out, &v, 2);
            break;
        }
        case 2: {
            const int32_t v24 = static_cast<int32_t>(std::lround(clamped * 8388607.0));
            const uint32_t word = (static_cast<uint32_t>(v24) & 0xFFFFFFu) | (uint32_t{junk} << 24);
            std::memcpy(out, &word, 4);
            break;
        }
        case 4: {
            const int32_t v24 = static_cast<int32_t>(std::lround(clamped * 8388607.0));
            std::memcpy(out, &v24, 4);
            break;
        }
        case 5: {
            const int32_t v24 = static_cast<int32_t>(std::lround(clamped * 8388607.0));
            const uint32_t u = static_cast<uint32_t>(v24);
            out[0] = static_cast<uint8_t>(u);
            out[1] = static_cast<uint8_t>(u >> 8);
            out[2] = static_cast<uint8_t>(u >> 16);
            break;
        }
        default: {
            const int32_t v = static_cast<int32_t>(std::llround(clamped * 2147483647.0));
            std::memcpy(out, &v, 4);
            break;
        }
    }
}

// Reads one output sample of `format` as a fraction of its full scale.
inline double decodeOutput(uint32_t format, const uint8_t *in) {
    switch (format) {
        case 0: {
            int16_t v;
            std::memcpy(&v, in, 2);
            return v / 32768.0;
        }
        case 4: {
            int32_t v;
            std::memcpy(&v, in, 4);
            return v / 8388608.0;
        }
        case 5:
        case 6: {
            const uint32_t u = uint32_t{in[0]} | (uint32_t{in[1]} << 8) | (uint32_t{in[2]} << 16);
            const int32_t v = static_cast<int32_t>(u << 8) >> 8;
            return v / 8388608.0;
        }
        default: {
            int32_t v;
            std::memcpy(&v, in, 4);
            return v / 2147483648.0;
        }
    }
}

// Interleaved input of `frames` frames: channel c carries a sine of
// frequency freq[c] (cycles per input frame) at `level`.
inline std::vector<uint8_t> sineInput(uint32_t format, uint32_t channels, uint32_t frames,
                                      const std::vector<double> &freq, double level) {
    const uint32_t w = callerInSampleBytes(format);
    std::vector<uint8_t> v(size_t{frames} * channels * w);
    const double twoPi = 6.283185307179586;
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
            encodeInput(format, level * std::sin(twoPi * freq[c % freq.size()] * f), &v[(size_t{f} * channels + c) * w],
                        static_cast<uint8_t>(f * 7 + c * 91));
    return v;
}

// Channel c of every frame of an output stream, decoded.
inline std::vector<double> outputChannel(uint32_t format, uint32_t channels, const std::vector<uint8_t> &bytes,
                                         uint32_t c) {
    const uint32_t w = callerOutSampleBytes(format);
    std::vector<double> v;
    for (size_t at = size_t{c} * w; at + w <= bytes.size(); at += size_t{channels} * w) v.push_back(decodeOutput(format, &bytes[at]));
    return v;
}

}  // namespace kelsrc_test
