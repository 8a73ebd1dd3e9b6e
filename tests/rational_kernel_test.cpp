// Rational polyphase kernels: exact arithmetic on crafted states, phase and
// read-position bookkeeping, stop rule and write-backs, channel paths, the
// frames and coefficients they may touch, and resampled sines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/converter_state.h"
#include "kelsrc.h"
#include "kernels/rational_kernel.h"
#include "page_guard.h"
#include "sine_fit.h"

namespace {

// ---- the three members behind one interface ----

enum class Member { Pcm16, Packed24, Pcm32 };
const Member kMembers[] = {Member::Pcm16, Member::Packed24, Member::Pcm32};

const char *nameOf(Member m) { return m == Member::Pcm16 ? "16-bit" : m == Member::Packed24 ? "24-bit" : "32-bit"; }
size_t outBytesOf(Member m) { return m == Member::Pcm16 ? 2 : m == Member::Packed24 ? 3 : 4; }

// A converter state over its own history and output buffers. History samples
// are given as int32: taken as they are by the wide members and narrowed to
// int16 for the 16-bit member.
struct Rig {
    ConverterState s;
    std::vector<int16_t> history16;
    std::vector<int32_t> history32;
    std::vector<uint8_t> out;
    void *historyAt = nullptr;  // when set, the history read instead of the vectors
    static constexpr uint8_t kUnwritten = 0xEE;

    Rig() {
        std::memset(&s, 0, sizeof s);
        s.inChannels = s.outChannels = 1;
    }

    void setHistory(const std::vector<int32_t> &samples) {
        history32 = samples;
        history16.assign(samples.begin(), samples.end());
    }

    uint32_t run(Member m, uint32_t wanted, uint32_t *count, int32_t inCh = 1, int32_t outCh = 1) {
        out.assign((wanted + 1) * 2 * outBytesOf(m), kUnwritten);
        switch (m) {
            case Member::Pcm16:
                s.history = historyAt ? historyAt : history16.data();
                return fastKelSrc(&s, reinterpret_cast<int16_t *>(out.data()), wanted, count, inCh, outCh);
            case Member::Packed24:
                s.history = historyAt ? historyAt : history32.data();
                return fastKelSrc_24BIT(&s, out.data(), wanted, count, inCh, outCh);
            case Member::Pcm32:
                s.history = historyAt ? historyAt : history32.data();
                return fastKelSrc_32BIT(&s, reinterpret_cast<int32_t *>(out.data()), wanted, count, inCh, outCh);
        }
        return 0;
    }

    // Output sample i as written: int16, int32, or the packed bytes as a
    // left-justified int32.
    int32_t sample(Member m, size_t i) const {
        if (m == Member::Pcm16) {
            int16_t v;
            std::memcpy(&v, out.data() + 2 * i, 2);
            return v;
        }
        if (m == Member::Pcm32) {
            int32_t v;
            std::memcpy(&v, out.data() + 4 * i, 4);
            return v;
        }
        const uint8_t *p = out.data() + 3 * i;
        return static_cast<int32_t>((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24));
    }

    std::vector<int32_t> samples(Member m, size_t n) const {
        std::vector<int32_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = sample(m, i);
        return v;
    }

