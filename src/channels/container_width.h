// Sample container widths of the seven formats, and the raw move of one
// sample. The channel workers move containers byte for byte and never look
// at the values inside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelsrc {

// Container of the data a format hands to the converter: the width the
// downmix works in. Unknown codes count as packed 3-byte.
inline uint32_t inputContainerBytes(uint32_t format) {
    switch (format) {
        case 0: case 1: return 2;
        case 2: case 3: case 4: case 6: return 4;
        default: return 3;
    }
}

// Container of the data a format hands back: the width the upmix works in.
// Unknown codes count as packed 3-byte.
inline uint32_t outputContainerBytes(uint32_t format) {
    switch (format) {
        case 0: return 2;
        case 1: case 2: case 3: case 4: return 4;
        default: return 3;
    }
}

// Copies one W-byte sample through a temporary, so that source and
// destination may overlap (the in-place compaction and widening rely on it).
template <size_t W>
inline void moveSample(uint8_t *dst, const uint8_t *src) {
    uint8_t sample[W];
    std::memcpy(sample, src, W);
    std::memcpy(dst, sample, W);
}

}  // namespace kelsrc
