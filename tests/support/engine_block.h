// A converter block for engine-level tests: the 8228 leading bytes, the
// engine area, and guard zones on both sides that must never be written.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/converter_state.h"

namespace kelsrc_test {

// The engine record is packed to 4-byte alignment, so its pointer fields must
// be read by value before a test macro binds them to references.
template <typename T>
T byValue(T field) {
    return field;
}

class EngineBlock {
public:
    static constexpr size_t kGuard = 4096;
    static constexpr uint8_t kGuardByte = 0xA5;

    // format and stereo decide the engine area size, as the open would.
    EngineBlock(uint32_t format, bool stereoHistory)
        : areaBytes_(kelsrc::kEngineAreaOffset + kelsrc::engineAreaBytes(format, stereoHistory)),
          storage_(areaBytes_ + 2 * kGuard + 64, kGuardByte) {
        // 16-byte alignment, like a caller's malloc'd block.
        uintptr_t p = reinterpret_cast<uintptr_t>(storage_.data()) + kGuard;
        p = (p + 15) & ~uintptr_t(15);
        block_ = reinterpret_cast<uint8_t *>(p);
        std::memset(block_, 0, areaBytes_);
    }

    uint8_t *block() { return block_; }
    size_t blockBytes() const { return areaBytes_; }
    ConverterState *state() { return reinterpret_cast<ConverterState *>(block_ + kelsrc::kEngineAreaOffset); }

    // Fills the fields the open stores before it runs a mode set-up.
    ConverterState *prepare(uint32_t inRate, uint32_t outRate, uint32_t channels, uint32_t format) {
        ConverterState *s = state();
        s->inRate = inRate;
        s->outRate = outRate;
        s->inChannels = s->outChannels = channels;
        s->format = format;
        s->apiInChannels = s->apiOutChannels = channels;
        s->mixScratch = block_ + kelsrc::kBlockMarkerBytes;
        return s;
    }

    // True when no byte outside the block was touched.
    bool guardsIntact() const {
        const uint8_t *begin = storage_.data();
        const uint8_t *end = storage_.data() + storage_.size();
        for (const uint8_t *p = begin; p < block_; ++p)
            if (*p != kGuardByte) return false;
        for (const uint8_t *p = block_ + areaBytes_; p < end; ++p)
            if (*p != kGuardByte) return false;
        return true;
    }

private:
    size_t areaBytes_;
    std::vector<uint8_t> storage_;
    uint8_t *block_;
};

}  // namespace kelsrc_test
