// Rational polyphase kernels: for each output frame a symmetric FIR sum of
// 2 x tapCount history frames around the output instant, the coefficients
// taken from the one-sided prototype at a stride of phaseCount entries. The
// accumulator arithmetic comes in one set for the 16-bit member and one for
// the wide (24- and 32-bit) members.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/converter_state.h"
#include "core/fixed_point.h"
#include "core/isa_namespace.h"
#include "core/sample_containers.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN

// 16-bit member: int16 samples, Q15 coefficients, 32-bit accumulator.
struct NarrowPolyphase {
    using Accumulator = int32_t;

    // One pair of taps: sample x coefficient is Q15 x Q15 = Q30; the pair sum
    // fits 32 bits because coefficients stay within -6924 ... 32767. Each
    // pair sum is shifted to Q22 before it joins the accumulator.
    static Accumulator addPair(Accumulator acc, int32_t left, int32_t leftCoef, int32_t right, int32_t rightCoef) {
        const int32_t pair = left * leftCoef + right * rightCoef;
        // The accumulator wraps like the 32-bit register it models. No filter
        // the set-up makes brings it near the limit: the coefficients of one
        // output frame add up to less than 640000 in magnitude, so |acc| stays
        // below 2^27, and wrapping or saturating give the same bytes.
        return static_cast<int32_t>(static_cast<uint32_t>(acc) + static_cast<uint32_t>(pair >> 8));
    }

    // Q22 accumulator x Q14 gain (low 16 bits, signed) = Q36; >> 16 gives Q20;
    // rounding >> 5 gives the Q15 sample.
    static int32_t scale(Accumulator acc, int32_t gain) {
        const int64_t g = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(gain)));
        int32_t v = static_cast<int32_t>((g * acc) >> 16);
        v = (v + 16) >> 5;
        return saturate16(v);
    }
};

// 24- and 32-bit members: int32 samples, Q15 coefficients, 64-bit accumulator.
struct WidePolyphase {
    using Accumulator = int64_t;

    // Q31 sample x Q15 coefficient = Q46 per product, summed without shifts.
    static Accumulator addPair(Accumulator acc, int32_t left, int32_t leftCoef, int32_t right, int32_t rightCoef) {
        return acc + static_cast<int64_t>(left) * leftCoef + static_cast<int64_t>(right) * rightCoef;
    }

    // acc >> 14 (Q32) x Q14 gain = Q46; rounding >> 15 gives the Q31 value.
    static int32_t scale(Accumulator acc, int32_t gain) {
        return saturate32(((acc >> 14) * gain + 16384) >> 15);
    }
};

template <typename C>
struct PolyphaseFor {
    using Type = WidePolyphase;
};
template <>
struct PolyphaseFor<Pcm16> {
    using Type = NarrowPolyphase;
};

// What the inner steps of one kernel call read besides the batch.
template <typename C>
struct PolyphaseCall {
    const typename C::HistorySample *history;
    const int16_t *coef;
    int32_t phaseCount;
    int32_t taps;
    int32_t gain;
    ChannelPath path;
    typename C::OutSample *output;

    // Channel 0 of frame r - taps (left wing start) and of frame
    // r + taps - 1 (right wing start) for read position r.
    void frameWings(uint32_t r, const typename C::HistorySample *&left, const typename C::HistorySample *&right,
                    int ch) const {
        left = history + (static_cast<ptrdiff_t>(r) - taps) * ch;
        right = history + (static_cast<ptrdiff_t>(r) + taps - 1) * ch;
    }
};

// About how many frames a call from read position readPos can make: at
// most `wanted`, and about (end - readPos) x P / (advance x P + |increment|)
// from the input it has (one more, for the frame that is always due). An
// estimate for choosing a walk; no bound any read relies on.
inline uint64_t rationalFramesEstimate(const ConverterState *state, uint32_t readPos, uint32_t end, uint32_t wanted) {
    uint64_t frames = wanted;
    const uint64_t perFrame = uint64_t(uint32_t(state->inputAdvance)) * uint32_t(state->phaseCount) +
                              uint32_t(-int64_t{state->phaseIncrement});
    if (perFrame != 0 && readPos < end) {
        const uint64_t fromInput = (uint64_t{end - readPos} * uint32_t(state->phaseCount)) / perFrame + 1;
        if (fromInput < frames) frames = fromInput;
    }
    return frames;
}

constexpr uint32_t kRationalBatchFrames = 16;

// Consecutive output frames first ... first + count - 1 of a call, with the
// read position and phase of each.
struct PolyphaseBatch {
    uint32_t first;
    uint32_t count;
    uint32_t readPos[kRationalBatchFrames];
    int32_t phase[kRationalBatchFrames];
};

template <typename C, typename Steps, int Ch>
uint32_t rationalFrames(ConverterState *state, typename C::OutSample *output, uint32_t outFramesWanted,
                        uint32_t entryCount, ChannelPath path, uint32_t &readPos);

// Symmetric FIR sum for one output frame over Ch interleaved channels. left
// points at channel 0 of frame r - taps and walks forward; right points at
// channel 0 of frame r + taps - 1 and walks backward; both coefficient walks
// step by stride (phaseCount) entries. This scalar loop is the reference
// every vector inner product must equal.
struct ScalarPolyphaseSteps {
    // The frame loop of one call. An instruction set may replace it whole (to
    // walk the coefficient bank of coef_bank.h, or to scale both channels in
    // one register) as long as every byte and field comes out the same; or
    // keep it and replace polyphaseBatchFrames, the arithmetic of a batch of
    // frames whose positions and phases the loop has walked.
    template <typename C, typename Steps, int Ch>
    static uint32_t runRationalFrames(ConverterState *state, typename C::OutSample *output, uint32_t outFramesWanted,
                                      uint32_t entryCount, ChannelPath path, uint32_t &readPos) {
        return rationalFrames<C, Steps, Ch>(state, output, outFramesWanted, entryCount, path, readPos);
    }

