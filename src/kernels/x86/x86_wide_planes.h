// The packed 24-bit rational kernel over AVX2 in int16 planes, for the
// calls over two-wing banks whose rows do not fit the double-precision copy
// (x86_wide_rows.h): the pairs whose phase walks, as 44100 -> 48000.
//
// A frame's wide sum is sum(c x x) in 64 bits, c an int16 coefficient, x an
// int32 sample. A packed sample is x = s x 2^8 (the low byte zero), and s
// splits into two small signed pieces, each into an int16 plane:
// s = hi x 2^12 + lo, lo in -2048 ... 2047 (the low 12 bits,
// sign-adjusted), hi in -2048 ... 2048, so that
// sum = 2^20 x sum(c x hi) + 2^8 x sum(c x lo).
// A plane's sum is then madd work over int16, as in the 16-bit kernels but
// with no shift, in int32 lanes: every partial sum, in any lane order, is at
// most 2048 x (sum of |c| over the row) in magnitude, below 2^31 for a row
// under kWideRowCoefSum (2^20), so no lane ever wraps and each plane's sum
// is exact. The plane sums meet in doubles as exact integers (the whole sum
// is below 2^51, as x86_wide_rows.h has it) and are scaled there by
// scaleWideRows. A call whose samples have a nonzero low byte (only a state
// made by hand), or with a row over the bound, takes the integer walk.
//
// Rows are copied to the stack as one window of W = 2 x taps coefficients
// in history order, w[j] = cl[j] for j < taps (frame r - taps + j) and
// w[taps + i] = cr[taps - 1 - i] (frame r + i), zero up to a multiple of 16;
// the walk moves between them as BankWalk moves between bank rows. A
// frame's plane sum then reads its 2 x taps samples straight from the
// plane: one load and one madd per 16 taps and plane.
//
// The same split measured slower than the integer walks for 32-bit samples
// (three planes, x = a x 2^22 + b x 2^11 + d) and over one-wing banks
// (reversed plane copies for the right wing), though it ran fewer
// instructions; those calls keep the integer walks.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/converter_state.h"
#include "core/isa_namespace.h"
#include "core/sample_containers.h"
#include "kernels/coef_bank.h"
#include "kernels/rational_kernel.h"
#include "kernels/x86/x86_vector.h"
#include "kernels/x86/x86_wide_rows.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN
namespace x86 {

#if defined(__AVX2__)

// How a container's samples split: Pieces planes per channel.
template <typename C>
struct PlaneSplit;

template <>
struct PlaneSplit<Packed24> {
    static constexpr int kPieces = 2;
    // Eight samples to their pieces (hi, lo).
    static KELSRC_X86_INLINE void split(__m256i x, __m256i (&p)[2]) {
        p[1] = _mm256_srai_epi32(_mm256_slli_epi32(x, 12), 20);  // bits 8..19, signed: lo
        // floor(x / 2^20), plus one when lo came out negative (bit 19):
        // (x - 2^8 lo) / 2^20 with no overflow at x = 2^31 - 2^8.
        p[0] = _mm256_add_epi32(_mm256_srai_epi32(x, 20), _mm256_and_si256(_mm256_srli_epi32(x, 19), _mm256_set1_epi32(1)));
    }
    static int32_t splitOne(int32_t x, int piece) {
        const int32_t lo = static_cast<int32_t>(static_cast<uint32_t>(x) << 12) >> 20;
        return piece == 1 ? lo : (x >> 20) + ((x >> 19) & 1);
    }
    // Four frames' piece sums (int32) to their Q46 sums as doubles: exact,
    // 2^20 x hi + 2^8 x lo being an integer below 2^52.
    static KELSRC_X86_INLINE __m256d combine(const __m128i (&s)[2]) {
        const __m256d lo = _mm256_mul_pd(_mm256_cvtepi32_pd(s[1]), _mm256_set1_pd(256.0));
        return _mm256_fmadd_pd(_mm256_cvtepi32_pd(s[0]), _mm256_set1_pd(1048576.0), lo);
    }
};

// Stack room: prepared rows (18 KiB of int16 entries) and planes (4 KiB,
// split among the planes of a call; a longer call converts in chunks).
constexpr ptrdiff_t kPlaneRowEntries = 9216;
constexpr ptrdiff_t kPlaneEntries = 2048;
constexpr ptrdiff_t kPlaneSlack = 16;  // zeros past a chunk's last frame: a window's padding reads them

// Entries from one plane to the next, and the frames a chunk converts, for
// a call with `planes` planes.
constexpr ptrdiff_t planeStrideFor(int planes) { return (kPlaneEntries / planes) & ~ptrdiff_t{15}; }
constexpr ptrdiff_t planeCapacityFor(int planes) { return planeStrideFor(planes) - kPlaneSlack; }

// History frames [first, first + n) of channel path Ch to the planes: plane
// Pieces x c + k holds piece k of channel c, frame first + i at entry i;
// entries n ... n + kPlaneSlack - 1 are zeroed.
template <typename C, int Ch>
KELSRC_X86_INLINE void splitFrames(const int32_t *from, ptrdiff_t n, int16_t *planes, ptrdiff_t planeStride) {
    using S = PlaneSplit<C>;
    constexpr int kPieces = S::kPieces;
    constexpr ptrdiff_t kStep = 16 / Ch;  // frames of sixteen samples
    ptrdiff_t i = 0;
    for (; i + kStep <= n; i += kStep) {
        __m256i p0[kPieces], p1[kPieces];
        S::split(load256(from + Ch * i), p0);
        S::split(load256(from + Ch * i + 8), p1);
        KELSRC_X86_UNROLL
        for (int k = 0; k < kPieces; ++k) {
            // The saturating pack saturates nothing (every piece fits int16):
            // [u0-3 v0-3 | u4-7 v4-7] of the two sets of eight samples u, v.
            const __m256i v = _mm256_packs_epi32(p0[k], p1[k]);
            if constexpr (Ch == 1) {
                store256(planes + k * planeStride + i, _mm256_permute4x64_epi64(v, _MM_SHUFFLE(3, 1, 2, 0)));
            } else {
                // Frames as L0 R0 L1 R1 L4 R4 L5 R5 | L2 R2 L3 R3 L6 R6 L7 R7:
                // channels apart per half, then the 32-bit pairs in frame order.
                const __m256i t = _mm256_shuffle_epi8(v, _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11,
                                                                          14, 15, 0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6,
                                                                          7, 10, 11, 14, 15));
                const __m256i f = _mm256_permutevar8x32_epi32(t, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
                store128(planes + k * planeStride + i, _mm256_castsi256_si128(f));
                store128(planes + (kPieces + k) * planeStride + i, _mm256_extracti128_si256(f, 1));
            }
        }
    }
    for (; i < n; ++i)
        for (int c = 0; c < Ch; ++c)
            for (int k = 0; k < kPieces; ++k)
                planes[(kPieces * c + k) * planeStride + i] = static_cast<int16_t>(S::splitOne(from[Ch * i + c], k));
    for (int q = 0; q < Ch * kPieces; ++q) store256(planes + q * planeStride + n, _mm256_setzero_si256());
}

// Writes a bank row (blocks of eight left then eight right coefficients) as
// the window of W entries described above, W = 2 x taps rounded up to a
// multiple of 16 (the bank's blocks hold nb = Tp / 8 >= (taps + 7) / 8
// blocks, zero past the filter), in two parts. The right part: the right
// wing reversed, its blocks from the last (block b of the bank ends 8b
// entries before entry 2 x taps; cr[k] for k >= taps is 0, so the reversal
// begins with zeros the left wing then covers), and the zeros after it;
// returns the magnitudes of the row's coefficients as int32 lanes that sum
// to their total. NB = (taps + 7) / 8 at compile time, or 0.
template <int NB>
KELSRC_X86_INLINE __m256i preparePlaneRight(const int16_t *bankRow, int16_t *out, int32_t taps, ptrdiff_t window) {
    const int32_t nb = NB != 0 ? NB : (taps + 7) / 8;
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i magnitude = _mm256_setzero_si256();  // each lane at most 2 x nb x 32768
    store256(out + window - 16, _mm256_setzero_si256());
    int16_t *const rightEnd = out + 2 * static_cast<ptrdiff_t>(taps);
    KELSRC_X86_UNROLL
    for (int32_t b = 0; b < nb; ++b) {
        const __m256i block = load256(bankRow + 16 * b);  // cl[8b ..] | cr[8b ..]
        // c x sign(c) = |c|, exact in the int32 lanes (-32768 included).
        magnitude = _mm256_add_epi32(magnitude, _mm256_madd_epi16(block, _mm256_sign_epi16(ones, block)));
        store128(rightEnd - 8 * (b + 1), reverse16x8(_mm256_extracti128_si256(block, 1)));
    }
    return magnitude;
}

// The left part, over a row whose right part is written: the left wing,
// its last block keeping the right wing's entries from tap `taps` on. (Run
// after every row's right part: the last block reads back entries two
// stores wrote, which waits for those stores when they are recent.)
template <int NB>
KELSRC_X86_INLINE void preparePlaneLeft(const int16_t *bankRow, int16_t *out, int32_t taps) {
    const int32_t nb = NB != 0 ? NB : (taps + 7) / 8;
    KELSRC_X86_UNROLL
    for (int32_t b = 0; b + 1 < nb; ++b) store128(out + 8 * b, load128(bankRow + 16 * b));
    const int32_t b = nb - 1;
    const __m128i keep = _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<int16_t>(taps - 8 * b)),
                                         _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    store128(out + 8 * b, _mm_blendv_epi8(load128(out + 8 * b), load128(bankRow + 16 * b), keep));
}

