// What the twelve kernels share: the sample containers they read and write,
// and the channel path chosen from the engine channel counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/converter_state.h"
#include "core/fixed_point.h"
#include "core/isa_namespace.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN

// Channel path of a kernel call, chosen in this order: one output channel
// means a mono history; else one input channel means a mono history whose
// samples are written to both output channels; else a stereo history.
enum class ChannelPath { Mono, MonoToStereo, Stereo };

inline ChannelPath channelPath(int32_t inChannels, int32_t outChannels) {
    if (outChannels == 1) return ChannelPath::Mono;
    if (inChannels == 1) return ChannelPath::MonoToStereo;
    return ChannelPath::Stereo;
}

inline int historyChannels(ChannelPath p) { return p == ChannelPath::Stereo ? 2 : 1; }
inline int outputChannels(ChannelPath p) { return p == ChannelPath::Mono ? 1 : 2; }

// Caller output buffers carry no alignment promise, so samples are stored
// bytewise (a plain store on every target we build for).

// 16-bit container: int16 history, int16 output.
struct Pcm16 {
    using HistorySample = int16_t;
    using OutSample = int16_t;
    static void store(OutSample *out, size_t sampleIndex, int32_t value) {
        const int16_t sample = static_cast<int16_t>(value);
        std::memcpy(out + sampleIndex, &sample, sizeof sample);
    }
};

// Packed 24-bit container: int32 history holding the sample left-justified,
// 3-byte little-endian output of bits 8..31 (the low byte is dropped).
struct Packed24 {
    using HistorySample = int32_t;
    using OutSample = uint8_t;
    static void store(OutSample *out, size_t sampleIndex, int32_t value) { storePacked24(out + 3 * sampleIndex, value); }
};

// 32-bit container: int32 history, int32 output.
struct Pcm32 {
    using HistorySample = int32_t;
    using OutSample = int32_t;
    static void store(OutSample *out, size_t sampleIndex, int32_t value) {
        std::memcpy(out + sampleIndex, &value, sizeof value);
    }
};

// Stores one output frame: v0 is channel 0 (or the mono value), v1 channel 1.
template <typename C>
inline void storeFrame(typename C::OutSample *out, size_t frame, ChannelPath path, int32_t v0, int32_t v1) {
    switch (path) {
        case ChannelPath::Mono:
            C::store(out, frame, v0);
            break;
        case ChannelPath::MonoToStereo:
            C::store(out, 2 * frame, v0);
            C::store(out, 2 * frame + 1, v0);
            break;
        case ChannelPath::Stereo:
            C::store(out, 2 * frame, v0);
            C::store(out, 2 * frame + 1, v1);
            break;
    }
}

template <typename C>
inline const typename C::HistorySample *historyOf(const ConverterState *s) {
    return static_cast<const typename C::HistorySample *>(s->history);
}

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
