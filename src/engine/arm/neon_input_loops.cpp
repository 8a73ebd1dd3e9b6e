// The block drivers' input loops on the AArch64 Advanced SIMD unit.
#include "engine/input_loop_family.h"

namespace kelsrc {

extern const InputLoopSet kNeonInputLoops = scalarInputLoopSet();

}  // namespace kelsrc
