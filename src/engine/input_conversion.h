// Input conversion of the block drivers: caller frames become history
// samples. Each routine is one flat loop over frames (or samples) so that a
// vector variant can replace it one for one; the results are exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/fixed_point.h"
#include "core/isa_namespace.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN

// How the caller's frames map onto the history: mono input keeps one sample
// per frame (with either output count); stereo input keeps both samples when
// the history is stereo and their mean otherwise.
enum class InputLayout { Mono, StereoAveraged, Stereo };

inline InputLayout inputLayout(uint32_t inChannels, uint32_t outChannels) {
    if (inChannels != 2) return InputLayout::Mono;
    return outChannels == 2 ? InputLayout::Stereo : InputLayout::StereoAveraged;
}

// Caller buffers carry no alignment promise: samples are loaded bytewise
// (plain loads on every target we build for).
template <typename T>
inline T loadSample(const uint8_t *p, size_t index) {
    T v;
    std::memcpy(&v, p + index * sizeof(T), sizeof(T));
    return v;
}

// ---- 16-bit engine: int16 in, int16 history ----

inline void copyPcm16(const uint8_t *in, int16_t *dst, size_t samples) {
    std::memcpy(dst, in, samples * sizeof(int16_t));
}

// (left + right) >> 1 in 32 bits: the mean rounded toward minus infinity.
inline void averagePcm16(const uint8_t *in, int16_t *dst, size_t frames) {
    for (size_t f = 0; f < frames; ++f) {
        const int32_t l = loadSample<int16_t>(in, 2 * f);
        const int32_t r = loadSample<int16_t>(in, 2 * f + 1);
        dst[f] = static_cast<int16_t>((l + r) >> 1);
    }
}

// ---- 32-bit engine: int32 history, the input widened by format ----

// Format 1: int16 sample x 65536 (Q15 to Q31).
struct WidenFromPcm16 {
    using In = int16_t;
    static int32_t convert(In v) { return static_cast<int32_t>(v) * 65536; }
    // ((l << 16) + (r << 16)) >> 1 is exactly (l + r) x 32768, which fits.
    static int32_t average(In l, In r) { return (static_cast<int32_t>(l) + r) * 32768; }
};

// Format 2: the low 24 bits of the word moved to the top; the top byte is lost.
struct WidenFromLow24 {
    using In = uint32_t;
    static int32_t convert(In v) { return static_cast<int32_t>(v << 8); }
    // (l + r) x 128 modulo 2^32 over the raw words: the exact mean of the
    // left-justified samples when the words hold sign-extended 24-bit values.
    static int32_t average(In l, In r) { return static_cast<int32_t>((l + r) * 128u); }
};

// Formats 3, 4, 6 and any other code: the word as it stands.
struct KeepWord {
    using In = int32_t;
    static int32_t convert(In v) { return v; }
    // Sum in 64 bits, arithmetic shift: the mean rounded toward minus infinity.
    static int32_t average(In l, In r) { return static_cast<int32_t>((static_cast<int64_t>(l) + r) >> 1); }
};

template <typename W>
inline void widenSamples(const uint8_t *in, int32_t *dst, size_t samples) {
    for (size_t i = 0; i < samples; ++i) dst[i] = W::convert(loadSample<typename W::In>(in, i));
}

template <typename W>
inline void widenAveraged(const uint8_t *in, int32_t *dst, size_t frames) {
    for (size_t f = 0; f < frames; ++f)
        dst[f] = W::average(loadSample<typename W::In>(in, 2 * f), loadSample<typename W::In>(in, 2 * f + 1));
}

template <>
inline void widenSamples<KeepWord>(const uint8_t *in, int32_t *dst, size_t samples) {
    std::memcpy(dst, in, samples * sizeof(int32_t));
}

// ---- packed 24-bit engine: 3-byte samples held left-justified ----

inline void unpackPacked24(const uint8_t *in, int32_t *dst, size_t samples) {
    for (size_t i = 0; i < samples; ++i) dst[i] = loadPacked24(in + 3 * i);
}

// Both low bytes are zero, so the 64-bit sum shifted by one is the exact mean.
inline void unpackPacked24Averaged(const uint8_t *in, int32_t *dst, size_t frames) {
    for (size_t f = 0; f < frames; ++f) {
        const int64_t l = loadPacked24(in + 6 * f);
        const int64_t r = loadPacked24(in + 6 * f + 3);
        dst[f] = static_cast<int32_t>((l + r) >> 1);
    }
}

// ---- output stages: the driver's int32 output rewritten in place ----

// Format 4, from sample `first` on: each word clamped to the signed 24-bit
// range.
inline void clampTo24BitsFrom(uint8_t *out, size_t first, size_t samples) {
    for (size_t k = first; k < samples; ++k) {
        int32_t v;
        std::memcpy(&v, out + 4 * k, 4);
        v = clamp24(v);
        std::memcpy(out + 4 * k, &v, 4);
    }
}

inline void clampTo24Bits(uint8_t *out, size_t samples) { clampTo24BitsFrom(out, 0, samples); }

// Format 6, from sample `first` on, walking forward: each word to its bits
// 8..31 (low byte dropped, no rounding). Sample k is read whole before bytes
// 3k..3k+2 are written, and 3k + 2 < 4k + 4, so nothing unread is
// overwritten; nothing past byte 3 x samples is written.
inline void packTo24BitsFrom(uint8_t *out, size_t first, size_t samples) {
    for (size_t k = first; k < samples; ++k) {
        int32_t v;
        std::memcpy(&v, out + 4 * k, 4);
        storePacked24(out + 3 * k, v);
    }
}

inline void packTo24Bits(uint8_t *out, size_t samples) { packTo24BitsFrom(out, 0, samples); }

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
