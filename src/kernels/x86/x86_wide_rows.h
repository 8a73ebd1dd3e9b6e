// The 24- and 32-bit rational kernels over AVX2 in double precision, for
// calls whose coefficient rows fit a stack copy.
//
// The wide members sum Q31 x Q15 products in 64 bits. AVX2 has no 64-bit
// multiply-add, and its 32 x 32 -> 64 multiply takes one lane pair in two,
// so the integer form spends shuffles and two multiplies per four taps. A
// double holds every integer up to 2^53 exactly, and the products and sums
// here are integers: a product is at most 2^46 in magnitude, and every sum of
// a frame's products, in whatever order the lanes add them, is at most
// 2^31 x (sum of |coefficient| over the row). With that sum below 2^20 each
// partial sum stays below 2^51, so no addition rounds and the double
// accumulator equals the 64-bit one. The rows are checked as they are
// copied; a row over the bound (only a state made by hand can have one)
// sends the call back to the integer walk. The sums use fused multiply-adds
// (the AVX2 set is built and chosen with FMA), exact for the same reason, so
// the fusing changes nothing but the count. The scale is exact in doubles too
// while |gain| <= 2^16 (see scaleWideRows); the set-up's gain is at most
// 16008. No step depends on the rounding mode: every result is exact, the
// floors and the conversion to int32 are explicit.
//
// A prepared row (Tq = 4 x quads taps per wing, coefficients past the
// filter 0) holds, as doubles:
//   mono:   cl[0 .. Tq - 1], then per quad q the right wing reversed,
//           cr[4q + 3], cr[4q + 2], cr[4q + 1], cr[4q];
//   stereo: each coefficient twice, cl[0], cl[0], cl[1], cl[1], ..., then per
//           pair of taps p cr[2p + 1] twice, cr[2p] twice;
// so that the samples convert straight from memory in memory order, the
// right wing's included, and meet their coefficients with no shuffle.
// The padded taps read frames up to r + 2 on the left wing and from r - 3 on
// the right one, inside r - taps ... r + taps - 1 once taps >= 8.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "core/converter_state.h"
#include "core/isa_namespace.h"
#include "core/sample_containers.h"
#include "kernels/coef_bank.h"
#include "kernels/rational_kernel.h"
#include "kernels/x86/x86_vector.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN
namespace x86 {

#if defined(__AVX2__)

// Doubles of the stack copy (16 KiB): integer down-conversions visit one
// row, 16000 -> 48000 three.
constexpr ptrdiff_t kWideRowDoubles = 2048;
// Bounds under which every double below is an exact integer.
constexpr int64_t kWideRowCoefSum = int64_t{1} << 20;  // sum of |coefficient| of a row, exclusive
constexpr int32_t kWideRowGain = 1 << 16;              // |gain|, inclusive

// Copies one bank row (blocks of eight left then eight right coefficients)
// into a prepared row of Tq = 4 x quads taps per wing, a quad at a time;
// returns the sum of the magnitudes of its coefficients.
template <int Ch>
KELSRC_X86_INLINE int64_t prepareWideRow(const int16_t *bankRow, double *out, int32_t quads) {
    const ptrdiff_t tq = 4 * static_cast<ptrdiff_t>(quads);
    __m128i magnitude = _mm_setzero_si128();  // int32 lanes: at most 2 x 2048 x 32768 in all
    for (int32_t q = 0; q < quads; ++q) {
        const int16_t *block = bankRow + 16 * (q / 2) + 4 * (q % 2);
        const __m128i l = _mm_cvtepi16_epi32(load64(block)), r = _mm_cvtepi16_epi32(load64(block + 8));
        magnitude = _mm_add_epi32(magnitude, _mm_add_epi32(_mm_abs_epi32(l), _mm_abs_epi32(r)));
        const __m256d cl = _mm256_cvtepi32_pd(l), cr = _mm256_cvtepi32_pd(r);  // cl0..cl3, cr0..cr3
        if constexpr (Ch == 1) {
            _mm256_storeu_pd(out + 4 * q, cl);
            _mm256_storeu_pd(out + tq + 4 * q, _mm256_permute4x64_pd(cr, _MM_SHUFFLE(0, 1, 2, 3)));  // cr3 .. cr0
        } else {
            _mm256_storeu_pd(out + 8 * q, _mm256_permute4x64_pd(cl, _MM_SHUFFLE(1, 1, 0, 0)));
            _mm256_storeu_pd(out + 8 * q + 4, _mm256_permute4x64_pd(cl, _MM_SHUFFLE(3, 3, 2, 2)));
            _mm256_storeu_pd(out + 2 * tq + 8 * q, _mm256_permute4x64_pd(cr, _MM_SHUFFLE(0, 0, 1, 1)));      // cr1 cr1 cr0 cr0
            _mm256_storeu_pd(out + 2 * tq + 8 * q + 4, _mm256_permute4x64_pd(cr, _MM_SHUFFLE(2, 2, 3, 3)));  // cr3 cr3 cr2 cr2
        }
    }
    alignas(16) int32_t lanes[4];
    store128(lanes, magnitude);
    return int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
}

// A frame's sum as four double lanes (exact integers): mono, any lane order;
// stereo, channel 0 in lanes 0 and 2, channel 1 in lanes 1 and 3. left and
// right point at frames r - taps and r + taps - 1.
template <int Ch, int Quads>
KELSRC_X86_INLINE __m256d wideRowsSum(const int32_t *left, const int32_t *right, const double *row, int32_t quads) {
    const int32_t nq = Quads != 0 ? Quads : quads;
    const ptrdiff_t tq = 4 * static_cast<ptrdiff_t>(nq);
    // Steps of four samples: a quad of mono taps, a pair of stereo frames
    // (at least two steps, as taps >= 8).
    const int32_t steps = Ch * nq;
    auto x = [&](int32_t s) __attribute__((always_inline)) {  // Q31 samples, memory order
        return _mm256_cvtepi32_pd(load128(left + 4 * s));
    };
    auto y = [&](int32_t s) __attribute__((always_inline)) {  // the right wing, memory order
        return _mm256_cvtepi32_pd(load128(right - 4 * s - (Ch == 1 ? 3 : 2)));
    };
    auto cl = [&](int32_t s) __attribute__((always_inline)) { return _mm256_loadu_pd(row + 4 * s); };
    auto cr = [&](int32_t s) __attribute__((always_inline)) { return _mm256_loadu_pd(row + Ch * tq + 4 * s); };
    // Four chains, so that the additions' latency overlaps; products Q46,
    // exact, and so is each fused addition. The empty asm pins each step's
    // sums where they are made: otherwise the compiler expands the chains
    // at their end and keeps every converted sample of the frame live,
    // spilling most of them.
    __m256d a0 = _mm256_mul_pd(x(0), cl(0)), a1 = _mm256_mul_pd(y(0), cr(0));
    __m256d a2 = _mm256_mul_pd(x(1), cl(1)), a3 = _mm256_mul_pd(y(1), cr(1));
    __asm__("" : "+x"(a0), "+x"(a1), "+x"(a2), "+x"(a3));
    int32_t s = 2;
    KELSRC_X86_UNROLL
    for (; s + 2 <= steps; s += 2) {
        a0 = _mm256_fmadd_pd(x(s), cl(s), a0);
        a1 = _mm256_fmadd_pd(y(s), cr(s), a1);
        a2 = _mm256_fmadd_pd(x(s + 1), cl(s + 1), a2);
        a3 = _mm256_fmadd_pd(y(s + 1), cr(s + 1), a3);
        __asm__("" : "+x"(a0), "+x"(a1), "+x"(a2), "+x"(a3));
    }
    if (s < steps) {
        a0 = _mm256_fmadd_pd(x(s), cl(s), a0);
        a1 = _mm256_fmadd_pd(y(s), cr(s), a1);
    }
    return _mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3));
}

