// Pass-through kernels: frames copied unchanged in every channel path and
// container, counts clipped to the room, and no state written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/converter_state.h"
#include "kelsrc.h"
#include "page_guard.h"

namespace {

// One member of the family: its history sample, its kernel, and how to read
// an output sample back as a history-scale value.
struct Member16 {
    using History = int16_t;
    static constexpr size_t kOutBytes = 2;
    static uint32_t run(ConverterState *s, uint8_t *out, uint32_t wanted, uint32_t *count, int32_t ci, int32_t co) {
        return CopyKelSrc(s, reinterpret_cast<int16_t *>(out), wanted, count, ci, co);
    }
    // The bytes go through memcpy because the output is a plain byte buffer. The int16_t widens
    // with its sign, so it compares directly with a history sample.
    static int32_t read(const uint8_t *out, size_t i) {
        int16_t v;
        std::memcpy(&v, out + 2 * i, 2);
        return v;
    }
};
// History samples are 32-bit here while each output sample takes three packed bytes, so offsets in
// the output count in threes.
struct Member24 {
    using History = int32_t;
    static constexpr size_t kOutBytes = 3;
    static uint32_t run(ConverterState *s, uint8_t *out, uint32_t wanted, uint32_t *count, int32_t ci, int32_t co) {
        return CopyKelSrc_24bit(s, out, wanted, count, ci, co);
    }
    // Puts the three little-endian bytes back into bits 8 to 31 and leaves the low byte zero.
    // Bytes CD AB 89 become 0x89ABCD00, and the sign comes from the top byte without a separate
    // extension step.
    static int32_t read(const uint8_t *out, size_t i) {
        const uint8_t *p = out + 3 * i;
        return static_cast<int32_t>((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24));
    }
};
struct Member32 {
    using History = int32_t;
    static constexpr size_t kOutBytes = 4;
    // The cast needs an output pointer aligned for int32_t. The fixture meets this by passing the
    // start of its heap buffer, not an offset into it.
    static uint32_t run(ConverterState *s, uint8_t *out, uint32_t wanted, uint32_t *count, int32_t ci, int32_t co) {
        return CopyKelSrc_32bit(s, reinterpret_cast<int32_t *>(out), wanted, count, ci, co);
    }
    static int32_t read(const uint8_t *out, size_t i) {
        int32_t v;
        std::memcpy(&v, out + 4 * i, 4);
        return v;
    }
};

// Fill value for output before a call. A byte that still holds it afterwards counts as not
// written.
constexpr uint8_t kUnwritten = 0xEE;

template <typename M>
class CopyKernel : public ::testing::Test {
protected:
    // History sample of channel c of frame f: distinct per frame and channel,
    // with a zero low byte so the packed member carries it exactly.
    static typename M::History sampleAt(size_t f, int c) {
        // Frame 20 gives 740 - 500 = 240 in channel 0 and -720 in channel 1, so swapped channels
        // or a frame offset show up as a wrong value.
        int32_t v = (static_cast<int32_t>(f) * 37 - 500) * (c == 0 ? 1 : -3);
        // The factor 4096 clears the low 12 bits and moves the value into the upper bytes: 240
        // becomes 983040.
        if (sizeof(typename M::History) == 4) v *= 4096;
        // For late frames the 16-bit value wraps: frame 1000 gives 36500, stored as -29036.
        // Expected values come from this same function, so both sides wrap alike.
        return static_cast<typename M::History>(v);
    }

    // Builds frames of interleaved history and points the state at it. Call it before run(), which
    // sets the lead but not the history pointer.
    void fill(int historyCh, size_t frames) {
        history.assign(frames * historyCh, 0);
        for (size_t f = 0; f < frames; ++f)
            for (int c = 0; c < historyCh; ++c) history[f * historyCh + c] = sampleAt(f, c);
        // A nonzero pattern in the whole struct, padding included, gives stateUntouched() defined
        // bytes to compare. It has to come before the history pointer is set, or it would
        // overwrite it.
        std::memset(&state, 0x5A, sizeof state);
        state.history = history.data();
    }

    // Runs the kernel on a fresh output buffer and returns its result. The lead is set before the
    // snapshot, so any later difference between state and before comes from the kernel.
    uint32_t run(uint32_t lead, uint32_t wanted, uint32_t *count, int32_t ci, int32_t co) {
        state.historyLead = lead;
        // Room for two frames more than wanted, sized as stereo even for mono output. With wanted
        // at 0 there are still four samples in which a stray write would show.
        out.assign((wanted + 2) * 2 * M::kOutBytes, kUnwritten);
        std::memcpy(&before, &state, sizeof state);
        return M::run(&state, out.data(), wanted, count, ci, co);
    }

