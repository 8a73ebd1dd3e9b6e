// Vector kernels against the scalar code on set-up states that no stream
// reaches but a caller may make by hand, where a vector path has to hand the
// call back to the scalar rule or cope on its own: a fractional position of
// one frame or more on the unstretched arbitrary-ratio wings (their
// regrouped rows serve fractions below one frame), and rational tap counts
// too short for eight-tap steps (padding would read past the frames the sum
// covers). The history ends at an inaccessible page and the last read
// position touches its end, so a read past the frames the scalar reads faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "case_name.h"
#include "core/converter_state.h"
#include "core/isa.h"
#include "driver_harness.h"
#include "kelsrc.h"
#include "kernel_harness.h"
#include "kernels/kernel_set.h"

namespace {

using kelsrc::Isa;
using kelsrc_test::Container;
using kelsrc_test::DriverEngine;
using kelsrc_test::Family;
using kelsrc_test::GateCall;
using kelsrc_test::MemoryRegion;

struct EdgeCase {
    const char *name;
    uint32_t inRate, outRate;
    Family family;
    void (*edit)(ConverterState *);
    uint32_t lead;  // read position of the call; 0: the set-up's halfTaps
};

const EdgeCase kCases[] = {
    {"arbitrary up, position one frame on", 11025, 64000, Family::Arbitrary,
     [](ConverterState *s) { s->stepAccum = 1u << 25; }, 0},
    {"arbitrary up, position far on", 44100, 47999, Family::Arbitrary,
     [](ConverterState *s) { s->stepAccum = 0xFFFFFC00u; }, 0},
    {"arbitrary up, five frames and a fraction on", 11025, 64000, Family::Arbitrary,
     [](ConverterState *s) { s->stepAccum = (5u << 25) + (12345u << 10); }, 0},
    {"rational, 7 taps", 44100, 48000, Family::Rational, [](ConverterState *s) { s->tapCount = 7; }, 7},
    {"rational, 4 taps", 48000, 44100, Family::Rational, [](ConverterState *s) { s->tapCount = 4; }, 4},
    {"rational, 1 tap", 44100, 48000, Family::Rational, [](ConverterState *s) { s->tapCount = 1; }, 1},
    {"rational, 9 taps", 16000, 48000, Family::Rational, [](ConverterState *s) { s->tapCount = 9; }, 9},
};

const Isa kVectorIsas[] = {Isa::Sse41, Isa::Avx2, Isa::Neon};
const Container kContainers[] = {Container::S16, Container::P24, Container::S32};
const struct {
    int32_t in, out;
} kChannelPaths[] = {{1, 1}, {1, 2}, {2, 2}};

class VectorEdgeStates : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(VectorEdgeStates, EqualScalarAndReadNoFurther) {
    const EdgeCase &e = GetParam();
    int paths = 0;
    for (Isa isa : kVectorIsas) {
        const kelsrc::KernelSet *candidate = kelsrc::kernelsFor(isa);
        if (candidate == nullptr) continue;
        ++paths;
        for (Container c : kContainers)
            for (const auto &ch : kChannelPaths) {
                DriverEngine engine(e.inRate, e.outRate, uint32_t(ch.in), uint32_t(ch.out), kelsrc_test::formatOf(c));
                ConverterState *s = engine.state();
                e.edit(s);
                const uint32_t lead = e.lead != 0 ? e.lead : s->halfTaps;
                for (uint32_t f = 0; f < kelsrc::kHistoryFrames; ++f)
                    for (int k = 0; k < (kelsrc::isStereoHistory(s) ? 2 : 1); ++k) {
                        const int32_t v = int32_t(f * 2654435761u + uint32_t(k) * 40503u);
                        engine.setHistory(f, k, c == Container::S16 ? v >> 16 : (c == Container::P24 ? v & ~0xFF : v));
                    }
                s->historyFill = kelsrc::kHistoryFrames;
                s->historyLead = lead;
                engine.guardReadRegions();
                const size_t historyBytes = size_t{kelsrc::kHistoryFrames} *
                                            kelsrc::historyFrameBytes(s->format, kelsrc::isStereoHistory(s));
                const std::vector<MemoryRegion> regions{
                    {reinterpret_cast<uint8_t *>(s), sizeof(ConverterState), "state"},
                    {static_cast<uint8_t *>(kelsrc_test::byValue(s->history)), historyBytes, "history"},
                };
                const GateCall call{e.family, c,    ch.in, ch.out, kelsrc::kHistoryFrames,
                                    kelsrc::kHistoryFrames - 2 * lead, 0};
                EXPECT_EQ(kelsrc_test::compareKernelCall(kelsrc::kScalarKernels, *candidate, s, regions, call), "")
                    << kelsrc::isaName(isa) << ", " << kelsrc_test::containerName(c) << " "
                    << kelsrc_test::channelPathName(ch.in, ch.out);
            }
    }
    if (paths == 0) GTEST_SKIP() << "no vector path in this build or on this processor";
}

INSTANTIATE_TEST_SUITE_P(Cases, VectorEdgeStates, ::testing::ValuesIn(kCases), kelsrc_test::CaseName());

}  // namespace
