// How file sample sizes map onto the library's sample formats, and the
// containers the tool moves between libsndfile and the library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelsrc_tool {

// What the tool asks libsndfile for when reading the input.
enum class ReadAs { Int16, Int32 };

struct FormatPlan {
    uint32_t libraryFormat;  // SampleFormat code
    ReadAs readAs;
    uint32_t outBits;        // 16, 24 or 32: the output file's sample size
    // The library converts in 32 bits and the tool reduces its output to
    // outBits (dithered or rounded): the output has fewer bits than the input.
    bool reducedByTool;
};

// inBits and outBits are 16, 24 or 32.
FormatPlan planFormat(uint32_t inBits, uint32_t outBits);

// Bytes of one sample in the library's input and output containers.
uint32_t inputSampleBytes(uint32_t libraryFormat);
uint32_t outputSampleBytes(uint32_t libraryFormat);

// Fills `samples` library input samples at `dest` from libsndfile's reading:
// int16 samples for ReadAs::Int16, int32 (left-justified) otherwise.
void encodeInput(uint32_t libraryFormat, const void *source, size_t samples, uint8_t *dest);

// Turns `samples` library output samples into what libsndfile writes:
// int16 for format 0, left-justified int32 for every other format.
void decodeOutput(uint32_t libraryFormat, const uint8_t *source, size_t samples, void *dest);

// True when decodeOutput yields int16 samples.
inline bool outputIsInt16(uint32_t libraryFormat) { return libraryFormat == 0; }

}  // namespace kelsrc_tool
