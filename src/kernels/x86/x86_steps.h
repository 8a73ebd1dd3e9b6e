// The inner steps of the four kernel families over SSE4.1 or AVX2
// registers, as the x86 kernel sets use them. Compiled once per instruction
// set (each set's file includes this with its own flags).
#pragma once

#include "core/isa_namespace.h"
#include "kernels/kernel_family.h"
#include "kernels/x86/x86_arbitrary.h"
#include "kernels/x86/x86_copy.h"
#include "kernels/x86/x86_polyphase.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN
namespace x86 {

struct Steps : PolyphaseSteps, ArbitrarySteps, ScalarInterpolatingSteps, CopySteps {};

}  // namespace x86
KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