// Doubles of the stack copy of converted samples (8 KiB) and the frames a
// chunk converts them for at most.
constexpr ptrdiff_t kWideChunkDoubles = 1024;
constexpr uint32_t kWideChunkFrames = 32;

// The sums of G frames that share one row (a constant phase), from samples
// already converted to doubles: frame j's window starts at
// samples + j x frameStep, its right wing span samples on; each coefficient
// vector is loaded once for the G frames. The results are wideRowsSum's.
template <int Ch, int Quads, uint32_t G>
KELSRC_X86_INLINE void wideSharedRowSums(const double *samples, ptrdiff_t frameStep, ptrdiff_t span, const double *row,
                                         int32_t quads, __m256d (&sums)[G]) {
    const int32_t nq = Quads != 0 ? Quads : quads;
    const ptrdiff_t tq = 4 * static_cast<ptrdiff_t>(nq);
    const int32_t steps = Ch * nq;
    constexpr ptrdiff_t kRightBack = Ch == 1 ? 3 : 2;
    __m256d l[G], r[G];
    const double *x[G], *y[G];  // each frame's left wing, and its right wing's last quad
    KELSRC_X86_UNROLL
    for (uint32_t j = 0; j < G; ++j) {
        l[j] = r[j] = _mm256_setzero_pd();
        x[j] = samples + j * frameStep;
        y[j] = x[j] + span - kRightBack;
        // Opaque on the mono path, so that the compiler addresses the steps
        // from these pointers rather than keeping one pointer a step
        // (spilled); the stereo path measured better without.
        if constexpr (Ch == 1) __asm__("" : "+r"(x[j]), "+r"(y[j]));
    }
    KELSRC_X86_UNROLL
    for (int32_t s = 0; s < steps; ++s) {
        const __m256d cl = _mm256_loadu_pd(row + 4 * s), cr = _mm256_loadu_pd(row + Ch * tq + 4 * s);
        KELSRC_X86_UNROLL
        for (uint32_t j = 0; j < G; ++j) {
            l[j] = _mm256_fmadd_pd(_mm256_loadu_pd(x[j] + 4 * s), cl, l[j]);  // Q46, exact
            r[j] = _mm256_fmadd_pd(_mm256_loadu_pd(y[j] - 4 * s), cr, r[j]);  // the right wing
        }
        // Pins the step's sums here, as in wideRowsSum.
        KELSRC_X86_UNROLL
        for (uint32_t j = 0; j < G; ++j) __asm__("" : "+x"(l[j]), "+x"(r[j]));
    }
    KELSRC_X86_UNROLL
    for (uint32_t j = 0; j < G; ++j) sums[j] = _mm256_add_pd(l[j], r[j]);
}

