// All four kernel families, and the set of twelve kernels they make for one
// choice of inner steps. An instruction set's file includes this, derives
// its steps from ScalarSteps (replacing the steps it vectorises) and
// defines its set with makeKernelSet.
#pragma once

#include "core/isa_namespace.h"
#include "kernels/arbitrary_kernel.h"
#include "kernels/copy_kernel.h"
#include "kernels/interp_kernel.h"
#include "kernels/kernel_set.h"
#include "kernels/rational_kernel.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN

struct ScalarSteps : ScalarPolyphaseSteps, ScalarArbitrarySteps, ScalarInterpolatingSteps, ScalarCopySteps {};

template <typename Steps>
constexpr KernelSet makeKernelSet() {
    return KernelSet{
        &rationalKernel<Pcm16, Steps>,
        &rationalKernel<Packed24, Steps>,
        &rationalKernel<Pcm32, Steps>,
        &arbitraryKernel<Pcm16, ArbitraryNarrow, Steps>,
        &arbitraryKernel<Packed24, ArbitraryWide, Steps>,
        &arbitraryKernel<Pcm32, ArbitraryWide, Steps>,
        &interpolatingKernel<Pcm16, NarrowInterp, Steps>,
        &interpolatingKernel<Packed24, WideInterp, Steps>,
        &interpolatingKernel<Pcm32, WideInterp, Steps>,
        &copyKernel<Pcm16, Steps>,
        &copyKernel<Packed24, Steps>,
        &copyKernel<Pcm32, Steps>,
    };
}

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