    bool unwrittenFrom(size_t byteOffset) const {
        for (size_t i = byteOffset; i < out.size(); ++i)
            if (out[i] != kUnwritten) return false;
        return true;
    }
};

// The smallest filter: one tap per wing, phaseCount 1, phase 0. The output
// is h[r - 1] x coef[0] + h[r] x coef[1], scaled by gain.
struct TinyCase {
    Member member;
    int32_t before, at;  // h[r - 1], h[r]
    int16_t coefBefore, coefAt;
    int32_t gain;
    std::vector<uint8_t> bytes;  // expected output, little-endian
};

std::vector<uint8_t> le(int64_t v, size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    return b;
}

TEST(RationalArithmetic, WorkedScalingValues) {
    // Q22 accumulator, 16-bit gain
    EXPECT_EQ(kelsrc::NarrowPolyphase::scale(1000000, 16008), 7633);
    EXPECT_EQ(kelsrc::NarrowPolyphase::scale(-1000000, 16008), -7633);
    // only the low 16 bits of gain count, taken as signed
    EXPECT_EQ(kelsrc::NarrowPolyphase::scale(1000000, 16008 + 65536), 7633);
    EXPECT_EQ(kelsrc::NarrowPolyphase::scale(1000000, 0xFFFF), 0);  // g = -1: -1000000 >> 16 = -16; (-16 + 16) >> 5 = 0
    EXPECT_EQ(kelsrc::NarrowPolyphase::scale(-2000000, 0xFFFF), 1);
    EXPECT_EQ(kelsrc::NarrowPolyphase::scale(INT32_MAX, 16008), 32767);
    EXPECT_EQ(kelsrc::NarrowPolyphase::scale(INT32_MIN, 16008), -32768);
    // 64-bit accumulator
    EXPECT_EQ(kelsrc::WidePolyphase::scale(123456789012, 16008), 3681138);
    EXPECT_EQ(kelsrc::WidePolyphase::scale(-123456789012, 16008), -3681139);  // >> 14 rounds toward minus infinity
    EXPECT_EQ(kelsrc::WidePolyphase::scale(int64_t(1) << 50, 16008), INT32_MAX);
    EXPECT_EQ(kelsrc::WidePolyphase::scale(-(int64_t(1) << 50), 16008), INT32_MIN);
    // the pair sum is shifted once: 129000 + 127000 = 256000 >> 8 = 1000, not 503 + 496
    EXPECT_EQ(kelsrc::NarrowPolyphase::addPair(5, 1000, 129, 1000, 127), 1005);
    EXPECT_EQ(kelsrc::NarrowPolyphase::addPair(0, -1, 1, -1, 1), -1);
    EXPECT_EQ(kelsrc::WidePolyphase::addPair(1, INT32_MIN, 32767, INT32_MAX, -6924),
              1 + int64_t(INT32_MIN) * 32767 + int64_t(INT32_MAX) * -6924);
}

TEST(RationalArithmetic, TinyFilterThroughEveryMember) {
    const TinyCase cases[] = {
        // 16-bit: 32000 x 8000 = 256000000, >> 8 = 1000000, the worked 7633
        {Member::Pcm16, 32000, 0, 8000, 0, 16008, le(7633, 2)},
        {Member::Pcm16, -32000, 0, 8000, 0, 16008, le(-7633, 2)},
        {Member::Pcm16, 0, -32000, 0, 8000, 16008, le(-7633, 2)},
        // 32-bit: 6073 x 1 + 3767717 x 32767 = 123456789012, the worked 3681138
        {Member::Pcm32, 6073, 3767717, 1, 32767, 16008, le(3681138, 4)},
        // unity gain and a half coefficient halve the sample, rounding half up
        {Member::Pcm32, 0x2468ACF0, 0, 16384, 0, 16384, le(0x12345678, 4)},
        {Member::Packed24, 0x2468ACF0, 0, 16384, 0, 16384, {0x56, 0x34, 0x12}},
        // saturation
        {Member::Pcm16, 32767, 32767, 32767, 32767, 16384, le(32767, 2)},
        {Member::Pcm16, -32768, -32768, 32767, 32767, 16384, le(-32768, 2)},
        {Member::Pcm32, INT32_MAX, INT32_MAX, 32767, 32767, 16384, le(INT32_MAX, 4)},
        {Member::Pcm32, INT32_MIN, INT32_MIN, 32767, 32767, 16384, le(INT32_MIN, 4)},
        {Member::Packed24, INT32_MAX, INT32_MAX, 32767, 32767, 16384, {0xFF, 0xFF, 0x7F}},
        {Member::Packed24, INT32_MIN, INT32_MIN, 32767, 32767, 16384, {0x00, 0x00, 0x80}},
    };
    for (const TinyCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << nameOf(c.member) << " " << c.before << " " << c.at);
        Rig rig;
        const int16_t coef[] = {c.coefBefore, c.coefAt};
        rig.s.coefTable = coef;
        rig.s.phaseCount = 1;
        rig.s.tapCount = 1;
        rig.s.gain = c.gain;
        rig.s.historyLead = 1;
        rig.setHistory({c.before, c.at, 0});
        uint32_t count = 1;
        EXPECT_EQ(rig.run(c.member, 1, &count), 1u);
        EXPECT_EQ(std::vector<uint8_t>(rig.out.begin(), rig.out.begin() + c.bytes.size()), c.bytes);
        EXPECT_TRUE(rig.unwrittenFrom(c.bytes.size()));
    }
}