// Samples from[0 .. n - 1] as doubles (exact); the last partial quad is read
// with a masked load, so that nothing past from[n - 1] is touched.
KELSRC_X86_INLINE void convertSamples(const int32_t *from, double *to, ptrdiff_t n) {
    ptrdiff_t i = 0;
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(to + i, _mm256_cvtepi32_pd(load128(from + i)));
    if (i < n) {
        const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
        const __m128i mask = _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int32_t>(n - i)), lanes);
        _mm256_storeu_pd(to + i, _mm256_cvtepi32_pd(_mm_maskload_epi32(from + i, mask)));
    }
}

// Four sums (Q46 integers below 2^51) to four Q31 values, as
// WidePolyphase::scale: a = floor(acc / 2^14) (the shift by 14), in
// -2^37 ... 2^37 - 1; a x gain + 16384 then stays within +-2^53 for
// |gain| <= 2^16, so it is exact;
// floor(... / 2^15) is the rounding shift; the clamp to int32 comes before
// the conversion, which then is exact.
KELSRC_X86_INLINE __m128i scaleWideRows(__m256d acc, __m256d gain) {
    constexpr int kFloor = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
    const __m256d a = _mm256_round_pd(_mm256_mul_pd(acc, _mm256_set1_pd(1.0 / 16384)), kFloor);  // Q32
    const __m256d t = _mm256_add_pd(_mm256_mul_pd(a, gain), _mm256_set1_pd(16384.0));              // Q46
    __m256d v = _mm256_round_pd(_mm256_mul_pd(t, _mm256_set1_pd(1.0 / 32768)), kFloor);             // Q31
    v = _mm256_max_pd(v, _mm256_set1_pd(-2147483648.0));
    v = _mm256_min_pd(v, _mm256_set1_pd(2147483647.0));
    return _mm256_cvttpd_epi32(v);
}

