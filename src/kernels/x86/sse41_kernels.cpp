// The SSE4.1 kernel set.
#include "kernels/x86/x86_steps.h"

namespace kelsrc {

extern const KernelSet kSse41Kernels = makeKernelSet<x86::Steps>();

}  // namespace kelsrc
