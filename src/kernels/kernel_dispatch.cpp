// The dispatch point of the kernels, and their exported names as thin
// wrappers over it.
#include "core/isa.h"
#include "kelsrc.h"
#include "kernels/kernel_set.h"

namespace kelsrc {
namespace {

// Preferred first, scalar last. A path appears only when its file is built.
constexpr IsaPath<KernelSet> kKernelPaths[] = {
#if defined(KELSRC_HAVE_AVX2)
    {Isa::Avx2, &kAvx2Kernels},
#endif
#if defined(KELSRC_HAVE_SSE41)
    {Isa::Sse41, &kSse41Kernels},
#endif
#if defined(KELSRC_HAVE_NEON)
    {Isa::Neon, &kNeonKernels},
#endif
    {Isa::Scalar, &kScalarKernels},
};

}  // namespace

// Looks up exactly the path asked for and does not fall back to another, so a caller must test for
// nullptr before using a member.
const KernelSet *kernelsFor(Isa isa) { return pathFor(kKernelPaths, isa); }

// Row order in the table decides the preference, so a new path must go above the slower ones. The
// scalar row sits outside every #if, which leaves a set to refer to in any build.
const KernelSet &activeKernels() { return bestPath(kKernelPaths); }

}  // namespace kelsrc

// The member is fixed when the macro expands, but the set is asked for on each call. OutSample
// must match the member's KernelFn type, or the forwarded output pointer does not compile.
#define KELSRC_EXPORT_KERNEL(name, member, OutSample)                                                           \
    extern "C" KELSRC_API uint32_t name(ConverterState *state, OutSample *output, uint32_t outFramesWanted,     \
                                        uint32_t *count, int32_t inChannels, int32_t outChannels) {             \
        return kelsrc::activeKernels().member(state, output, outFramesWanted, count, inChannels, outChannels); \
    }

// With C linkage these spellings are the exported symbols, including the mixed _24BIT and _24bit
// suffixes, so changing the case of one breaks callers that link to it. The 24-bit rows take
// uint8_t because packed samples have no native integer type.
KELSRC_EXPORT_KERNEL(fastKelSrc, rational16, int16_t)
KELSRC_EXPORT_KERNEL(fastKelSrc_24BIT, rational24, uint8_t)
KELSRC_EXPORT_KERNEL(fastKelSrc_32BIT, rational32, int32_t)
KELSRC_EXPORT_KERNEL(arbKelSrc, arbitrary16, int16_t)
KELSRC_EXPORT_KERNEL(arbKelSrc_24bit, arbitrary24, uint8_t)
KELSRC_EXPORT_KERNEL(arbKelSrc_32bit, arbitrary32, int32_t)
KELSRC_EXPORT_KERNEL(interpKelSrc, interpolating16, int16_t)
KELSRC_EXPORT_KERNEL(interpKelSrc_24bit, interpolating24, uint8_t)
KELSRC_EXPORT_KERNEL(interpKelSrc_32bit, interpolating32, int32_t)
KELSRC_EXPORT_KERNEL(CopyKelSrc, copy16, int16_t)
KELSRC_EXPORT_KERNEL(CopyKelSrc_24bit, copy24, uint8_t)
KELSRC_EXPORT_KERNEL(CopyKelSrc_32bit, copy32, int32_t)
