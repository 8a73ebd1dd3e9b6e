// The engine state record and the geometry of the engine area that follows it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sample_format.h"
#include "kelsrc.h"

// Field order and widths are part of the library's contract: tools and tests
// read these fields directly.
//
// The record starts 8228 bytes into the caller's block, which is 4 mod 8 for
// any 8-byte aligned block (and a group places converters at further
// 4-byte steps), so the record is packed to 4-byte alignment: its pointers
// then never need more than the block gives them.
#pragma pack(push, 4)
struct ConverterState {
    uint32_t inRate;
    uint32_t outRate;
    uint32_t inChannels;   // engine channels: the smaller caller count
    uint32_t outChannels;  // the same value
    uint32_t format;
    void *history;         // frame 0 of the history (int16 for format 0, int32 otherwise)
    uint32_t historyFill;  // frames held
    uint32_t historyLead;  // frame at which the next kernel call starts reading
    uint32_t halfTaps;     // filter half-length in force, input frames
    int32_t gain;          // Q14
    const int16_t *coefTable;
    int32_t phaseCount;      // rational: phases per input frame; arbitrary: filter scale (Q15)
    int32_t tapCount;        // rational: taps per wing
    int32_t phaseIncrement;  // rational: phase change per output frame; arbitrary: ratio (Q15)
    int32_t inputAdvance;    // rational: whole frames per output frame before the wrap carry
    int32_t phase;           // rational: 0 <= phase <= phaseCount
    void *workArea;          // base from which the arbitrary-ratio tables are placed
    uint32_t arbMode;
    int16_t *arbTable;       // arbitrary-ratio difference table
    uint32_t step;           // Q25 ratio
    uint32_t stepAccum;      // Q25 fractional read position
    uint32_t targetStep;     // Q25 ratio a glide moves step to
    int32_t stepDelta;
    uint32_t glideActive;
    uint32_t passThrough;
    uint32_t glideFrames;
    uint32_t zeroPending;
    uint32_t apiInChannels;
    uint32_t apiOutChannels;
    uint32_t upmixWithZero;
    void *mixScratch;
};
#pragma pack(pop)
#include "core/isa_namespace.h"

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
