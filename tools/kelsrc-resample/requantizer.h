// Reduces 32-bit samples to a smaller output size: with TPDF dither (the
// sum of two independent uniform values of one output step each, so the
// error is independent of the signal) or rounded to the nearest step.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelsrc_tool {

class Requantizer {
public:
    // `bits` is 16 or 24. The dither sequence starts from a fixed seed, so
    // the same input gives the same output on every run.
    Requantizer(uint32_t bits, bool dither);

    // Left-justified int32 samples to int16 (bits 16).
    void toInt16(const int32_t *in, size_t samples, int16_t *out);
    // Left-justified int32 samples to left-justified samples of `bits`, in place.
    void toLeftJustified(int32_t *samples, size_t count);

    uint32_t bits() const { return bits_; }
    bool dithers() const { return dither_; }

private:
    int64_t reduce(int32_t sample);  // the sample in output steps, saturated

    uint32_t bits_;
    uint32_t shift_;  // 32 - bits: the output step is 2^shift input units
    bool dither_;
    uint64_t state_;
};

}  // namespace kelsrc_tool
