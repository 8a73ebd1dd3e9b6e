// An independent, deliberately plain model of one converter: lifecycle,
// process call, channel conversion, drivers and all kernel families, written
// for clarity rather than speed and sharing no code with the library (only
// the exported prototype tables and gain constant). It reduces rate pairs,
// chooses tables and modes and decides what to refuse on its own, from the
// rules themselves: which pairs the rational kernel can follow, and the
// longest filter the history can serve. Differential tests run it beside the
// library on random streams and demand identical bytes, counts, statuses and
// state.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kelsrc.h"

namespace kelsrc_ref {

// Both status codes are nonzero: open returns this one for a refused configuration, and process
// returns it when either byte count is zero.
constexpr uint32_t kInvalid = 0xFFFFFFFFu;
// Returned only by setSamplingRate, for a rate that is out of ratio, zero, or not servable.
constexpr uint32_t kRange = 0xFFFFFFFEu;

// modeOf picks one of these from the two rates alone, so the same pair gives the same mode in
// open, setSamplingRate and reset.
enum class Mode { PassThrough, Rational, Arbitrary };

// Bytes per sample, indexed by format. There is no bounds check, so the format must be 0 to 6;
// open refuses anything larger.
inline uint32_t inWidth(uint32_t format) {
    static const uint32_t w[7] = {2, 2, 4, 4, 4, 3, 4};
    return w[format];
}
// Width of the finished sample after process has repacked it. Format 6 shows 3 here although the
// driver writes it in 4-byte containers first.
inline uint32_t outWidth(uint32_t format) {
    static const uint32_t w[7] = {2, 4, 4, 4, 4, 3, 3};
    return w[format];
}

// Input frames per output frame in Q15, rounded to nearest: the outRate term adds one half before
// the division. For 48000 to 44100 this is 3145772100 / 88200 = 35666. A zero outRate would divide
// by zero, so servable tests for it first.
inline uint32_t arbRatio(uint32_t inRate, uint32_t outRate) {
    return static_cast<uint32_t>((uint64_t(outRate) + uint64_t(inRate) * 65536u) / (2ull * outRate));
}

// ---- ratio analysis: the pair in lowest terms and the prototype serving it ----

// The history holds 1024 frames of input, and a kernel runs only when it
// holds more than twice the half-length in force; the longest filter that
// can ever run is therefore the one with 2 x halfTaps < 1024.
constexpr uint32_t kHistoryCapacity = 1024;
// Gives (1024 - 1) / 2 = 511: twice 511 is 1022, below the capacity, whereas 512 would need
// exactly 1024 and never satisfy the strict comparison.
constexpr uint32_t kLongestHalfTaps = (kHistoryCapacity - 1) / 2;

// M is the larger rate and D the smaller, both divided by their greatest common divisor, whichever
// direction the conversion runs. Callers must compare the rates themselves to know which side is
// the input.
struct Reduction {
    bool served = false;  // a prototype table serves the reduced ratio
    uint32_t M = 0, D = 0;
    const int16_t *table = nullptr;
    uint32_t pointsPerStep = 0;  // L / M
};

// Euclid's algorithm; gcd(0, x) = x.
inline uint32_t greatestCommonDivisor(uint32_t a, uint32_t b) {
    // The remainder shrinks on every pass, so the loop ends; when b is 0 at entry, a is returned
    // unchanged.
    while (b != 0) {
        const uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// Looks up the larger reduced term among the factors each table supports. 48000 and 44100 share
// 300, giving M = 160 and D = 147, so SRCTable3 serves them with 1280 / 160 = 8 points per step.
// Equal rates reduce to M = 1, which no table lists.
inline Reduction reduce(uint32_t inRate, uint32_t outRate) {
    Reduction r;
    // Four down-conversions are kept away from the tables altogether.
    if ((inRate == 88200 && outRate == 8000) ||
        (inRate == 176400 && (outRate == 8000 || outRate == 12000 || outRate == 16000)))
        return r;
    const uint32_t lo = std::min(inRate, outRate), hi = std::max(inRate, outRate);
    const uint32_t g = greatestCommonDivisor(hi, lo);
    // Two zero rates have a divisor of 0; the guard leaves M and D at 0 instead of dividing.
    r.M = g ? hi / g : 0;
    r.D = g ? lo / g : 0;
    struct Prototype {
        const int16_t *table;
        uint32_t pointsPerInputFrame;
        uint32_t factors[5];  // 0 = unused
    };
    // No factor appears in two rows, so the search order does not affect the result, and each
    // factor divides its row's point count exactly, so pointsPerStep has no remainder.
    const Prototype prototypes[] = {
        {SRCTable1, 24, {2, 3, 4, 6, 8}},
        {SRCTable2, 441, {147, 441}},
        {SRCTable3, 1280, {160, 320, 640, 1280}},
    };
    for (const Prototype &p : prototypes)
        for (uint32_t factor : p.factors)
            if (factor != 0 && factor == r.M) {
                // M and D are filled in even when nothing matches, so callers must test served,
                // not M, before using the table.
                r.served = true;
                r.table = p.table;
                r.pointsPerStep = p.pointsPerInputFrame / r.M;
                return r;
            }
    return r;
}

// ---- the filter fields of each mode, straight from their formulas ----

struct RationalFields {
    const int16_t *table = nullptr;
    // In both directions coefOffset + tapCount * phaseCount equals 18 * M * pointsPerStep, the
    // filter's peak entry. With SRCTable3 that is entry 23040.
    int32_t coefOffset = 0;  // entry of the table at which coefTable points
    int32_t phaseCount = 0, tapCount = 0, phaseIncrement = 0, inputAdvance = 0;
    // The default of 1 is what pass-through uses: one frame of lead in the history and no taps.
    uint32_t halfTaps = 1;
    int32_t gain = 0;
};

// For a pair a -> b that a table serves; equal rates give the empty filter.
inline RationalFields rationalFields(uint32_t a, uint32_t b) {
    // Precondition: for unequal rates reduce must report the pair as served, since D divides below
    // and the table pointer is used unchecked later.
    RationalFields f;
    if (a == b) return f;
    const Reduction red = reduce(a, b);
    const uint32_t M = red.M, D = red.D, Lp = red.pointsPerStep;
    f.table = red.table;
    // Going up, M belongs to the output rate. 44100 to 48000 gives phaseCount 1280 and
    // phaseIncrement -1176, so the read position gains 1176 / 1280 = 0.91875 input frames per
    // output frame, which is 44100 / 48000.
    if (a < b) {
        f.phaseCount = int32_t(M * Lp);
        f.tapCount = 17;
        f.phaseIncrement = -int32_t(Lp * D);
        f.inputAdvance = 0;
        f.coefOffset = f.phaseCount;
        f.halfTaps = 18;
        f.gain = int32_t(AdjustGain);
    } else {
        // Going down, the filter is stretched by M / D, so the tap count is 17 * M / D rounded up.
        // For 48000 to 44100 that is 2720 / 147, giving 19 taps and a halfTaps of 20.
        const uint32_t T = (17 * M + D - 1) / D;
        f.tapCount = int32_t(T);
        f.halfTaps = T + 1;
        f.phaseCount = int32_t(D * Lp);
        // Skips the table entries that the stretched filter does not reach. In the 48000 to 44100
        // case this is (2880 - 2793) * 8 = 696, and 696 + 19 * 1176 lands on 23040 again.
        f.coefOffset = int32_t((18 * M - T * D) * Lp);
        const uint32_t n = M / D;
        f.inputAdvance = int32_t(std::min(n, 9u));
        // For n up to 9 this is -(M mod D) * Lp; 160 over 147 gives -13 * 8 = -104. At n = 10
        // inputAdvance is already capped but this term still removes ten whole steps, so the walk
        // is one frame short and rationalKernelFollows turns the pair down.
        f.phaseIncrement = (int32_t(D) - int32_t(M) + int32_t(std::min(n - 1, 9u)) * int32_t(D)) * int32_t(Lp);
        // The gain is scaled by b / a and rounded to nearest, which offsets the larger number of
        // taps summed when the filter is stretched.
        f.gain = int32_t((uint64_t(a) + 2ull * b * AdjustGain) / (2ull * a));
    }
    return f;
}

// The rational kernel moves inputAdvance frames per output frame, plus one
// when the phase borrows; it follows the pair only when that walk averages
// exactly a / b frames (inputAdvance - phaseIncrement / phaseCount = a / b)
// and the phase never needs more than one borrow per frame.
inline bool rationalKernelFollows(uint32_t a, uint32_t b, const RationalFields &f) {
    const int64_t P = f.phaseCount;
    // A phaseCount of 0 is the empty filter of equal rates. An increment as large as the phase
    // count would need two borrows in one step, and the kernel performs at most one.
    if (P <= 0 || f.phaseIncrement > 0 || -int64_t(f.phaseIncrement) >= P) return false;
    const int64_t pointsPerOutputFrame = int64_t(f.inputAdvance) * P - f.phaseIncrement;
    // Cross-multiplied to avoid rounding. For 48000 to 44100 the left side is (1176 + 104) * 44100
    // and the right 1176 * 48000, both 56448000.
    return pointsPerOutputFrame * b == P * int64_t(a);
}

// The length grows as 35 input frames per unit of ratio plus 2, and the two branches meet at 37
// when rho is 32768. The 511 limit is reached at rho = 477476, a ratio of about 14.57.
inline uint32_t arbitraryHalfTaps(uint32_t rho) {
    return int32_t(rho) < 32768 ? 37u : uint32_t((uint64_t(rho) * 70) >> 16) + 2;
}

// A table match alone is not enough: a pair the rational kernel cannot track exactly falls back to
// the arbitrary kernel.
inline Mode modeOf(uint32_t inRate, uint32_t outRate) {
    if (inRate == outRate) return Mode::PassThrough;
    if (!reduce(inRate, outRate).served) return Mode::Arbitrary;
    return rationalKernelFollows(inRate, outRate, rationalFields(inRate, outRate)) ? Mode::Rational : Mode::Arbitrary;
}

// A converter can serve a pair when both rates are nonzero (a rate of 0
// leaves the ratio undefined or the read position still) and the filter
// of the pair's mode fits the history.
inline bool servable(uint32_t inRate, uint32_t outRate) {
    // Must come before modeOf and arbRatio, because the latter divides by outRate.
    if (inRate == 0 || outRate == 0) return false;
    switch (modeOf(inRate, outRate)) {
        case Mode::PassThrough:
            return true;
        case Mode::Rational:
            // Rational mode implies M / D below 10, so halfTaps is at most 171 here; it is the
            // arbitrary case that can exceed the limit.
            return rationalFields(inRate, outRate).halfTaps <= kLongestHalfTaps;
        case Mode::Arbitrary:
            return arbitraryHalfTaps(arbRatio(inRate, outRate)) <= kLongestHalfTaps;
    }
    return false;
}

// The state of one stream. open must succeed before any other call, since the defaults hold no
// rates or channels and the driver divides by frame size and rate.
struct Converter {
    // caller-facing
    uint32_t inRate = 0, outRate = 0, ch = 0, format = 0, apiIn = 0, apiOut = 0, upmixWithZero = 0;
    // engine
    std::vector<int32_t> hist = std::vector<int32_t>(2 * 1026, 0);
    // fill counts the frames held, lead is the index of the first frame at or after the read
    // position, and halfTaps is the lead the current filter wants. After a rate change lead can be
    // smaller than halfTaps.
    uint32_t fill = 0, lead = 0, halfTaps = 0;
    int32_t gain = 0;
    const int16_t *table = nullptr;  // rational: prototype table; arbitrary: nullptr (own tables)
    int32_t coefOffset = 0;          // rational: entry index of coefTable in its prototype
    // These fields change meaning with the mode: for the arbitrary kernel phaseCount is the Q15
    // tap spacing and phaseIncrement the Q15 step, while the rational kernel uses them as table
    // distances.
    int32_t phaseCount = 0, tapCount = 0, phaseIncrement = 0, inputAdvance = 0, phase = 0;
    uint32_t arbMode = 0;
    std::vector<int16_t> arbInterp, arbDiff;
    // step and targetStep are input frames per output frame in Q25; stepAccum is the fraction of a
    // frame in the same scale, with frame lead - 1 as its origin.
    uint32_t step = 0, stepAccum = 0, targetStep = 0;
    int32_t stepDelta = 0;
    uint32_t glideActive = 0, passThrough = 0, glideFrames = 0, zeroPending = 0;
    // Frames of silence left from a request that ran out of output room; 0 means the amount is
    // still to be taken from halfTaps.
    uint32_t silenceOwed = 0;

    bool stereo() const { return ch == 2; }
    // Stereo is interleaved and mono packed one slot per frame, so ch must not change while
    // history is held.
    int32_t &h(uint32_t frame, int c) { return hist[stereo() ? 2 * frame + c : frame]; }

    // ---- set-ups ----
    void rationalReInit(uint32_t a, uint32_t b) {
        // Swaps the filter but leaves the history, fill, lead and phase alone, so a running stream
        // can change rate without losing its input. Callers that want a fresh start follow it with
        // rationalReset.
        arbMode = 0;
        const RationalFields f = rationalFields(a, b);
        table = f.table;
        coefOffset = f.coefOffset;
        phaseCount = f.phaseCount;
        tapCount = f.tapCount;
        phaseIncrement = f.phaseIncrement;
        inputAdvance = f.inputAdvance;
        halfTaps = f.halfTaps;
        gain = f.gain;
    }
    void arbReInit(uint32_t a) {
        // outRate must already be set, which is why open stores the rates before any set-up.
        uint32_t b = outRate;
        arbInterp.assign(4353, 0);
        arbDiff.assign(4353, 0);
        // Takes every fifth entry downward from the peak, so index 0 is the centre and 256 entries
        // span one input frame; 4352 is 17 frames out, at table entry 1280.
        for (int i = 0; i <= 4352; ++i) arbInterp[i] = SRCTable3[23040 - 5 * i];
        for (int i = 0; i < 4352; ++i) arbDiff[i] = int16_t(uint16_t(arbInterp[i + 1] - arbInterp[i]));
        // The last entry has no successor to subtract. The slot is still read, because the first
        // loop of arbKernel runs to p < 557184 = 4353 * 128.
        arbDiff[4352] = arbInterp[4352];
        table = nullptr;
        gain = b >= a ? int32_t(AdjustGain) : int32_t((uint64_t(a) + 2ull * b * AdjustGain) / (2ull * a));
        uint32_t rho = arbRatio(a, b);
        phaseIncrement = int32_t(rho);
        // Shifts the Q15 ratio up to Q25, so a glide ends on exactly the step arbKernel will take
        // rather than on the finer rounded value.
        targetStep = rho << 10;
        // Tap spacing in Q15: 32768 when going up, and b / a of that when going down, which widens
        // the filter. For a ratio of 3 to 1 it is 10923.
        phaseCount = int32_t((uint64_t(a) + uint64_t(std::min(a, b)) * 65536u) / (2ull * a));
        halfTaps = arbitraryHalfTaps(rho);
        arbMode = 1;
    }
    void clearHistory() { std::fill(hist.begin(), hist.end(), 0); }
    void rationalReset() {
        clearHistory();
        // The history starts with halfTaps frames of silence as the past side of the filter. The
        // driver needs fill above 2 * lead, so the first output waits for more than halfTaps input
        // frames.
        fill = lead = halfTaps;
        phase = 0;
    }
    void arbReset() {
        clearHistory();
        fill = lead = halfTaps;
        stepAccum = 0;
    }

    // ---- lifecycle ----
    uint32_t open(const ConverterParams &p) {
        if (p.inChannels == 0 || p.outChannels == 0 || p.outChannels > 4 || p.inChannels > 4) return kInvalid;
        // Multiplying in 64 bits avoids overflow. Two zero rates pass this test and are caught by
        // servable below.
        if (uint64_t(p.outRate) * 50 < p.inRate || uint64_t(p.inRate) * 50 < p.outRate) return kInvalid;
        if (p.format > 6) return kInvalid;
        // The engine runs on the smaller channel count, and its history handles only mono or
        // stereo.
        if (std::min(p.inChannels, p.outChannels) >= 3) return kInvalid;
        // All refusals come before the object is reassigned, so a failed open leaves an already
        // running converter as it was.
        if (!servable(p.inRate, p.outRate)) return kInvalid;
        *this = Converter();
        apiIn = p.inChannels;
        apiOut = p.outChannels;
        inRate = p.inRate;
        outRate = p.outRate;
        format = p.format;
        ch = std::min(p.inChannels, p.outChannels);
        step = uint32_t((uint64_t(outRate) + (uint64_t(inRate) << 26)) / (2ull * outRate));
        Mode m = modeOf(inRate, outRate);
        if (m == Mode::PassThrough) {
            targetStep = step;
            passThrough = 1;
            // Equal arguments give the empty filter with halfTaps 1, so pass-through shares the
            // driver's history handling.
            rationalReInit(inRate, inRate);
            rationalReset();
        } else if (m == Mode::Rational) {
            rationalReInit(inRate, outRate);
            rationalReset();
        } else {
            arbReInit(inRate);
            arbReset();
        }
        return 0;
    }

    uint32_t setSamplingRate(uint32_t r) {
        // These divisions truncate, so the edge differs slightly from the one in open: 960 to
        // 48049 passes here, as 48049 / 50 is 960, but open refuses it.
        if (outRate < r / 50 || r < outRate / 50) return kRange;
        if (r == 0) return kRange;
        // Returning early keeps an active glide from being restarted by a repeated request.
        if (r == inRate) return 0;
        if (!servable(r, outRate)) return kRange;
        // The glide starts from the instant the kernel in force reads at, as
        // a Q25 fraction after frame r - 1: the copy kernel reads frame r,
        // the rational kernel phase / phaseCount of a frame before it.
        if (passThrough == 1)
            stepAccum = (1u << 25) - 1;
        else if (glideActive != 1 && lead >= halfTaps && arbMode != 1 && phaseCount > 0)
            stepAccum = uint32_t(std::min<uint64_t>((uint64_t(phaseCount - phase) << 25) / uint64_t(phaseCount),
                                                    (1u << 25) - 1));
        // The starting fraction above is taken from the old phase and phaseCount, so it must be
        // computed before the set-ups below overwrite them.
        inRate = r;
        targetStep = uint32_t((uint64_t(outRate) + (uint64_t(r) << 26)) / (2ull * outRate));
        // Twenty milliseconds of output frames, 960 at 48000. Output rates below 50 give 0, which
        // the next statement must not divide by.
        glideFrames = outRate * 20 / 1000;
        // Moving from 44100 to 48000 with output at 48000 changes the step by 2726298, so the
        // delta over 960 frames rounds to 2840. That overshoots by 102 in total, which
        // interpKernel clamps.
        stepDelta = glideFrames == 0
                        ? 0
                        : int32_t((2 * (int64_t(targetStep) - int64_t(step)) + int64_t(glideFrames)) /
                                  (2 * int64_t(glideFrames)));
        glideActive = 1;
        Mode m = modeOf(r, outRate);
        if (m == Mode::PassThrough) {
            passThrough = 1;
            // No reset follows in any branch: the buffered input stays, and the driver copes with
            // a lead shorter than the new halfTaps.
            rationalReInit(r, r);
        } else if (m == Mode::Rational) {
            passThrough = 0;
            rationalReInit(r, outRate);
        } else {
            passThrough = 0;
            arbReInit(r);
        }
        return 0;
    }

    uint32_t reset() {
        // Pass-through takes the arbitrary reset as well, which suits it because both reset
        // routines rebuild fill and lead from halfTaps. Rates, filter, glide and pending silence
        // are not touched.
        if (modeOf(inRate, outRate) == Mode::Rational)
            rationalReset();
        else
            arbReset();
        return 0;
    }
    void setZeroPending() {
        // Clearing silenceOwed makes a repeated request start over with the full length, which the
        // driver reads from halfTaps when it serves it.
        zeroPending = 1;
        silenceOwed = 0;
    }

    // ---- output stores by driver container: 0 = int16, 1 = int32, 2 = packed 24 ----
    int container() const { return format == 0 ? 0 : (format == 5 ? 2 : 1); }
    static void store(uint8_t *out, size_t sampleIndex, int container, int32_t v) {
        if (container == 0) {
            // The cast only narrows, so kernels must clamp to 16 bits beforehand. memcpy allows
            // output at any alignment.
            int16_t s = int16_t(v);
            std::memcpy(out + 2 * sampleIndex, &s, 2);
        } else if (container == 1) {
            std::memcpy(out + 4 * sampleIndex, &v, 4);
        } else {
            uint32_t u = uint32_t(v);
            // Writes the upper three bytes, lowest first, and drops the bottom one without
            // rounding.
            out[3 * sampleIndex] = uint8_t(u >> 8);
            out[3 * sampleIndex + 1] = uint8_t(u >> 16);
            out[3 * sampleIndex + 2] = uint8_t(u >> 24);
        }
    }
    void storeFrame(uint8_t *out, uint32_t frame, int32_t v0, int32_t v1) const {
        int c = container();
        if (ch == 2) {
            store(out, 2 * frame, c, v0);
            store(out, 2 * frame + 1, c, v1);
        } else {
            store(out, frame, c, v0);
        }
    }

    static int32_t clamp16(int64_t v) { return int32_t(std::max<int64_t>(-32768, std::min<int64_t>(32767, v))); }
    static int32_t clamp32(int64_t v) {
        return int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v)));
    }