// Four values of one group (four mono frames or two stereo frames, in output
// order) stored on channel path P.
template <typename C, ChannelPath P>
KELSRC_X86_INLINE void storeWideRowsGroup(typename C::OutSample *out, size_t first, __m128i v) {
    if constexpr (std::is_same<C, Packed24>::value) {
        // Bits 8..31 of each value, low byte first.
        if constexpr (P == ChannelPath::MonoToStereo) {
            uint8_t *o = out + 6 * first;
            store128(o, _mm_shuffle_epi8(v, _mm_setr_epi8(1, 2, 3, 1, 2, 3, 5, 6, 7, 5, 6, 7, 9, 10, 11, 9)));
            store64(o + 16, _mm_shuffle_epi8(v, _mm_setr_epi8(10, 11, 13, 14, 15, 13, 14, 15, 0, 0, 0, 0, 0, 0, 0, 0)));
        } else {
            uint8_t *o = out + 3 * (P == ChannelPath::Stereo ? 2 : 1) * first;
            const __m128i b = _mm_shuffle_epi8(v, _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, 0, 0, 0, 0));
            store64(o, b);
            store32(o + 8, _mm_srli_si128(b, 8));
        }
    } else if constexpr (P == ChannelPath::MonoToStereo) {
        store128(out + 2 * first, _mm_unpacklo_epi32(v, v));
        store128(out + 2 * first + 4, _mm_unpackhi_epi32(v, v));
    } else {
        store128(out + (P == ChannelPath::Stereo ? 2 : 1) * first, v);
    }
}

