#include "requantizer.h"

#include <algorithm>

namespace kelsrc_tool {

Requantizer::Requantizer(uint32_t bits, bool dither)
    : bits_(bits), shift_(32 - bits), dither_(dither), state_(0x9E3779B97F4A7C15ull) {}

int64_t Requantizer::reduce(int32_t sample) {
    const int64_t step = int64_t(1) << shift_;
    int64_t offset = step / 2;  // round half up
    if (dither_) {
        // xorshift64*: two uniform values in [0, step) from one draw; their
        // sum less (step - 1) is triangular on (-step, step), mean zero.
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        const uint64_t r = state_ * 0x2545F4914F6CDD1Dull;
        const int64_t mask = step - 1;
        offset += int64_t(r & uint64_t(mask)) + int64_t((r >> 32) & uint64_t(mask)) - mask;
    }
    const int64_t top = (int64_t(1) << (bits_ - 1)) - 1;
    return std::clamp((int64_t(sample) + offset) >> shift_, -top - 1, top);
}

void Requantizer::toInt16(const int32_t *in, size_t samples, int16_t *out) {
    for (size_t i = 0; i < samples; ++i) out[i] = int16_t(reduce(in[i]));
}

void Requantizer::toLeftJustified(int32_t *samples, size_t count) {
    for (size_t i = 0; i < count; ++i) samples[i] = int32_t(uint32_t(reduce(samples[i])) << shift_);
}

}  // namespace kelsrc_tool
