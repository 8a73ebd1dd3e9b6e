// The instruction sets the library carries vector paths for, and which of
// them this process may use. Nothing is cached: the answer is recomputed
// from the processor's feature bits on every call, so there is no state to
// initialise, race on or get wrong after a fork.
#pragma once

#include <cstdint>

namespace kelsrc {

enum class Isa : uint8_t { Scalar, Sse41, Avx2, Neon };

constexpr uint32_t isaBit(Isa isa) { return 1u << static_cast<unsigned>(isa); }

const char *isaName(Isa isa);

// Paths built into this library and supported by this processor, limited to
// the scalar path and the forced one when the build forces a path. The
// scalar bit is always set.
uint32_t usableIsas();

}  // namespace kelsrc