// The frame loop over prepared rows: the phase walk of rationalFrames
// carried into the row and wing pointers, as BankWalk's; groups of four mono
// or two stereo frames are summed across lanes, scaled and stored together.
template <typename C, int Ch, int Quads, ChannelPath P>
uint32_t wideRowsFrames(ConverterState *state, typename C::OutSample *out, uint32_t wanted, uint32_t end,
                        uint32_t &readPos, const double *row, ptrdiff_t rowStep, ptrdiff_t rowWrap, int32_t quads) {
    constexpr uint32_t kGroup = Ch == 1 ? 4 : 2;
    const int32_t increment = state->phaseIncrement, phaseCount = state->phaseCount, taps = state->tapCount;
    const uint32_t advance = static_cast<uint32_t>(state->inputAdvance);
    const __m256d gain = _mm256_set1_pd(static_cast<double>(state->gain));
    int32_t phase = state->phase;
    uint32_t r = readPos;
    const int32_t *left = historyOf<C>(state) + (static_cast<ptrdiff_t>(r) - taps) * Ch;  // frame r - taps
    const ptrdiff_t span = (2 * static_cast<ptrdiff_t>(taps) - 1) * Ch;                   // to frame r + taps - 1
    // Phase falls by |phaseIncrement|; a borrow (all ones) adds phaseCount
    // back, wraps the row and carries one extra input frame.
    auto step = [&]() __attribute__((always_inline)) {
        phase += increment;
        const int32_t borrow = phase >> 31;
        phase += phaseCount & borrow;
        row += rowStep + (rowWrap & borrow);
        const uint32_t frames = advance - static_cast<uint32_t>(borrow);
        r += frames;
        left += static_cast<ptrdiff_t>(frames) * Ch;
    };
    auto groupSums = [](const __m256d (&s)[kGroup]) __attribute__((always_inline)) {
        if constexpr (Ch == 1) {
            const __m256d h0 = _mm256_hadd_pd(s[0], s[1]), h1 = _mm256_hadd_pd(s[2], s[3]);
            return _mm256_add_pd(_mm256_permute2f128_pd(h0, h1, 0x20), _mm256_permute2f128_pd(h0, h1, 0x31));
        } else {
            return _mm256_add_pd(_mm256_permute2f128_pd(s[0], s[1], 0x20), _mm256_permute2f128_pd(s[0], s[1], 0x31));
        }
    };
    uint32_t produced = 0;
    bool more = true;
    if (rowStep == 0) {
        // One row for every frame (the phase is constant, so nothing
        // borrows, and r moves by advance a frame): chunks of frames whose
        // windows are converted to doubles once, into a stack copy, and
        // summed a group at a time, sharing each coefficient load (four
        // stereo frames at a time measured slower: spills). A chunk runs
        // while all its frames are due.
        constexpr uint32_t kShared = kGroup;
        const ptrdiff_t frameStep = static_cast<ptrdiff_t>(advance) * Ch;
        const ptrdiff_t room = kWideChunkDoubles / Ch - 2 * static_cast<ptrdiff_t>(taps);
        uint32_t chunk = kWideChunkFrames;
        if (room < 0 || advance > (1u << 20))  // the last keeps frameStep x chunk small
            chunk = 0;
        else if (room < static_cast<ptrdiff_t>(advance) * (kWideChunkFrames - 1))
            chunk = static_cast<uint32_t>(room / advance + 1) / kShared * kShared;
        alignas(32) double converted[kWideChunkDoubles + 4];
        while (chunk != 0 && produced + chunk <= wanted && uint64_t{r} + uint64_t{chunk - 1} * advance < end) {
            // Frames r ... r + (chunk - 1) x advance read
            // (chunk - 1) x advance + 2 x taps frames from frame r - taps.
            convertSamples(left, converted, Ch * ((static_cast<ptrdiff_t>(chunk) - 1) * advance + 2 * taps));
            for (uint32_t g = 0; g < chunk; g += kShared) {
                __m256d s[kShared];
                wideSharedRowSums<Ch, Quads, kShared>(converted + g * frameStep, frameStep, span, row, quads, s);
                storeWideRowsGroup<C, P>(out, produced + g, scaleWideRows(groupSums(s), gain));
            }
            produced += chunk;
            r += chunk * advance;
            left += static_cast<ptrdiff_t>(chunk) * frameStep;
            if (produced >= wanted || r >= end) {
                more = false;
                break;
            }
        }
    }
    // Whole groups while every frame of the group is due whatever the
    // borrows (r moves by at most advance + 1 a frame).
    const uint64_t reach = uint64_t{kGroup - 1} * (uint64_t{advance} + 1);
    while (more && produced + kGroup <= wanted && uint64_t{r} + reach < end) {
        __m256d s[kGroup];
        KELSRC_X86_UNROLL
        for (uint32_t j = 0; j < kGroup; ++j) {
            s[j] = wideRowsSum<Ch, Quads>(left, left + span, row, quads);
            step();
        }
        storeWideRowsGroup<C, P>(out, produced, scaleWideRows(groupSums(s), gain));
        produced += kGroup;
        if (produced >= wanted || r >= end) {
            more = false;
            break;
        }
    }
    // The rest frame by frame, as the scalar loop's conditions say.
    while (more) {
        __m256d s[kGroup];
        const uint32_t first = produced;
        uint32_t n = 0;
        do {
            s[n++] = wideRowsSum<Ch, Quads>(left, left + span, row, quads);
            step();
            ++produced;
            more = produced < wanted && r < end;
        } while (more && n < kGroup);
        for (uint32_t j = n; j < kGroup; ++j) s[j] = _mm256_setzero_pd();
        alignas(16) int32_t values[4];
        store128(values, scaleWideRows(groupSums(s), gain));
        for (uint32_t j = 0; j < n; ++j) storeFrame<C>(out, first + j, P, values[Ch * j], values[Ch * j + Ch - 1]);
    }
    state->phase = phase;
    readPos = r;
    return produced;
}

