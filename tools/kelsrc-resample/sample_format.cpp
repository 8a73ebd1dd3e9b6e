#include "sample_format.h"

#include <cstring>

#include "kelsrc.h"

namespace kelsrc_tool {

FormatPlan planFormat(uint32_t inBits, uint32_t outBits) {
    // Fewer bits out than in: the 32-bit engine keeps the input's
    // resolution, and the reduction happens once, at the end.
    if (outBits < inBits) return {KELSRC_FORMAT_S32, ReadAs::Int32, outBits, true};
    switch (outBits) {
        case 16: return {KELSRC_FORMAT_S16, ReadAs::Int16, 16, false};
        case 24:
            // Packed in and out keeps 24-bit input as it is; 16-bit input is
            // read as left-justified 32-bit words and packed by the library.
            if (inBits == 24) return {KELSRC_FORMAT_S24P, ReadAs::Int32, 24, false};
            return {KELSRC_FORMAT_S32_TO_S24P, ReadAs::Int32, 24, false};
        default:
            if (inBits == 16) return {KELSRC_FORMAT_S16_TO_S32, ReadAs::Int16, 32, false};
            return {KELSRC_FORMAT_S32, ReadAs::Int32, 32, false};
    }
}

uint32_t inputSampleBytes(uint32_t libraryFormat) {
    static const uint32_t kBytes[] = {2, 2, 4, 4, 4, 3, 4};
    return kBytes[libraryFormat];
}

uint32_t outputSampleBytes(uint32_t libraryFormat) {
    static const uint32_t kBytes[] = {2, 4, 4, 4, 4, 3, 3};
    return kBytes[libraryFormat];
}

// Packed samples are little-endian bits 8..31 of a left-justified int32,
// whatever the host's byte order.
static void packSample(int32_t value, uint8_t *dest) {
    uint32_t bits = static_cast<uint32_t>(value);
    dest[0] = static_cast<uint8_t>(bits >> 8);
    dest[1] = static_cast<uint8_t>(bits >> 16);
    dest[2] = static_cast<uint8_t>(bits >> 24);
}

static int32_t unpackSample(const uint8_t *source) {
    uint32_t bits = (uint32_t(source[0]) << 8) | (uint32_t(source[1]) << 16) | (uint32_t(source[2]) << 24);
    return static_cast<int32_t>(bits);
}

void encodeInput(uint32_t libraryFormat, const void *source, size_t samples, uint8_t *dest) {
    if (libraryFormat == KELSRC_FORMAT_S24P) {
        const int32_t *in = static_cast<const int32_t *>(source);
        for (size_t i = 0; i < samples; ++i) packSample(in[i], dest + 3 * i);
        return;
    }
    // Every other format the tool uses takes libsndfile's int16 or int32 as they are.
    std::memcpy(dest, source, samples * inputSampleBytes(libraryFormat));
}

void decodeOutput(uint32_t libraryFormat, const uint8_t *source, size_t samples, void *dest) {
    if (outputSampleBytes(libraryFormat) == 3) {
        int32_t *out = static_cast<int32_t *>(dest);
        for (size_t i = 0; i < samples; ++i) out[i] = unpackSample(source + 3 * i);
        return;
    }
    std::memcpy(dest, source, samples * outputSampleBytes(libraryFormat));
}

}  // namespace kelsrc_tool
