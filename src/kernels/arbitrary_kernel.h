// Arbitrary-ratio kernel family: for every output frame a windowed-sinc sum
// whose tap positions are stepped in fixed point over the interpolation table
// (256 entries per input frame) and whose coefficients are interpolated
// linearly between neighbouring entries.
//
// Geometry of one output frame (frac is the Q15 offset of the output instant
// after frame r - 1; sigma the Q15 filter scale, 32768 when converting up):
//
//      ... r-3  r-2  r-1 | r   r+1  r+2 ...      history frames
//          <--- left wing |  right wing --->
//   left  p = frac*sigma >> 15, then +sigma per tap, while p < 4353*128
//   right p = (32768-frac)*sigma >> 15, then +sigma per tap, while p < 4352*128
//
// p is a table position in 1/128 of an entry (unsigned 32-bit).
#pragma once

#include <cstdint>

#include "core/converter_state.h"
#include "core/fixed_point.h"
#include "core/isa_namespace.h"
#include "core/sample_containers.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN

constexpr uint32_t kLeftWingEnd = 4353u * 128u;   // the left wing may use the closing entry
constexpr uint32_t kRightWingEnd = 4352u * 128u;  // the right wing stops one entry earlier

// Q15 coefficient at position p: entry i = p >> 7 plus f/128 of the difference
// to the next entry; the shift by 7 rounds towards minus infinity.
inline int32_t tapCoefficient(const int16_t *interp, const int16_t *diff, uint32_t p) {
    const uint32_t i = p >> 7;
    const int32_t f = static_cast<int32_t>(p & 127u);
    return int32_t(interp[i]) + ((f * int32_t(diff[i])) >> 7);
}

// 16-bit history: 32-bit accumulator of (c * h) >> 8, i.e. sample x 2^7.
struct ArbitraryNarrow {
    using Acc = int32_t;
    static Acc add(Acc acc, int32_t c, int32_t h) {
        // Q15 coefficient x int16 sample fits 32 bits; the sum wraps like a
        // 32-bit register. The coefficients of one output frame add up to
        // less than 940000 in magnitude for every ratio the open accepts, so
        // |acc| stays below 2^27 and wrapping or saturating give the same bytes.
        return static_cast<int32_t>(static_cast<uint32_t>(acc) + static_cast<uint32_t>((c * h) >> 8));
    }
    static int32_t finish(Acc acc, int32_t gain) {
        // Round to sample x 2^-1 (shift by 8), apply the Q14 gain in a 32-bit
        // product, truncate by 13 back to sample units, clamp to int16.
        const int32_t rounded = static_cast<int32_t>(static_cast<uint32_t>(acc) + 128u) >> 8;
        const int32_t scaled = static_cast<int32_t>(static_cast<uint32_t>(rounded) * static_cast<uint32_t>(gain)) >> 13;
        return saturate16(scaled);
    }
};

// 32-bit history: 64-bit accumulator of c * h, i.e. sample x 2^15.
struct ArbitraryWide {
    using Acc = int64_t;
    static Acc add(Acc acc, int32_t c, int32_t h) { return acc + int64_t(c) * int64_t(h); }
    static int32_t finish(Acc acc, int32_t gain) {
        // sample x 2 after the shift by 14; x Q14 gain; rounded shift by 15.
        return saturate32(((acc >> 14) * int64_t(gain) + 32768) >> 15);
    }
};

// What the inner steps of one kernel call read besides the batch.
template <typename C>
struct ArbitraryCall {
    const typename C::HistorySample *history;
    const int16_t *interp;  // A: 256 entries per input frame
    const int16_t *diff;    // D: A[i + 1] - A[i]
    uint32_t sigma;         // Q15 filter scale
    int32_t gain;
    ChannelPath path;
    typename C::OutSample *output;
};

constexpr uint32_t kArbitraryBatchFrames = 16;

// Consecutive output frames first ... first + count - 1 of a call, with the
// read position and Q15 fraction of each.
struct ArbitraryBatch {
    uint32_t first;
    uint32_t count;
    uint32_t readPos[kArbitraryBatchFrames];
    uint32_t frac[kArbitraryBatchFrames];
};

// Wing start positions for an output instant frac / 32768 after frame r - 1.
inline uint32_t leftWingStart(uint32_t frac, uint32_t sigma) { return (frac * sigma) >> 15; }
// sigma * (32768 - frac), written so that frac = 0 needs no 17-bit factor.
inline uint32_t rightWingStart(uint32_t frac, uint32_t sigma) { return (sigma * (frac ^ 32767u) + sigma) >> 15; }

template <typename C, typename Arith, typename Steps, int Ch>
uint32_t arbitraryFrames(ConverterState *s, typename C::OutSample *output, uint32_t wanted, uint32_t end,
                         ChannelPath path, uint32_t &r, uint32_t &frac);