    // Compares the struct's own bytes, including the history pointer, but not the samples it
    // points to.
    bool stateUntouched() const { return std::memcmp(&before, &state, sizeof state) == 0; }

    bool unwrittenFrom(size_t byteOffset) const {
        for (size_t i = byteOffset; i < out.size(); ++i)
            if (out[i] != kUnwritten) return false;
        return true;
    }

    // The state points into this vector after fill(), so resizing it calls for another fill().
    std::vector<typename M::History> history;
    std::vector<uint8_t> out;
    ConverterState state, before;
};

using Members = ::testing::Types<Member16, Member24, Member32>;
TYPED_TEST_SUITE(CopyKernel, Members);

TYPED_TEST(CopyKernel, CopiesFramesFromLeadInEveryPath) {
    using M = TypeParam;
    // historyCh is the channel count of the stored history, which is 2 only when input and output
    // are both stereo. The 2 to 1 path therefore reads mono history.
    struct PathCase {
        int32_t inChannels, outChannels;
        int historyCh, outCh;
    };
    const PathCase paths[] = {{1, 1, 1, 1}, {2, 1, 1, 1}, {1, 2, 1, 2}, {2, 2, 2, 2}};
    struct CountCase {
        uint32_t lead, count, wanted, copied;
    };
    // copied is the smaller of count and wanted: 5 available with room for 3 gives 3, and 3
    // available with room for 10 also gives 3.
    const CountCase counts[] = {{1, 5, 3, 3}, {1, 3, 10, 3}, {18, 40, 40, 40}, {7, 1, 1, 1}, {2, 1000, 999, 999}};
    for (const PathCase &p : paths) {
        for (const CountCase &c : counts) {
            SCOPED_TRACE(::testing::Message() << "channels " << p.inChannels << "->" << p.outChannels << " lead "
                                              << c.lead << " count " << c.count << " wanted " << c.wanted);
            this->fill(p.historyCh, c.lead + c.count + 4);
            // The kernel takes the available frames in count and replaces them with the frames
            // copied, so each case needs its own variable.
            uint32_t count = c.count;
            EXPECT_EQ(this->run(c.lead, c.wanted, &count, p.inChannels, p.outChannels), c.copied);
            EXPECT_EQ(count, c.copied);
            for (uint32_t k = 0; k < c.copied; ++k) {
                for (int ch = 0; ch < p.outCh; ++ch) {
                    // Mono history feeds both output channels from its one sample.
                    const int histCh = p.historyCh == 2 ? ch : 0;
                    ASSERT_EQ(M::read(this->out.data(), k * p.outCh + ch), this->sampleAt(c.lead + k, histCh))
                        << "frame " << k << " channel " << ch;
                }
            }
            // Three stereo frames of packed output end at byte 3 * 2 * 3 = 18, and the bytes from
            // there on must keep the fill.
            EXPECT_TRUE(this->unwrittenFrom(c.copied * p.outCh * M::kOutBytes));
            EXPECT_TRUE(this->stateUntouched());
        }
    }
}

// Only the frames copied are read: with exactly those frames right before an
// inaccessible page, then right after one, a read of one sample more faults.
TYPED_TEST(CopyKernel, ReadsOnlyTheFramesItCopies) {
    using M = TypeParam;
    using H = typename M::History;
    const int32_t paths[][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}};
    struct CountCase {
        uint32_t lead, count, wanted;
    };
    // Copied frames: 1, 3, 17 (a vector step and a tail), 999.
    const CountCase counts[] = {{7, 1, 1}, {1, 5, 3}, {18, 17, 40}, {2, 1000, 999}};
    for (const auto &p : paths) {
        const int historyCh = p[0] == 2 && p[1] == 2 ? 2 : 1;
        const int outCh = p[1] == 1 ? 1 : 2;
        for (const CountCase &c : counts) {
            const uint32_t copied = c.count < c.wanted ? c.count : c.wanted;
            const size_t frameBytes = historyCh * sizeof(H);
            for (bool atEnd : {true, false}) {
                SCOPED_TRACE(::testing::Message() << "channels " << p[0] << "->" << p[1] << " copied " << copied
                                                  << (atEnd ? ", guard after" : ", guard before"));
                // The window holds exactly the copied frames, without slack: 17 stereo frames of
                // 16-bit history take 17 * 4 = 68 bytes.
                kelsrc_test::PageGuardedBytes window(copied * frameBytes, atEnd);
                for (uint32_t k = 0; k < copied; ++k)
                    for (int ch = 0; ch < historyCh; ++ch) {
                        const H v = this->sampleAt(c.lead + k, ch);
                        std::memcpy(window.data() + k * frameBytes + ch * sizeof(H), &v, sizeof(H));
                    }
                std::memset(&this->state, 0x5A, sizeof this->state);
                // history points lead frames before the window, which starts at frame lead.
                this->state.history = window.data() - size_t(c.lead) * frameBytes;
                uint32_t count = c.count;
                ASSERT_EQ(this->run(c.lead, c.wanted, &count, p[0], p[1]), copied);
                for (uint32_t k = 0; k < copied; ++k)
                    for (int ch = 0; ch < outCh; ++ch)
                        ASSERT_EQ(M::read(this->out.data(), k * outCh + ch),
                                  this->sampleAt(c.lead + k, historyCh == 2 ? ch : 0));
            }
        }
    }
}

