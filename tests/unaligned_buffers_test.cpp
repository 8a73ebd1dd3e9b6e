// Caller buffers carry no alignment promise: a 32-bit format may be handed
// buffers at any byte address, and the library must read and write them
// bytewise. Every format, at every offset, gives the bytes of an aligned
// call (the sanitizer build also faults on any misaligned access).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kelsrc.h"
#include "pcm_codec.h"

namespace {

struct Conversion {
    std::vector<uint8_t> out;
    uint32_t consumed = 0;
};

// One process call of a fresh converter with input and output placed
// `offset` bytes past an 8-byte aligned address.
Conversion convertAt(const ConverterParams &p, const std::vector<uint8_t> &input, uint32_t room, size_t offset) {
    uint32_t size = 0, extra = 0;
    EXPECT_EQ(Kelsrc_GetBufferSize(&size, &extra, &p), 0u);
    std::vector<uint64_t> block(size / 8 + 1);
    ConverterState *h = nullptr;
    EXPECT_EQ(Kelsrc_Open(&h, block.data(), &p), 0u);

    std::vector<uint64_t> inStore(input.size() / 8 + 2), outStore(room / 8 + 2);
    uint8_t *in = reinterpret_cast<uint8_t *>(inStore.data()) + offset;
    uint8_t *out = reinterpret_cast<uint8_t *>(outStore.data()) + offset;
    std::memcpy(in, input.data(), input.size());
    uint32_t inBytes = static_cast<uint32_t>(input.size()), outBytes = room;
    Conversion r;
    r.consumed = Kelsrc_Process(h, 0, in, &inBytes, out, &outBytes);
    r.out.assign(out, out + outBytes);
    return r;
}

TEST(UnalignedBuffers, EveryFormatAndOffsetGivesTheAlignedBytes) {
    struct Pair {
        uint32_t inRate, outRate, inChannels, outChannels;
    };
    // Rational, arbitrary-ratio and pass-through kernels, mono and stereo,
    // a downmix and an upmix.
    const Pair pairs[] = {{44100, 48000, 2, 2}, {48000, 44100, 1, 1}, {44100, 47999, 2, 2},
                          {48000, 48000, 2, 2}, {44100, 48000, 2, 1}, {16000, 48000, 1, 2}};
    for (uint32_t format = 0; format < 7; ++format) {
        for (const Pair &pair : pairs) {
            const ConverterParams p = {pair.inRate, pair.inChannels, pair.outRate, pair.outChannels, format};
            const uint32_t frames = 2000;
            const std::vector<uint8_t> input =
                kelsrc_test::sineInput(format, pair.inChannels, frames, {0.013, 0.021}, 0.7);
            const uint32_t room = (frames * 2 + 64) * pair.outChannels * kelsrc_test::callerOutSampleBytes(format);
            const Conversion aligned = convertAt(p, input, room, 0);
            ASSERT_GT(aligned.out.size(), 0u);
            for (size_t offset = 1; offset < 4; ++offset) {
                SCOPED_TRACE("format " + std::to_string(format) + ", " + std::to_string(pair.inRate) + " -> " +
                             std::to_string(pair.outRate) + ", " + std::to_string(pair.inChannels) + " to " +
                             std::to_string(pair.outChannels) + " channels, offset " + std::to_string(offset));
                const Conversion shifted = convertAt(p, input, room, offset);
                EXPECT_EQ(shifted.consumed, aligned.consumed);
                EXPECT_TRUE(shifted.out == aligned.out);
            }
        }
    }
}

}  // namespace
