// Runs one member of a kernel family on a prepared state and decodes its
// output, so that a test can treat the three containers alike. The output
// buffer has sentinel frames after the room; a kernel that writes past the
// frames it reports fails the call's checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/converter_state.h"
#include "kelsrc.h"

namespace kelsrc_test {

enum class Container { S16, P24, S32 };

inline const char *containerName(Container c) {
    return c == Container::S16 ? "16-bit" : (c == Container::P24 ? "packed 24-bit" : "32-bit");
}

// Engine format code that gives each container its history sample.
inline uint32_t formatOf(Container c) { return c == Container::S16 ? 0u : (c == Container::P24 ? 5u : 3u); }

using Kernel16 = uint32_t (*)(ConverterState *, int16_t *, uint32_t, uint32_t *, int32_t, int32_t);
using Kernel24 = uint32_t (*)(ConverterState *, uint8_t *, uint32_t, uint32_t *, int32_t, int32_t);
using Kernel32 = uint32_t (*)(ConverterState *, int32_t *, uint32_t, uint32_t *, int32_t, int32_t);

struct KernelFamily {
    Kernel16 k16;
    Kernel24 k24;
    Kernel32 k32;
};

struct KernelRun {
    uint32_t produced = 0;
    uint32_t count = 0;  // value of count on return
    // Decoded samples, interleaved: int16 values; packed 24-bit as the
    // left-justified word (bytes << 8); int32 values.
    std::vector<int32_t> samples;
};

constexpr uint8_t kSentinel = 0xC3;
constexpr uint32_t kSentinelFrames = 8;

inline KernelRun runKernel(const KernelFamily &family, Container c, ConverterState *s, uint32_t wanted,
                           uint32_t count, int32_t inChannels, int32_t outChannels) {
    const size_t channels = outChannels == 1 ? 1 : 2;
    const size_t sampleBytes = c == Container::S16 ? 2 : (c == Container::P24 ? 3 : 4);
    const size_t roomBytes = size_t(wanted) * channels * sampleBytes;
    std::vector<uint8_t> buffer(roomBytes + kSentinelFrames * channels * sampleBytes + 8, kSentinel);
    // Keep 4-byte alignment for int32 output; one byte off for packed 24-bit.
    uint8_t *out = buffer.data() + (c == Container::P24 ? 1 : 0);
    KernelRun run;
    run.count = count;
    switch (c) {
        case Container::S16:
            run.produced = family.k16(s, reinterpret_cast<int16_t *>(out), wanted, &run.count, inChannels, outChannels);
            break;
        case Container::P24:
            run.produced = family.k24(s, out, wanted, &run.count, inChannels, outChannels);
            break;
        case Container::S32:
            run.produced = family.k32(s, reinterpret_cast<int32_t *>(out), wanted, &run.count, inChannels, outChannels);
            break;
    }
    EXPECT_LE(run.produced, wanted);
    const size_t written = size_t(run.produced) * channels;
    for (size_t i = 0; i < written; ++i) {
        int32_t v = 0;
        if (c == Container::S16) {
            int16_t x;
            std::memcpy(&x, out + 2 * i, 2);
            v = x;
        } else if (c == Container::P24) {
            const uint8_t *p = out + 3 * i;
            v = static_cast<int32_t>((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24));
        } else {
            std::memcpy(&v, out + 4 * i, 4);
        }
        run.samples.push_back(v);
    }
    for (size_t i = written * sampleBytes; i + (out - buffer.data()) < buffer.size(); ++i)
        if (out[i] != kSentinel) {
            ADD_FAILURE() << containerName(c) << ": byte " << i << " written beyond the reported frames";
            break;
        }
    return run;
}

// History access by container: int16 for the 16-bit engine, int32 otherwise.
inline void setHistory(ConverterState *s, Container c, size_t index, int32_t value) {
    if (c == Container::S16)
        static_cast<int16_t *>(s->history)[index] = static_cast<int16_t>(value);
    else
        static_cast<int32_t *>(s->history)[index] = value;
}

}  // namespace kelsrc_test