    // ---- kernels; return frames written, update cnt ----
    uint32_t rationalKernel(uint8_t *out, uint32_t wanted, uint32_t &cnt) {
        // On entry cnt is the number of frames the read position may cross; on return it is the
        // number it did cross. With nothing to do, stepAccum is still cut to its 25-bit fraction.
        if (wanted == 0 || cnt == 0) {
            cnt = 0;
            stepAccum = stepAccum & 0x1FFFFFFu;
            return 0;
        }
        const int16_t *coef = table + coefOffset;
        uint32_t r = lead, produced = 0, limit = lead + cnt;
        int32_t P = phaseCount, T = tapCount, phi = phase;
        // The read position lies phi / P of a frame before frame r. Each k pairs one past and one
        // future frame, moving from the outer ends inward, and the coefficient index rises towards
        // the peak accordingly.
        do {
            int32_t v[2] = {0, 0};
            for (int c = 0; c < (stereo() ? 2 : 1); ++c) {
                if (format == 0) {
                    int32_t acc = 0;
                    for (int32_t k = 0; k < T; ++k) {
                        int32_t pair = h(r - T + k, c) * coef[phi + k * P] + h(r + T - 1 - k, c) * coef[(P - phi) + k * P];
                        // Each pair is shifted before it is added. Summing first and shifting once
                        // would round differently and break the byte-for-byte comparison.
                        acc += pair >> 8;
                    }
                    // Only the low 16 bits of the gain take part in the 16-bit path, read as a
                    // signed value.
                    int32_t g = int16_t(uint16_t(uint32_t(gain)));
                    int32_t x = int32_t((int64_t(g) * acc) >> 16);
                    v[c] = clamp16((x + 16) >> 5);
                } else {
                    int64_t acc = 0;
                    for (int32_t k = 0; k < T; ++k) {
                        acc += int64_t(h(r - T + k, c)) * coef[phi + k * P];
                        acc += int64_t(h(r + T - 1 - k, c)) * coef[(P - phi) + k * P];
                    }
                    // The accumulator is reduced by 14 bits before the gain multiply to leave
                    // headroom in 64 bits; 16384 is half of the final divisor.
                    v[c] = clamp32(((acc >> 14) * gain + 16384) >> 15);
                }
            }
            storeFrame(out, produced, v[0], v[1]);
            int32_t next = phi + phaseIncrement;
            // A negative phase borrows one frame. One borrow is enough because
            // rationalKernelFollows requires the increment to be smaller than P.
            if (next < 0) {
                next += P;
                r += 1;
            }
            r += uint32_t(inputAdvance);
            phi = next;
            ++produced;
        } while (produced < wanted && r < limit);
        // May exceed the incoming cnt, because the last step can carry r beyond limit by several
        // frames.
        cnt = r - lead;
        phase = phi;
        // Keeps the Q25 position in step for later use. The product may wrap at 32 bits without
        // harm, since only the low 25 bits are kept.
        stepAccum = (stepAccum + step * produced) & 0x1FFFFFFu;
        return produced;
    }

