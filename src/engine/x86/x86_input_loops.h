// The drivers' input loops over SSE4.1 or AVX2 registers. Compiled once
// per instruction set (each set's file includes this with its own flags).
#pragma once

#include "core/isa_namespace.h"
#include "engine/input_loop_family.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN
namespace x86 {

constexpr InputLoopSet inputLoopSet() { return scalarInputLoopSet(); }

}  // namespace x86
KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
