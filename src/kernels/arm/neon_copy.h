// Advanced SIMD container conversions of the pass-through kernels: the
// packed 24-bit output gathers bytes 1, 2 and 3 of 16 history words per step
// with byte-table lookups; a mono history with stereo output interleaves
// each sample with itself. The scalar steps take the tail.
#pragma once

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/isa_namespace.h"
#include "core/sample_containers.h"
#include "kernels/copy_kernel.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN

namespace neon_copy {

// Output byte 3j + m of a group of 16 samples is byte m + 1 of word j.
constexpr uint8_t packIndex(int outByte) { return static_cast<uint8_t>(4 * (outByte / 3) + outByte % 3 + 1); }
// The same with every word written twice: output sample s is word s / 2.
constexpr uint8_t packTwiceIndex(int outByte) {
    return static_cast<uint8_t>(4 * (outByte / 3 / 2) + outByte % 3 + 1);
}

template <uint8_t (*Index)(int)>
struct PackTable {
    uint8_t bytes[48];
    constexpr PackTable() : bytes() {
        for (int i = 0; i < 48; ++i) bytes[i] = Index(i);
    }
};

alignas(16) constexpr PackTable<packIndex> kPack;
alignas(16) constexpr PackTable<packTwiceIndex> kPackTwice;

// 16 words (left-justified samples) to 48 bytes of packed output.
inline size_t packWords(uint8_t *out, const int32_t *src, size_t samples) {
    const uint8x16_t t0 = vld1q_u8(kPack.bytes), t1 = vld1q_u8(kPack.bytes + 16), t2 = vld1q_u8(kPack.bytes + 32);
    size_t i = 0;
    for (; i + 16 <= samples; i += 16) {
        const uint8x16x4_t words = vld1q_u8_x4(reinterpret_cast<const uint8_t *>(src + i));
        uint8x16x3_t packed;
        packed.val[0] = vqtbl4q_u8(words, t0);
        packed.val[1] = vqtbl4q_u8(words, t1);
        packed.val[2] = vqtbl4q_u8(words, t2);
        vst1q_u8_x3(out + 3 * i, packed);
    }
    return i;
}

// 8 words to 16 packed samples, each word twice.
inline size_t packWordsTwice(uint8_t *out, const int32_t *src, size_t frames) {
    const uint8x16_t t0 = vld1q_u8(kPackTwice.bytes), t1 = vld1q_u8(kPackTwice.bytes + 16);
    const uint8x16_t t2 = vld1q_u8(kPackTwice.bytes + 32);
    size_t f = 0;
    for (; f + 8 <= frames; f += 8) {
        const uint8x16x2_t words = vld1q_u8_x2(reinterpret_cast<const uint8_t *>(src + f));
        uint8x16x3_t packed;
        packed.val[0] = vqtbl2q_u8(words, t0);
        packed.val[1] = vqtbl2q_u8(words, t1);
        packed.val[2] = vqtbl2q_u8(words, t2);
        vst1q_u8_x3(out + 6 * f, packed);
    }
    return f;
}

inline size_t duplicate(int16_t *out, const int16_t *src, size_t frames) {
    size_t f = 0;
    for (; f + 16 <= frames; f += 16) {
        const int16x8_t a = vld1q_s16(src + f), b = vld1q_s16(src + f + 8);
        int16x8x4_t o;
        o.val[0] = vzip1q_s16(a, a);
        o.val[1] = vzip2q_s16(a, a);
        o.val[2] = vzip1q_s16(b, b);
        o.val[3] = vzip2q_s16(b, b);
        vst1q_s16_x4(out + 2 * f, o);
    }
    return f;
}

inline size_t duplicate(int32_t *out, const int32_t *src, size_t frames) {
    size_t f = 0;
    for (; f + 8 <= frames; f += 8) {
        const int32x4_t a = vld1q_s32(src + f), b = vld1q_s32(src + f + 4);
        int32x4x4_t o;
        o.val[0] = vzip1q_s32(a, a);
        o.val[1] = vzip2q_s32(a, a);
        o.val[2] = vzip1q_s32(b, b);
        o.val[3] = vzip2q_s32(b, b);
        vst1q_s32_x4(out + 2 * f, o);
    }
    return f;
}

}  // namespace neon_copy

struct NeonCopySteps : ScalarCopySteps {
    template <typename C>
    static void convertFrames(typename C::OutSample *output, const typename C::HistorySample *src, uint32_t frames,
                              ChannelPath path) {
        size_t done = 0;  // frames
        if constexpr (std::is_same<C, Packed24>::value) {
            if (path == ChannelPath::MonoToStereo) {
                done = neon_copy::packWordsTwice(output, src, frames);
            } else {
                const size_t ch = static_cast<size_t>(historyChannels(path));
                done = neon_copy::packWords(output, src, frames * ch) / ch;
            }
        } else if (path == ChannelPath::MonoToStereo) {
            done = neon_copy::duplicate(output, src, frames);
        }
        const size_t historyCh = static_cast<size_t>(historyChannels(path));
        const size_t outCh = static_cast<size_t>(outputChannels(path));
        const size_t outUnits = std::is_same<C, Packed24>::value ? 3 : 1;
        ScalarCopySteps::convertFrames<C>(output + done * outCh * outUnits, src + done * historyCh,
                                          static_cast<uint32_t>(frames - done), path);
    }
};

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