    uint32_t arbKernel(uint8_t *out, uint32_t wanted, uint32_t &cnt) {
        // This kernel works in Q15, so the low 10 bits of stepAccum are discarded, even when no
        // frame is produced.
        uint32_t frac = stepAccum >> 10;
        if (wanted == 0 || cnt == 0) {
            cnt = 0;
            stepAccum = frac << 10;
            return 0;
        }
        // s is the table distance between neighbouring frames; a smaller s visits more frames
        // before p leaves the table.
        uint32_t s = uint32_t(phaseCount), r = lead, produced = 0, limit = lead + cnt;
        do {
            int32_t v[2] = {0, 0};
            for (int c = 0; c < (stereo() ? 2 : 1); ++c) {
                int32_t acc16 = 0;
                int64_t acc = 0;
                auto tap = [&](uint32_t p, int32_t sample) {
                    // The upper bits of p choose the entry and the low 7 interpolate to the next
                    // one. For p = 1000 that is entry 7 plus 104 / 128 of its difference.
                    uint32_t i = p >> 7, f = p & 127;
                    int32_t coef = arbInterp[i] + ((int32_t(f) * arbDiff[i]) >> 7);
                    if (format == 0)
                        acc16 = int32_t(uint32_t(acc16) + uint32_t((coef * sample) >> 8));
                    else
                        acc += int64_t(coef) * sample;
                };
                // Distance from the read position back to frame r - 1, scaled by the tap spacing.
                // This loop walks into the past.
                uint32_t p = (frac * s) >> 15;
                for (uint32_t j = 0; p < 557184u; ++j, p += s) tap(p, h(r - 1 - j, c));
                // Since frac is at most 32767, the XOR equals 32767 - frac, so this is the scaled
                // distance forward to frame r. The bound below is one table entry shorter than in
                // the past loop.
                p = (s * (frac ^ 32767u) + s) >> 15;
                for (uint32_t j = 0; p < 557056u; ++j, p += s) tap(p, h(r + j, c));
                if (format == 0) {
                    int32_t x = (acc16 + 128) >> 8;
                    // Multiplied as unsigned so that an overflow wraps in a defined way, then
                    // shifted as a signed value.
                    int32_t y = int32_t(uint32_t(x) * uint32_t(gain)) >> 13;
                    v[c] = clamp16(y);
                } else {
                    // The added 32768 is a whole unit of the shift by 15, unlike the 16384 in
                    // rationalKernel; the two must stay distinct for the output to match.
                    v[c] = clamp32(((acc >> 14) * gain + 32768) >> 15);
                }
            }
            storeFrame(out, produced, v[0], v[1]);
            frac += uint32_t(phaseIncrement);
            // phaseIncrement includes whole frames, so one addition can move r by several at once.
            r += frac >> 15;
            frac &= 32767u;
            ++produced;
        } while (produced < wanted && r < limit);
        cnt = r - lead;
        stepAccum = frac << 10;
        return produced;
    }