    template <typename A, int Ch, typename H>
    static void polyphaseDot(const H *left, const H *right, const int16_t *leftCoef, const int16_t *rightCoef,
                             int32_t taps, int32_t stride, typename A::Accumulator (&acc)[Ch]) {
        for (int c = 0; c < Ch; ++c) acc[c] = 0;
        for (int32_t k = 0; k < taps; ++k) {
            const ptrdiff_t frameOffset = static_cast<ptrdiff_t>(k) * Ch;
            const ptrdiff_t coefOffset = static_cast<ptrdiff_t>(k) * stride;
            const int32_t cl = leftCoef[coefOffset];
            const int32_t cr = rightCoef[coefOffset];
            for (int c = 0; c < Ch; ++c)
                acc[c] = A::addPair(acc[c], left[frameOffset + c], cl, right[-frameOffset + c], cr);
        }
    }

    // Whatever a set works out once per call before its batches; none here.
    struct RationalPlan {};
    static RationalPlan rationalPlan(const ConverterState *) { return {}; }

    // The output frames of one batch: per frame the sum above, scaled and
    // stored. Self is the steps type in force, so that a set that replaces
    // only polyphaseDot still runs its own inner product here.
    template <typename Self, typename C, int Ch, typename Plan>
    static void polyphaseBatchFrames(const PolyphaseCall<C> &call, const Plan &, const PolyphaseBatch &batch) {
        using A = typename PolyphaseFor<C>::Type;
        for (uint32_t j = 0; j < batch.count; ++j) {
            const typename C::HistorySample *left, *right;
            call.frameWings(batch.readPos[j], left, right, Ch);
            const int32_t phase = batch.phase[j];
            typename A::Accumulator acc[Ch];
            Self::template polyphaseDot<A, Ch>(left, right, call.coef + phase, call.coef + (call.phaseCount - phase),
                                               call.taps, call.phaseCount, acc);
            const int32_t v0 = A::scale(acc[0], call.gain);
            const int32_t v1 = Ch == 2 ? A::scale(acc[Ch - 1], call.gain) : v0;
            storeFrame<C>(call.output, batch.first + j, call.path, v0, v1);
        }
    }
};

constexpr uint32_t kRationalStepAccumMask = (1u << 25) - 1;  // Q25 fraction of a frame

// The phase walk runs ahead of the arithmetic by up to kRationalBatchFrames
// output frames, so that a vector set can work on several frames at once.
template <typename C, typename Steps, int Ch>
uint32_t rationalFrames(ConverterState *state, typename C::OutSample *output, uint32_t outFramesWanted,
                        uint32_t entryCount, ChannelPath path, uint32_t &readPos) {
    const PolyphaseCall<C> call{historyOf<C>(state), state->coefTable, state->phaseCount, state->tapCount,
                                state->gain,         path,              output};
    const int32_t increment = state->phaseIncrement;
    const uint32_t advance = static_cast<uint32_t>(state->inputAdvance);
    const uint32_t end = state->historyLead + entryCount;

    const auto plan = Steps::rationalPlan(state);
    int32_t phase = state->phase;
    uint32_t r = readPos;
    uint32_t produced = 0;
    PolyphaseBatch batch;
    do {
        const uint32_t room = outFramesWanted - produced;
        const uint32_t limit = room < kRationalBatchFrames ? room : kRationalBatchFrames;
        uint32_t n = 0;
        do {
            // The output instant lies phase / phaseCount of a frame before
            // frame r; the left wing's coefficients start at phase, the
            // right wing's at phaseCount - phase.
            batch.readPos[n] = r;
            batch.phase[n] = phase;
            ++n;

            // Phase falls by |phaseIncrement| per output frame; a borrow
            // (all ones in `borrow`) adds phaseCount back and carries one
            // extra input frame.
            phase += increment;
            const int32_t borrow = phase >> 31;
            phase += call.phaseCount & borrow;
            r += advance - static_cast<uint32_t>(borrow);
        } while (n < limit && r < end);
        batch.first = produced;
        batch.count = n;
        Steps::template polyphaseBatchFrames<Steps, C, Ch>(call, plan, batch);
        produced += n;
    } while (produced < outFramesWanted && r < end);

    state->phase = phase;
    readPos = r;
    return produced;
}

// The whole kernel, for one container C; Steps supplies the frame loop and
// the inner product (the scalar ones above, or an instruction set's equals).
template <typename C, typename Steps>
uint32_t rationalKernel(ConverterState *state, typename C::OutSample *output, uint32_t outFramesWanted,
                        uint32_t *count, int32_t inChannels, int32_t outChannels) {
    const uint32_t lead = state->historyLead;
    uint32_t readPos = lead;
    uint32_t produced = 0;
    if (outFramesWanted != 0 && *count != 0) {
        const ChannelPath path = channelPath(inChannels, outChannels);
        produced = path == ChannelPath::Stereo
                       ? Steps::template runRationalFrames<C, Steps, 2>(state, output, outFramesWanted, *count, path, readPos)
                       : Steps::template runRationalFrames<C, Steps, 1>(state, output, outFramesWanted, *count, path, readPos);
    }
    *count = readPos - lead;
    // Keeps the Q25 fractional position current for a later rate glide; the
    // product and sum wrap in 32 bits before the reduction.
    state->stepAccum = (state->stepAccum + state->step * produced) & kRationalStepAccumMask;
    return produced;
}

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
