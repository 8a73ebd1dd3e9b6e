// Runs one member of a kernel family on a prepared state and decodes its
// output, so that a test can treat the three containers alike. The output
// buffer has sentinel frames after the room; a kernel that writes past the
// frames it reports fails the call's checks.
//
// The second half compares two kernel sets (the scalar reference and an
// instruction set's path) on one call: both run from the same bytes of
// state, history and tables, into output rooms that end at a guard page,
// and every byte they leave behind must agree.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/converter_state.h"
#include "kelsrc.h"
#include "kernels/kernel_set.h"
#include "page_guard.h"

namespace kelsrc_test {

enum class Container { S16, P24, S32 };

inline const char *containerName(Container c) {
    return c == Container::S16 ? "16-bit" : (c == Container::P24 ? "packed 24-bit" : "32-bit");
}

// Engine format code that gives each container its history sample.
inline uint32_t formatOf(Container c) { return c == Container::S16 ? 0u : (c == Container::P24 ? 5u : 3u); }

using Kernel16 = uint32_t (*)(ConverterState *, int16_t *, uint32_t, uint32_t *, int32_t, int32_t);
using Kernel24 = uint32_t (*)(ConverterState *, uint8_t *, uint32_t, uint32_t *, int32_t, int32_t);
using Kernel32 = uint32_t (*)(ConverterState *, int32_t *, uint32_t, uint32_t *, int32_t, int32_t);

struct KernelFamily {
    Kernel16 k16;
    Kernel24 k24;
    Kernel32 k32;
};

struct KernelRun {
    uint32_t produced = 0;
    uint32_t count = 0;  // value of count on return
    // Decoded samples, interleaved: int16 values; packed 24-bit as the
    // left-justified word (bytes << 8); int32 values.
    std::vector<int32_t> samples;
};

constexpr uint8_t kSentinel = 0xC3;
constexpr uint32_t kSentinelFrames = 8;

inline KernelRun runKernel(const KernelFamily &family, Container c, ConverterState *s, uint32_t wanted,
                           uint32_t count, int32_t inChannels, int32_t outChannels) {
    const size_t channels = outChannels == 1 ? 1 : 2;
    const size_t sampleBytes = c == Container::S16 ? 2 : (c == Container::P24 ? 3 : 4);
    const size_t roomBytes = size_t(wanted) * channels * sampleBytes;
    std::vector<uint8_t> buffer(roomBytes + kSentinelFrames * channels * sampleBytes + 8, kSentinel);
    // Keep 4-byte alignment for int32 output; one byte off for packed 24-bit.
    uint8_t *out = buffer.data() + (c == Container::P24 ? 1 : 0);
    KernelRun run;
    run.count = count;
    switch (c) {
        case Container::S16:
            run.produced = family.k16(s, reinterpret_cast<int16_t *>(out), wanted, &run.count, inChannels, outChannels);
            break;
        case Container::P24:
            run.produced = family.k24(s, out, wanted, &run.count, inChannels, outChannels);
            break;
        case Container::S32:
            run.produced = family.k32(s, reinterpret_cast<int32_t *>(out), wanted, &run.count, inChannels, outChannels);
            break;
    }
    EXPECT_LE(run.produced, wanted);
    const size_t written = size_t(run.produced) * channels;
    for (size_t i = 0; i < written; ++i) {
        int32_t v = 0;
        if (c == Container::S16) {
            int16_t x;
            std::memcpy(&x, out + 2 * i, 2);
            v = x;
        } else if (c == Container::P24) {
            const uint8_t *p = out + 3 * i;
            v = static_cast<int32_t>((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24));
        } else {
            std::memcpy(&v, out + 4 * i, 4);
        }
        run.samples.push_back(v);
    }
    for (size_t i = written * sampleBytes; i + (out - buffer.data()) < buffer.size(); ++i)
        if (out[i] != kSentinel) {
            ADD_FAILURE() << containerName(c) << ": byte " << i << " written beyond the reported frames";
            break;
        }
    return run;
}

// History access by container: int16 for the 16-bit engine, int32 otherwise.
inline void setHistory(ConverterState *s, Container c, size_t index, int32_t value) {
    if (c == Container::S16)
        static_cast<int16_t *>(s->history)[index] = static_cast<int16_t>(value);
    else
        static_cast<int32_t *>(s->history)[index] = value;
}

// ---- comparing two kernel sets ----

enum class Family { Rational, Arbitrary, Interpolating, Copy };

inline const char *familyName(Family f) {
    switch (f) {
        case Family::Rational: return "rational";
        case Family::Arbitrary: return "arbitrary";
        case Family::Interpolating: return "interpolating";
        case Family::Copy: return "copy";
    }
    return "?";
}

inline KernelFamily familyOf(const kelsrc::KernelSet &set, Family f) {
    switch (f) {
        case Family::Rational: return {set.rational16, set.rational24, set.rational32};
        case Family::Arbitrary: return {set.arbitrary16, set.arbitrary24, set.arbitrary32};
        case Family::Interpolating: return {set.interpolating16, set.interpolating24, set.interpolating32};
        case Family::Copy: return {set.copy16, set.copy24, set.copy32};
    }
    return {};
}

inline const char *channelPathName(int32_t inChannels, int32_t outChannels) {
    if (outChannels == 1) return "mono";
    return inChannels == 1 ? "mono->stereo" : "stereo";
}

inline size_t outSampleBytes(Container c) { return c == Container::S16 ? 2 : (c == Container::P24 ? 3 : 4); }

// Bytes a kernel call may read or write besides its output: the state
// record, the history, coefficient tables, the rest of the engine area.
// A region named "state" holding a ConverterState gets field names in
// reports.
struct MemoryRegion {
    uint8_t *data;
    size_t bytes;
    const char *name;
};

struct GateCall {
    Family family;
    Container container;
    int32_t inChannels, outChannels;
    uint32_t wanted;        // output room, frames
    uint32_t count;         // frames offered beyond the read position
    size_t outMisalign;     // bytes past a 32-byte boundary, below 32 (a multiple of the sample size)
};

inline std::string describeCall(const GateCall &c) {
    char text[160];
    std::snprintf(text, sizeof text, "%s %s %s, wanted %u, count %u, output at +%zu", familyName(c.family),
                  containerName(c.container), channelPathName(c.inChannels, c.outChannels), c.wanted, c.count,
                  c.outMisalign);
    return text;
}

inline const char *stateFieldAt(size_t offset) {
#define KELSRC_GATE_FIELD(f) {offsetof(ConverterState, f), sizeof(ConverterState::f), #f}
    struct Field {
        size_t at, bytes;
        const char *name;
    };
    static const Field fields[] = {
        KELSRC_GATE_FIELD(inRate),        KELSRC_GATE_FIELD(outRate),        KELSRC_GATE_FIELD(inChannels),
        KELSRC_GATE_FIELD(outChannels),   KELSRC_GATE_FIELD(format),         KELSRC_GATE_FIELD(history),
        KELSRC_GATE_FIELD(historyFill),   KELSRC_GATE_FIELD(historyLead),    KELSRC_GATE_FIELD(halfTaps),
        KELSRC_GATE_FIELD(gain),          KELSRC_GATE_FIELD(coefTable),      KELSRC_GATE_FIELD(phaseCount),
        KELSRC_GATE_FIELD(tapCount),      KELSRC_GATE_FIELD(phaseIncrement), KELSRC_GATE_FIELD(inputAdvance),
        KELSRC_GATE_FIELD(phase),         KELSRC_GATE_FIELD(workArea),       KELSRC_GATE_FIELD(arbMode),
        KELSRC_GATE_FIELD(arbTable),      KELSRC_GATE_FIELD(step),           KELSRC_GATE_FIELD(stepAccum),
        KELSRC_GATE_FIELD(targetStep),    KELSRC_GATE_FIELD(stepDelta),      KELSRC_GATE_FIELD(glideActive),
        KELSRC_GATE_FIELD(passThrough),   KELSRC_GATE_FIELD(glideFrames),    KELSRC_GATE_FIELD(zeroPending),
        KELSRC_GATE_FIELD(apiInChannels), KELSRC_GATE_FIELD(apiOutChannels), KELSRC_GATE_FIELD(upmixWithZero),
        KELSRC_GATE_FIELD(mixScratch),
    };
#undef KELSRC_GATE_FIELD
    for (const Field &f : fields)
        if (offset >= f.at && offset < f.at + f.bytes) return f.name;
    return "padding";
}

// First differing byte of two equally long byte strings, or -1.
inline long firstDifference(const uint8_t *a, const uint8_t *b, size_t n) {
    if (n == 0 || std::memcmp(a, b, n) == 0) return -1;
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return -1;
}

// Sentinel bytes kept before an output room, compared like the room.
constexpr size_t kGateMargin = 32;

// What one kernel call left behind.
struct GateOutcome {
    uint32_t result = 0;
    uint32_t count = 0;
    std::vector<uint8_t> output;               // the room and the bytes around it
    std::vector<std::vector<uint8_t>> memory;  // each region after the call
};

inline GateOutcome runGateCall(const kelsrc::KernelSet &set, ConverterState *s,
                               const std::vector<MemoryRegion> &regions, const GateCall &call) {
    const size_t frameBytes = outSampleBytes(call.container) * (call.outChannels == 1 ? 1 : 2);
    const size_t room = size_t(call.wanted) * frameBytes;
    // 32 sentinel bytes, the room and a pad end at a guard page; the pad
    // puts the room's start outMisalign bytes past a 32-byte boundary. The
    // bytes before and after the room are compared like the room itself.
    const size_t pad = (32 - (call.outMisalign + room) % 32) % 32;
    PageGuardedBytes buffer(kGateMargin + room + pad, true);
    std::memset(buffer.data(), kSentinel, kGateMargin + room + pad);
    uint8_t *out = buffer.data() + kGateMargin;

    GateOutcome o;
    o.count = call.count;
    const KernelFamily k = familyOf(set, call.family);
    switch (call.container) {
        case Container::S16:
            o.result = k.k16(s, reinterpret_cast<int16_t *>(out), call.wanted, &o.count, call.inChannels,
                             call.outChannels);
            break;
        case Container::P24:
            o.result = k.k24(s, out, call.wanted, &o.count, call.inChannels, call.outChannels);
            break;
        case Container::S32:
            o.result = k.k32(s, reinterpret_cast<int32_t *>(out), call.wanted, &o.count, call.inChannels,
                             call.outChannels);
            break;
    }
    o.output.assign(buffer.data(), out + room + pad);
    for (const MemoryRegion &r : regions) o.memory.emplace_back(r.data, r.data + r.bytes);
    return o;
}

// Runs `call` with the reference set and then, from the same bytes, with the
// candidate. Returns a description of the first difference (result, count,
// any output byte including those past the frames produced, any byte of the
// regions), empty when there is none. The regions are left as the
// reference call left them.
inline std::string compareKernelCall(const kelsrc::KernelSet &reference, const kelsrc::KernelSet &candidate,
                                     ConverterState *s, const std::vector<MemoryRegion> &regions,
                                     const GateCall &call) {
    std::vector<std::vector<uint8_t>> before;
    for (const MemoryRegion &r : regions) before.emplace_back(r.data, r.data + r.bytes);
    auto restore = [&](const std::vector<std::vector<uint8_t>> &bytes) {
        for (size_t i = 0; i < regions.size(); ++i)
            if (regions[i].bytes != 0) std::memcpy(regions[i].data, bytes[i].data(), regions[i].bytes);
    };

    const GateOutcome ref = runGateCall(reference, s, regions, call);
    restore(before);
    const GateOutcome got = runGateCall(candidate, s, regions, call);
    restore(ref.memory);

    char text[256];
    if (ref.result != got.result) {
        std::snprintf(text, sizeof text, "result %u, reference %u", got.result, ref.result);
        return describeCall(call) + ": " + text;
    }
    if (ref.count != got.count) {
        std::snprintf(text, sizeof text, "count %u, reference %u", got.count, ref.count);
        return describeCall(call) + ": " + text;
    }
    const long o = firstDifference(ref.output.data(), got.output.data(), ref.output.size());
    if (o >= 0) {
        const size_t frameBytes = outSampleBytes(call.container) * (call.outChannels == 1 ? 1 : 2);
        const long at = o - long(kGateMargin);  // from the room's start
        std::snprintf(text, sizeof text, "output byte %ld (frame %ld of %u produced) is 0x%02x, reference 0x%02x", at,
                      at < 0 ? -1L : at / long(frameBytes), ref.result, got.output[size_t(o)], ref.output[size_t(o)]);
        return describeCall(call) + ": " + text;
    }
    for (size_t i = 0; i < regions.size(); ++i) {
        const long m = firstDifference(ref.memory[i].data(), got.memory[i].data(), regions[i].bytes);
        if (m < 0) continue;
        const bool isState = std::strcmp(regions[i].name, "state") == 0 && size_t(m) < sizeof(ConverterState);
        std::snprintf(text, sizeof text, "%s byte %ld%s%s%s is 0x%02x, reference 0x%02x", regions[i].name, m,
                      isState ? " (" : "", isState ? stateFieldAt(size_t(m)) : "", isState ? ")" : "",
                      got.memory[i][size_t(m)], ref.memory[i][size_t(m)]);
        return describeCall(call) + ": " + text;
    }
    return std::string();
}

}  // namespace kelsrc_test
