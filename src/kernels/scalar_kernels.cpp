// The scalar kernels: the reference that every vector path must equal byte
// for byte, and the path of last resort.
#include "kernels/kernel_family.h"

namespace kelsrc {

extern const KernelSet kScalarKernels = makeKernelSet<ScalarSteps>();

}  // namespace kelsrc