// ---- bookkeeping on crafted states ----

// A filter whose coefficients are all 1000 and whose history is a ramp:
// enough to see which frames were read without caring about the values.
struct Crafted : Rig {
    std::vector<int16_t> coef;
    Crafted(int32_t phaseCount, int32_t taps, int32_t increment, int32_t advance, int32_t phase, uint32_t lead,
            size_t frames) {
        coef.assign(static_cast<size_t>(taps) * phaseCount + 1, 1000);
        s.coefTable = coef.data();
        s.phaseCount = phaseCount;
        s.tapCount = taps;
        s.phaseIncrement = increment;
        s.inputAdvance = advance;
        s.phase = phase;
        s.historyLead = lead;
        s.gain = 16008;
        std::vector<int32_t> h(frames);
        for (size_t i = 0; i < frames; ++i) h[i] = static_cast<int32_t>(i) * 16;
        setHistory(h);
    }
};

struct StepCase {
    const char *what;
    int32_t phaseCount, increment, advance, phase;
    uint32_t wanted, count;
    uint32_t produced, moved;
    int32_t finalPhase;
};

TEST(RationalBookkeeping, PhaseReadPositionAndStopRule) {
    const StepCase cases[] = {
        {"phase wrap carries one extra frame", 24, -5, 0, 3, 1, 10, 1, 1, 22},
        {"phase wrap with advance", 24, -5, 2, 3, 1, 10, 1, 3, 22},
        {"no wrap", 24, -5, 0, 7, 1, 10, 1, 0, 2},
        {"zero increment keeps the phase", 8, 0, 3, 5, 4, 100, 4, 12, 5},
        {"wanted reached first", 24, -8, 0, 0, 5, 100, 5, 2, 8},
        {"stops once the position reaches the end", 24, -8, 0, 0, 100, 2, 4, 2, 16},
        {"the last frame may overshoot count", 8, 0, 3, 0, 100, 1, 1, 3, 0},
        {"overshoot from a borrow", 24, -20, 1, 4, 100, 3, 2, 4, 12},
        {"phase = phaseCount wraps later", 24, -5, 0, 24, 5, 100, 5, 1, 23},
    };
    for (Member m : kMembers) {
        for (const StepCase &c : cases) {
            SCOPED_TRACE(::testing::Message() << nameOf(m) << ": " << c.what);
            Crafted rig(c.phaseCount, 2, c.increment, c.advance, c.phase, 3, 200);
            rig.s.step = 1000;
            rig.s.stepAccum = 33554000;
            uint32_t count = c.count;
            EXPECT_EQ(rig.run(m, c.wanted, &count), c.produced);
            EXPECT_EQ(count, c.moved);
            EXPECT_EQ(rig.s.phase, c.finalPhase);
            EXPECT_EQ(rig.s.stepAccum, (33554000u + 1000u * c.produced) % (1u << 25));
            EXPECT_TRUE(rig.unwrittenFrom(c.produced * outBytesOf(m)));
            EXPECT_EQ(rig.s.historyLead, 3u);
        }
    }
}