// Lane j of the result is the sum of the lanes of m[j], j < 8 (each sum
// below 2^31: a row has at most 16 x 576 coefficients in the stack copy).
KELSRC_X86_INLINE __m256i planeRowSums(const __m256i (&m)[8]) {
    const __m256i x = _mm256_hadd_epi32(_mm256_hadd_epi32(m[0], m[1]), _mm256_hadd_epi32(m[2], m[3]));
    const __m256i y = _mm256_hadd_epi32(_mm256_hadd_epi32(m[4], m[5]), _mm256_hadd_epi32(m[6], m[7]));
    return _mm256_add_epi32(_mm256_permute2x128_si256(x, y, 0x20), _mm256_permute2x128_si256(x, y, 0x31));
}

// Rows 0 ... rows - 1 of the bank into `prepared`, `stride` entries apart.
// False when a row's magnitudes sum to kWideRowCoefSum or more.
template <int NB>
KELSRC_X86_INLINE bool preparePlaneRows(const CoefBankCursor &bank, int16_t *prepared, int32_t rows, int32_t taps,
                                        ptrdiff_t window, ptrdiff_t stride) {
    const ptrdiff_t bankRow = 2 * static_cast<ptrdiff_t>(bank.rowTaps);
    const int16_t *const from = coefBankRow(bank, 0);
    const __m256i limit = _mm256_set1_epi32(static_cast<int32_t>(kWideRowCoefSum - 1));
    for (int32_t j0 = 0; j0 < rows; j0 += 8) {
        __m256i m[8];
        KELSRC_X86_UNROLL
        for (int32_t i = 0; i < 8; ++i)
            m[i] = j0 + i < rows ? preparePlaneRight<NB>(from + (j0 + i) * bankRow, prepared + (j0 + i) * stride, taps,
                                                         window)
                                 : _mm256_setzero_si256();
        if (!_mm256_testz_si256(_mm256_cmpgt_epi32(planeRowSums(m), limit), _mm256_set1_epi32(-1))) return false;
    }
    for (int32_t j = 0; j < rows; ++j) preparePlaneLeft<NB>(from + j * bankRow, prepared + j * stride, taps);
    return true;
}

