// The conversion ratio inRate / outRate in the two fixed-point forms the
// engine keeps, each rounded half up with the numerator formed in 64 bits.
#pragma once

#include <cstdint>
#include "core/isa_namespace.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN

// Rates of one converter may differ by at most this factor in either direction.
constexpr uint64_t kMaxRateFactor = 50;

// Q25 (2^25 = one input frame per output frame), the quotient kept to 32
// bits: the open's `step` and a glide's `targetStep`. 0 when outRate is 0.
inline uint32_t q25Ratio(uint32_t inRate, uint32_t outRate) {
    if (outRate == 0) return 0;
    return static_cast<uint32_t>((uint64_t{outRate} + (uint64_t{inRate} << 26)) / (2 * uint64_t{outRate}));
}

// Q15, the whole 64-bit quotient: the arbitrary-ratio kernel's rho (which
// keeps its low 32 bits) and the test of whether its filter fits the
// history. 0 when outRate is 0.
inline uint64_t q15Ratio(uint32_t inRate, uint32_t outRate) {
    if (outRate == 0) return 0;
    return (uint64_t{outRate} + uint64_t{inRate} * 65536u) / (2 * uint64_t{outRate});
}

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