TEST(RationalBookkeeping, NothingToProduce) {
    struct ZeroCase {
        uint32_t wanted, count;
    };
    for (Member m : kMembers) {
        for (const ZeroCase &z : {ZeroCase{0, 10}, ZeroCase{10, 0}, ZeroCase{0, 0}}) {
            Crafted rig(24, 2, -5, 1, 3, 3, 50);
            rig.s.step = 123456;
            rig.s.stepAccum = 4321;
            uint32_t count = z.count;
            EXPECT_EQ(rig.run(m, z.wanted, &count, 2, 2), 0u);
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(rig.s.phase, 3);
            EXPECT_EQ(rig.s.stepAccum, 4321u);
            EXPECT_TRUE(rig.unwrittenFrom(0));
        }
    }
}

TEST(RationalBookkeeping, StepAccumWrapsModuloQ25) {
    Crafted rig(24, 2, -5, 0, 3, 3, 50);
    rig.s.step = 1000;
    rig.s.stepAccum = 33554000;
    uint32_t count = 10;
    EXPECT_EQ(rig.run(Member::Pcm16, 1, &count), 1u);
    EXPECT_EQ(rig.s.stepAccum, 568u);
    // a product beyond 32 bits wraps first; 2^32 is a multiple of 2^25
    rig.s.step = 0xF0000001u;
    rig.s.stepAccum = 5;
    count = 10;
    EXPECT_EQ(rig.run(Member::Pcm32, 3, &count), 3u);
    EXPECT_EQ(rig.s.stepAccum, (5u + 0xF0000001u * 3u) & ((1u << 25) - 1));
}

// ---- states from the set-up ----

struct PairCase {
    uint32_t inRate, outRate;
};
const PairCase kPairs[] = {{44100, 48000}, {48000, 44100}, {16000, 48000}, {96000, 32000}, {8000, 44100},
                           {22050, 48000}, {48000, 8000},  {147000, 16000}, {32000, 44100}};

// A deterministic pseudo-random history, full scale for the container.
std::vector<int32_t> noise(size_t n, uint32_t seed, bool wide) {
    std::vector<int32_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = wide ? static_cast<int32_t>(seed) : static_cast<int16_t>(seed >> 16);
    }
    return v;
}

// Every frame of one call from a set-up state, written out of the geometric
// definition: the tap for the frame at distance d input frames from the
// output instant is coefTable[(tapCount - d) x phaseCount].
std::vector<int64_t> referenceOutput(const ConverterState &s, const std::vector<int32_t> &h, bool narrow,
                                     uint32_t frames) {
    std::vector<int64_t> out;
    int64_t r = s.historyLead, phase = s.phase;
    const int64_t P = s.phaseCount, T = s.tapCount;
    for (uint32_t f = 0; f < frames; ++f) {
        const int64_t instant = r * P - phase;  // in 1/P frames
        int64_t acc = 0;
        for (int64_t k = 0; k < T; ++k) {
            const int64_t jl = r - T + k, jr = r + T - 1 - k;
            const int64_t il = T * P - (instant - jl * P), ir = T * P - (jr * P - instant);
            const int64_t pair = h[jl] * int64_t(s.coefTable[il]) + h[jr] * int64_t(s.coefTable[ir]);
            acc += narrow ? (pair >> 8) : pair;
        }
        int64_t v;
        if (narrow) {
            v = ((int64_t(int16_t(s.gain)) * acc) >> 16);
            v = (v + 16) >> 5;
            v = std::min<int64_t>(32767, std::max<int64_t>(-32768, v));
        } else {
            v = ((acc >> 14) * s.gain + 16384) >> 15;
            v = std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, v));
        }
        out.push_back(v);
        phase += s.phaseIncrement;
        if (phase < 0) {
            phase += P;
            ++r;
        }
        r += s.inputAdvance;
    }
    return out;
}

