// What the fuzz targets share: exact-size heap buffers (so that AddressSanitizer
// sees a single byte outside), invariant checks that abort with a message
// (libFuzzer then keeps the input as a crash), rate and count choices drawn
// from the input, and the range checks of a converter's state record.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/converter_state.h"
#include "kelsrc.h"
#include "state_ranges.h"

#define FUZZ_CHECK(cond, ...)                                                                 \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            std::fprintf(stderr, "invariant failed at %s:%d: %s\n  ", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, __VA_ARGS__);                                                \
            std::fputc('\n', stderr);                                                         \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

namespace kelsrc_fuzz {

constexpr uint32_t kInvalid = KELSRC_ERR_INVALID;
constexpr uint32_t kRange = KELSRC_ERR_RANGE;

// Exactly n bytes on the heap, nothing to spare on either side.
class ExactBytes {
public:
    explicit ExactBytes(size_t n) : size_(n), bytes_(new uint8_t[n]) {}
    uint8_t *data() { return bytes_.get(); }
    const uint8_t *data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    std::vector<uint8_t> copy() const { return std::vector<uint8_t>(bytes_.get(), bytes_.get() + size_); }
    bool equals(const std::vector<uint8_t> &v) const {
        return v.size() == size_ && (size_ == 0 || std::memcmp(v.data(), bytes_.get(), size_) == 0);
    }

private:
    size_t size_;
    std::unique_ptr<uint8_t[]> bytes_;
};

// Caller sample widths by format: what the process call reads and writes.
inline uint32_t inSampleBytes(uint32_t format) {
    static const uint32_t w[7] = {2, 2, 4, 4, 4, 3, 4};
    return format < 7 ? w[format] : 0;
}
inline uint32_t outSampleBytes(uint32_t format) {
    static const uint32_t w[7] = {2, 4, 4, 4, 4, 3, 3};
    return format < 7 ? w[format] : 0;
}

// Rates that a converter serves in every mode, and the edges of the factor-50
// rule and of the 32-bit range.
inline uint32_t servedRate(FuzzedDataProvider &fdp) {
    static const uint32_t kRates[] = {1000,  4000,  7350,  8000,  11025, 12000, 16000,  22050,  24000,  32000,
                                      37000, 44100, 47999, 48000, 64000, 88200, 96000, 176400, 192000, 384000};
    return kRates[fdp.ConsumeIntegralInRange<size_t>(0, sizeof kRates / sizeof kRates[0] - 1)];
}

inline uint32_t hostileRate(FuzzedDataProvider &fdp) {
    static const uint32_t kEdges[] = {0, 1, 2, 19, 20, 49, 50, 51, 959, 960, 2400000, 2400001,
                                      0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 85899345u, 85899346u};
    switch (fdp.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: return fdp.ConsumeIntegral<uint32_t>();
        case 1: return kEdges[fdp.ConsumeIntegralInRange<size_t>(0, sizeof kEdges / sizeof kEdges[0] - 1)];
        case 2: return fdp.ConsumeIntegralInRange<uint32_t>(1, 800000);
        default: return servedRate(fdp);
    }
}

// A byte count: a few frames (often ragged), a typical block, or anything.
inline uint32_t byteCount(FuzzedDataProvider &fdp, uint32_t frameBytes, uint32_t typicalMax) {
    if (frameBytes == 0) frameBytes = 1;
    switch (fdp.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: return fdp.ConsumeIntegralInRange<uint32_t>(0, 4 * frameBytes);
        case 1: return frameBytes * fdp.ConsumeIntegralInRange<uint32_t>(0, 8);
        case 2: return frameBytes * fdp.ConsumeIntegralInRange<uint32_t>(1, typicalMax / frameBytes);
        default: return fdp.ConsumeIntegralInRange<uint32_t>(0, typicalMax);
    }
}

// Fills a buffer from the input, repeating it when the input runs short.
inline void fillFrom(FuzzedDataProvider &fdp, uint8_t *dst, size_t n) {
    const std::vector<uint8_t> seed = fdp.ConsumeBytes<uint8_t>(n < 64 ? n : 64);
    for (size_t i = 0; i < n; ++i)
        dst[i] = seed.empty() ? static_cast<uint8_t>(i * 37 + 11) : static_cast<uint8_t>(seed[i % seed.size()] + i / seed.size());
}

// The caller-facing fields and pointers the open wrote; nothing but the
// open (and for inRate a rate change) may change them afterwards.
struct FixedFields {
    uint32_t outRate, inChannels, outChannels, format, apiIn, apiOut;
    void *history, *workArea, *mixScratch;

    static FixedFields of(const ConverterState *s) {
        return FixedFields{s->outRate, s->inChannels, s->outChannels, s->format, s->apiInChannels,
                           s->apiOutChannels, s->history, s->workArea, s->mixScratch};
    }
    bool operator==(const FixedFields &o) const {
        return outRate == o.outRate && inChannels == o.inChannels && outChannels == o.outChannels &&
               format == o.format && apiIn == o.apiIn && apiOut == o.apiOut && history == o.history &&
               workArea == o.workArea && mixScratch == o.mixScratch;
    }
};

// Every state field within the range that the engine documents for it.
inline void checkStateRanges(const ConverterState *s) {
    const std::string problem = kelsrc_test::stateRangeProblem(s);
    FUZZ_CHECK(problem.empty(), "%s", problem.c_str());
}

// The 20 bytes at the start of a converter block that only the open writes.
inline bool markersIntact(const uint8_t *block) {
    for (uint32_t i = 0; i < kelsrc::kBlockMarkerBytes; ++i)
        if (block[i] != 0x0A) return false;
    return true;
}

}  // namespace kelsrc_fuzz
