// The twelve kernels of one instruction set, and the one place that picks
// the set a call runs. The drivers and the exported kernel names all call
// through here.
#pragma once

#include <cstdint>

#include "core/converter_state.h"
#include "core/isa.h"

namespace kelsrc {

template <typename OutSample>
using KernelFn = uint32_t (*)(ConverterState *state, OutSample *output, uint32_t outFramesWanted, uint32_t *count,
                              int32_t inChannels, int32_t outChannels);

// One member per family and container: 16-bit, packed 24-bit, 32-bit.
struct KernelSet {
    KernelFn<int16_t> rational16;
    KernelFn<uint8_t> rational24;
    KernelFn<int32_t> rational32;
    KernelFn<int16_t> arbitrary16;
    KernelFn<uint8_t> arbitrary24;
    KernelFn<int32_t> arbitrary32;
    KernelFn<int16_t> interpolating16;
    KernelFn<uint8_t> interpolating24;
    KernelFn<int32_t> interpolating32;
    KernelFn<int16_t> copy16;
    KernelFn<uint8_t> copy24;
    KernelFn<int32_t> copy32;
};

// Each instruction set's file defines its set; the scalar one always exists.
extern const KernelSet kScalarKernels;
extern const KernelSet kSse41Kernels;
extern const KernelSet kAvx2Kernels;
extern const KernelSet kNeonKernels;

// The set of one path, or nullptr when this build or processor lacks it.
const KernelSet *kernelsFor(Isa isa);

// The best usable set: vector paths first, scalar last.
const KernelSet &activeKernels();

}  // namespace kelsrc