TEST(RationalKernel, MatchesDefinitionOnNoise) {
    for (const PairCase &p : kPairs) {
        for (Member m : kMembers) {
            SCOPED_TRACE(::testing::Message() << p.inRate << " -> " << p.outRate << " " << nameOf(m));
            Rig rig;
            fastKelReInit_32BIT(&rig.s, p.inRate, p.outRate);
            const uint32_t lead = rig.s.halfTaps;
            rig.s.historyLead = lead;
            rig.s.phase = rig.s.phaseCount / 3;
            const bool narrow = m == Member::Pcm16;
            std::vector<int32_t> h = noise(1024, p.inRate + 7 * p.outRate, !narrow);
            rig.setHistory(h);
            const ConverterState start = rig.s;
            uint32_t count = 1024 - 2 * lead;
            const uint32_t produced = rig.run(m, 40, &count);
            ASSERT_EQ(produced, 40u);
            const std::vector<int64_t> expected = referenceOutput(start, h, narrow, produced);
            for (uint32_t f = 0; f < produced; ++f) {
                int64_t want = expected[f];
                if (m == Member::Packed24) want = static_cast<int32_t>(static_cast<uint32_t>(want) & 0xFFFFFF00u);
                ASSERT_EQ(rig.sample(m, f), want) << "frame " << f;
            }
        }
    }
}

// phase = phaseCount puts the output instant on frame r - 1: the same as
// phase 0 one frame earlier. The two windows differ by one frame at each end,
// which meets coefficient 0 in one of them; with those frames silent the wide
// members agree exactly, the 16-bit member (whose pair sums group the taps
// differently) within one step.
TEST(RationalKernel, PhaseCountEqualsPhaseZeroOneFrameBack) {
    for (const PairCase &p : kPairs) {
        for (Member m : kMembers) {
            SCOPED_TRACE(::testing::Message() << p.inRate << " -> " << p.outRate << " " << nameOf(m));
            Rig rig;
            fastKelReInit_32BIT(&rig.s, p.inRate, p.outRate);
            const uint32_t lead = rig.s.halfTaps;
            std::vector<int32_t> h = noise(512, 99, m != Member::Pcm16);
            h[lead + 1 - 1 - rig.s.tapCount] = 0;
            h[lead + rig.s.tapCount] = 0;
            rig.setHistory(h);
            rig.s.historyLead = lead + 1;
            rig.s.phase = rig.s.phaseCount;
            uint32_t count = 1;
            ASSERT_EQ(rig.run(m, 1, &count), 1u);
            const int32_t atPhaseCount = rig.sample(m, 0);
            rig.s.historyLead = lead;
            rig.s.phase = 0;
            count = 1;
            ASSERT_EQ(rig.run(m, 1, &count), 1u);
            if (m == Member::Pcm16)
                EXPECT_NEAR(rig.sample(m, 0), atPhaseCount, 1);
            else
                EXPECT_EQ(rig.sample(m, 0), atPhaseCount);
        }
    }
}

// Over many frames the output instant, r x phaseCount - phase, moves by
// inputAdvance x phaseCount - phaseIncrement per frame, and the phase stays
// in range.
TEST(RationalKernel, OutputInstantAdvancesByRatio) {
    for (const PairCase &p : kPairs) {
        Rig rig;
        fastKelReInit_32BIT(&rig.s, p.inRate, p.outRate);
        SCOPED_TRACE(::testing::Message() << p.inRate << " -> " << p.outRate);
        const uint32_t lead = rig.s.halfTaps;
        rig.setHistory(std::vector<int32_t>(1100, 0));
        const int64_t P = rig.s.phaseCount;
        for (uint32_t frames = 1; frames < 60; frames += 7) {
            rig.s.historyLead = lead;
            rig.s.phase = static_cast<int32_t>(P / 2);
            uint32_t count = 1000 - 2 * lead;
            ASSERT_EQ(rig.run(Member::Pcm32, frames, &count), frames);
            EXPECT_GE(rig.s.phase, 0);
            EXPECT_LT(rig.s.phase, P);
            const int64_t moved = (int64_t(count) * P - rig.s.phase) - (0 - P / 2);
            EXPECT_EQ(moved, int64_t(frames) * (rig.s.inputAdvance * P - rig.s.phaseIncrement));
        }
    }
}

