// The AVX2 input loop set.
#include "engine/x86/x86_input_loops.h"

namespace kelsrc {

extern const InputLoopSet kAvx2InputLoops = x86::inputLoopSet();

}  // namespace kelsrc
