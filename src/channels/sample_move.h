// The raw move of one sample container. The channel workers move containers
// byte for byte and never look at the values inside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelsrc {

// Copies one W-byte sample through a temporary, so that source and
// destination may overlap (the in-place compaction and widening rely on it).
template <size_t W>
inline void moveSample(uint8_t *dst, const uint8_t *src) {
    uint8_t sample[W];
    std::memcpy(sample, src, W);
    std::memcpy(dst, sample, W);
}

}  // namespace kelsrc
