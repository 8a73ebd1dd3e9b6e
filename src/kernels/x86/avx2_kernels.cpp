// The AVX2 kernel set.
#include "kernels/x86/x86_steps.h"

namespace kelsrc {

extern const KernelSet kAvx2Kernels = makeKernelSet<x86::Steps>();

}  // namespace kelsrc