// One output value's piece sums, folded as far as its pieces stay apart:
// `ab` holds piece 0 (hi) in lanes 0, 1 and 4, 5, piece 1 (lo) in lanes 2,
// 3 and 6, 7. All int32, exact.
struct PlaneValue {
    __m256i ab;
};

// The values of a frame (Ch of them): each channel's pieces from its planes
// against the prepared row, 16 taps a step. Units = W / 16 at compile
// time, or 0.
template <int Pieces, int Ch, ptrdiff_t Stride, int Units>
KELSRC_X86_INLINE void planeFrame(const int16_t *samples, const int16_t *row, int32_t units, PlaneValue (&v)[Ch]) {
    constexpr int kPlanes = Ch * Pieces;
    const int32_t nu = Units != 0 ? Units : units;
    __m256i acc[kPlanes];
    const __m256i c0 = load256(row);
    KELSRC_X86_UNROLL
    for (int p = 0; p < kPlanes; ++p) acc[p] = _mm256_madd_epi16(load256(samples + p * Stride), c0);
    KELSRC_X86_UNROLL
    for (int32_t u = 1; u < nu; ++u) {
        const __m256i c = load256(row + 16 * u);
        KELSRC_X86_UNROLL
        for (int p = 0; p < kPlanes; ++p)  // piece x Q15 pairs, int32, never wraps
            acc[p] = _mm256_add_epi32(acc[p], _mm256_madd_epi16(load256(samples + p * Stride + 16 * u), c));
    }
    KELSRC_X86_UNROLL
    for (int c = 0; c < Ch; ++c) v[c].ab = _mm256_hadd_epi32(acc[Pieces * c], acc[Pieces * c + 1]);
}