// Cutting one run into several calls, the way the driver continues from the
// returned count, gives the same frames.
TEST(RationalKernel, OutputDoesNotDependOnCallSizes) {
    for (const PairCase &p : kPairs) {
        for (Member m : kMembers) {
            SCOPED_TRACE(::testing::Message() << p.inRate << " -> " << p.outRate << " " << nameOf(m));
            Rig rig;
            fastKelReInit_32BIT(&rig.s, p.inRate, p.outRate);
            rig.s.step = 0x01234567;
            rig.setHistory(noise(1024, 5, m != Member::Pcm16));
            const uint32_t lead = rig.s.halfTaps;
            const uint32_t end = 1024 - lead;
            rig.s.historyLead = lead;
            rig.s.phase = 1;
            uint32_t count = end - lead;
            const uint32_t total = rig.run(m, 8000, &count);
            ASSERT_LT(total, 8000u);  // ended by the read position, not the room
            const std::vector<int32_t> whole = rig.samples(m, total);
            const int32_t finalPhase = rig.s.phase;
            const uint32_t finalAccum = rig.s.stepAccum;

            rig.s.historyLead = lead;
            rig.s.phase = 1;
            rig.s.stepAccum = 0;
            std::vector<int32_t> pieces;
            const uint32_t sizes[] = {1, 2, 5, 3, 11};
            for (size_t i = 0; pieces.size() < total; ++i) {
                ASSERT_LT(rig.s.historyLead, end);
                count = end - rig.s.historyLead;
                const uint32_t got = rig.run(m, sizes[i % 5], &count);
                std::vector<int32_t> part = rig.samples(m, got);
                pieces.insert(pieces.end(), part.begin(), part.end());
                rig.s.historyLead += count;
            }
            EXPECT_EQ(pieces, whole);
            EXPECT_EQ(rig.s.phase, finalPhase);
            EXPECT_EQ(rig.s.stepAccum, finalAccum);
        }
    }
}

// ---- channel paths ----

TEST(RationalKernel, ChannelPathsUseTheirOwnSamples) {
    for (Member m : kMembers) {
        SCOPED_TRACE(nameOf(m));
        Rig rig;
        fastKelReInit_32BIT(&rig.s, 44100, 48000);
        const bool wide = m != Member::Pcm16;
        const std::vector<int32_t> left = noise(200, 1, wide), right = noise(200, 2, wide);
        std::vector<int32_t> stereo;
        for (size_t i = 0; i < 200; ++i) {
            stereo.push_back(left[i]);
            stereo.push_back(right[i]);
        }
        const uint32_t lead = rig.s.halfTaps;
        const uint32_t frames = 20;
        auto runFrom = [&](const std::vector<int32_t> &h, int32_t inCh, int32_t outCh) {
            rig.setHistory(h);
            rig.s.historyLead = lead;
            rig.s.phase = 100;
            uint32_t count = 200 - 2 * lead;
            EXPECT_EQ(rig.run(m, frames, &count, inCh, outCh), frames);
            return rig.samples(m, frames * (outCh == 2 ? 2 : 1));
        };
        const std::vector<int32_t> monoLeft = runFrom(left, 1, 1);
        const std::vector<int32_t> monoRight = runFrom(right, 1, 1);
        EXPECT_EQ(runFrom(left, 2, 1), monoLeft);  // one output channel: mono history
        const std::vector<int32_t> dup = runFrom(left, 1, 2);
        const std::vector<int32_t> both = runFrom(stereo, 2, 2);
        for (uint32_t f = 0; f < frames; ++f) {
            EXPECT_EQ(dup[2 * f], monoLeft[f]);
            EXPECT_EQ(dup[2 * f + 1], monoLeft[f]);
            EXPECT_EQ(both[2 * f], monoLeft[f]);
            EXPECT_EQ(both[2 * f + 1], monoRight[f]);
        }
    }
}