struct ScalarArbitrarySteps {
    // The frame loop of one call; an instruction set may replace it whole, or
    // keep it and replace arbitraryBatchFrames below (a batch of walked frames).
    template <typename C, typename Arith, typename Steps, int Ch>
    static uint32_t runArbitraryFrames(ConverterState *s, typename C::OutSample *output, uint32_t wanted, uint32_t end,
                                       ChannelPath path, uint32_t &r, uint32_t &frac) {
        return arbitraryFrames<C, Arith, Steps, Ch>(s, output, wanted, end, path, r, frac);
    }

    // One wing of the sum for Ch interleaved channels, starting at history
    // frame `frame` and moving by `direction` frames per tap. The first tap
    // is always taken (the start positions never reach the wing end).
    template <typename Arith, int Ch, typename Sample>
    static void wingSum(typename Arith::Acc (&acc)[Ch], const Sample *history, int64_t frame, int64_t direction,
                        uint32_t p, uint32_t sigma, uint32_t end, const int16_t *interp, const int16_t *diff) {
        do {
            const int32_t c = tapCoefficient(interp, diff, p);
            const Sample *h = history + frame * Ch;
            for (int ch = 0; ch < Ch; ++ch) acc[ch] = Arith::add(acc[ch], c, int32_t(h[ch]));
            frame += direction;
            p += sigma;
        } while (p < end);
    }

    // Whatever a set works out once per call before its batches; none here.
    struct ArbitraryPlan {};
    template <typename C>
    static ArbitraryPlan arbitraryPlan(const ArbitraryCall<C> &) {
        return {};
    }

    // The output frames of one batch: both wings, the finish and the store
    // per frame. Self is the steps type in force (see polyphaseBatchFrames).
    template <typename Self, typename C, typename Arith, int Ch, typename Plan>
    static void arbitraryBatchFrames(const ArbitraryCall<C> &call, const Plan &, const ArbitraryBatch &batch) {
        for (uint32_t j = 0; j < batch.count; ++j) {
            const uint32_t r = batch.readPos[j], frac = batch.frac[j];
            typename Arith::Acc acc[Ch] = {};
            Self::template wingSum<Arith, Ch>(acc, call.history, int64_t(r) - 1, -1, leftWingStart(frac, call.sigma),
                                              call.sigma, kLeftWingEnd, call.interp, call.diff);
            Self::template wingSum<Arith, Ch>(acc, call.history, int64_t(r), 1, rightWingStart(frac, call.sigma),
                                              call.sigma, kRightWingEnd, call.interp, call.diff);
            const int32_t v0 = Arith::finish(acc[0], call.gain);
            const int32_t v1 = Ch == 2 ? Arith::finish(acc[Ch - 1], call.gain) : v0;
            storeFrame<C>(call.output, batch.first + j, call.path, v0, v1);
        }
    }
};

// The position walk runs ahead of the arithmetic by up to
// kArbitraryBatchFrames output frames.
template <typename C, typename Arith, typename Steps, int Ch>
uint32_t arbitraryFrames(ConverterState *s, typename C::OutSample *output, uint32_t wanted, uint32_t end,
                         ChannelPath path, uint32_t &r, uint32_t &frac) {
    const ArbitraryCall<C> call{historyOf<C>(s), s->coefTable,  s->arbTable, static_cast<uint32_t>(s->phaseCount),
                                s->gain,         path,          output};
    const uint32_t rho = static_cast<uint32_t>(s->phaseIncrement);  // Q15 ratio
    const auto plan = Steps::template arbitraryPlan<C>(call);
    uint32_t produced = 0;
    ArbitraryBatch batch;
    do {
        batch.first = produced;
        batch.count = 0;
        do {
            batch.readPos[batch.count] = r;
            batch.frac[batch.count] = frac;
            ++batch.count;
            // Q15 position: whole frames move the read position, the fraction stays.
            frac += rho;
            r += frac >> 15;
            frac &= 32767u;
        } while (batch.count < kArbitraryBatchFrames && produced + batch.count < wanted && r < end);
        Steps::template arbitraryBatchFrames<Steps, C, Arith, Ch>(call, plan, batch);
        produced += batch.count;
    } while (produced < wanted && r < end);
    return produced;
}

template <typename C, typename Arith, typename Steps>
uint32_t arbitraryKernel(ConverterState *s, typename C::OutSample *output, uint32_t wanted, uint32_t *count,
                         int32_t inChannels, int32_t outChannels) {
    // Only the top 15 fraction bits of the Q25 position are used here.
    uint32_t frac = s->stepAccum >> 10;
    const uint32_t lead = s->historyLead;
    uint32_t r = lead;
    uint32_t produced = 0;
    if (wanted != 0 && *count != 0) {
        const uint32_t end = lead + *count;
        const ChannelPath path = channelPath(inChannels, outChannels);
        if (path == ChannelPath::Stereo)
            produced = Steps::template runArbitraryFrames<C, Arith, Steps, 2>(s, output, wanted, end, path, r, frac);
        else
            produced = Steps::template runArbitraryFrames<C, Arith, Steps, 1>(s, output, wanted, end, path, r, frac);
    }
    *count = r - lead;
    s->stepAccum = frac << 10;
    return produced;
}

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
