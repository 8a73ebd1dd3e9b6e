// The chunk loop shared by the three block drivers. A driver type D supplies
// the sample container, the frame sizes, the input conversion, the four
// kernels of its container and whether the demand bound applies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/converter_state.h"
#include "core/sample_containers.h"
#include "engine/input_conversion.h"
#include "engine/input_loop_set.h"
#include "kernels/coef_bank.h"
#include "kernels/kernel_set.h"

namespace kelsrc {

// History geometry, in frames (one or two samples each):
//
//   0 ............ L ................ F ............ N         1024
//   | past context | new frames       | copied now    |  free   |
//
// The history holds F = historyFill frames. The next kernel call starts
// reading at L = historyLead: the L frames before it are past context, the
// frames from L on have not been passed by the read position yet. A chunk
// appends n input frames (N = F + n). A kernel runs only when N > 2L and may
// move the read position by count = N - 2L frames, so that its filter,
// reaching L frames to either side, stays inside the frames held. On return
// count holds R, how far the read position moved to c = L + R (the last
// output frame's advance may carry it past N - L). The slide then keeps what
// the next call needs: H = halfTaps frames of context before c and every
// frame from c to N - 1, moved down to frame 0, so that the next read starts
// at frame H. A re-init may change H between kernel calls; the slide is where
// the new half-length takes effect.
//
// A longer filter (H > L) with c < H would need context from before frame 0:
// then nothing moves, the next read simply starts at c, and the kernels that
// look at most one frame back serve until the read position has moved far
// enough for a slide that places H frames.
//
// A leading silence of H frames goes out before the output of the first
// kernel call due after it was requested. When the output room cannot take
// all of it, the rest is owed to the next chunk that would run a kernel, and
// the kernel waits until the whole silence is out.

enum class KernelChoice { PassThrough, Interpolating, Arbitrary, Rational };

inline KernelChoice chooseKernel(const ConverterState *s) {
    // Too little context for the mode kernel's filter: only the kernels that
    // look at most one frame back may run.
    if (s->historyLead < s->halfTaps) return s->passThrough == 1 ? KernelChoice::PassThrough : KernelChoice::Interpolating;
    if (s->glideActive == 1) return s->passThrough != 0 ? KernelChoice::PassThrough : KernelChoice::Interpolating;
    if (s->passThrough == 1) return KernelChoice::PassThrough;
    if (s->arbMode == 1) return KernelChoice::Arbitrary;
    return KernelChoice::Rational;
}

// Input frames the remaining output room can use: inRate x remOut / outRate
// with the product in 64 bits (it passes 32 bits at high input rates), at
// least one frame.
inline uint64_t demandedInput(const ConverterState *s, uint32_t remOut) {
    const uint64_t need = static_cast<uint64_t>(s->inRate) * remOut / s->outRate;
    return need == 0 ? 1 : need;
}

template <typename D>
uint32_t runBlockDriver(ConverterState *state, const uint8_t *input, uint32_t *inBytes, uint8_t *output,
                        uint32_t *outBytes) {
    using HistorySample = typename D::Container::HistorySample;
    using OutSample = typename D::Container::OutSample;

    const uint32_t inChannels = state->inChannels;
    const uint32_t outChannels = state->outChannels;
    const uint32_t inFrameBytes = D::inFrameBytes(state);
    const uint32_t outFrameBytes = D::outFrameBytes(state);
    const uint32_t inFrames = *inBytes / inFrameBytes;
    const uint32_t outFrames = *outBytes / outFrameBytes;
    if (inFrames == 0 || outFrames == 0) {
        *inBytes = inFrames * inFrameBytes;
        *outBytes = 0;
        return 0;
    }

    const InputLayout layout = inputLayout(inChannels, outChannels);
    const size_t historyCh = isStereoHistory(state) ? 2 : 1;
    HistorySample *history = static_cast<HistorySample *>(state->history);
    EngineTrailer *trailer = engineTrailer(state);
    const KernelSet &kernels = activeKernels();
    const InputLoopSet &loops = activeInputLoops();

    uint32_t consumed = 0, produced = 0, remaining = inFrames;
    do {
        const uint32_t F = state->historyFill;
        const uint32_t L = state->historyLead;
        const uint32_t H = state->halfTaps;

        // Copy: all that fits, or (with the demand bound) no more than the
        // history needs to hold H + L + needIn frames. A history that already
        // holds more than that takes nothing and leaves the input with the caller.
        uint32_t n = kHistoryFrames - F < remaining ? kHistoryFrames - F : remaining;
        if (D::kDemandBound) {
            const int64_t lacking =
                static_cast<int64_t>(H) + L + static_cast<int64_t>(demandedInput(state, outFrames - produced)) - F;
            if (lacking <= 0)
                n = 0;
            else if (static_cast<uint64_t>(lacking) < n)
                n = static_cast<uint32_t>(lacking);
            // Nothing can be copied and the filter lacks frames: a full
            // history that cannot serve H + L frames.
            if (n == 0 && static_cast<uint64_t>(H) + L > F) break;
        }
        D::convertInput(loops, state, input + static_cast<size_t>(consumed) * inFrameBytes, history + F * historyCh, n,
                        layout);
        const uint32_t N = F + n;
        consumed += n;
        remaining -= n;

        if (N <= 2 * L) {
            // Too few frames for a kernel call; they wait for more input.
            state->historyFill = N;
            if (n == 0) break;
            continue;
        }

        // Leading silence: H frames of zeros, or what is still owed of them.
        if (state->zeroPending != 0) {
            const uint32_t owed = trailer->silenceOwed != 0 ? trailer->silenceOwed : H;
            const uint32_t room = outFrames - produced;
            const uint32_t written = owed < room ? owed : room;
            std::memset(output + static_cast<size_t>(produced) * outFrameBytes, 0,
                        static_cast<size_t>(written) * outFrameBytes);
            produced += written;
            if (written < owed) {
                // The room is full; the kernel waits for the rest of the silence.
                trailer->silenceOwed = owed - written;
                state->historyFill = N;
                continue;
            }
            state->zeroPending = 0;
            trailer->silenceOwed = 0;
        }

        uint32_t count = N - 2 * L;
        OutSample *at = reinterpret_cast<OutSample *>(output + static_cast<size_t>(produced) * outFrameBytes);
        const uint32_t wanted = outFrames - produced;
        const int32_t ci = static_cast<int32_t>(inChannels), co = static_cast<int32_t>(outChannels);
        switch (chooseKernel(state)) {
            case KernelChoice::PassThrough:
                produced += D::passThrough(kernels)(state, at, wanted, &count, ci, co);
                break;
            case KernelChoice::Interpolating:
                produced += D::interpolating(kernels)(state, at, wanted, &count, ci, co);
                break;
            case KernelChoice::Arbitrary:
                produced += D::arbitrary(kernels)(state, at, wanted, &count, ci, co);
                break;
            case KernelChoice::Rational:
                // A glide or an interpolating call may have moved the phase
                // to another residue than the coefficient bank serves.
                refreshCoefBank(state);
                produced += D::rational(kernels)(state, at, wanted, &count, ci, co);
                break;
        }

        // Slide: keep H frames of context before the read position c and
        // every frame from c on. The fill is H + L + (N - 2L) - R in wrapping
        // u32: the middle term goes negative when the read overshot N - L.
        const uint32_t R = count;
        const uint32_t c = L + R;
        if (c < H) {
            state->historyLead = c;
            state->historyFill = N;
        } else {
            const uint32_t kept = H + L + (N - 2 * L) - R;
            const uint32_t from = c - H;
            if (kept != 0 && from != 0)
                std::memmove(history, history + static_cast<size_t>(from) * historyCh,
                             static_cast<size_t>(kept) * historyCh * sizeof(HistorySample));
            state->historyFill = kept;
            state->historyLead = H;
        }

        // A settled glide ends after the kernel call that ran at the target ratio.
        if (state->glideActive == 1 && state->glideFrames == 0) state->glideActive = 0;
    } while (consumed < inFrames && produced < outFrames);

    *inBytes = remaining * inFrameBytes;
    *outBytes = produced * outFrameBytes;
    return consumed * inFrameBytes;
}

}  // namespace kelsrc