// ---- what the kernel may touch ----

// The kernel reads only history frames r - tapCount ... r + tapCount - 1 of
// the positions it reaches, and coefficients 0 ... tapCount x phaseCount:
// with extreme values in every history frame and coefficient around those
// ranges, the output must equal that of a clean history and the real table;
// and with the window and the coefficients each right before an inaccessible
// page, then right after one, a read past either end faults.
TEST(RationalKernel, ReadsOnlyItsWindow) {
    constexpr size_t kPad = 8;
    for (const PairCase &p : kPairs) {
        for (Member m : kMembers) {
            for (int32_t startPhase : {0, 1, -1}) {
                SCOPED_TRACE(::testing::Message() << p.inRate << " -> " << p.outRate << " " << nameOf(m) << " phase "
                                                  << startPhase);
                Rig rig;
                fastKelReInit_32BIT(&rig.s, p.inRate, p.outRate);
                const int16_t *realTable = rig.s.coefTable;
                const int32_t T = rig.s.tapCount, P = rig.s.phaseCount;
                const int32_t phase = startPhase < 0 ? P : startPhase;
                const uint32_t lead = static_cast<uint32_t>(T) + 5;
                const uint32_t room = 30, available = 40;

                // The read positions of the call, and with them the window.
                int64_t r = lead, ph = phase, lastR = lead;
                for (uint32_t f = 0; f < room && r < lead + available; ++f) {
                    lastR = r;
                    ph += rig.s.phaseIncrement;
                    if (ph < 0) {
                        ph += P;
                        ++r;
                    }
                    r += rig.s.inputAdvance;
                }
                const size_t first = lead - T, last = static_cast<size_t>(lastR + T - 1);

                const bool wide = m != Member::Pcm16;
                std::vector<int32_t> clean = noise(last + 1 + kPad, 3, wide);
                std::vector<int32_t> poisoned = clean;
                for (size_t j = 0; j < clean.size(); ++j) {
                    if (j >= first && j <= last) continue;
                    clean[j] = 0;
                    poisoned[j] = j % 2 ? (wide ? INT32_MIN : INT16_MIN) : (wide ? INT32_MAX : INT16_MAX);
                }
                std::vector<int16_t> poisonedCoef(kPad, 32767);
                poisonedCoef.insert(poisonedCoef.end(), realTable, realTable + size_t(T) * P + 1);
                poisonedCoef.insert(poisonedCoef.end(), kPad, 32767);

                rig.setHistory(clean);
                rig.s.historyLead = lead;
                rig.s.phase = phase;
                uint32_t count = available;
                const uint32_t produced = rig.run(m, room, &count);
                EXPECT_EQ(static_cast<int64_t>(lead + count), r);
                const std::vector<int32_t> fromClean = rig.samples(m, produced);

                rig.setHistory(poisoned);
                rig.s.coefTable = poisonedCoef.data() + kPad;
                rig.s.historyLead = lead;
                rig.s.phase = phase;
                count = available;
                ASSERT_EQ(rig.run(m, room, &count), produced);
                EXPECT_EQ(rig.samples(m, produced), fromClean);

                const size_t sampleBytes = wide ? 4 : 2;
                const size_t windowBytes = (last - first + 1) * sampleBytes;
                const size_t coefBytes = (size_t(T) * P + 1) * sizeof(int16_t);
                for (bool atEnd : {true, false}) {
                    kelsrc_test::PageGuardedBytes window(windowBytes, atEnd), coefs(coefBytes, atEnd);
                    for (size_t j = first; j <= last; ++j) {
                        uint8_t *at = window.data() + (j - first) * sampleBytes;
                        const int16_t narrow = static_cast<int16_t>(clean[j]);
                        if (wide)
                            std::memcpy(at, &clean[j], 4);
                        else
                            std::memcpy(at, &narrow, 2);
                    }
                    std::memcpy(coefs.data(), realTable, coefBytes);
                    // history points `first` frames before the window, which starts at frame first.
                    rig.historyAt = window.data() - first * sampleBytes;
                    rig.s.coefTable = reinterpret_cast<const int16_t *>(coefs.data());
                    rig.s.historyLead = lead;
                    rig.s.phase = phase;
                    count = available;
                    ASSERT_EQ(rig.run(m, room, &count), produced);
                    EXPECT_EQ(rig.samples(m, produced), fromClean) << (atEnd ? "guard after" : "guard before");
                    rig.historyAt = nullptr;
                }
            }
        }
    }
}

