// The kernels on the AArch64 Advanced SIMD unit: the generic families with
// the inner steps of this folder. Every result equals the scalar path's.
#include "kernels/arm/neon_arbitrary.h"
#include "kernels/arm/neon_copy.h"
#include "kernels/arm/neon_rational.h"
#include "kernels/kernel_family.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN

struct NeonSteps : NeonPolyphaseSteps, NeonArbitrarySteps, ScalarInterpolatingSteps, NeonCopySteps {};

KELSRC_ISA_NAMESPACE_END

extern const KernelSet kNeonKernels = makeKernelSet<NeonSteps>();

}  // namespace kelsrc
