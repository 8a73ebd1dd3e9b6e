// The SSE4.1 input loop set.
#include "engine/x86/x86_input_loops.h"

namespace kelsrc {

extern const InputLoopSet kSse41InputLoops = x86::inputLoopSet();

}  // namespace kelsrc
