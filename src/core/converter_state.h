// The engine state record and the geometry of the engine area that follows it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sample_format.h"
#include "kelsrc.h"
#include "kelsrc_engine.h"
#include "core/isa_namespace.h"

// The record itself (field order and widths are part of the library's
// contract) is in kelsrc_engine.h.

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN

// Converter block: 20 marker bytes, the downmix scratch area, the engine area.
constexpr uint32_t kBlockMarkerBytes = 20;
constexpr uint32_t kMixScratchBytes = 8208;
constexpr uint32_t kEngineAreaOffset = kBlockMarkerBytes + kMixScratchBytes;  // 8228

constexpr uint32_t kEngineArea16Mono = 19624;
constexpr uint32_t kEngineArea16Stereo = 21676;
constexpr uint32_t kEngineArea32Mono = 39088;
constexpr uint32_t kEngineArea32Stereo = 43192;

constexpr uint32_t kHistoryFrames = 1024;       // capacity for input
constexpr uint32_t kHistoryClearFrames = 1026;  // frames the rational set-up and reset clear

// Arbitrary-ratio tables: 4353 interpolation entries then 4353 differences.
constexpr uint32_t kArbEntries = 4353;
constexpr uint32_t kArbTablesBytes = 2 * kArbEntries * sizeof(int16_t);  // 17412

// Engine bookkeeping that is not part of the state record lives in a small
// trailer right after the arbitrary-ratio tables.
struct EngineTrailer {
    uint32_t silenceOwed;  // frames of a started leading silence still to write (0: none started)
};

constexpr uint32_t historyFrameBytes(uint32_t format, bool stereoHistory) {
    return historySampleBytes(format) * (stereoHistory ? 2u : 1u);
}

// Offset of the arbitrary-ratio tables from `history`: they begin right after
// the first 1024 history frames.
constexpr uint32_t arbTablesOffset(uint32_t format, bool stereoHistory) {
    return kHistoryFrames * historyFrameBytes(format, stereoHistory);
}

// Offset of workArea from `history`.
constexpr uint32_t workAreaOffset(uint32_t format, bool stereoHistory) {
    return stereoHistory ? kHistoryFrames * historySampleBytes(format) : 0u;
}

constexpr uint32_t engineAreaBytes(uint32_t format, bool stereoHistory) {
    return historySampleBytes(format) == 2 ? (stereoHistory ? kEngineArea16Stereo : kEngineArea16Mono)
                       : (stereoHistory ? kEngineArea32Stereo : kEngineArea32Mono);
}

constexpr uint32_t engineAreaUsed(uint32_t format, bool stereoHistory) {
    return static_cast<uint32_t>(sizeof(ConverterState)) + arbTablesOffset(format, stereoHistory) + kArbTablesBytes +
           static_cast<uint32_t>(sizeof(EngineTrailer));
}

// A block overrun would corrupt the caller's memory: every layout must fit.
static_assert(sizeof(ConverterState) == 144, "ConverterState layout changed");
static_assert(alignof(ConverterState) == 4, "the record must fit a block at any 4-byte boundary");
static_assert(engineAreaUsed(0, false) <= kEngineArea16Mono, "16-bit mono engine area overflows");
static_assert(engineAreaUsed(0, true) <= kEngineArea16Stereo, "16-bit stereo engine area overflows");
static_assert(engineAreaUsed(3, false) <= kEngineArea32Mono, "32-bit mono engine area overflows");
static_assert(engineAreaUsed(3, true) <= kEngineArea32Stereo, "32-bit stereo engine area overflows");
// The rational clear of 1026 frames must stay inside the area too.
static_assert(sizeof(ConverterState) + kHistoryClearFrames * 2 * 4 <= kEngineArea32Stereo, "history clear overflows");

inline bool isStereoHistory(const ConverterState *s) { return s->inChannels == 2 && s->outChannels == 2; }

inline int16_t *arbTablesBase(ConverterState *s) {
    // workArea already carries the stereo offset; add the frames of the history itself.
    uint32_t historyBytes = kHistoryFrames * historySampleBytes(s->format);
    return reinterpret_cast<int16_t *>(static_cast<uint8_t *>(s->workArea) + historyBytes);
}

inline EngineTrailer *engineTrailer(ConverterState *s) {
    return reinterpret_cast<EngineTrailer *>(arbTablesBase(s) + 2 * kArbEntries);
}

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
