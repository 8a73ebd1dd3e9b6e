// Fixed-point helpers shared by every kernel and driver. Signed right shifts
// are arithmetic on every compiler we build with (C++20 guarantees it; GCC and
// Clang have always done it), which the exact rules of the kernels rely on.
#pragma once

#include <cstdint>
#include "core/isa_namespace.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN

inline int16_t saturate16(int64_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

inline int32_t saturate32(int64_t v) {
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
}

inline int32_t clamp24(int32_t v) { return v < -8388608 ? -8388608 : (v > 8388607 ? 8388607 : v); }

// Two's-complement wrap of a wider value to 32 / 16 bits.
inline int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
inline int16_t wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

// Packed 24-bit little-endian: bits 8..31 of a left-justified word.
inline void storePacked24(uint8_t *out, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    out[0] = static_cast<uint8_t>(u >> 8);
    out[1] = static_cast<uint8_t>(u >> 16);
    out[2] = static_cast<uint8_t>(u >> 24);
}

inline int32_t loadPacked24(const uint8_t *in) {
    return static_cast<int32_t>((static_cast<uint32_t>(in[0]) << 8) | (static_cast<uint32_t>(in[1]) << 16) |
                                (static_cast<uint32_t>(in[2]) << 24));
}

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
