// The seven sample formats in one table: what each hands to the converter,
// what it hands back, the engine container that converts it and the
// post-processing of the driver's output. Every format decision in the
// library reads this table.
#pragma once

#include <cstdint>

#include "core/isa_namespace.h"
#include "kelsrc.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN

// The block driver (and engine container) a format runs on.
enum class EngineContainer : uint8_t {
    Pcm16,     // int16 history and output
    Pcm32,     // int32 history and output
    Packed24,  // int32 history, left-justified; 3-byte output
};

// How the 32-bit driver turns caller words into history samples.
enum class InputWidening : uint8_t {
    None,      // int16 or packed 24-bit engines: no widening
    FromPcm16, // int16 x 65536
    FromLow24, // low 24 bits moved to the top
    KeepWord,  // the word as it stands
};

// What the process call does to the driver's int32 output afterwards.
enum class OutputStage : uint8_t {
    None,
    ClampTo24,  // clamp to the signed 24-bit range, in place
    PackTo24,   // keep bits 8..31 as packed 3-byte samples
};

struct FormatInfo {
    uint8_t inSampleBytes;      // caller input container (the width the downmix moves)
    uint8_t outSampleBytes;     // caller output container (the width the upmix moves)
    uint8_t driverOutSampleBytes;  // what the driver writes before the output stage
    EngineContainer engine;
    InputWidening widening;
    OutputStage outputStage;
};

constexpr uint32_t kFormatCount = 7;

constexpr FormatInfo kFormatTable[kFormatCount] = {
    /* KELSRC_FORMAT_S16          */ {2, 2, 2, EngineContainer::Pcm16, InputWidening::None, OutputStage::None},
    /* KELSRC_FORMAT_S16_TO_S32   */ {2, 4, 4, EngineContainer::Pcm32, InputWidening::FromPcm16, OutputStage::None},
    /* KELSRC_FORMAT_S24LOW_TO_S32*/ {4, 4, 4, EngineContainer::Pcm32, InputWidening::FromLow24, OutputStage::None},
    /* KELSRC_FORMAT_S32          */ {4, 4, 4, EngineContainer::Pcm32, InputWidening::KeepWord, OutputStage::None},
    /* KELSRC_FORMAT_S24IN32      */ {4, 4, 4, EngineContainer::Pcm32, InputWidening::KeepWord, OutputStage::ClampTo24},
    /* KELSRC_FORMAT_S24P         */ {3, 3, 3, EngineContainer::Packed24, InputWidening::None, OutputStage::None},
    /* KELSRC_FORMAT_S32_TO_S24P  */ {4, 3, 4, EngineContainer::Pcm32, InputWidening::KeepWord, OutputStage::PackTo24},
};

// Codes past the table reach only the engine entry points and the channel
// workers, which do not check them: the channel workers move them as packed
// 3-byte containers and the engine treats them as 32-bit words.
constexpr FormatInfo kUncheckedFormat = {3, 3, 4, EngineContainer::Pcm32, InputWidening::KeepWord, OutputStage::None};

constexpr const FormatInfo &formatInfo(uint32_t format) {
    return format < kFormatCount ? kFormatTable[format] : kUncheckedFormat;
}

static_assert(kFormatTable[KELSRC_FORMAT_S16].engine == EngineContainer::Pcm16, "format table order");
static_assert(kFormatTable[KELSRC_FORMAT_S24P].engine == EngineContainer::Packed24, "format table order");
static_assert(kFormatTable[KELSRC_FORMAT_S32_TO_S24P].outputStage == OutputStage::PackTo24, "format table order");

inline constexpr uint32_t inputContainerBytes(uint32_t format) { return formatInfo(format).inSampleBytes; }
inline constexpr uint32_t outputContainerBytes(uint32_t format) { return formatInfo(format).outSampleBytes; }
inline constexpr uint32_t driverOutSampleBytes(uint32_t format) { return formatInfo(format).driverOutSampleBytes; }

// History samples are int16 in the 16-bit engine and int32 in the others.
inline constexpr uint32_t historySampleBytes(uint32_t format) {
    return formatInfo(format).engine == EngineContainer::Pcm16 ? 2u : 4u;
}

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
