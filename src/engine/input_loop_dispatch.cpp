// The scalar input loops and the dispatch point of the drivers' input loops.
#include "core/isa.h"
#include "engine/input_loop_family.h"
#include "engine/input_loop_set.h"

namespace kelsrc {

void copyWords(const uint8_t *in, int32_t *dst, size_t samples) { widenSamples<KeepWord>(in, dst, samples); }

extern const InputLoopSet kScalarInputLoops = scalarInputLoopSet();

namespace {

// Preferred first, scalar last. A path appears only when its file is built.
constexpr IsaPath<InputLoopSet> kInputLoopPaths[] = {
#if defined(KELSRC_HAVE_AVX2)
    {Isa::Avx2, &kAvx2InputLoops},
#endif
#if defined(KELSRC_HAVE_SSE41)
    {Isa::Sse41, &kSse41InputLoops},
#endif
#if defined(KELSRC_HAVE_NEON)
    {Isa::Neon, &kNeonInputLoops},
#endif
    {Isa::Scalar, &kScalarInputLoops},
};

}  // namespace

const InputLoopSet *inputLoopsFor(Isa isa) { return pathFor(kInputLoopPaths, isa); }

const InputLoopSet &activeInputLoops() { return bestPath(kInputLoopPaths); }

}  // namespace kelsrc