template <typename C, int Ch, int Quads>
uint32_t wideRowsRun(ConverterState *state, typename C::OutSample *out, uint32_t wanted, uint32_t end, ChannelPath path,
                     uint32_t &readPos, const double *row, ptrdiff_t rowStep, ptrdiff_t rowWrap, int32_t quads) {
    if constexpr (Ch == 2)
        return wideRowsFrames<C, 2, Quads, ChannelPath::Stereo>(state, out, wanted, end, readPos, row, rowStep,
                                                                 rowWrap, quads);
    else if (path == ChannelPath::Mono)
        return wideRowsFrames<C, 1, Quads, ChannelPath::Mono>(state, out, wanted, end, readPos, row, rowStep, rowWrap,
                                                               quads);
    else
        return wideRowsFrames<C, 1, Quads, ChannelPath::MonoToStereo>(state, out, wanted, end, readPos, row, rowStep,
                                                                       rowWrap, quads);
}

// A 24- or 32-bit call over a two-wing bank (taps >= 8, rowTaps >= taps),
// when the rows it may visit fit the stack copy, the call has frames enough
// to repay the copy (four per row), the gain and every row keep the doubles
// exact, and the bank's walk stays inside its cycle. Returns false, having
// changed nothing, when the call is not one of those.
template <typename C, int Ch>
__attribute__((noinline)) bool wideRowsCall(ConverterState *state, typename C::OutSample *out, uint32_t wanted,
                                            uint32_t entryCount, ChannelPath path, uint32_t &readPos,
                                            const CoefBankCursor &bank, uint32_t &produced) {
    const int32_t taps = state->tapCount, quads = (taps + 3) / 4;
    if (state->gain < -kWideRowGain || state->gain > kWideRowGain) return false;
    if (bank.rowStep > 0 || bank.rowStep < -bank.rowCount || bank.rowCount <= 0) return false;
    const int32_t g = state->phaseCount / bank.rowCount;
    if (g <= 0 || int64_t{g} * bank.rowCount != state->phaseCount || int64_t{bank.rowStep} * g != state->phaseIncrement)
        return false;
    const int32_t rows = (bank.row >= bank.rowCount ? bank.row : bank.rowCount - 1) + 1;
    const ptrdiff_t rowDoubles = 2 * Ch * 4 * static_cast<ptrdiff_t>(quads);
    if (bank.rowTaps < 4u * static_cast<uint32_t>(quads) || rows * rowDoubles > kWideRowDoubles) return false;
    const uint32_t end = state->historyLead + entryCount;
    if (4 * uint64_t(rows) > rationalFramesEstimate(state, readPos, end, wanted)) return false;

    alignas(32) double prepared[kWideRowDoubles];
    for (int32_t j = 0; j < rows; ++j)
        if (prepareWideRow<Ch>(coefBankRow(bank, j), prepared + j * rowDoubles, quads) >= kWideRowCoefSum)
            return false;
    const double *row = prepared + bank.row * rowDoubles;
    const ptrdiff_t step = bank.rowStep * rowDoubles, wrap = bank.rowCount * rowDoubles;
    // Up-conversions have 17 taps (5 quads); conversions down by 2, 3 and 6
    // have 34, 51 and 102 (9, 13 and 26 quads).
    switch (quads) {
        case 5: produced = wideRowsRun<C, Ch, 5>(state, out, wanted, end, path, readPos, row, step, wrap, quads); break;
        case 9: produced = wideRowsRun<C, Ch, 9>(state, out, wanted, end, path, readPos, row, step, wrap, quads); break;
        case 13: produced = wideRowsRun<C, Ch, 13>(state, out, wanted, end, path, readPos, row, step, wrap, quads); break;
        case 26: produced = wideRowsRun<C, Ch, 26>(state, out, wanted, end, path, readPos, row, step, wrap, quads); break;
        default: produced = wideRowsRun<C, Ch, 0>(state, out, wanted, end, path, readPos, row, step, wrap, quads); break;
    }
    return true;
}

#endif

}  // namespace x86
KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