// ---- signal level ----

using kelsrc_test::SineFit;

TEST(RationalKernel, ResampledSineKeepsFrequencyAndLevel) {
    const double kTwoPi = 6.283185307179586;
    for (const PairCase &p : kPairs) {
        SCOPED_TRACE(::testing::Message() << p.inRate << " -> " << p.outRate);
        Rig rig;
        fastKelReInit_32BIT(&rig.s, p.inRate, p.outRate);
        const uint32_t lead = rig.s.halfTaps;
        const double tone = p.outRate <= 8000 || p.inRate <= 8000 ? 440.0 : 1000.0;
        const size_t frames = 1024;
        // Stereo: channel 0 at the tone, channel 1 at 1.3 times it and half the level.
        std::vector<int32_t> h16(2 * frames), h32(2 * frames);
        for (size_t i = 0; i < frames; ++i) {
            for (int c = 0; c < 2; ++c) {
                const double level = c == 0 ? 16000.0 : 8000.0;
                const double f = tone * (c == 0 ? 1.0 : 1.3);
                const int32_t v = static_cast<int32_t>(std::lround(level * std::sin(kTwoPi * f * i / p.inRate)));
                h16[2 * i + c] = v;
                h32[2 * i + c] = v * 65536;
            }
        }
        std::vector<std::vector<int32_t>> outs;
        for (Member m : kMembers) {
            rig.setHistory(m == Member::Pcm16 ? h16 : h32);
            rig.s.historyLead = lead;
            rig.s.phase = 0;
            uint32_t count = frames - 2 * lead;
            const uint32_t produced = rig.run(m, 2000, &count, 2, 2);
            ASSERT_GE(produced, 60u);
            outs.push_back(rig.samples(m, 2 * produced));
        }
        const size_t produced = outs[0].size() / 2;
        for (int c = 0; c < 2; ++c) {
            std::vector<double> y(produced);
            for (size_t i = 0; i < produced; ++i) y[i] = outs[2][2 * i + c] / 65536.0;
            const double level = c == 0 ? 16000.0 : 8000.0;
            const SineFit fit = kelsrc_test::fitSine(y, tone * (c == 0 ? 1.0 : 1.3) / p.outRate, true);
            EXPECT_NEAR(fit.amplitude / level, 1.0, 0.002) << "channel " << c;
            EXPECT_LT(fit.relativeResidual(), 1.5e-4) << "channel " << c;
        }
        // The members agree: 24-bit is the 32-bit result without its low
        // byte; 16-bit is within one step of the 32-bit result rounded.
        for (size_t i = 0; i < 2 * produced; ++i) {
            ASSERT_EQ(outs[1][i], static_cast<int32_t>(static_cast<uint32_t>(outs[2][i]) & 0xFFFFFF00u)) << i;
            ASSERT_NEAR(outs[0][i], outs[2][i] / 65536.0, 1.0) << i;
        }
    }
}

}  // namespace