// Four values (in output order) to their Q46 sums as doubles.
template <typename C>
KELSRC_X86_INLINE __m256d planeGroupSums(const PlaneValue (&v)[4]) {
    using S = PlaneSplit<C>;
    // Per half [v0 piece 0, v0 piece 1, v1 piece 0, v1 piece 1] and the same
    // of v2, v3; the halves added; then the pieces apart.
    const __m256i x = _mm256_hadd_epi32(v[0].ab, v[1].ab), y = _mm256_hadd_epi32(v[2].ab, v[3].ab);
    const __m256i t = _mm256_add_epi32(_mm256_permute2x128_si256(x, y, 0x20), _mm256_permute2x128_si256(x, y, 0x31));
    const __m256i u = _mm256_permutevar8x32_epi32(t, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    __m128i pieces[S::kPieces];
    pieces[0] = _mm256_castsi256_si128(u);
    pieces[1] = _mm256_extracti128_si256(u, 1);
    return S::combine(pieces);
}

// The frame loop: whole groups of four mono or two stereo
// frames while every frame of the group is due whatever the borrows (r
// moves by at most advance + 1 a frame), summed, scaled and stored
// together; the rest frame by frame, as the scalar loop's conditions say.
// frame(v) gives frame r's values and walks to the next frame; ensure(last)
// makes the planes hold the windows of the frames from r up to read
// position `last`. Returns the frames made.
template <typename C, int Ch, ChannelPath P, typename Frame, typename Ensure>
KELSRC_X86_INLINE uint32_t planeFrameLoop(typename C::OutSample *out, uint32_t wanted, uint32_t end, uint32_t advance,
                                          __m256d gain, const uint32_t &r, const Frame &frame, const Ensure &ensure) {
    constexpr uint32_t kGroup = 4 / Ch;
    uint32_t produced = 0;
    bool more = true;
    const uint64_t reach = uint64_t{kGroup - 1} * (uint64_t{advance} + 1);
    while (more && produced + kGroup <= wanted && uint64_t{r} + reach < end) {
        ensure(int64_t{r} + static_cast<int64_t>(reach));
        PlaneValue v[4];
        KELSRC_X86_UNROLL
        for (uint32_t j = 0; j < kGroup; ++j) frame(v + Ch * j);
        storeWideRowsGroup<C, P>(out, produced, scaleWideRows(planeGroupSums<C>(v), gain));
        produced += kGroup;
        more = produced < wanted && r < end;
    }
    while (more) {
        PlaneValue v[4];
        const uint32_t first = produced;
        uint32_t n = 0;
        do {
            ensure(int64_t{r});
            frame(v + Ch * n);
            ++n;
            ++produced;
            more = produced < wanted && r < end;
        } while (more && n < kGroup);
        for (uint32_t j = Ch * n; j < 4; ++j) v[j].ab = _mm256_setzero_si256();
        alignas(16) int32_t values[4];
        store128(values, scaleWideRows(planeGroupSums<C>(v), gain));
        for (uint32_t j = 0; j < n; ++j) storeFrame<C>(out, first + j, P, values[Ch * j], values[Ch * j + Ch - 1]);
    }
    return produced;
}

// The frame loop over prepared rows and planes: the phase walk of
// rationalFrames carried into the row pointer, as BankWalk's.
// History frames base ... base + filled - 1 are in the planes; when the
// windows due are not, the planes are converted afresh from the first one
// on, at most a chunk of frames and never past readEnd (the frames the call
// can read); a chunk holds a whole group's windows (widePlanesCall checks).
template <typename C, int Ch, int Units, ChannelPath P>
uint32_t planeFrames(ConverterState *state, typename C::OutSample *out, uint32_t wanted, uint32_t end,
                     uint32_t &readPos, const int16_t *row, ptrdiff_t rowStep, ptrdiff_t rowWrap, int32_t units,
                     int16_t *planes, uint64_t readEnd) {
    using S = PlaneSplit<C>;
    constexpr int kPlanes = Ch * S::kPieces;
    constexpr ptrdiff_t kStride = planeStrideFor(kPlanes), capacity = planeCapacityFor(kPlanes);
    const int32_t taps = state->tapCount;
    const int32_t *const history = historyOf<C>(state);
    uint32_t r = readPos;
    int64_t base = 0, filled = 0;  // planes hold frames base ... base + filled - 1
    auto refill = [&]() __attribute__((noinline)) {
        base = int64_t{r} - taps;
        filled = std::min<int64_t>(capacity, static_cast<int64_t>(readEnd) - base);
        splitFrames<C, Ch>(history + base * Ch, static_cast<ptrdiff_t>(filled), planes, kStride);
    };
    // Frames up to last + taps - 1, and the last window's zero padding (in
    // the slack past the chunk).
    auto ensure = [&](int64_t last) __attribute__((always_inline)) {
        if (last + taps - 1 - base >= filled) refill();
    };
    // Phase falls by |phaseIncrement|; a borrow (all ones) adds phaseCount
    // back, wraps the row and carries one extra input frame.
    const int32_t increment = state->phaseIncrement, phaseCount = state->phaseCount;
    const uint32_t advance = static_cast<uint32_t>(state->inputAdvance);
    int32_t phase = state->phase;
    auto frame = [&](PlaneValue *v) __attribute__((always_inline)) {
        planeFrame<S::kPieces, Ch, kStride, Units>(planes + (int64_t{r} - taps - base), row, units,
                                                   *reinterpret_cast<PlaneValue(*)[Ch]>(v));
        phase += increment;
        const int32_t borrow = phase >> 31;
        phase += phaseCount & borrow;
        row += rowStep + (rowWrap & borrow);
        r += advance - static_cast<uint32_t>(borrow);
    };
    refill();
    const uint32_t produced =
        planeFrameLoop<C, Ch, P>(out, wanted, end, static_cast<uint32_t>(state->inputAdvance),
                                 _mm256_set1_pd(static_cast<double>(state->gain)), r, frame, ensure);
    state->phase = phase;
    readPos = r;
    return produced;
}

template <typename C, int Ch, int Units>
uint32_t planeRun(ConverterState *state, typename C::OutSample *out, uint32_t wanted, uint32_t end, ChannelPath path,
                  uint32_t &readPos, const int16_t *row, ptrdiff_t rowStep, ptrdiff_t rowWrap, int32_t units,
                  int16_t *planes, uint64_t readEnd) {
    if constexpr (Ch == 2)
        return planeFrames<C, 2, Units, ChannelPath::Stereo>(state, out, wanted, end, readPos, row, rowStep, rowWrap, units,
                                                              planes, readEnd);
    else if (path == ChannelPath::Mono)
        return planeFrames<C, 1, Units, ChannelPath::Mono>(state, out, wanted, end, readPos, row, rowStep, rowWrap, units,
                                                            planes, readEnd);
    else
        return planeFrames<C, 1, Units, ChannelPath::MonoToStereo>(state, out, wanted, end, readPos, row, rowStep, rowWrap,
                                                                    units, planes, readEnd);
}

// A packed 24-bit call over a two-wing bank (taps >= 8, rowTaps >= taps)
// whose rows fit the stack copy, with frames enough to repay the copy (four
// per row), a gain and rows that keep every sum exact, and a walk that stays
// inside the bank's cycle. Returns false, having changed nothing, when the
// call is not one of those, or when its samples carry a nonzero low byte.
template <int Ch>
__attribute__((noinline)) bool widePlanesCall(ConverterState *state, uint8_t *out, uint32_t wanted,
                                              uint32_t entryCount, ChannelPath path, uint32_t &readPos,
                                              const CoefBankCursor &bank, uint32_t &produced) {
    using C = Packed24;
    using S = PlaneSplit<C>;
    const int32_t taps = state->tapCount;
    if (state->gain < -kWideRowGain || state->gain > kWideRowGain) return false;
    if (bank.rowCount <= 0 || bank.rowStep > 0 || bank.rowStep < -bank.rowCount) return false;
    const int32_t g = state->phaseCount / bank.rowCount;
    if (g <= 0 || int64_t{g} * bank.rowCount != state->phaseCount || int64_t{bank.rowStep} * g != state->phaseIncrement)
        return false;
    if (state->inputAdvance < 0 || state->inputAdvance >= (1 << 20)) return false;
    const int32_t nb = (taps + 7) / 8;
    if (bank.rowTaps < 8u * static_cast<uint32_t>(nb)) return false;
    const int32_t rows = (bank.row >= bank.rowCount ? bank.row : bank.rowCount - 1) + 1;
    const ptrdiff_t window = (2 * static_cast<ptrdiff_t>(taps) + 15) & ~ptrdiff_t{15};
    const ptrdiff_t stride = window;
    if (rows * stride > kPlaneRowEntries) return false;
    const uint32_t end = state->historyLead + entryCount;
    if (4 * uint64_t(rows) > rationalFramesEstimate(state, readPos, end, wanted)) return false;
    // Every frame the call can read, frames readPos - taps ... e + taps - 2:
    // the frames it makes start below e, the smaller of `end` and readPos +
    // wanted x (advance + 1), and above readPos (the first frame is due even
    // at readPos >= end).
    const uint64_t reach = uint64_t{wanted} * (uint64_t(uint32_t(state->inputAdvance)) + 1);
    const uint64_t last = std::min<uint64_t>(end, uint64_t{readPos} + reach);
    const uint64_t readFrames = std::max<uint64_t>(last, uint64_t{readPos} + 1) - readPos + 2 * uint64_t(uint32_t(taps)) - 1;
    // A chunk holds a whole group's windows.
    if (uint64_t(planeCapacityFor(Ch * S::kPieces)) < (4 / Ch - 1) * (uint64_t(uint32_t(state->inputAdvance)) + 1) + 2 * uint64_t(window))
        return false;

    alignas(32) int16_t prepared[kPlaneRowEntries];
    // 17 and 19 taps (up-conversions, 48000 -> 44100) take three blocks.
    if (!(nb == 3 ? preparePlaneRows<3>(bank, prepared, rows, taps, window, stride)
                  : preparePlaneRows<0>(bank, prepared, rows, taps, window, stride)))
        return false;
    // The low bytes of every sample the call can read, before any output.
    {
        int32_t seen = 0;
        const int32_t *h = historyOf<C>(state) + (static_cast<ptrdiff_t>(readPos) - taps) * Ch;
        const ptrdiff_t n = static_cast<ptrdiff_t>(readFrames) * Ch;
        __m256i any = _mm256_setzero_si256();
        ptrdiff_t i = 0;
        for (; i + 8 <= n; i += 8) any = _mm256_or_si256(any, load256(h + i));
        alignas(32) int32_t lanes[8];
        store256(lanes, any);
        for (int j = 0; j < 8; ++j) seen |= lanes[j];
        for (; i < n; ++i) seen |= h[i];
        if ((seen & 0xFF) != 0) return false;
    }
    alignas(32) int16_t planes[kPlaneEntries];
    const int16_t *first = prepared + bank.row * stride;
    const uint64_t readEnd = uint64_t{readPos} - taps + readFrames;
    const int32_t units = static_cast<int32_t>(window / 16);
    // 17 and 19 taps (up-conversions, 48000 -> 44100) have windows of 48.
    switch (units) {
        case 3:
            produced = planeRun<C, Ch, 3>(state, out, wanted, end, path, readPos, first, bank.rowStep * stride, bank.rowCount * stride, units, planes,
                                          readEnd);
            break;
        default:
            produced = planeRun<C, Ch, 0>(state, out, wanted, end, path, readPos, first, bank.rowStep * stride, bank.rowCount * stride, units, planes,
                                          readEnd);
            break;
    }
    return true;
}

#endif

}  // namespace x86
KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