    uint32_t interpKernel(uint8_t *out, uint32_t wanted, uint32_t &cnt) {
        // Bridges a rate change by linear interpolation, needing only frames r - 1 and r. It
        // therefore also runs while lead is too short for the new filter.
        uint32_t s = step, a = stepAccum, t = targetStep, g = glideFrames;
        int32_t delta = stepDelta;
        uint32_t lo = std::min(t, s), hi = std::max(t, s);
        uint32_t r = lead, produced = 0, limit = lead + cnt;
        if (wanted != 0 && cnt != 0) {
            do {
                if (g != 0) {
                    --g;
                    // Adding a negative delta works through unsigned wrap-around. The clamps keep
                    // rounding in stepDelta from carrying the step past its target.
                    s = s + uint32_t(delta);
                    if (s <= lo)
                        s = lo;
                    else if (s > hi)
                        s = hi;
                } else {
                    // Once the countdown is over the step is pinned to the target, which matters
                    // when this kernel keeps running because lead is still short.
                    s = t;
                    stepDelta = 0;
                }
                // The weight is the top 15 bits of the Q25 fraction, so 0 gives frame r - 1 and
                // the largest value stays just short of frame r.
                int32_t w = int32_t(a >> 10);
                int32_t v[2] = {0, 0};
                for (int c = 0; c < (stereo() ? 2 : 1); ++c) {
                    int32_t h0 = h(r - 1, c), h1 = h(r, c);
                    if (format == 0)
                        v[c] = h0 + (((h1 - h0) * w) >> 15);
                    else
                        v[c] = int32_t(int64_t(h0) + (((int64_t(h1) - h0) * w) >> 15));
                }
                storeFrame(out, produced, v[0], v[1]);
                a += s;
                r += a >> 25;
                a &= 0x1FFFFFFu;
                ++produced;
            } while (produced < wanted && r < limit);
        }
        cnt = r - lead;
        glideFrames = g;
        step = s;
        stepAccum = a;
        // Translates the fraction into the rational kernel's phase, measured back from frame r, so
        // that kernel resumes at the same instant. With phaseCount 1280 and a quarter frame
        // elapsed, the phase is 960.
        phase = int32_t(uint64_t(int64_t(phaseCount) * int64_t(0x2000000u - a)) >> 25);
        return produced;
    }