// Either limit being zero gives a result of 0 and also sets count to 0, even when 8 frames were
// available. The whole output buffer must keep its fill.
TYPED_TEST(CopyKernel, NothingToDoWritesNothing) {
    struct ZeroCase {
        uint32_t count, wanted;
    };
    for (const ZeroCase &z : {ZeroCase{0, 8}, ZeroCase{8, 0}, ZeroCase{0, 0}}) {
        for (int32_t ch : {1, 2}) {
            this->fill(ch, 16);
            uint32_t count = z.count;
            EXPECT_EQ(this->run(1, z.wanted, &count, ch, ch), 0u);
            EXPECT_EQ(count, 0u);
            EXPECT_TRUE(this->unwrittenFrom(0));
            EXPECT_TRUE(this->stateUntouched());
        }
    }
}

TEST(CopyKernelValues, MonoToStereoDuplicates) {
    int16_t history16[] = {0, 100, -7, 55};
    ConverterState s{};
    s.history = history16;
    // A lead of 1 skips the first history sample, so the copy starts at 100.
    s.historyLead = 1;
    // Nonzero values here make a kernel that clears or advances the position fields visible.
    s.phase = 11;
    s.stepAccum = 4242;
    // There is room for three stereo frames but only two are available, so the last pair must stay
    // 1, 1.
    int16_t out16[6] = {1, 1, 1, 1, 1, 1};
    uint32_t count = 2;
    EXPECT_EQ(CopyKelSrc(&s, out16, 3, &count, 1, 2), 2u);
    const int16_t expected16[] = {100, 100, -7, -7, 1, 1};
    EXPECT_EQ(std::memcmp(out16, expected16, sizeof out16), 0);
    EXPECT_EQ(s.phase, 11);
    EXPECT_EQ(s.stepAccum, 4242u);

    // historyLead is still 1 from the 16-bit part, so the leading 0 is skipped here too.
    int32_t history32[] = {0, 100 << 16, -7 * 65536};
    s.history = history32;
    int32_t out32[4] = {};
    count = 2;
    EXPECT_EQ(CopyKelSrc_32bit(&s, out32, 2, &count, 1, 2), 2u);
    const int32_t expected32[] = {100 << 16, 100 << 16, -7 * 65536, -7 * 65536};
    EXPECT_EQ(std::memcmp(out32, expected32, sizeof out32), 0);
}

TEST(CopyKernelValues, PackedOutputTakesBitsEightToThirtyOne) {
    // The low byte is dropped, whatever it holds.
    int32_t history[] = {0x7FFFFFFF, 0x12345600, static_cast<int32_t>(0x89ABCDFFu), INT32_MIN};
    ConverterState s{};
    s.history = history;
    s.historyLead = 1;
    // Three packed samples fill nine bytes, and the other three show a write past the end.
    uint8_t out[12];
    std::memset(out, kUnwritten, sizeof out);
    uint32_t count = 3;
    EXPECT_EQ(CopyKelSrc_24bit(&s, out, 3, &count, 1, 1), 3u);
    const uint8_t expected[] = {0x56, 0x34, 0x12, 0xCD, 0xAB, 0x89, 0x00, 0x00, 0x80, kUnwritten, kUnwritten, kUnwritten};
    EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);

    // Stereo keeps channel order.
    uint8_t stereoOut[6];
    s.historyLead = 1;  // frame 1 = words 2, 3
    count = 1;
    EXPECT_EQ(CopyKelSrc_24bit(&s, stereoOut, 1, &count, 2, 2), 1u);
    const uint8_t expectedStereo[] = {0xCD, 0xAB, 0x89, 0x00, 0x00, 0x80};
    EXPECT_EQ(std::memcmp(stereoOut, expectedStereo, sizeof stereoOut), 0);
}

}  // namespace
