// The instruction sets the library carries vector paths for, and which of
// them this process may use. Nothing is cached: the answer is recomputed
// from the processor's feature bits on every call, so there is no state to
// initialise, race on or get wrong after a fork.
#pragma once

#include <cstddef>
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

namespace kelsrc {

// One instruction set's entry in a dispatch table: a kernel set, a loop set.
template <typename Set>
struct IsaPath {
    Isa isa;
    const Set *set;
};

// The entry of one path, or nullptr when this build or processor lacks it.
template <typename Set, size_t N>
const Set *pathFor(const IsaPath<Set> (&paths)[N], Isa isa) {
    if ((usableIsas() & isaBit(isa)) == 0) return nullptr;
    for (const IsaPath<Set> &path : paths)
        if (path.isa == isa) return path.set;
    return nullptr;
}

// The first usable entry of a table that lists the preferred paths first and
// ends with the scalar one, which is always usable.
template <typename Set, size_t N>
const Set &bestPath(const IsaPath<Set> (&paths)[N]) {
    static_assert(N > 0, "a dispatch table ends with its scalar entry");
    const uint32_t usable = usableIsas();
    for (const IsaPath<Set> &path : paths)
        if ((usable & isaBit(path.isa)) != 0) return *path.set;
    return *paths[N - 1].set;
}

}  // namespace kelsrc