    uint32_t copyKernel(uint8_t *out, uint32_t wanted, uint32_t &cnt) {
        // One frame in for one out; a zero in either count copies nothing and leaves cnt at 0.
        uint32_t n = std::min(cnt, wanted);
        for (uint32_t k = 0; k < n; ++k) storeFrame(out, k, h(lead + k, 0), stereo() ? h(lead + k, 1) : 0);
        cnt = n;
        return n;
    }

    // ---- input conversion into a history sample ----
    int32_t loadInput(const uint8_t *in, uint32_t frame, int c) const {
        // Input is interleaved with the engine's channel count, so process must already have
        // dropped surplus channels.
        uint32_t idx = frame * ch + c;
        switch (format) {
            case 0: {
                int16_t v;
                std::memcpy(&v, in + 2 * idx, 2);
                return v;
            }
            case 1: {
                int16_t v;
                std::memcpy(&v, in + 2 * idx, 2);
                // Moves the sample to the top of the word, giving formats 1 to 6 a common scale;
                // the shift is done unsigned to avoid signed overflow.
                return int32_t(uint32_t(int32_t(v)) << 16);
            }
            case 2: {
                uint32_t v;
                std::memcpy(&v, in + 4 * idx, 4);
                // Keeps the low 24 bits and discards the top byte, whatever it holds.
                return int32_t(v << 8);
            }
            case 5: {
                const uint8_t *b = in + 3 * idx;
                return int32_t((uint32_t(b[0]) << 8) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 24));
            }
            default: {
                int32_t v;
                std::memcpy(&v, in + 4 * idx, 4);
                return v;
            }
        }
    }

    // ---- the block driver ----
    uint32_t driver(const uint8_t *in, uint32_t &inBytes, uint8_t *out, uint32_t &outBytes) {
        // Alternates between loading history and running one kernel. On return inBytes is the
        // whole-frame input left over and outBytes the bytes written, while the return value is
        // the bytes consumed.
        const int container16 = format == 0;
        const uint32_t inFS = (format == 0 || format == 1 ? 2 : (format == 5 ? 3 : 4)) * ch;
        const uint32_t outFS = (format == 0 ? 2 : (format == 5 ? 3 : 4)) * ch;
        uint32_t inFrames = inBytes / inFS, outFrames = outBytes / outFS;
        if (inFrames == 0 || outFrames == 0) {
            inBytes = inFrames * inFS;
            outBytes = 0;
            return 0;
        }
        uint32_t consumed = 0, produced = 0, remaining = inFrames;
        do {
            uint32_t F = fill, L = lead, H = halfTaps, n;
            if (container16) {
                // The 16-bit path loads as much as fits, whereas the others load only what the
                // remaining output calls for, so the two leave different amounts buffered.
                n = std::min(1024 - F, remaining);
            } else {
                uint32_t remOut = outFrames - produced;
                // Input needed for the remaining output: 441 frames at 48000 to 44100 need 480. It
                // is raised to at least 1 so that strong up-conversion still makes progress.
                uint64_t needIn = uint64_t(inRate) * remOut / outRate;
                if (needIn == 0) needIn = 1;
                int64_t third = int64_t(H) + L + int64_t(needIn) - F;
                n = uint32_t(std::min<int64_t>({int64_t(1024 - F), int64_t(remaining), std::max<int64_t>(third, 0)}));
                // Nothing can be loaded and the history is short of a full filter span, so another
                // pass would not change anything.
                if (n == 0 && H + L > F) break;
            }
            for (uint32_t k = 0; k < n; ++k) {
                // stereo history only for 2/2; the process call keeps engine counts equal
                for (int c = 0; c < (stereo() ? 2 : 1); ++c) h(F + k, c) = loadInput(in, consumed + k, c);
            }
            uint32_t N = F + n;
            consumed += n;
            remaining -= n;
            // The kernel needs lead frames on both sides. The new input is saved, and the break on
            // n == 0 prevents an endless loop when the history cannot grow.
            if (N <= 2 * L) {
                fill = N;
                if (n == 0) break;
                continue;
            }
            // Frames the read position may cross while at least lead frames still lie ahead of it.
            uint32_t cnt = N - 2 * L;
            bool runKernel = true;
            bool silenceNow = false;
            if (zeroPending) {
                // A fresh request owes halfTaps frames; a resumed one owes what was left over.
                uint32_t owed = silenceOwed ? silenceOwed : H;
                uint32_t w = std::min(owed, outFrames - produced);
                std::memset(out + size_t(produced) * outFS, 0, size_t(w) * outFS);
                produced += w;
                silenceNow = true;
                if (w == owed) {
                    zeroPending = 0;
                    silenceOwed = 0;
                } else {
                    // Output is full at this point, so the kernel is skipped, the loop condition
                    // ends the call, and the rest is paid next time.
                    silenceOwed = owed - w;
                    runKernel = false;
                }
            }
            (void)silenceNow;
            if (!runKernel) {
                fill = N;
                continue;
            }
            uint8_t *pos = out + size_t(produced) * outFS;
            uint32_t wanted = outFrames - produced;
            // A short lead comes first, because the filter kernels would read before the start of
            // the history. Next comes an active glide, and only then the steady kernel of the
            // mode.
            uint32_t got;
            if (L < H)
                got = passThrough == 1 ? copyKernel(pos, wanted, cnt) : interpKernel(pos, wanted, cnt);
            else if (glideActive == 1)
                got = passThrough != 0 ? copyKernel(pos, wanted, cnt) : interpKernel(pos, wanted, cnt);
            else if (passThrough == 1)
                got = copyKernel(pos, wanted, cnt);
            else if (arbMode == 1)
                got = arbKernel(pos, wanted, cnt);
            else
                got = rationalKernel(pos, wanted, cnt);
            produced += got;
            uint32_t R = cnt, c = L + R;
            // The lead is still below what the filter wants, so no frames are dropped and it can
            // keep growing.
            if (c < H) {
                fill = N;
                lead = c;
            } else {
                // Equals N - s: the s oldest frames go, leaving exactly halfTaps before the read
                // position. Source and destination overlap, hence memmove below.
                uint32_t Fp = H + L + (N - 2 * L) - R;
                uint32_t s = c - H;
                uint32_t spf = stereo() ? 2 : 1;
                std::memmove(hist.data(), hist.data() + size_t(s) * spf, size_t(Fp) * spf * sizeof(int32_t));
                fill = Fp;
                lead = H;
            }
            // Checked after the kernel has run, so the frame that finishes the countdown is still
            // interpolated.
            if (glideActive == 1 && glideFrames == 0) glideActive = 0;
        } while (consumed < inFrames && produced < outFrames);
        inBytes = remaining * inFS;
        outBytes = produced * outFS;
        return consumed * inFS;
    }

    // ---- channel conversion ----
    static uint32_t downmixWidth(uint32_t format) { return format <= 1 ? 2 : (format == 5 || format > 6 ? 3 : 4); }
    static uint32_t upmixWidth(uint32_t format) { return format == 0 ? 2 : (format <= 4 ? 4 : 3); }

    static void downmix(uint32_t A, uint32_t B, uint32_t format, const uint8_t *in, uint32_t &inCount, uint8_t *out,
                        uint32_t &outCount) {
        // Keeps the first B of every A channels and drops the others. For 2 to 1 with 20000 bytes
        // in and 8208 of room, 10000 would be needed, so inCount is cut to 16416.
        uint32_t need = (inCount / A) * B;
        if (outCount >= need)
            outCount = need;
        else
            inCount = (outCount / B) * A;
        uint32_t w = downmixWidth(format);
        uint32_t frames = (inCount / w) / A;
        for (uint32_t f = 0; f < frames; ++f) std::memmove(out + f * B * w, in + f * A * w, B * w);
    }

    static void upmix(uint8_t *buf, uint32_t B, uint32_t A, uint32_t bytes, uint32_t format, bool withZero) {
        uint32_t w = upmixWidth(format);
        uint32_t frames = bytes / (A * w);
        // Expands in place, so it runs from the last frame backwards to avoid overwriting unread
        // input. The local copy covers the overlap within a frame. Two channels to four gives the
        // order 0, 1, 0, 1 unless the extras are zeroed.
        for (uint32_t f = frames; f-- > 0;) {
            uint8_t frame[4 * 4];
            std::memcpy(frame, buf + f * A * w, A * w);
            for (uint32_t j = 0; j < B; ++j) {
                if (withZero && j >= A)
                    std::memset(buf + f * B * w + j * w, 0, w);
                else
                    std::memcpy(buf + f * B * w + j * w, frame + (j % A) * w, w);
            }
        }
    }

    // ---- the process call ----
    uint32_t process(const uint8_t *input, uint32_t &inCount, uint8_t *output, uint32_t &outCount,
                     std::vector<uint8_t> &scratch) {
        if (inCount == 0 || outCount == 0) return kInvalid;
        const uint32_t A = apiIn, B = apiOut, roomOnEntry = outCount;
        // Collects input bytes kept from the driver, so they can be added to the leftover count
        // reported at the end.
        uint32_t held = 0;
        const uint8_t *src = input;
        if (B > A) {
            // Estimates the output bytes after both resampling and channel expansion; if they
            // exceed the room, the input is cut back in proportion.
            uint64_t estimate = uint64_t(inCount) * B * outRate / (uint64_t(A) * inRate);
            if (estimate > outCount) {
                uint64_t taken = uint64_t((A * outCount) / B) * inRate / outRate;
                held = inCount - uint32_t(taken);
                inCount = uint32_t(taken);
            }
        } else if (B < A) {
            // Down-mixing goes through a fixed 8208-byte buffer, which bounds how much input one
            // call can take; the caller presents the rest again.
            scratch.assign(8208, 0);
            uint32_t copyIn = inCount, local = 8208;
            downmix(A, B, format, input, copyIn, scratch.data(), local);
            held = inCount - copyIn;
            inCount = local;
            src = scratch.data();
        }
        const uint32_t inFS = (format == 0 || format == 1 ? 2 : (format == 5 ? 3 : 4)) * ch;
        const uint32_t packedOutFS = outWidth(format) * ch;
        uint32_t trimmed = inCount / inFS * inFS;
        uint32_t rem = inCount - trimmed;
        inCount = trimmed;
        if (B > A) {
            uint32_t driverFS = (format == 0 ? 2 : (format == 5 ? 3 : 4)) * A;
            // Both the driver's frames and the expanded frames must fit. Format 6 from 1 to 2
            // channels with 24 bytes of room allows min(24 / 4, 24 / 6) = 4 frames.
            uint32_t frames = std::min(roomOnEntry / driverFS, roomOnEntry / (B * outWidth(format)));
            outCount = frames * driverFS;
        } else {
            outCount = outCount / packedOutFS * packedOutFS;
        }
        uint32_t result = driver(src, inCount, output, outCount);
        if (format == 4) {
            for (uint32_t k = 0; k < outCount / 4; ++k) {
                int32_t v;
                std::memcpy(&v, output + 4 * k, 4);
                // Limits format 4 output to the signed 24-bit range; the value is not shifted.
                v = std::max(-8388608, std::min(8388607, v));
                std::memcpy(output + 4 * k, &v, 4);
            }
        } else if (format == 6) {
            uint32_t n = outCount / 4;
            for (uint32_t k = 0; k < n; ++k) {
                uint8_t b[4];
                std::memcpy(b, output + 4 * k, 4);
                // Packs in place from the front. The write offset 3 * k never passes the read
                // offset 4 * k, and the local copy covers the overlap.
                output[3 * k] = b[1];
                output[3 * k + 1] = b[2];
                output[3 * k + 2] = b[3];
            }
            outCount = n * 3;
        }
        held += rem;
        if (B < A) {
            // The driver counted bytes at the reduced channel count, so consumed and leftover
            // input are scaled back to the caller's layout before held is added.
            result = A * result / B;
            inCount = inCount * A / B;
        } else if (B >= 1 && B <= 4 && int32_t(A) < int32_t(B) && outCount != 0) {
            // Expansion comes last, after format 4 and 6 samples are final, since upmix works on
            // finished sample widths.
            uint32_t P = outCount;
            outCount = (P / A) * B;
            upmix(output, B, A, P, format, upmixWithZero != 0);
        }
        inCount += held;
        return result;
    }
};

}  // namespace kelsrc_ref
