// Advanced SIMD frame loop of the rational kernels. Eight taps of both wings
// per step: the left wing's history loads forward, the right wing's loads
// forward too and is turned round in the register, so that lane k holds the
// pair (frame r - T + k, frame r + T - 1 - k) the scalar sum pairs. The
// coefficients of a frame come from its row of the coefficient bank, or,
// without a bank, are gathered from the strided table into a row of the same
// layout. Tap counts are padded to a multiple of 8 with zero coefficients;
// for T >= 8 the padded lanes read frames inside r - T ... r + T - 1, which
// the scalar sum reads anyway.
#pragma once

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/converter_state.h"
#include "core/isa_namespace.h"
#include "core/sample_containers.h"
#include "kernels/coef_bank.h"
#include "kernels/rational_kernel.h"

// Clang turns a phase borrow's few adds into selects and masks that cost
// more instructions on every frame than the branch does; an empty volatile
// asm in the borrow's block (which Clang will not speculate) keeps it a
// branch. (GCC keeps the branch as it stands.)
#if defined(__clang__)
#define KELSRC_KEEP_BORROW_BRANCH(v) __asm__ volatile("" : "+r"(v))
#else
#define KELSRC_KEEP_BORROW_BRANCH(v)
#endif

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN

namespace neon_rational {

constexpr int32_t kBlock = 8;
// Rows gathered on the stack serve up to this many taps per wing; a state
// with more (only a state made by hand) runs the scalar loop.
constexpr int32_t kMaxGatheredTaps = 512;

// A frame's sum runs over `quads` = ceil(T / 4) groups of four taps: whole
// blocks of eight, then one half block when quads is odd. The right wing's
// pointer starts at frame R - 7 of the first block (R = r + T - 1) and falls
// by eight frames per block; a half block then takes the upper four frames
// of the window it points at. T = 17 ... 20 (two blocks and a half: every
// up-conversion and 48000 -> 44100) has its own unrolled code.
struct DotShape {
    uint32_t blocks;  // whole blocks of eight taps
    uint32_t half;    // 1 when four more taps follow
};

inline DotShape dotShape(int32_t taps) {
    const uint32_t quads = (static_cast<uint32_t>(taps) + 3) / 4;
    return DotShape{quads / 2, quads & 1};
}

inline bool isShortShape(DotShape shape) { return shape.blocks == 2 && shape.half == 1; }

// tbl indices. Mono: eight int16 lanes turned round (lane j takes lane 7 - j).
alignas(16) constexpr uint8_t kTurnMono16[16] = {14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1};
// From eight interleaved stereo frames (two registers): channel 0, channel 1
// of frames 7, 6, ..., 0.
alignas(16) constexpr uint8_t kTurnLeft16[16] = {28, 29, 24, 25, 20, 21, 16, 17, 12, 13, 8, 9, 4, 5, 0, 1};
alignas(16) constexpr uint8_t kTurnRight16[16] = {30, 31, 26, 27, 22, 23, 18, 19, 14, 15, 10, 11, 6, 7, 2, 3};
// From four stereo frames (one register): channel 0 of frames 3 ... 0 in
// lanes 0-3, channel 1 in lanes 4-7.
alignas(16) constexpr uint8_t kTurnHalf16[16] = {12, 13, 8, 9, 4, 5, 0, 1, 14, 15, 10, 11, 6, 7, 2, 3};

// ---- 16-bit sums ----
// Per lane: sample x coefficient, Q15 x Q15 = Q30 (smull); the right wing's
// product joins the left's in 32 bits (smlal: the pair sum, which the
// prototype's range keeps inside); the pair sum moves to Q22 by an
// arithmetic shift of 8 into the wrapping 32-bit accumulator (ssra).
// Wrapping adds in any order equal the scalar's. Then the scale:
// Q22 x Q14 gain (its low 16 bits, signed) = Q36 (smull); >> 16 keeps the low
// 32 bits of the Q20 value (shrn, the scalar's int32 cast); the rounding
// shift by 5 is (v + 16) >> 5 (srshr; |v| < 2^30, so the scalar's add cannot
// overflow); the saturating narrow is the clamp to int16 (sqxtn).

// The sums of one block once its left and right coefficients are in v2 and
// v3: the two-wing readers load them from one row, the one-wing readers from
// two.
#define KELSRC_NARROW_MONO_SUMS                                                                              \
    "ld1 {v4.8h}, [%[left]], #16\n\t"        /* left wing, frames r - T + k */                              \
    "ld1 {v6.16b}, [%[right]], %[back]\n\t"  /* right wing, forward ... */                                  \
    "tbl v16.16b, {v6.16b}, %[turn].16b\n\t" /* ... turned round: frames r + T - 1 - k */                   \
    "smull v18.4s, v4.4h, v2.4h\n\t"         /* Q30 */                                                      \
    "smlal v18.4s, v16.4h, v3.4h\n\t"        /* pair sums, Q30 */                                           \
    "smull2 v19.4s, v4.8h, v2.8h\n\t"                                                                      \
    "smlal2 v19.4s, v16.8h, v3.8h\n\t"                                                                     \
    "ssra %[acc].4s, v18.4s, #8\n\t" /* >> 8: Q22, wrapping */                                              \
    "ssra %[acc].4s, v19.4s, #8\n\t"

#define KELSRC_NARROW_MONO_BLOCK                                                                             \
    "ld1 {v2.8h, v3.8h}, [%[row]], #32\n\t"  /* left, right coefficients, Q15 */                           \
    KELSRC_NARROW_MONO_SUMS

#define KELSRC_NARROW_MONO_HALF_SUMS                                                                         \
    "ldr d4, [%[left]]\n\t"                                                                                \
    "ldr d6, [%[right], #8]\n\t" /* the window's upper four frames */                                      \
    "rev64 v16.4h, v6.4h\n\t"                                                                              \
    "smull v18.4s, v4.4h, v2.4h\n\t"                                                                       \
    "smlal v18.4s, v16.4h, v3.4h\n\t"                                                                      \
    "ssra %[acc].4s, v18.4s, #8\n\t"

#define KELSRC_NARROW_MONO_HALF                                                                              \
    "ld1 {v2.8h, v3.8h}, [%[row]]\n\t" /* lanes 0-3 of the last block */                                   \
    KELSRC_NARROW_MONO_HALF_SUMS

#define KELSRC_NARROW_MONO_END                                                                                \
    "addv %s[acc], %[acc].4s\n\t"                  /* wrapping total, Q22 */                                \
    "smull %[acc].2d, %[acc].2s, %[gain].2s\n\t"   /* Q36 */                                                \
    "shrn %[acc].2s, %[acc].2d, #16\n\t"           /* Q20, low 32 bits */                                   \
    "srshr %[acc].2s, %[acc].2s, #5\n\t"           /* Q15, (v + 16) >> 5 */                                 \
    "sqxtn %[acc].4h, %[acc].4s\n\t"               /* clamp to int16 */

// Mono: the output sample in lane 0.
template <bool Short>
inline int16x4_t narrowMono(const int16_t *left, const int16_t *right, const int16_t *row, DotShape shape,
                            uint8x16_t turn, int32x2_t gain) {
    int32x4_t acc;
    uint32_t blocks = shape.blocks;
    if (Short) {
        asm("movi %[acc].4s, #0\n\t" KELSRC_NARROW_MONO_BLOCK KELSRC_NARROW_MONO_BLOCK KELSRC_NARROW_MONO_HALF
                KELSRC_NARROW_MONO_END
            : [acc] "=&w"(acc), [left] "+r"(left), [right] "+r"(right), [row] "+r"(row)
            : [turn] "w"(turn), [gain] "w"(gain), [back] "r"(int64_t{-16})
            : "v2", "v3", "v4", "v6", "v16", "v18", "v19", "memory");
    } else {
        asm("movi %[acc].4s, #0\n"
            "1:\n\t" KELSRC_NARROW_MONO_BLOCK
            "subs %w[blocks], %w[blocks], #1\n\t"
            "b.ne 1b\n\t"
            "cbz %w[half], 2f\n\t" KELSRC_NARROW_MONO_HALF "2:\n\t" KELSRC_NARROW_MONO_END
            : [acc] "=&w"(acc), [blocks] "+r"(blocks), [left] "+r"(left), [right] "+r"(right), [row] "+r"(row)
            : [half] "r"(shape.half), [turn] "w"(turn), [gain] "w"(gain), [back] "r"(int64_t{-16})
            : "v2", "v3", "v4", "v6", "v16", "v18", "v19", "cc", "memory");
    }
    return vreinterpret_s16_s32(vget_low_s32(acc));
}

#define KELSRC_NARROW_STEREO_SUMS                                                                            \
    "ld2 {v4.8h, v5.8h}, [%[left]], #32\n\t"        /* left wing: channel 0, channel 1 */                  \
    "ld1 {v6.16b, v7.16b}, [%[right]], %[back]\n\t" /* right wing, eight frames forward */                 \
    "tbl v16.16b, {v6.16b, v7.16b}, %[turn0].16b\n\t" /* channel 0 turned round */                         \
    "tbl v17.16b, {v6.16b, v7.16b}, %[turn1].16b\n\t" /* channel 1 turned round */                         \
    "smull v18.4s, v4.4h, v2.4h\n\t"                  /* Q30 */                                            \
    "smlal v18.4s, v16.4h, v3.4h\n\t"                 /* pair sums, Q30 */                                 \
    "smull2 v19.4s, v4.8h, v2.8h\n\t"                                                                      \
    "smlal2 v19.4s, v16.8h, v3.8h\n\t"                                                                     \
    "smull v20.4s, v5.4h, v2.4h\n\t"                                                                       \
    "smlal v20.4s, v17.4h, v3.4h\n\t"                                                                      \
    "smull2 v21.4s, v5.8h, v2.8h\n\t"                                                                      \
    "smlal2 v21.4s, v17.8h, v3.8h\n\t"                                                                     \
    "ssra %[acc0].4s, v18.4s, #8\n\t" /* >> 8: Q22, wrapping */                                             \
    "ssra %[acc0].4s, v19.4s, #8\n\t"                                                                      \
    "ssra %[acc1].4s, v20.4s, #8\n\t"                                                                      \
    "ssra %[acc1].4s, v21.4s, #8\n\t"

#define KELSRC_NARROW_STEREO_BLOCK                                                                           \
    "ld1 {v2.8h, v3.8h}, [%[row]], #32\n\t"         /* left, right coefficients, Q15 */                    \
    KELSRC_NARROW_STEREO_SUMS

#define KELSRC_NARROW_STEREO_HALF_SUMS                                                                       \
    "ld2 {v4.4h, v5.4h}, [%[left]]\n\t"                                                                    \
    "ldr q6, [%[right], #16]\n\t"                     /* the window's upper four frames */                 \
    "tbl v16.16b, {v6.16b}, %[turnHalf].16b\n\t"      /* channel 0 | channel 1, turned round */            \
    "ext v17.16b, v16.16b, v16.16b, #8\n\t"                                                                \
    "smull v18.4s, v4.4h, v2.4h\n\t"                                                                       \
    "smlal v18.4s, v16.4h, v3.4h\n\t"                                                                      \
    "smull v20.4s, v5.4h, v2.4h\n\t"                                                                       \
    "smlal v20.4s, v17.4h, v3.4h\n\t"                                                                      \
    "ssra %[acc0].4s, v18.4s, #8\n\t"                                                                      \
    "ssra %[acc1].4s, v20.4s, #8\n\t"

#define KELSRC_NARROW_STEREO_HALF                                                                            \
    "ld1 {v2.8h, v3.8h}, [%[row]]\n\t" /* lanes 0-3 of the last block */                                   \
    KELSRC_NARROW_STEREO_HALF_SUMS

#define KELSRC_NARROW_STEREO_END                                                                              \
    "addp %[acc0].4s, %[acc0].4s, %[acc1].4s\n\t"  /* wrapping totals, Q22 */                               \
    "addp %[acc0].4s, %[acc0].4s, %[acc0].4s\n\t"                                                          \
    "smull %[acc0].2d, %[acc0].2s, %[gain].2s\n\t" /* Q36 */                                                \
    "shrn %[acc0].2s, %[acc0].2d, #16\n\t"         /* Q20, low 32 bits */                                   \
    "srshr %[acc0].2s, %[acc0].2s, #5\n\t"         /* Q15, (v + 16) >> 5 */                                 \
    "sqxtn %[acc0].4h, %[acc0].4s\n\t"             /* clamp to int16 */

// Stereo: channel 0 and channel 1 of the output frame in lanes 0 and 1.
template <bool Short>
inline int16x4_t narrowStereo(const int16_t *left, const int16_t *right, const int16_t *row, DotShape shape,
                              uint8x16_t turn0, uint8x16_t turn1, uint8x16_t turnHalf, int32x2_t gain) {
    int32x4_t acc0, acc1;
    uint32_t blocks = shape.blocks;
    if (Short) {
        asm("movi %[acc0].4s, #0\n\t"
            "movi %[acc1].4s, #0\n\t" KELSRC_NARROW_STEREO_BLOCK KELSRC_NARROW_STEREO_BLOCK KELSRC_NARROW_STEREO_HALF
                KELSRC_NARROW_STEREO_END
            : [acc0] "=&w"(acc0), [acc1] "=&w"(acc1), [left] "+r"(left), [right] "+r"(right), [row] "+r"(row)
            : [turn0] "w"(turn0), [turn1] "w"(turn1), [turnHalf] "w"(turnHalf), [gain] "w"(gain),
              [back] "r"(int64_t{-32})
            : "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "memory");
    } else {
        asm("movi %[acc0].4s, #0\n\t"
            "movi %[acc1].4s, #0\n"
            "1:\n\t" KELSRC_NARROW_STEREO_BLOCK
            "subs %w[blocks], %w[blocks], #1\n\t"
            "b.ne 1b\n\t"
            "cbz %w[half], 2f\n\t" KELSRC_NARROW_STEREO_HALF "2:\n\t" KELSRC_NARROW_STEREO_END
            : [acc0] "=&w"(acc0), [acc1] "=&w"(acc1), [blocks] "+r"(blocks), [left] "+r"(left), [right] "+r"(right),
              [row] "+r"(row)
            : [half] "r"(shape.half), [turn0] "w"(turn0), [turn1] "w"(turn1), [turnHalf] "w"(turnHalf),
              [gain] "w"(gain), [back] "r"(int64_t{-32})
            : "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "cc", "memory");
    }
    return vreinterpret_s16_s32(vget_low_s32(acc0));
}

// ---- wide sums ----
// int32 sample x Q15 coefficient as a 64-bit product (Q46, smlal on 32-bit
// lanes), all added without shifts. The right wing's history is loaded
// forward (frames R - 7 ... R of the block), so its coefficients are turned
// round instead: rev64 gives c3 c2 c1 c0 | c7 c6 c5 c4, whose low half meets
// frames R - 3 ... R and whose high half frames R - 7 ... R - 4.

// Mono, any T: two blocks per step while two remain (16 taps: the rows of
// both blocks and 16 frames of each wing in one load each), then one block,
// then the half block. The right wing's pointer stays at frame top - 15,
// where top is the highest frame the remaining taps read (R at first).
#define KELSRC_WIDE_MONO_TWO_BLOCKS                                                                           \
    "ld1 {v2.8h, v3.8h, v4.8h, v5.8h}, [%[row]], #64\n\t" /* left, right 0-7, left, right 8-15, Q15 */       \
    "ld1 {v16.4s, v17.4s, v18.4s, v19.4s}, [%[left]], #64\n\t" /* left wing, 16 frames forward */             \
    "ld1 {v20.4s, v21.4s, v22.4s, v23.4s}, [%[right]], %[back]\n\t" /* frames top - 15 ... top */             \
    "sxtl v24.4s, v2.4h\n\t"                                                                               \
    "sxtl2 v25.4s, v2.8h\n\t"                                                                              \
    "smlal %[a].2d, v16.2s, v24.2s\n\t" /* Q46 */                                                           \
    "smlal2 %[b].2d, v16.4s, v24.4s\n\t"                                                                   \
    "smlal %[a].2d, v17.2s, v25.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v17.4s, v25.4s\n\t"                                                                   \
    "sxtl v24.4s, v4.4h\n\t"                                                                               \
    "sxtl2 v25.4s, v4.8h\n\t"                                                                              \
    "smlal %[a].2d, v18.2s, v24.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v18.4s, v24.4s\n\t"                                                                   \
    "smlal %[a].2d, v19.2s, v25.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v19.4s, v25.4s\n\t"                                                                   \
    "rev64 v3.8h, v3.8h\n\t"                                                                               \
    "sxtl v24.4s, v3.4h\n\t"  /* right 3 ... 0, for frames top - 3 ... top */                              \
    "sxtl2 v25.4s, v3.8h\n\t" /* right 7 ... 4, for frames top - 7 ... top - 4 */                          \
    "smlal %[a].2d, v23.2s, v24.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v23.4s, v24.4s\n\t"                                                                   \
    "smlal %[a].2d, v22.2s, v25.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v22.4s, v25.4s\n\t"                                                                   \
    "rev64 v5.8h, v5.8h\n\t"                                                                               \
    "sxtl v24.4s, v5.4h\n\t"  /* right 11 ... 8, for frames top - 11 ... top - 8 */                        \
    "sxtl2 v25.4s, v5.8h\n\t" /* right 15 ... 12, for frames top - 15 ... top - 12 */                      \
    "smlal %[a].2d, v21.2s, v24.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v21.4s, v24.4s\n\t"                                                                   \
    "smlal %[a].2d, v20.2s, v25.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v20.4s, v25.4s\n\t"

#define KELSRC_WIDE_MONO_BLOCK                                                                                \
    "ld1 {v2.8h, v3.8h}, [%[row]], #32\n\t"  /* left, right coefficients, Q15 */                            \
    "ld1 {v16.4s, v17.4s}, [%[left]], #32\n\t"                                                             \
    "ldp q20, q21, [%[right], #32]\n\t" /* frames top - 7 ... top */                                       \
    "sub %[right], %[right], #32\n\t"                                                                      \
    "sxtl v24.4s, v2.4h\n\t"                                                                               \
    "sxtl2 v25.4s, v2.8h\n\t"                                                                              \
    "rev64 v3.8h, v3.8h\n\t"                                                                               \
    "sxtl v26.4s, v3.4h\n\t"  /* for frames top - 3 ... top */                                             \
    "sxtl2 v27.4s, v3.8h\n\t" /* for frames top - 7 ... top - 4 */                                         \
    "smlal %[a].2d, v16.2s, v24.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v16.4s, v24.4s\n\t"                                                                   \
    "smlal %[a].2d, v17.2s, v25.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v17.4s, v25.4s\n\t"                                                                   \
    "smlal %[a].2d, v21.2s, v26.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v21.4s, v26.4s\n\t"                                                                   \
    "smlal %[a].2d, v20.2s, v27.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v20.4s, v27.4s\n\t"

#define KELSRC_WIDE_MONO_HALF                                                                                 \
    "ld1 {v2.8h, v3.8h}, [%[row]]\n\t" /* lanes 0-3 of the last block */                                   \
    "ldr q16, [%[left]]\n\t"                                                                               \
    "ldr q21, [%[right], #48]\n\t" /* frames top - 3 ... top */                                            \
    "sxtl v24.4s, v2.4h\n\t"                                                                               \
    "rev64 v3.4h, v3.4h\n\t"                                                                               \
    "sxtl v26.4s, v3.4h\n\t"                                                                               \
    "smlal %[a].2d, v16.2s, v24.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v16.4s, v24.4s\n\t"                                                                   \
    "smlal %[a].2d, v21.2s, v26.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v21.4s, v26.4s\n\t"

// Mono: the two 64-bit lanes add up to the sum (the frame loop adds the
// lanes of two frames in one step). left: frame r - T; right: frame
// r + T - 16.
inline int64x2_t wideMono(const int32_t *left, const int32_t *right, const int16_t *row, DotShape shape) {
    int64x2_t a, b;
    uint32_t pairs = shape.blocks >> 1;
    asm("movi %[a].2d, #0\n\t"
        "movi %[b].2d, #0\n\t"
        "cbz %w[pairs], 3f\n"
        "1:\n\t" KELSRC_WIDE_MONO_TWO_BLOCKS
        "subs %w[pairs], %w[pairs], #1\n\t"
        "b.ne 1b\n"
        "3:\n\t"
        "tbz %w[blocks], #0, 4f\n\t" KELSRC_WIDE_MONO_BLOCK
        "4:\n\t"
        "cbz %w[half], 2f\n\t" KELSRC_WIDE_MONO_HALF
        "2:\n\t"
        "add %[a].2d, %[a].2d, %[b].2d\n\t"
        : [a] "=&w"(a), [b] "=&w"(b), [pairs] "+r"(pairs), [left] "+r"(left), [right] "+r"(right), [row] "+r"(row)
        : [blocks] "r"(shape.blocks), [half] "r"(shape.half), [back] "r"(int64_t{-64})
        : "v2", "v3", "v4", "v5", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25", "v26", "v27",
          "cc", "memory");
    return a;
}

// Mono, T = 18 ... 20: two blocks and a half, unrolled, with all of each
// wing's 20 frames in two loads. right: frame r + T - 20.
inline int64x2_t wideMonoShort(const int32_t *left, const int32_t *right, const int16_t *row) {
    int64x2_t a, b;
    asm("ld1 {v2.8h, v3.8h, v4.8h, v5.8h}, [%[row]]\n\t" /* left 0-7, right 0-7, left 8-15, right 8-15, Q15 */
        "ldp q6, q7, [%[row], #64]\n\t"                  /* left 16-23, right 16-23 */
        "ld1 {v16.4s, v17.4s, v18.4s, v19.4s}, [%[left]]\n\t" /* frames r - T ... r - T + 15 */
        "ldr q20, [%[left], #64]\n\t"                          /* r - T + 16 ... r - T + 19 */
        "ld1 {v21.4s, v22.4s, v23.4s, v24.4s}, [%[right]]\n\t" /* frames R - 19 ... R - 4 */
        "ldr q25, [%[right], #64]\n\t"                         /* R - 3 ... R */
        "sxtl v26.4s, v2.4h\n\t"
        "sxtl2 v27.4s, v2.8h\n\t"
        "smull %[a].2d, v16.2s, v26.2s\n\t" /* Q46 */
        "smull2 %[b].2d, v16.4s, v26.4s\n\t"
        "smlal %[a].2d, v17.2s, v27.2s\n\t"
        "smlal2 %[b].2d, v17.4s, v27.4s\n\t"
        "sxtl v26.4s, v4.4h\n\t"
        "sxtl2 v27.4s, v4.8h\n\t"
        "smlal %[a].2d, v18.2s, v26.2s\n\t"
        "smlal2 %[b].2d, v18.4s, v26.4s\n\t"
        "smlal %[a].2d, v19.2s, v27.2s\n\t"
        "smlal2 %[b].2d, v19.4s, v27.4s\n\t"
        "sxtl v26.4s, v6.4h\n\t"
        "smlal %[a].2d, v20.2s, v26.2s\n\t"
        "smlal2 %[b].2d, v20.4s, v26.4s\n\t"
        "rev64 v3.8h, v3.8h\n\t"  /* right 3 ... 0 | 7 ... 4 */
        "sxtl v26.4s, v3.4h\n\t"  /* for frames R - 3 ... R */
        "sxtl2 v27.4s, v3.8h\n\t" /* for frames R - 7 ... R - 4 */
        "smlal %[a].2d, v25.2s, v26.2s\n\t"
        "smlal2 %[b].2d, v25.4s, v26.4s\n\t"
        "smlal %[a].2d, v24.2s, v27.2s\n\t"
        "smlal2 %[b].2d, v24.4s, v27.4s\n\t"
        "rev64 v5.8h, v5.8h\n\t"  /* right 11 ... 8 | 15 ... 12 */
        "sxtl v26.4s, v5.4h\n\t"  /* for frames R - 11 ... R - 8 */
        "sxtl2 v27.4s, v5.8h\n\t" /* for frames R - 15 ... R - 12 */
        "smlal %[a].2d, v23.2s, v26.2s\n\t"
        "smlal2 %[b].2d, v23.4s, v26.4s\n\t"
        "smlal %[a].2d, v22.2s, v27.2s\n\t"
        "smlal2 %[b].2d, v22.4s, v27.4s\n\t"
        "rev64 v7.4h, v7.4h\n\t" /* right 19 ... 16 */
        "sxtl v26.4s, v7.4h\n\t" /* for frames R - 19 ... R - 16 */
        "smlal %[a].2d, v21.2s, v26.2s\n\t"
        "smlal2 %[b].2d, v21.4s, v26.4s\n\t"
        "add %[a].2d, %[a].2d, %[b].2d\n\t"
        : [a] "=&w"(a), [b] "=&w"(b)
        : [left] "r"(left), [right] "r"(right), [row] "r"(row)
        : "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25",
          "v26", "v27", "memory");
    return a;
}

#define KELSRC_WIDE_STEREO_SUMS                                                                              \
    "ld2 {v4.4s, v5.4s}, [%[left]], #32\n\t"         /* left wing frames k ... k + 3: channel 0, 1 */      \
    "ld2 {v6.4s, v7.4s}, [%[left]], #32\n\t"         /* frames k + 4 ... k + 7 */                          \
    "ld2 {v20.4s, v21.4s}, [%[right]], #32\n\t"      /* right wing frames R - 7 ... R - 4 */               \
    "ld2 {v22.4s, v23.4s}, [%[right]], %[back]\n\t"  /* frames R - 3 ... R */                              \
    "sxtl v16.4s, v2.4h\n\t"                                                                               \
    "sxtl2 v17.4s, v2.8h\n\t"                                                                              \
    "rev64 v3.8h, v3.8h\n\t"                                                                               \
    "sxtl v18.4s, v3.4h\n\t"  /* for frames R - 3 ... R */                                                 \
    "sxtl2 v19.4s, v3.8h\n\t" /* for frames R - 7 ... R - 4 */                                             \
    "smlal %[a0].2d, v4.2s, v16.2s\n\t" /* Q46 */                                                           \
    "smlal2 %[b0].2d, v4.4s, v16.4s\n\t"                                                                   \
    "smlal %[a0].2d, v6.2s, v17.2s\n\t"                                                                    \
    "smlal2 %[b0].2d, v6.4s, v17.4s\n\t"                                                                   \
    "smlal %[a0].2d, v22.2s, v18.2s\n\t"                                                                   \
    "smlal2 %[b0].2d, v22.4s, v18.4s\n\t"                                                                  \
    "smlal %[a0].2d, v20.2s, v19.2s\n\t"                                                                   \
    "smlal2 %[b0].2d, v20.4s, v19.4s\n\t"                                                                  \
    "smlal %[a1].2d, v5.2s, v16.2s\n\t"                                                                    \
    "smlal2 %[b1].2d, v5.4s, v16.4s\n\t"                                                                   \
    "smlal %[a1].2d, v7.2s, v17.2s\n\t"                                                                    \
    "smlal2 %[b1].2d, v7.4s, v17.4s\n\t"                                                                   \
    "smlal %[a1].2d, v23.2s, v18.2s\n\t"                                                                   \
    "smlal2 %[b1].2d, v23.4s, v18.4s\n\t"                                                                  \
    "smlal %[a1].2d, v21.2s, v19.2s\n\t"                                                                   \
    "smlal2 %[b1].2d, v21.4s, v19.4s\n\t"

#define KELSRC_WIDE_STEREO_BLOCK                                                                             \
    "ld1 {v2.8h, v3.8h}, [%[row]], #32\n\t"          /* left, right coefficients, Q15 */                   \
    KELSRC_WIDE_STEREO_SUMS

#define KELSRC_WIDE_STEREO_HALF_SUMS                                                                         \
    "ld2 {v4.4s, v5.4s}, [%[left]]\n\t"                                                                    \
    "add %[right], %[right], #32\n\t" /* the window's upper four frames */                                 \
    "ld2 {v22.4s, v23.4s}, [%[right]]\n\t"                                                                 \
    "sxtl v16.4s, v2.4h\n\t"                                                                               \
    "rev64 v3.4h, v3.4h\n\t"                                                                               \
    "sxtl v18.4s, v3.4h\n\t"                                                                               \
    "smlal %[a0].2d, v4.2s, v16.2s\n\t"                                                                    \
    "smlal2 %[b0].2d, v4.4s, v16.4s\n\t"                                                                   \
    "smlal %[a0].2d, v22.2s, v18.2s\n\t"                                                                   \
    "smlal2 %[b0].2d, v22.4s, v18.4s\n\t"                                                                  \
    "smlal %[a1].2d, v5.2s, v16.2s\n\t"                                                                    \
    "smlal2 %[b1].2d, v5.4s, v16.4s\n\t"                                                                   \
    "smlal %[a1].2d, v23.2s, v18.2s\n\t"                                                                   \
    "smlal2 %[b1].2d, v23.4s, v18.4s\n\t"

#define KELSRC_WIDE_STEREO_HALF                                                                              \
    "ld1 {v2.8h, v3.8h}, [%[row]]\n\t" /* lanes 0-3 of the last block */                                   \
    KELSRC_WIDE_STEREO_HALF_SUMS

#define KELSRC_WIDE_STEREO_END                                                                                \
    "add %[a0].2d, %[a0].2d, %[b0].2d\n\t"                                                                 \
    "add %[a1].2d, %[a1].2d, %[b1].2d\n\t"                                                                 \
    "addp %[a0].2d, %[a0].2d, %[a1].2d\n\t"

// Stereo: the 64-bit sums of channel 0 and channel 1 in lanes 0 and 1.
template <bool Short>
inline int64x2_t wideStereo(const int32_t *left, const int32_t *right, const int16_t *row, DotShape shape) {
    int64x2_t a0, b0, a1, b1;
    uint32_t blocks = shape.blocks;
    if (Short) {
        asm("movi %[a0].2d, #0\n\t"
            "movi %[b0].2d, #0\n\t"
            "movi %[a1].2d, #0\n\t"
            "movi %[b1].2d, #0\n\t" KELSRC_WIDE_STEREO_BLOCK KELSRC_WIDE_STEREO_BLOCK KELSRC_WIDE_STEREO_HALF
                KELSRC_WIDE_STEREO_END
            : [a0] "=&w"(a0), [b0] "=&w"(b0), [a1] "=&w"(a1), [b1] "=&w"(b1), [left] "+r"(left), [right] "+r"(right),
              [row] "+r"(row)
            : [back] "r"(int64_t{-96})
            : "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "memory");
    } else {
        asm("movi %[a0].2d, #0\n\t"
            "movi %[b0].2d, #0\n\t"
            "movi %[a1].2d, #0\n\t"
            "movi %[b1].2d, #0\n"
            "1:\n\t" KELSRC_WIDE_STEREO_BLOCK
            "subs %w[blocks], %w[blocks], #1\n\t"
            "b.ne 1b\n\t"
            "cbz %w[half], 2f\n\t" KELSRC_WIDE_STEREO_HALF "2:\n\t" KELSRC_WIDE_STEREO_END
            : [a0] "=&w"(a0), [b0] "=&w"(b0), [a1] "=&w"(a1), [b1] "=&w"(b1), [blocks] "+r"(blocks), [left] "+r"(left),
              [right] "+r"(right), [row] "+r"(row)
            : [half] "r"(shape.half), [back] "r"(int64_t{-96})
            : "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "cc",
              "memory");
    }
    return a0;
}

// T = 17 exactly (every up-conversion). The 34 frames r - 17 ... r + 16 the
// sum reads lie side by side from `base` (frame r - 17): two blocks of eight
// taps per wing, then tap 16 of both wings in one product, as the frames it
// meets, r - 1 (left) and r (right), are neighbours, and so are the two
// coefficients once lane 0 of each wing's third block is zipped together.
// The right wing's frames load forward and its coefficients turn round, as
// in the blocks above.
// The T = 17 mono sum after its coefficient loads: left 0-7, right 0-7,
// left 8-15, right 8-15 in v2 ... v5 (Q15), left 16 and right 16 in lanes 0
// and 1 of v6 (4h). base: frame r - 17.
#define KELSRC_WIDE_MONO17_SUMS \
    "ld1 {v16.4s, v17.4s, v18.4s, v19.4s}, [%[base]]\n\t" /* frames r - 17 ... r - 2 */ \
    "ldr d20, [%[base], #64]\n\t"                          /* frames r - 1, r */ \
    "add %[right], %[base], #72\n\t" \
    "ld1 {v21.4s, v22.4s, v23.4s, v24.4s}, [%[right]]\n\t" /* frames r + 1 ... r + 16 */ \
    "sxtl v25.4s, v2.4h\n\t" \
    "sxtl2 v26.4s, v2.8h\n\t" \
    "smull %[a].2d, v16.2s, v25.2s\n\t" /* Q46 */ \
    "smull2 %[b].2d, v16.4s, v25.4s\n\t" \
    "smlal %[a].2d, v17.2s, v26.2s\n\t" \
    "smlal2 %[b].2d, v17.4s, v26.4s\n\t" \
    "sxtl v27.4s, v4.4h\n\t" \
    "sxtl2 v28.4s, v4.8h\n\t" \
    "smlal %[a].2d, v18.2s, v27.2s\n\t" \
    "smlal2 %[b].2d, v18.4s, v27.4s\n\t" \
    "smlal %[a].2d, v19.2s, v28.2s\n\t" \
    "smlal2 %[b].2d, v19.4s, v28.4s\n\t" \
    "rev64 v3.8h, v3.8h\n\t"  /* right 3 ... 0 | 7 ... 4 */ \
    "sxtl v25.4s, v3.4h\n\t"  /* for frames r + 13 ... r + 16 */ \
    "sxtl2 v26.4s, v3.8h\n\t" /* for frames r + 9 ... r + 12 */ \
    "smlal %[a].2d, v24.2s, v25.2s\n\t" \
    "smlal2 %[b].2d, v24.4s, v25.4s\n\t" \
    "smlal %[a].2d, v23.2s, v26.2s\n\t" \
    "smlal2 %[b].2d, v23.4s, v26.4s\n\t" \
    "rev64 v5.8h, v5.8h\n\t"  /* right 11 ... 8 | 15 ... 12 */ \
    "sxtl v27.4s, v5.4h\n\t"  /* for frames r + 5 ... r + 8 */ \
    "sxtl2 v28.4s, v5.8h\n\t" /* for frames r + 1 ... r + 4 */ \
    "smlal %[a].2d, v22.2s, v27.2s\n\t" \
    "smlal2 %[b].2d, v22.4s, v27.4s\n\t" \
    "smlal %[a].2d, v21.2s, v28.2s\n\t" \
    "smlal2 %[b].2d, v21.4s, v28.4s\n\t" \
    "sxtl v6.4s, v6.4h\n\t" \
    "smlal %[a].2d, v20.2s, v6.2s\n\t" /* frame r - 1 x left 16, frame r x right 16 */ \
    "add %[a].2d, %[a].2d, %[b].2d\n\t"

inline int64x2_t wideMono17(const int32_t *base, const int16_t *row) {
    int64x2_t a, b;
    const int32_t *right;
    asm("ld1 {v2.8h, v3.8h, v4.8h, v5.8h}, [%[row]]\n\t" /* left 0-7, right 0-7, left 8-15, right 8-15, Q15 */
        "ldp q6, q7, [%[row], #64]\n\t"                  /* left 16-23, right 16-23 */
        "zip1 v6.4h, v6.4h, v7.4h\n\t"                   /* left 16, right 16, ... */
        KELSRC_WIDE_MONO17_SUMS
        : [a] "=&w"(a), [b] "=&w"(b), [right] "=&r"(right)
        : [base] "r"(base), [row] "r"(row)
        : "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25",
          "v26", "v27", "v28", "memory");
    return a;
}

// Stereo: ld2 splits four frames into channel 0 and channel 1; tap 16 of
// both wings meets frames r - 1 and r in one register (c0 c1 c0 c1), each
// coefficient taken by element.
inline int64x2_t wideStereo17(const int32_t *base, const int16_t *row) {
    int64x2_t a0, b0, a1, b1, t;
    const int32_t *at = base;
    asm("ld1 {v2.8h, v3.8h, v4.8h, v5.8h}, [%[row]]\n\t" /* left 0-7, right 0-7, left 8-15, right 8-15, Q15 */
        "ldp q6, q7, [%[row], #64]\n\t"                  /* left 16-23, right 16-23 */
        "ld2 {v16.4s, v17.4s}, [%[at]], #32\n\t"         /* frames r - 17 ... r - 14: channel 0, 1 */
        "ld2 {v18.4s, v19.4s}, [%[at]], #32\n\t"         /* r - 13 ... r - 10 */
        "ld2 {v20.4s, v21.4s}, [%[at]], #32\n\t"         /* r - 9 ... r - 6 */
        "ld2 {v22.4s, v23.4s}, [%[at]], #32\n\t"         /* r - 5 ... r - 2 */
        "ldr q24, [%[at]], #16\n\t"                      /* frames r - 1, r */
        "sxtl v25.4s, v2.4h\n\t"
        "sxtl2 v26.4s, v2.8h\n\t"
        "smull %[a0].2d, v16.2s, v25.2s\n\t" /* Q46 */
        "smull2 %[b0].2d, v16.4s, v25.4s\n\t"
        "smull %[a1].2d, v17.2s, v25.2s\n\t"
        "smull2 %[b1].2d, v17.4s, v25.4s\n\t"
        "smlal %[a0].2d, v18.2s, v26.2s\n\t"
        "smlal2 %[b0].2d, v18.4s, v26.4s\n\t"
        "smlal %[a1].2d, v19.2s, v26.2s\n\t"
        "smlal2 %[b1].2d, v19.4s, v26.4s\n\t"
        "sxtl v25.4s, v4.4h\n\t"
        "sxtl2 v26.4s, v4.8h\n\t"
        "smlal %[a0].2d, v20.2s, v25.2s\n\t"
        "smlal2 %[b0].2d, v20.4s, v25.4s\n\t"
        "smlal %[a1].2d, v21.2s, v25.2s\n\t"
        "smlal2 %[b1].2d, v21.4s, v25.4s\n\t"
        "smlal %[a0].2d, v22.2s, v26.2s\n\t"
        "smlal2 %[b0].2d, v22.4s, v26.4s\n\t"
        "smlal %[a1].2d, v23.2s, v26.2s\n\t"
        "smlal2 %[b1].2d, v23.4s, v26.4s\n\t"
        "ld2 {v16.4s, v17.4s}, [%[at]], #32\n\t" /* frames r + 1 ... r + 4 */
        "ld2 {v18.4s, v19.4s}, [%[at]], #32\n\t" /* r + 5 ... r + 8 */
        "ld2 {v20.4s, v21.4s}, [%[at]], #32\n\t" /* r + 9 ... r + 12 */
        "ld2 {v22.4s, v23.4s}, [%[at]]\n\t"      /* r + 13 ... r + 16 */
        "rev64 v3.8h, v3.8h\n\t"                 /* right 3 ... 0 | 7 ... 4 */
        "sxtl v25.4s, v3.4h\n\t"                 /* for frames r + 13 ... r + 16 */
        "sxtl2 v26.4s, v3.8h\n\t"                /* for frames r + 9 ... r + 12 */
        "smlal %[a0].2d, v22.2s, v25.2s\n\t"
        "smlal2 %[b0].2d, v22.4s, v25.4s\n\t"
        "smlal %[a1].2d, v23.2s, v25.2s\n\t"
        "smlal2 %[b1].2d, v23.4s, v25.4s\n\t"
        "smlal %[a0].2d, v20.2s, v26.2s\n\t"
        "smlal2 %[b0].2d, v20.4s, v26.4s\n\t"
        "smlal %[a1].2d, v21.2s, v26.2s\n\t"
        "smlal2 %[b1].2d, v21.4s, v26.4s\n\t"
        "rev64 v5.8h, v5.8h\n\t"  /* right 11 ... 8 | 15 ... 12 */
        "sxtl v25.4s, v5.4h\n\t"  /* for frames r + 5 ... r + 8 */
        "sxtl2 v26.4s, v5.8h\n\t" /* for frames r + 1 ... r + 4 */
        "smlal %[a0].2d, v18.2s, v25.2s\n\t"
        "smlal2 %[b0].2d, v18.4s, v25.4s\n\t"
        "smlal %[a1].2d, v19.2s, v25.2s\n\t"
        "smlal2 %[b1].2d, v19.4s, v25.4s\n\t"
        "smlal %[a0].2d, v16.2s, v26.2s\n\t"
        "smlal2 %[b0].2d, v16.4s, v26.4s\n\t"
        "smlal %[a1].2d, v17.2s, v26.2s\n\t"
        "smlal2 %[b1].2d, v17.4s, v26.4s\n\t"
        "zip1 v6.4h, v6.4h, v7.4h\n\t"            /* left 16, right 16, ... */
        "sxtl v6.4s, v6.4h\n\t"
        "smull %[t].2d, v24.2s, v6.s[0]\n\t"      /* frame r - 1, both channels, x left 16 */
        "smlal2 %[t].2d, v24.4s, v6.s[1]\n\t"     /* frame r x right 16 */
        "add %[a0].2d, %[a0].2d, %[b0].2d\n\t"
        "add %[a1].2d, %[a1].2d, %[b1].2d\n\t"
        "addp %[a0].2d, %[a0].2d, %[a1].2d\n\t"
        "add %[a0].2d, %[a0].2d, %[t].2d\n\t"
        : [a0] "=&w"(a0), [b0] "=&w"(b0), [a1] "=&w"(a1), [b1] "=&w"(b1), [t] "=&w"(t), [at] "+r"(at)
        : [row] "r"(row)
        : "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25",
          "v26", "memory");
    return a0;
}

// Mono with a fixed row (the phase never moves: every whole-number
// down-conversion): the coefficients, widened once per call, lie in frame
// order over the 2T frames r - T ... r + T - 1 (the right wing's turned
// round), so the sum is one forward dot product: 16 frames per step, then
// 4 at a time, then 2. Reads stop at frame r + T - 1.
inline int64x2_t wideMonoFixed(const int32_t *frames, const int32_t *coef, uint32_t sixteens, uint32_t fours,
                               uint32_t two) {
    int64x2_t a, b;
    asm("ld1 {v16.4s, v17.4s, v18.4s, v19.4s}, [%[frames]], #64\n\t" /* 2T >= 16 */
        "ld1 {v20.4s, v21.4s, v22.4s, v23.4s}, [%[coef]], #64\n\t"   /* Q15, widened */
        "smull %[a].2d, v16.2s, v20.2s\n\t"                           /* Q46 */
        "smull2 %[b].2d, v16.4s, v20.4s\n\t"
        "smlal %[a].2d, v17.2s, v21.2s\n\t"
        "smlal2 %[b].2d, v17.4s, v21.4s\n\t"
        "smlal %[a].2d, v18.2s, v22.2s\n\t"
        "smlal2 %[b].2d, v18.4s, v22.4s\n\t"
        "smlal %[a].2d, v19.2s, v23.2s\n\t"
        "smlal2 %[b].2d, v19.4s, v23.4s\n\t"
        "subs %w[sixteens], %w[sixteens], #1\n\t"
        "b.eq 5f\n"
        "1:\n\t"
        "ld1 {v16.4s, v17.4s, v18.4s, v19.4s}, [%[frames]], #64\n\t"
        "ld1 {v20.4s, v21.4s, v22.4s, v23.4s}, [%[coef]], #64\n\t"
        "smlal %[a].2d, v16.2s, v20.2s\n\t"
        "smlal2 %[b].2d, v16.4s, v20.4s\n\t"
        "smlal %[a].2d, v17.2s, v21.2s\n\t"
        "smlal2 %[b].2d, v17.4s, v21.4s\n\t"
        "smlal %[a].2d, v18.2s, v22.2s\n\t"
        "smlal2 %[b].2d, v18.4s, v22.4s\n\t"
        "smlal %[a].2d, v19.2s, v23.2s\n\t"
        "smlal2 %[b].2d, v19.4s, v23.4s\n\t"
        "subs %w[sixteens], %w[sixteens], #1\n\t"
        "b.ne 1b\n"
        "5:\n\t"
        "cbz %w[fours], 3f\n"
        "2:\n\t"
        "ldr q16, [%[frames]], #16\n\t"
        "ldr q20, [%[coef]], #16\n\t"
        "smlal %[a].2d, v16.2s, v20.2s\n\t"
        "smlal2 %[b].2d, v16.4s, v20.4s\n\t"
        "subs %w[fours], %w[fours], #1\n\t"
        "b.ne 2b\n"
        "3:\n\t"
        "cbz %w[two], 4f\n\t"
        "ldr d16, [%[frames]]\n\t"
        "ldr d20, [%[coef]]\n\t"
        "smlal %[a].2d, v16.2s, v20.2s\n"
        "4:\n\t"
        "add %[a].2d, %[a].2d, %[b].2d\n\t"
        : [a] "=&w"(a), [b] "=&w"(b), [frames] "+r"(frames), [coef] "+r"(coef), [sixteens] "+r"(sixteens),
          [fours] "+r"(fours)
        : [two] "r"(two)
        : "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "cc", "memory");
    return a;
}

#undef KELSRC_NARROW_MONO_BLOCK
#undef KELSRC_NARROW_MONO_HALF
#undef KELSRC_NARROW_STEREO_BLOCK
#undef KELSRC_NARROW_STEREO_HALF
#undef KELSRC_WIDE_MONO_TWO_BLOCKS
#undef KELSRC_WIDE_MONO_BLOCK
#undef KELSRC_WIDE_MONO_HALF
#undef KELSRC_WIDE_STEREO_BLOCK
#undef KELSRC_WIDE_STEREO_HALF

// Copies the strided coefficients of one phase into a row of the bank's
// layout: whole blocks with lane loads that step by phaseCount entries, the
// last taps one by one. The padding lanes were zeroed once per call.
inline void gatherRow(int16_t *row, const int16_t *coef, int32_t phase, int32_t phaseCount, int32_t taps) {
    const int16_t *left = coef + phase;
    const int16_t *right = coef + (phaseCount - phase);
    const int64_t stride = int64_t{phaseCount} * 2;
    int32_t k = 0;
    for (; k + kBlock <= taps; k += kBlock) {
#define KELSRC_GATHER(L)                           \
    "ld1 {v0.h}[" #L "], [%[left]], %[stride]\n\t" \
    "ld1 {v1.h}[" #L "], [%[right]], %[stride]\n\t"
        asm(KELSRC_GATHER(0) KELSRC_GATHER(1) KELSRC_GATHER(2) KELSRC_GATHER(3) KELSRC_GATHER(4) KELSRC_GATHER(5)
                KELSRC_GATHER(6) KELSRC_GATHER(7) "st1 {v0.8h, v1.8h}, [%[row]], #32\n\t"
            : [left] "+r"(left), [right] "+r"(right), [row] "+r"(row)
            : [stride] "r"(stride)
            : "v0", "v1", "memory");
#undef KELSRC_GATHER
    }
    for (int32_t lane = 0; k < taps; ++k, ++lane) {
        row[lane] = *left;
        row[kBlock + lane] = *right;
        left += phaseCount;
        right += phaseCount;
    }
}

// The wide scale of WidePolyphase on two sums at once: acc >> 14 (Q32) x Q14
// gain = Q46, + 16384 and >> 15 give Q31, in 64 bits that wrap as the
// scalar's do; the saturating narrow is the clamp to int32. There is no
// 64 x 64-bit multiply, so x = acc >> 14 is split as 2^32 h + l with l its
// low word read signed; then h = (x + 2^31) >> 32 (rshrn, bits 32-63 of the
// sum: the high word plus bit 31 of x) and, modulo 2^64, x g = l g + 2^32 (h g),
// where only the low word of h g counts.
inline int32x2_t wideScale(int64x2_t acc, int32x2_t gain) {
    const int64x2_t x = vshrq_n_s64(acc, 14);                                               // Q32
    const int32x2_t low = vmovn_s64(x);                                                     // l
    const int32x2_t high = vreinterpret_s32_u32(vrshrn_n_u64(vreinterpretq_u64_s64(x), 32));  // h
    const int32x2_t top = vmul_s32(high, gain);                                             // h g, mod 2^32
    int64x2_t product = vreinterpretq_s64_u64(vshll_n_u32(vreinterpret_u32_s32(top), 32));
    product = vmlal_s32(product, low, gain);                                                // x g mod 2^64, Q46
    product = vaddq_s64(product, vdupq_n_s64(16384));                                       // wrapping
    return vqshrn_n_s64(product, 15);                                                       // Q31, clamped
}

template <typename C, ChannelPath Path>
constexpr size_t outSamplesPerFrame() {
    return (Path == ChannelPath::Mono ? 1u : 2u) * (std::is_same<C, Packed24>::value ? 3u : 1u);
}

// Packed 24-bit output keeps bytes 1-3 of each int32 value.
alignas(16) constexpr uint8_t kPack24Two[16] = {1, 2, 3, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
alignas(16) constexpr uint8_t kPack24TwoDoubled[16] = {1, 2, 3, 1, 2, 3, 5, 6, 7, 5, 6, 7, 0, 0, 0, 0};

// Stores v, two mono frames (lane 0 first) or one stereo frame, at out.
template <typename C, ChannelPath Path>
inline void storeWideTwo(typename C::OutSample *out, int32x2_t v, uint8x16_t pack, uint8x16_t packDoubled) {
    if constexpr (std::is_same<C, Pcm32>::value) {
        if (Path == ChannelPath::MonoToStereo)
            vst1q_s32(out, vcombine_s32(vdup_lane_s32(v, 0), vdup_lane_s32(v, 1)));
        else
            vst1_s32(out, v);
    } else if (Path == ChannelPath::MonoToStereo) {
        const uint8x16_t bytes = vqtbl1q_u8(vreinterpretq_u8_s32(vcombine_s32(v, v)), packDoubled);
        vst1_u8(out, vget_low_u8(bytes));
        vst1q_lane_u32(reinterpret_cast<uint32_t *>(out + 8), vreinterpretq_u32_u8(bytes), 2);
    } else {
        const uint8x16_t bytes = vqtbl1q_u8(vreinterpretq_u8_s32(vcombine_s32(v, v)), pack);
        vst1q_lane_u32(reinterpret_cast<uint32_t *>(out), vreinterpretq_u32_u8(bytes), 0);
        vst1q_lane_u16(reinterpret_cast<uint16_t *>(out + 4), vreinterpretq_u16_u8(bytes), 2);
    }
}

// Stores one mono frame from lane 0 of v at out.
template <typename C, ChannelPath Path>
inline void storeWideOne(typename C::OutSample *out, int32x2_t v) {
    const int32_t value = vget_lane_s32(v, 0);
    C::store(out, 0, value);
    if (Path == ChannelPath::MonoToStereo) C::store(out, 1, value);
}

template <ChannelPath Path>
inline void storeNarrow(int16_t *out, int16x4_t v) {
    if (Path == ChannelPath::Mono)
        vst1_lane_s16(out, v, 0);
    else if (Path == ChannelPath::MonoToStereo)
        vst1_lane_s32(reinterpret_cast<int32_t *>(out), vreinterpret_s32_s16(vdup_lane_s16(v, 0)), 0);
    else
        vst1_lane_s32(reinterpret_cast<int32_t *>(out), vreinterpret_s32_s16(v), 0);
}

// The wide sums by shape: T = 17, T = 18 ... 20 (two blocks and a half,
// unrolled), any other; and, mono only, a row that stays fixed for the call.
// base is channel 0 of frame r - T. Mono: two lanes that add up to the sum;
// stereo: the sums of channel 0 and channel 1.
enum class WideShape { Taps17, Short, Any, Fixed };

// Taps per wing up to which a fixed row is widened on the stack.
constexpr int32_t kMaxFixedTaps = 128;

// Where a fixed row's 2T widened coefficients go in 16, 4 and 2 frames.
struct FixedRow {
    const int32_t *coef;
    uint32_t sixteens, fours, two;
};

template <WideShape S, int Ch>
inline int64x2_t wideSum(const int32_t *base, const int16_t *row, DotShape shape, ptrdiff_t rightOffset,
                         FixedRow fixed) {
    if constexpr (S == WideShape::Fixed) {
        static_assert(Ch == 1, "a fixed row serves mono only");
        return wideMonoFixed(base, fixed.coef, fixed.sixteens, fixed.fours, fixed.two);
    } else if constexpr (S == WideShape::Taps17) {
        return Ch == 1 ? wideMono17(base, row) : wideStereo17(base, row);
    } else {
        if constexpr (Ch == 1)
            return S == WideShape::Short ? wideMonoShort(base, base + rightOffset, row)
                                         : wideMono(base, base + rightOffset, row, shape);
        else
            return wideStereo<S == WideShape::Short>(base, base + rightOffset, row, shape);
    }
}

// Pairs of mono frames a run can take from position pos < lastPair (the
// last from which a second frame is sure to follow): as many as the room
// allows and the input, where a pair moves the position at most reach.
inline size_t pairRun(size_t byRoom, uintptr_t pos, uintptr_t lastPair, uintptr_t reach) {
    const size_t byInput = (lastPair - pos - 1) / reach + 1;
    return byInput < byRoom ? byInput : byRoom;
}

// The mono frames of the wide frame loops: two at a time where both are due,
// their sums sharing one register, one scale and one store, in runs as long
// as both bounds allow (the room left, and the input, as a pair moves pos at
// most reach bytes; reach 0: not at all), then one at a time. pos is the
// frame address the walk moves; lastPair the last address from which a
// second frame is sure to follow; last the end. Returns the output's end.
template <typename C, ChannelPath Path, typename Sum, typename Walk>
inline __attribute__((always_inline)) typename C::OutSample *wideMonoRuns(
    typename C::OutSample *output, typename C::OutSample *outEnd, const uintptr_t &pos, uintptr_t lastPair,
    uintptr_t last, uintptr_t reach, int32x2_t gain, Sum sum, Walk walk) {
    constexpr size_t frameSamples = outSamplesPerFrame<C, Path>();
    const uint8x16_t pack = vld1q_u8(kPack24Two);
    const uint8x16_t packDoubled = vld1q_u8(kPack24TwoDoubled);
    typename C::OutSample *out = output;
    while (pos < lastPair) {
        const size_t byRoom = static_cast<size_t>(outEnd - out) / (2 * frameSamples);
        size_t run = reach == 0 ? byRoom : pairRun(byRoom, pos, lastPair, reach);
        if (run == 0) break;
        do {
            const int64x2_t first = sum();
            walk();
            const int64x2_t second = sum();
            walk();
            storeWideTwo<C, Path>(out, wideScale(vpaddq_s64(first, second), gain), pack, packDoubled);
            out += 2 * frameSamples;
        } while (--run != 0);
    }
    // The first frame is due whatever the position, as in the scalar loop.
    if (out == output || (out != outEnd && pos < last)) {
        do {
            const int64x2_t one = sum();
            walk();
            storeWideOne<C, Path>(out, wideScale(vpaddq_s64(one, one), gain));
            out += frameSamples;
        } while (out != outEnd && pos < last);
    }
    return out;
}

// The wide frame loop. Mono frames go two at a time where both are due:
// their sums share one register, one scale and one store. The walk moves
// `base` (as an address) by whole frames; the caller keeps every position
// below 2^31 and the advance small, so that the positions the scalar loop
// keeps in 32 bits and these addresses correspond one to one. Still: the
// input advance is 0 (every up-conversion).
template <typename C, int Ch, ChannelPath Path, bool Banked, WideShape S, bool Still>
uint32_t wideLoop(ConverterState *state, typename C::OutSample *output, uint32_t outFramesWanted, uint32_t end,
                  uint32_t &readPos, CoefBankCursor bank) {
    using Out = typename C::OutSample;
    const int16_t *coef = state->coefTable;
    const int32_t phaseCount = state->phaseCount;
    const int32_t taps = state->tapCount;
    const int32_t increment = state->phaseIncrement;
    const DotShape shape = dotShape(taps);
    // From frame r - T to where the right wing's first load starts: frame
    // R - 7 (stereo), R - 19 (mono, T = 18 ... 20), R - 15 (mono otherwise),
    // R = r + T - 1.
    constexpr ptrdiff_t rightSpan = Ch == 2 ? kBlock : (S == WideShape::Short ? 20 : 2 * kBlock);
    const ptrdiff_t rightOffset = (2 * static_cast<ptrdiff_t>(taps) - rightSpan) * Ch;

    alignas(16) int16_t gathered[Banked ? 1 : 2 * kMaxGatheredTaps];
    const int16_t *row = gathered;
    ptrdiff_t rowStep = 0, rowCycle = 0;
    if (Banked) {
        const ptrdiff_t rowElements = 2 * static_cast<ptrdiff_t>(bank.rowTaps);
        row = bank.rows + bank.row * rowElements;
        rowStep = bank.rowStep * rowElements;
        rowCycle = bank.rowCount * rowElements;
    } else {
        for (int32_t i = 0; i < 2 * kBlock * ((taps + kBlock - 1) / kBlock); ++i) gathered[i] = 0;
    }

    // A fixed row in frame order: left tap k at frame r - T + k, right tap k
    // at frame r + T - 1 - k.
    alignas(16) int32_t widened[S == WideShape::Fixed ? 2 * kMaxFixedTaps : 1];
    FixedRow fixed{widened, 0, 0, 0};
    if constexpr (S == WideShape::Fixed) {
        if (!Banked) gatherRow(gathered, coef, state->phase, phaseCount, taps);
        for (int32_t k = 0; k < taps; ++k) {
            const int32_t at = (k / kBlock) * 2 * kBlock + k % kBlock;
            widened[k] = row[at];
            widened[2 * taps - 1 - k] = row[at + kBlock];
        }
        const uint32_t span = 2 * static_cast<uint32_t>(taps);
        fixed = FixedRow{widened, span / 16, span % 16 / 4, span % 4 / 2};
    }

    const int32x2_t gain = vdup_n_s32(state->gain);
    const uint8x16_t pack = vld1q_u8(kPack24Two);
    const uint8x16_t packDoubled = vld1q_u8(kPack24TwoDoubled);

    // Addresses of frame r - T for r = 0, the first r, r = end, and the last
    // r from which a second frame is sure to follow (r + advance + 1 < end).
    constexpr uintptr_t frameBytes = Ch * sizeof(int32_t);
    const uintptr_t origin = reinterpret_cast<uintptr_t>(historyOf<C>(state)) - uintptr_t(taps) * frameBytes;
    const uintptr_t advanceBytes = uintptr_t(state->inputAdvance) * frameBytes;
    uintptr_t base = origin + uintptr_t(readPos) * frameBytes;
    const uintptr_t last = origin + uintptr_t(end) * frameBytes;
    const uintptr_t lastPair = last - advanceBytes - frameBytes;

    constexpr size_t frameSamples = outSamplesPerFrame<C, Path>();
    Out *out = output;
    Out *const outEnd = output + size_t(outFramesWanted) * frameSamples;
    int32_t phase = state->phase;

    const auto sum = [&, fixed]() __attribute__((always_inline)) {
        if (!Banked && S != WideShape::Fixed) gatherRow(gathered, coef, phase, phaseCount, taps);
        return wideSum<S, Ch>(reinterpret_cast<const int32_t *>(base), row, shape, rightOffset, fixed);
    };
    // The phase and the bank row fall together; a phase borrow carries one
    // extra input frame and wraps the row by one cycle.
    const auto walk = [&]() __attribute__((always_inline)) {
        if (S == WideShape::Fixed) {
            base += advanceBytes;
            return;
        }
        phase += increment;
        row += rowStep;
        if (!Still) base += advanceBytes;
        if (phase < 0) {
            KELSRC_KEEP_BORROW_BRANCH(phase);
            phase += phaseCount;
            row += rowCycle;
            base += frameBytes;
        }
    };

    if (Ch == 1) {
        // A pair moves at most 2 (advance + 1) frames, and exactly 2 advance
        // with a fixed row.
        const uintptr_t pairReach = 2 * (advanceBytes + (S == WideShape::Fixed ? 0 : frameBytes));
        out = wideMonoRuns<C, Path>(output, outEnd, base, lastPair, last, pairReach, gain, sum, walk);
    } else {
        do {
            const int64x2_t both = sum();
            walk();
            storeWideTwo<C, Path>(out, wideScale(both, gain), pack, packDoubled);
            out += frameSamples;
        } while (out != outEnd && base < last);
    }

    state->phase = phase;
    readPos = static_cast<uint32_t>((base - origin) / frameBytes);
    return static_cast<uint32_t>(static_cast<size_t>(out - output) / frameSamples);
}

// A largest input advance for the address walk; the set-ups use at most 9.
constexpr uint32_t kMaxWideAdvance = 64;

template <typename C, int Ch, ChannelPath Path, bool Banked, bool Short>
uint32_t wideFrames(ConverterState *state, typename C::OutSample *output, uint32_t outFramesWanted,
                    uint32_t entryCount, uint32_t &readPos, CoefBankCursor bank) {
    // Only a state made by hand comes near 2^31 frames or a large advance;
    // there the scalar loop keeps its 32-bit positions.
    const uint32_t advance = static_cast<uint32_t>(state->inputAdvance);
    if (advance > kMaxWideAdvance || uint64_t{state->historyLead} + entryCount + advance + 1 >= (uint64_t{1} << 31))
        return rationalFrames<C, ScalarPolyphaseSteps, Ch>(state, output, outFramesWanted, entryCount, Path, readPos);
    const uint32_t end = state->historyLead + entryCount;
    // A row that no frame of the call moves: no increment, so no borrow
    // either while the phase is not negative.
    if constexpr (Ch == 1)
        if (state->phaseIncrement == 0 && state->phase >= 0 && state->tapCount <= kMaxFixedTaps)
            return wideLoop<C, Ch, Path, Banked, WideShape::Fixed, false>(state, output, outFramesWanted, end, readPos,
                                                                        bank);
    if (!Short)
        return wideLoop<C, Ch, Path, Banked, WideShape::Any, false>(state, output, outFramesWanted, end, readPos, bank);
    if (state->tapCount != 17)
        return wideLoop<C, Ch, Path, Banked, WideShape::Short, false>(state, output, outFramesWanted, end, readPos,
                                                                      bank);
    if (advance == 0)
        return wideLoop<C, Ch, Path, Banked, WideShape::Taps17, true>(state, output, outFramesWanted, end, readPos,
                                                                      bank);
    return wideLoop<C, Ch, Path, Banked, WideShape::Taps17, false>(state, output, outFramesWanted, end, readPos, bank);
}

// The frame loop (the wide members run wideFrames). Banked: rows from the
// bank, else gathered per frame. Short: the unrolled sums of T = 17 ... 20.
template <typename C, int Ch, ChannelPath Path, bool Banked, bool Short>
uint32_t frames(ConverterState *state, typename C::OutSample *output, uint32_t outFramesWanted, uint32_t entryCount,
                uint32_t &readPos, CoefBankCursor bank) {
    if constexpr (!std::is_same<C, Pcm16>::value)
        return wideFrames<C, Ch, Path, Banked, Short>(state, output, outFramesWanted, entryCount, readPos, bank);
    using H = typename C::HistorySample;
    using Out = typename C::OutSample;
    const H *history = historyOf<C>(state);
    const int16_t *coef = state->coefTable;
    const int32_t phaseCount = state->phaseCount;
    const int32_t taps = state->tapCount;
    const int32_t increment = state->phaseIncrement;
    const uint32_t advance = static_cast<uint32_t>(state->inputAdvance);
    const int32_t gain = state->gain;
    const uint32_t end = state->historyLead + entryCount;
    const DotShape shape = dotShape(taps);
    // Offsets from frame r to the first frames the two wings read.
    const ptrdiff_t leftOffset = -static_cast<ptrdiff_t>(taps) * Ch;
    const ptrdiff_t rightOffset = (static_cast<ptrdiff_t>(taps) - kBlock) * Ch;

    alignas(16) int16_t gathered[Banked ? 1 : 2 * kMaxGatheredTaps];
    const int16_t *row = gathered;
    ptrdiff_t rowStep = 0, rowCycle = 0;
    if (Banked) {
        const ptrdiff_t rowElements = 2 * static_cast<ptrdiff_t>(bank.rowTaps);
        row = bank.rows + bank.row * rowElements;
        rowStep = bank.rowStep * rowElements;
        rowCycle = bank.rowCount * rowElements;
    } else {
        for (int32_t i = 0; i < 2 * kBlock * ((taps + kBlock - 1) / kBlock); ++i) gathered[i] = 0;
    }

    const uint8x16_t turn0 = vld1q_u8(Ch == 1 ? kTurnMono16 : kTurnLeft16);
    const uint8x16_t turn1 = vld1q_u8(kTurnRight16);
    const uint8x16_t turnHalf = vld1q_u8(kTurnHalf16);
    const int32x2_t narrowGain = vdup_n_s32(static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(gain))));

    constexpr size_t frameSamples = outSamplesPerFrame<C, Path>();
    Out *out = output;
    Out *const outEnd = output + size_t(outFramesWanted) * frameSamples;
    int32_t phase = state->phase;
    uint32_t r = readPos;
    do {
        const H *at = history + static_cast<size_t>(r) * Ch;
        if (!Banked) gatherRow(gathered, coef, phase, phaseCount, taps);
        if constexpr (std::is_same<C, Pcm16>::value) {
            const int16x4_t v = Ch == 1 ? narrowMono<Short>(at + leftOffset, at + rightOffset, row, shape, turn0,
                                                            narrowGain)
                                        : narrowStereo<Short>(at + leftOffset, at + rightOffset, row, shape, turn0,
                                                              turn1, turnHalf, narrowGain);
            storeNarrow<Path>(out, v);
        }
        out += frameSamples;

        // The phase and the bank row fall together; a phase borrow carries
        // one extra input frame and wraps the row by one cycle.
        phase += increment;
        row += rowStep;
        if (phase < 0) {
            KELSRC_KEEP_BORROW_BRANCH(phase);
            phase += phaseCount;
            row += rowCycle;
            ++r;
        }
        r += advance;
    } while (out != outEnd && r < end);

    state->phase = phase;
    readPos = r;
    return static_cast<uint32_t>(static_cast<size_t>(out - output) / frameSamples);
}

// ---- one-wing bank rows ----
// A one-wing bank (coef_bank.h) holds per phase the left-wing coefficients
// only, T entries per row, rows back to back: a frame of phase p loads its
// left coefficients from row p and its right ones from row P - p, one ld1
// each per block. The blocks that hold only taps < T come first; then the
// last T % 8 taps as a half block (1 ... 4 taps) or a block (5 ... 7), whose
// loads run into the next row (or the zeroed trailer after row P) and are
// ANDed with a mask of the lanes below T % 8, so that their products are 0
// as in the two-wing rows. The arithmetic of a block is the one above.

struct OneWingShape {
    uint32_t blocks;  // whole blocks of taps < T (at least one: T >= 8)
    uint32_t tail;    // 0: none; 1: a masked half block; 2: a masked block
};

inline OneWingShape oneWingShape(int32_t taps) {
    const uint32_t rest = static_cast<uint32_t>(taps) % kBlock;
    return OneWingShape{static_cast<uint32_t>(taps) / kBlock, rest == 0 ? 0u : (rest <= 4 ? 1u : 2u)};
}

// Straight-line sums for the shapes of the common pairs, else the loop.
enum OneWingForm {
    kOneWingLoop,
    kOneWingTwoAndHalf,   // T = 17 ... 20: two blocks and a masked half
    kOneWingThreeBlocks,  // T = 24
};

inline OneWingForm oneWingForm(OneWingShape shape) {
    if (shape.blocks == 2 && shape.tail == 1) return kOneWingTwoAndHalf;
    if (shape.blocks == 3 && shape.tail == 0) return kOneWingThreeBlocks;
    return kOneWingLoop;
}

// int16 lanes j < n all ones (n = 0 ... 8): a load from kFirstLanes16 + 8 - n.
alignas(16) constexpr int16_t kFirstLanes16[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};

inline int16x8_t oneWingMask(int32_t taps) { return vld1q_s16(kFirstLanes16 + kBlock - taps % kBlock); }

// Coefficient loads: a whole block, a masked block, a masked half block.
#define KELSRC_ONE_WING_BLOCK_COEFS                                                                           \
    "ld1 {v2.8h}, [%[lrow]], #16\n\t" /* left coefficients (row p), Q15 */                                 \
    "ld1 {v3.8h}, [%[rrow]], #16\n\t" /* right coefficients (row P - p) */
#define KELSRC_ONE_WING_MASKED_COEFS                                                                          \
    KELSRC_ONE_WING_BLOCK_COEFS                                                                               \
    "and v2.16b, v2.16b, %[mask].16b\n\t" /* taps >= T: 0 */                                                \
    "and v3.16b, v3.16b, %[mask].16b\n\t"
#define KELSRC_ONE_WING_HALF_COEFS                                                                            \
    "ldr d2, [%[lrow]]\n\t"                                                                                \
    "ldr d3, [%[rrow]]\n\t"                                                                                \
    "and v2.8b, v2.8b, %[mask].8b\n\t" /* taps >= T: 0 */                                                   \
    "and v3.8b, v3.8b, %[mask].8b\n\t"

// The sum of one frame: Short, or the loop over whole blocks and the tail.
// Body, Half and End are the arithmetic of a block, of a half block and the
// last steps; the operands are the caller's.
#define KELSRC_ONE_WING_SHORT(Body, Half, End)                                                                \
    KELSRC_ONE_WING_BLOCK_COEFS Body KELSRC_ONE_WING_BLOCK_COEFS Body KELSRC_ONE_WING_HALF_COEFS Half End
#define KELSRC_ONE_WING_THREE(Body, End)                                                                      \
    KELSRC_ONE_WING_BLOCK_COEFS Body KELSRC_ONE_WING_BLOCK_COEFS Body KELSRC_ONE_WING_BLOCK_COEFS Body End
#define KELSRC_ONE_WING_LOOP(Body, Half, End)                                                                 \
    "1:\n\t" KELSRC_ONE_WING_BLOCK_COEFS Body                                                                 \
    "subs %w[blocks], %w[blocks], #1\n\t"                                                                  \
    "b.ne 1b\n\t"                                                                                          \
    "cbz %w[tail], 3f\n\t"                                                                                 \
    "tbnz %w[tail], #1, 2f\n\t" KELSRC_ONE_WING_HALF_COEFS Half                                               \
    "b 3f\n"                                                                                               \
    "2:\n\t" KELSRC_ONE_WING_MASKED_COEFS Body "3:\n\t" End

// 16-bit mono: the two-wing block sums KELSRC_NARROW_MONO_SUMS / _HALF_SUMS after the
// coefficient loads from two rows, and the two-wing finish.
// The straight-line forms: Steps between the operands of the loop's asm.
#define KELSRC_ONE_WING_STRAIGHT(Steps)                                                                       \
    asm("movi %[acc].4s, #0\n\t" Steps \
            : [acc] "=&w"(acc), [left] "+r"(left), [right] "+r"(right), [lrow] "+r"(lrow), [rrow] "+r"(rrow) \
            : [mask] "w"(mask), [turn] "w"(turn), [gain] "w"(gain), [back] "r"(int64_t{-16}) \
            : "v2", "v3", "v4", "v6", "v16", "v18", "v19", "memory")
template <int Form>
inline int16x4_t narrowMonoOneWing(const int16_t *left, const int16_t *right, const int16_t *lrow, const int16_t *rrow,
                                   OneWingShape shape, int16x8_t mask, uint8x16_t turn, int32x2_t gain) {
    int32x4_t acc;
    uint32_t blocks = shape.blocks;
    if (Form == kOneWingTwoAndHalf) {
        KELSRC_ONE_WING_STRAIGHT(KELSRC_ONE_WING_SHORT(KELSRC_NARROW_MONO_SUMS, KELSRC_NARROW_MONO_HALF_SUMS,
                                                       KELSRC_NARROW_MONO_END));
    } else if (Form == kOneWingThreeBlocks) {
        KELSRC_ONE_WING_STRAIGHT(KELSRC_ONE_WING_THREE(KELSRC_NARROW_MONO_SUMS, KELSRC_NARROW_MONO_END));
    } else {
        asm("movi %[acc].4s, #0\n" KELSRC_ONE_WING_LOOP(KELSRC_NARROW_MONO_SUMS, KELSRC_NARROW_MONO_HALF_SUMS,
                                                        KELSRC_NARROW_MONO_END)
            : [acc] "=&w"(acc), [blocks] "+r"(blocks), [left] "+r"(left), [right] "+r"(right), [lrow] "+r"(lrow),
              [rrow] "+r"(rrow)
            : [tail] "r"(shape.tail), [mask] "w"(mask), [turn] "w"(turn), [gain] "w"(gain), [back] "r"(int64_t{-16})
            : "v2", "v3", "v4", "v6", "v16", "v18", "v19", "cc", "memory");
    }
    return vreinterpret_s16_s32(vget_low_s32(acc));
}
#undef KELSRC_ONE_WING_STRAIGHT

// 16-bit stereo: the two-wing block sums KELSRC_NARROW_STEREO_SUMS / _HALF_SUMS after the
// coefficient loads from two rows, and the two-wing finish.
// The straight-line forms: Steps between the operands of the loop's asm.
#define KELSRC_ONE_WING_STRAIGHT(Steps)                                                                       \
    asm("movi %[acc0].4s, #0\n\t" \
            "movi %[acc1].4s, #0\n\t" Steps \
            : [acc0] "=&w"(acc0), [acc1] "=&w"(acc1), [left] "+r"(left), [right] "+r"(right), [lrow] "+r"(lrow), \
              [rrow] "+r"(rrow) \
            : [mask] "w"(mask), [turn0] "w"(turn0), [turn1] "w"(turn1), [turnHalf] "w"(turnHalf), [gain] "w"(gain), \
              [back] "r"(int64_t{-32}) \
            : "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "memory")
template <int Form>
inline int16x4_t narrowStereoOneWing(const int16_t *left, const int16_t *right, const int16_t *lrow,
                                     const int16_t *rrow, OneWingShape shape, int16x8_t mask, uint8x16_t turn0,
                                     uint8x16_t turn1, uint8x16_t turnHalf, int32x2_t gain) {
    int32x4_t acc0, acc1;
    uint32_t blocks = shape.blocks;
    if (Form == kOneWingTwoAndHalf) {
        KELSRC_ONE_WING_STRAIGHT(KELSRC_ONE_WING_SHORT(KELSRC_NARROW_STEREO_SUMS, KELSRC_NARROW_STEREO_HALF_SUMS,
                                                       KELSRC_NARROW_STEREO_END));
    } else if (Form == kOneWingThreeBlocks) {
        KELSRC_ONE_WING_STRAIGHT(KELSRC_ONE_WING_THREE(KELSRC_NARROW_STEREO_SUMS, KELSRC_NARROW_STEREO_END));
    } else {
        asm("movi %[acc0].4s, #0\n\t"
            "movi %[acc1].4s, #0\n" KELSRC_ONE_WING_LOOP(KELSRC_NARROW_STEREO_SUMS, KELSRC_NARROW_STEREO_HALF_SUMS,
                                                         KELSRC_NARROW_STEREO_END)
            : [acc0] "=&w"(acc0), [acc1] "=&w"(acc1), [blocks] "+r"(blocks), [left] "+r"(left), [right] "+r"(right),
              [lrow] "+r"(lrow), [rrow] "+r"(rrow)
            : [tail] "r"(shape.tail), [mask] "w"(mask), [turn0] "w"(turn0), [turn1] "w"(turn1),
              [turnHalf] "w"(turnHalf), [gain] "w"(gain), [back] "r"(int64_t{-32})
            : "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "cc", "memory");
    }
    return vreinterpret_s16_s32(vget_low_s32(acc0));
}
#undef KELSRC_ONE_WING_STRAIGHT

// Wide mono: 16 taps of both wings per step, each wing's 16 coefficients
// in one load from its row and its 16 frames in another (as
// KELSRC_WIDE_MONO_TWO_BLOCKS); the first step multiplies without adding, so
// the sums need no zeroing. Then the last T % 16 taps: a masked half block
// (1 ... 4), a masked block (5 ... 7), a block (8), a block and one tap
// (9), or one more step of 16 whose upper block is masked (10 ... 15). The
// right wing's pointer stays at frame top - 15, top the highest frame the
// remaining taps read (R at first). Q31 x Q15 = Q46 products added in 64 bits; the two lanes of a and
// b add up to the sum.
// A step of 16 reads up to 16 ceil(T / 16) entries from a row's start.
static_assert(kOneWingTrailTaps % 16 == 0, "one-wing rows must stay readable in loads of 16 entries");
enum OneWingWideTail {
    kWideTailNone,
    kWideTailHalf,
    kWideTailMasked,
    kWideTailBlock,
    kWideTailNine,  // a block and the last tap of both wings in one pair of lanes
    kWideTailSixteen
};

inline int oneWingWideTail(int32_t taps) {
    const int32_t rest = taps % 16;
    if (rest == 0) return kWideTailNone;
    if (rest <= 4) return kWideTailHalf;
    if (rest < kBlock) return kWideTailMasked;
    if (rest == kBlock) return kWideTailBlock;
    return rest == kBlock + 1 ? kWideTailNine : kWideTailSixteen;
}

// The (T - 1) % 8 + 1 lanes of the last block that hold taps < T.
inline int16x8_t oneWingWideMask(int32_t taps) { return vld1q_s16(kFirstLanes16 + kBlock - 1 - (taps - 1) % kBlock); }

// Each wing's 16 coefficients at byte CO of its row (straight-line forms),
// or at the row pointer, which then moves on (the loop).
#define KELSRC_OW_WIDE_COEFS16_AT(CO)                                                                         \
    "ldp q2, q3, [%[lrow], #" CO "]\n\t" /* left 0-15 (row p), Q15 */                                     \
    "ldp q4, q5, [%[rrow], #" CO "]\n\t" /* right 0-15 (row P - p) */
#define KELSRC_OW_WIDE_COEFS16_NEXT                                                                           \
    "ld1 {v2.8h, v3.8h}, [%[lrow]], #32\n\t"                                                               \
    "ld1 {v4.8h, v5.8h}, [%[rrow]], #32\n\t"
#define KELSRC_OW_WIDE_FRAMES16                                                                               \
    "ld1 {v16.4s, v17.4s, v18.4s, v19.4s}, [%[left]], #64\n\t"      /* left wing, 16 frames forward */     \
    "ld1 {v20.4s, v21.4s, v22.4s, v23.4s}, [%[right]], %[back]\n\t" /* frames top - 15 ... top */

// MUL, MUL2: smull, smull2 for the first step, else smlal, smlal2.
#define KELSRC_OW_WIDE_SUMS16(MUL, MUL2)                                                                      \
    "sxtl v24.4s, v2.4h\n\t"                                                                               \
    "sxtl2 v25.4s, v2.8h\n\t"                                                                              \
    "sxtl v26.4s, v3.4h\n\t"                                                                               \
    "sxtl2 v27.4s, v3.8h\n\t"                                                                              \
    "rev64 v4.8h, v4.8h\n\t"                                                                               \
    "rev64 v5.8h, v5.8h\n\t"                                                                               \
    "sxtl v28.4s, v4.4h\n\t"  /* right 3 ... 0, for frames top - 3 ... top */                              \
    "sxtl2 v29.4s, v4.8h\n\t" /* right 7 ... 4, for frames top - 7 ... top - 4 */                          \
    "sxtl v30.4s, v5.4h\n\t"  /* right 11 ... 8, for frames top - 11 ... top - 8 */                        \
    "sxtl2 v31.4s, v5.8h\n\t" /* right 15 ... 12, for frames top - 15 ... top - 12 */                      \
    MUL " %[a].2d, v16.2s, v24.2s\n\t" /* Q46 */                                                           \
    MUL2 " %[b].2d, v16.4s, v24.4s\n\t"                                                                    \
    "smlal %[a].2d, v17.2s, v25.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v17.4s, v25.4s\n\t"                                                                   \
    "smlal %[a].2d, v18.2s, v26.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v18.4s, v26.4s\n\t"                                                                   \
    "smlal %[a].2d, v19.2s, v27.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v19.4s, v27.4s\n\t"                                                                   \
    "smlal %[a].2d, v23.2s, v28.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v23.4s, v28.4s\n\t"                                                                   \
    "smlal %[a].2d, v22.2s, v29.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v22.4s, v29.4s\n\t"                                                                   \
    "smlal %[a].2d, v21.2s, v30.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v21.4s, v30.4s\n\t"                                                                   \
    "smlal %[a].2d, v20.2s, v31.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v20.4s, v31.4s\n\t"

#define KELSRC_OW_WIDE_FIRST16(Coefs) Coefs KELSRC_OW_WIDE_FRAMES16 KELSRC_OW_WIDE_SUMS16("smull", "smull2")
#define KELSRC_OW_WIDE_NEXT16(Coefs) Coefs KELSRC_OW_WIDE_FRAMES16 KELSRC_OW_WIDE_SUMS16("smlal", "smlal2")

// The tails, their coefficients at byte CO of the rows.
#define KELSRC_OW_WIDE_HALF_TAIL(CO)                                                                          \
    "ldr d2, [%[lrow], #" CO "]\n\t"                                                                       \
    "ldr d4, [%[rrow], #" CO "]\n\t"                                                                       \
    "and v2.8b, v2.8b, %[mask].8b\n\t" /* taps >= T: 0 */                                                   \
    "and v4.8b, v4.8b, %[mask].8b\n\t"                                                                     \
    "ldr q16, [%[left]]\n\t"                                                                               \
    "ldr q23, [%[right], #48]\n\t" /* frames top - 3 ... top */                                            \
    "sxtl v24.4s, v2.4h\n\t"                                                                               \
    "rev64 v4.4h, v4.4h\n\t"                                                                               \
    "sxtl v28.4s, v4.4h\n\t"                                                                               \
    "smlal %[a].2d, v16.2s, v24.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v16.4s, v24.4s\n\t"                                                                   \
    "smlal %[a].2d, v23.2s, v28.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v23.4s, v28.4s\n\t"

#define KELSRC_OW_WIDE_MASK8                                                                                  \
    "and v2.16b, v2.16b, %[mask].16b\n\t" /* taps >= T: 0 */                                                \
    "and v4.16b, v4.16b, %[mask].16b\n\t"

// Mask: KELSRC_OW_WIDE_MASK8 or nothing.
#define KELSRC_OW_WIDE_BLOCK_TAIL(CO, Mask)                                                                   \
    "ldr q2, [%[lrow], #" CO "]\n\t"                                                                       \
    "ldr q4, [%[rrow], #" CO "]\n\t" Mask                                                                  \
    "ldp q16, q17, [%[left]]\n\t"                                                                          \
    "ldp q22, q23, [%[right], #32]\n\t" /* frames top - 7 ... top */                                       \
    "sxtl v24.4s, v2.4h\n\t"                                                                               \
    "sxtl2 v25.4s, v2.8h\n\t"                                                                              \
    "rev64 v4.8h, v4.8h\n\t"                                                                               \
    "sxtl v28.4s, v4.4h\n\t"  /* for frames top - 3 ... top */                                             \
    "sxtl2 v29.4s, v4.8h\n\t" /* for frames top - 7 ... top - 4 */                                         \
    "smlal %[a].2d, v16.2s, v24.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v16.4s, v24.4s\n\t"                                                                   \
    "smlal %[a].2d, v17.2s, v25.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v17.4s, v25.4s\n\t"                                                                   \
    "smlal %[a].2d, v23.2s, v28.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v23.4s, v28.4s\n\t"                                                                   \
    "smlal %[a].2d, v22.2s, v29.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v22.4s, v29.4s\n\t"

// Nine taps: a block of each wing as above, and the last tap of both wings,
// left at frame top - 9 and right at frame top - 8, side by side in one
// pair of lanes: the same 16-entry loads as a step (lanes above tap 8 are
// never multiplied, so need no mask) and a 12-frame left load reaching
// frames top - 9 and top - 8 leave no load for it.
#define KELSRC_OW_WIDE_NINE_TAIL(CO)                                                                          \
    "ldp q2, q3, [%[lrow], #" CO "]\n\t" /* left 0-7, 8 ... (row p), Q15 */                                \
    "ldp q4, q5, [%[rrow], #" CO "]\n\t" /* right 0-7, 8 ... (row P - p) */                                \
    "ld1 {v16.4s, v17.4s, v18.4s}, [%[left]]\n\t" /* frames top - 17 ... top - 6 */                          \
    "ldp q22, q23, [%[right], #32]\n\t"           /* frames top - 7 ... top */                               \
    "zip1 v3.4h, v3.4h, v5.4h\n\t"                /* left 8, right 8, ... */                                 \
    "sxtl v24.4s, v2.4h\n\t"                                                                               \
    "sxtl2 v25.4s, v2.8h\n\t"                                                                              \
    "rev64 v4.8h, v4.8h\n\t"                                                                               \
    "sxtl v28.4s, v4.4h\n\t"  /* for frames top - 3 ... top */                                             \
    "sxtl2 v29.4s, v4.8h\n\t" /* for frames top - 7 ... top - 4 */                                         \
    "sxtl v3.4s, v3.4h\n\t"                                                                                \
    "smlal %[a].2d, v16.2s, v24.2s\n\t" /* Q46 */                                                           \
    "smlal2 %[b].2d, v16.4s, v24.4s\n\t"                                                                   \
    "smlal %[a].2d, v17.2s, v25.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v17.4s, v25.4s\n\t"                                                                   \
    "smlal %[a].2d, v23.2s, v28.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v23.4s, v28.4s\n\t"                                                                   \
    "smlal %[a].2d, v22.2s, v29.2s\n\t"                                                                    \
    "smlal2 %[b].2d, v22.4s, v29.4s\n\t"                                                                   \
    "smlal %[a].2d, v18.2s, v3.2s\n\t" /* frame top - 9 x left 8, frame top - 8 x right 8 */

#define KELSRC_OW_WIDE_SIXTEEN_TAIL(CO)                                                                       \
    KELSRC_OW_WIDE_COEFS16_AT(CO) KELSRC_OW_WIDE_FRAMES16                                                     \
    "and v3.16b, v3.16b, %[mask].16b\n\t" /* upper block: taps >= T: 0 */                                   \
    "and v5.16b, v5.16b, %[mask].16b\n\t" KELSRC_OW_WIDE_SUMS16("smlal", "smlal2")

// The straight-line forms read the rows at offsets; the loop moves them.
#define KELSRC_OW_WIDE_OUT [a] "=&w"(a), [b] "=&w"(b), [left] "+r"(left), [right] "+r"(right)
#define KELSRC_OW_WIDE_IN [mask] "w"(mask), [back] "r"(int64_t{-64})
#define KELSRC_OW_WIDE_CLOBBERS                                                                               \
    "v2", "v3", "v4", "v5", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25", "v26", "v27", \
        "v28", "v29", "v30", "v31", "cc", "memory"
#define KELSRC_OW_WIDE_AT(Steps)                                                                              \
    asm(Steps "add %[a].2d, %[a].2d, %[b].2d\n\t"                                                         \
        : KELSRC_OW_WIDE_OUT                                                                                  \
        : KELSRC_OW_WIDE_IN, [lrow] "r"(lrow), [rrow] "r"(rrow)                                               \
        : KELSRC_OW_WIDE_CLOBBERS)
#define KELSRC_OW_WIDE_MOVING(Steps)                                                                          \
    asm(Steps "add %[a].2d, %[a].2d, %[b].2d\n\t"                                                         \
        : KELSRC_OW_WIDE_OUT, [lrow] "+r"(lrow), [rrow] "+r"(rrow), [steps] "+r"(steps)                       \
        : KELSRC_OW_WIDE_IN                                                                                   \
        : KELSRC_OW_WIDE_CLOBBERS)

// Steps: one or two steps of 16 (straight-line), or 0: a loop over
// steps >= 1 steps of 16; then the Tail.
// Always inlined (here and in the frame loop): the compiler, counting the
// asm's lines, would call it.
template <int Steps, int Tail>
inline __attribute__((always_inline)) int64x2_t wideMonoOneWing(const int32_t *left, const int32_t *right,
                                                                const int16_t *lrow, const int16_t *rrow,
                                                                uint32_t steps, int16x8_t mask) {
    int64x2_t a, b;
#define KELSRC_OW_WIDE_TAILS(Asm, Head, CO)                                                                   \
    if constexpr (Tail == kWideTailNone)                                                                      \
        Asm(Head);                                                                                            \
    else if constexpr (Tail == kWideTailHalf)                                                                 \
        Asm(Head KELSRC_OW_WIDE_HALF_TAIL(CO));                                                               \
    else if constexpr (Tail == kWideTailMasked)                                                               \
        Asm(Head KELSRC_OW_WIDE_BLOCK_TAIL(CO, KELSRC_OW_WIDE_MASK8));                                        \
    else if constexpr (Tail == kWideTailBlock)                                                                \
        Asm(Head KELSRC_OW_WIDE_BLOCK_TAIL(CO, ""));                                                          \
    else if constexpr (Tail == kWideTailNine)                                                                 \
        Asm(Head KELSRC_OW_WIDE_NINE_TAIL(CO));                                                               \
    else                                                                                                      \
        Asm(Head KELSRC_OW_WIDE_SIXTEEN_TAIL(CO))
    if constexpr (Steps == 1) {
        KELSRC_OW_WIDE_TAILS(KELSRC_OW_WIDE_AT, KELSRC_OW_WIDE_FIRST16(KELSRC_OW_WIDE_COEFS16_AT("0")), "32");
    } else if constexpr (Steps == 2) {
        KELSRC_OW_WIDE_TAILS(KELSRC_OW_WIDE_AT,
                             KELSRC_OW_WIDE_FIRST16(KELSRC_OW_WIDE_COEFS16_AT("0"))
                                 KELSRC_OW_WIDE_NEXT16(KELSRC_OW_WIDE_COEFS16_AT("32")),
                             "64");
    } else {
        KELSRC_OW_WIDE_TAILS(KELSRC_OW_WIDE_MOVING,
                             KELSRC_OW_WIDE_FIRST16(KELSRC_OW_WIDE_COEFS16_NEXT)
                             "subs %w[steps], %w[steps], #1\n\t"
                             "b.eq 2f\n"
                             "1:\n\t" KELSRC_OW_WIDE_NEXT16(KELSRC_OW_WIDE_COEFS16_NEXT)
                             "subs %w[steps], %w[steps], #1\n\t"
                             "b.ne 1b\n"
                             "2:\n\t",
                             "0");
    }
#undef KELSRC_OW_WIDE_TAILS
    return a;
}
#undef KELSRC_OW_WIDE_OUT
#undef KELSRC_OW_WIDE_IN
#undef KELSRC_OW_WIDE_CLOBBERS
#undef KELSRC_OW_WIDE_AT
#undef KELSRC_OW_WIDE_MOVING
#undef KELSRC_OW_WIDE_COEFS16_AT
#undef KELSRC_OW_WIDE_COEFS16_NEXT
#undef KELSRC_OW_WIDE_FRAMES16
#undef KELSRC_OW_WIDE_SUMS16
#undef KELSRC_OW_WIDE_FIRST16
#undef KELSRC_OW_WIDE_NEXT16
#undef KELSRC_OW_WIDE_HALF_TAIL
#undef KELSRC_OW_WIDE_MASK8
#undef KELSRC_OW_WIDE_BLOCK_TAIL
#undef KELSRC_OW_WIDE_NINE_TAIL
#undef KELSRC_OW_WIDE_SIXTEEN_TAIL

// T = 17: the 17 entries of each row are taps 0-7, 8-15 (two blocks) and
// tap 16, whose two wings meet in lanes 0 and 1 as in the two-wing rows; no
// mask, as no load reaches past tap 16. base: frame r - 17.
inline int64x2_t wideMono17OneWing(const int32_t *base, const int16_t *lrow, const int16_t *rrow) {
    int64x2_t a, b;
    const int32_t *right;
    asm("ldp q2, q4, [%[lrow]]\n\t"     /* left 0-7, 8-15 (row p), Q15 */
        "ldp q3, q5, [%[rrow]]\n\t"     /* right 0-7, 8-15 (row P - p) */
        "ldr h6, [%[lrow], #32]\n\t"    /* left 16 */
        "ldr h7, [%[rrow], #32]\n\t"    /* right 16 */
        "zip1 v6.4h, v6.4h, v7.4h\n\t"  /* left 16, right 16, ... */
        KELSRC_WIDE_MONO17_SUMS
        : [a] "=&w"(a), [b] "=&w"(b), [right] "=&r"(right)
        : [base] "r"(base), [lrow] "r"(lrow), [rrow] "r"(rrow)
        : "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25",
          "v26", "v27", "v28", "memory");
    return a;
}

// Wide stereo: the two-wing block sums KELSRC_WIDE_STEREO_SUMS / _HALF_SUMS after the
// coefficient loads from two rows, and the two-wing finish.
// The 64-bit sums of channel 0 and channel 1 in lanes 0 and 1.
// The straight-line forms: Steps between the operands of the loop's asm.
#define KELSRC_ONE_WING_STRAIGHT(Steps)                                                                       \
    asm("movi %[a0].2d, #0\n\t" \
            "movi %[b0].2d, #0\n\t" \
            "movi %[a1].2d, #0\n\t" \
            "movi %[b1].2d, #0\n\t" Steps \
            : [a0] "=&w"(a0), [b0] "=&w"(b0), [a1] "=&w"(a1), [b1] "=&w"(b1), [left] "+r"(left), [right] "+r"(right), \
              [lrow] "+r"(lrow), [rrow] "+r"(rrow) \
            : [mask] "w"(mask), [back] "r"(int64_t{-96}) \
            : "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "memory")
template <int Form>
inline int64x2_t wideStereoOneWing(const int32_t *left, const int32_t *right, const int16_t *lrow,
                                   const int16_t *rrow, OneWingShape shape, int16x8_t mask) {
    int64x2_t a0, b0, a1, b1;
    uint32_t blocks = shape.blocks;
    if (Form == kOneWingTwoAndHalf) {
        KELSRC_ONE_WING_STRAIGHT(KELSRC_ONE_WING_SHORT(KELSRC_WIDE_STEREO_SUMS, KELSRC_WIDE_STEREO_HALF_SUMS,
                                                       KELSRC_WIDE_STEREO_END));
    } else if (Form == kOneWingThreeBlocks) {
        KELSRC_ONE_WING_STRAIGHT(KELSRC_ONE_WING_THREE(KELSRC_WIDE_STEREO_SUMS, KELSRC_WIDE_STEREO_END));
    } else {
        asm("movi %[a0].2d, #0\n\t"
            "movi %[b0].2d, #0\n\t"
            "movi %[a1].2d, #0\n\t"
            "movi %[b1].2d, #0\n" KELSRC_ONE_WING_LOOP(KELSRC_WIDE_STEREO_SUMS, KELSRC_WIDE_STEREO_HALF_SUMS,
                                                       KELSRC_WIDE_STEREO_END)
            : [a0] "=&w"(a0), [b0] "=&w"(b0), [a1] "=&w"(a1), [b1] "=&w"(b1), [blocks] "+r"(blocks), [left] "+r"(left),
              [right] "+r"(right), [lrow] "+r"(lrow), [rrow] "+r"(rrow)
            : [tail] "r"(shape.tail), [mask] "w"(mask), [back] "r"(int64_t{-96})
            : "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "cc",
              "memory");
    }
    return a0;
}
#undef KELSRC_ONE_WING_STRAIGHT

#undef KELSRC_ONE_WING_BLOCK_COEFS
#undef KELSRC_ONE_WING_MASKED_COEFS
#undef KELSRC_ONE_WING_HALF_COEFS
#undef KELSRC_ONE_WING_SHORT
#undef KELSRC_ONE_WING_THREE
#undef KELSRC_ONE_WING_LOOP
#undef KELSRC_NARROW_MONO_SUMS
#undef KELSRC_NARROW_MONO_HALF_SUMS
#undef KELSRC_NARROW_STEREO_SUMS
#undef KELSRC_NARROW_STEREO_HALF_SUMS
#undef KELSRC_WIDE_STEREO_SUMS
#undef KELSRC_WIDE_STEREO_HALF_SUMS
#undef KELSRC_NARROW_MONO_END
#undef KELSRC_NARROW_STEREO_END
#undef KELSRC_WIDE_STEREO_END

// Wide mono over one-wing rows: frames two at a time where both are due, as
// in wideLoop, with one scale and one store per pair. Steps, Tail: the sum's
// shape (wideMonoOneWing); Taps17: the T = 17 sum.
template <typename C, ChannelPath Path, int Steps, int Tail, bool Taps17>
uint32_t oneWingWideMono(ConverterState *state, typename C::OutSample *output, uint32_t outFramesWanted,
                         uint32_t entryCount, uint32_t &readPos, const int16_t *lrow, const int16_t *rrow,
                         ptrdiff_t rowStep, ptrdiff_t rowCycle) {
    static_assert(std::is_same<typename C::HistorySample, int32_t>::value, "wide history");
    using Out = typename C::OutSample;
    const int32_t *history = historyOf<C>(state);
    const int32_t phaseCount = state->phaseCount;
    const int32_t taps = state->tapCount;
    const int32_t increment = state->phaseIncrement;
    const uint32_t advance = static_cast<uint32_t>(state->inputAdvance);
    // Only a state made by hand comes near 2^31 frames or a large advance;
    // there the scalar loop keeps its 32-bit positions. Elsewhere the walk
    // moves a frame address, which no position of the call can wrap.
    if (advance > kMaxWideAdvance || uint64_t{state->historyLead} + entryCount + advance + 1 >= (uint64_t{1} << 31))
        return rationalFrames<C, ScalarPolyphaseSteps, 1>(state, output, outFramesWanted, entryCount, Path, readPos);
    const uint32_t end = state->historyLead + entryCount;
    const uint32_t steps = static_cast<uint32_t>(taps) / 16;
    const int16x8_t mask = oneWingWideMask(taps);
    const int32x2_t gain = vdup_n_s32(state->gain);

    constexpr size_t frameSamples = outSamplesPerFrame<C, Path>();
    Out *const outEnd = output + size_t(outFramesWanted) * frameSamples;
    int32_t phase = state->phase;
    // Addresses of frame r and of frame end.
    constexpr uintptr_t frameBytes = sizeof(int32_t);
    const uintptr_t origin = reinterpret_cast<uintptr_t>(history);
    const uintptr_t advanceBytes = uintptr_t(advance) * frameBytes;
    uintptr_t at = origin + uintptr_t(readPos) * frameBytes;
    const uintptr_t last = origin + uintptr_t(end) * frameBytes;

    const auto sum = [&]() __attribute__((always_inline)) {
        const int32_t *r = reinterpret_cast<const int32_t *>(at);
        if constexpr (Taps17)
            return wideMono17OneWing(r - 17, lrow, rrow);
        else
            return wideMonoOneWing<Steps, Tail>(r - taps, r + taps - 16, lrow, rrow, steps, mask);
    };
    // A phase borrow carries one extra input frame and moves both rows by
    // one cycle, the left one up and the right one down.
    const auto walk = [&]() __attribute__((always_inline)) {
        phase += increment;
        lrow += rowStep;
        rrow -= rowStep;
        if (phase < 0) {
            KELSRC_KEEP_BORROW_BRANCH(phase);
            phase += phaseCount;
            lrow += rowCycle;
            rrow -= rowCycle;
            at += frameBytes;
        }
        at += advanceBytes;
    };

    // Pairs start before frame end - advance - 1, from which a second
    // frame is sure to follow; a pair moves at most 2 (advance + 1) frames.
    const uintptr_t lastPair = end > advance + 1 ? last - advanceBytes - frameBytes : 0;
    Out *const out = wideMonoRuns<C, Path>(output, outEnd, at, lastPair, last, 2 * (advanceBytes + frameBytes), gain,
                                           sum, walk);

    state->phase = phase;
    readPos = static_cast<uint32_t>((at - origin) / frameBytes);
    return static_cast<uint32_t>(static_cast<size_t>(out - output) / frameSamples);
}

// The frame loop over one-wing rows: frames()'s, with a left row that moves
// with the phase and a right row that moves against it.
template <typename C, int Ch, ChannelPath Path, int Form>
uint32_t oneWingFrames(ConverterState *state, typename C::OutSample *output, uint32_t outFramesWanted,
                       uint32_t entryCount, uint32_t &readPos, OneWingCursor bank) {
    using H = typename C::HistorySample;
    using Out = typename C::OutSample;
    const H *history = historyOf<C>(state);
    const int32_t phaseCount = state->phaseCount;
    const int32_t taps = state->tapCount;
    const int32_t increment = state->phaseIncrement;
    const uint32_t advance = static_cast<uint32_t>(state->inputAdvance);
    const int32_t gain = state->gain;
    const uint32_t end = state->historyLead + entryCount;
    const OneWingShape shape = oneWingShape(taps);
    const int16x8_t mask = oneWingMask(taps);
    const ptrdiff_t leftOffset = -static_cast<ptrdiff_t>(taps) * Ch;
    const ptrdiff_t rightOffset = (static_cast<ptrdiff_t>(taps) - kBlock) * Ch;

    int32_t phase = state->phase;
    const ptrdiff_t rowTaps = static_cast<ptrdiff_t>(bank.rowTaps);
    const int16_t *lrow = oneWingRow(bank, phase);
    const int16_t *rrow = oneWingRow(bank, phaseCount - phase);
    // Rows hold one phase class: a step of |increment| phases is
    // |increment| / phaseGroup rows.
    const ptrdiff_t rowStep = (increment / bank.phaseGroup) * rowTaps;
    const ptrdiff_t rowCycle = (phaseCount / bank.phaseGroup) * rowTaps;
    const uint8x16_t turn0 = vld1q_u8(Ch == 1 ? kTurnMono16 : kTurnLeft16);
    const uint8x16_t turn1 = vld1q_u8(kTurnRight16);
    const uint8x16_t turnHalf = vld1q_u8(kTurnHalf16);
    const int32x2_t narrowGain = vdup_n_s32(static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(gain))));

    constexpr size_t frameSamples = outSamplesPerFrame<C, Path>();
    Out *out = output;
    Out *const outEnd = output + size_t(outFramesWanted) * frameSamples;
    uint32_t r = readPos;
    do {
        const H *at = history + static_cast<size_t>(r) * Ch;
        if constexpr (std::is_same<C, Pcm16>::value) {
            const int16x4_t v =
                Ch == 1 ? narrowMonoOneWing<Form>(at + leftOffset, at + rightOffset, lrow, rrow, shape, mask, turn0,
                                                   narrowGain)
                        : narrowStereoOneWing<Form>(at + leftOffset, at + rightOffset, lrow, rrow, shape, mask, turn0,
                                                     turn1, turnHalf, narrowGain);
            storeNarrow<Path>(out, v);
        } else {
            // Stereo (wide mono runs oneWingWideMonoFrames): channel 0 and 1 in lanes 0 and 1.
            const int64x2_t sums =
                wideStereoOneWing<Form>(at + leftOffset, at + rightOffset, lrow, rrow, shape, mask);
            storeWideTwo<C, Path>(out, wideScale(sums, vdup_n_s32(gain)), vld1q_u8(kPack24Two),
                                  vld1q_u8(kPack24TwoDoubled));
        }
        out += frameSamples;

        // A phase borrow carries one extra input frame and moves both rows
        // by one cycle, the left one up and the right one down.
        phase += increment;
        lrow += rowStep;
        rrow -= rowStep;
        if (phase < 0) {
            KELSRC_KEEP_BORROW_BRANCH(phase);
            phase += phaseCount;
            lrow += rowCycle;
            rrow -= rowCycle;
            ++r;
        }
        r += advance;
    } while (out != outEnd && r < end);

    state->phase = phase;
    readPos = r;
    return static_cast<uint32_t>(static_cast<size_t>(out - output) / frameSamples);
}

// Wide mono over one-wing rows: the sum's shape by T, one or two steps of 16
// straight through or more in a loop, and the tail. T < 16 (only a state
// made by hand) takes the scalar loop.
template <typename C, ChannelPath Path>
uint32_t oneWingWideMonoFrames(ConverterState *state, typename C::OutSample *output, uint32_t outFramesWanted,
                               uint32_t entryCount, uint32_t &readPos, OneWingCursor bank) {
    const int32_t taps = state->tapCount;
    if (taps < 16)
        return rationalFrames<C, ScalarPolyphaseSteps, 1>(state, output, outFramesWanted, entryCount, Path, readPos);
    const int32_t phase = state->phase;
    const ptrdiff_t rowTaps = static_cast<ptrdiff_t>(bank.rowTaps);
    const int16_t *lrow = oneWingRow(bank, phase);
    const int16_t *rrow = oneWingRow(bank, state->phaseCount - phase);
    // Rows hold one phase class: a step of |increment| phases is
    // |increment| / phaseGroup rows.
    const ptrdiff_t rowStep = (state->phaseIncrement / bank.phaseGroup) * rowTaps;
    const ptrdiff_t rowCycle = (state->phaseCount / bank.phaseGroup) * rowTaps;
#define KELSRC_OW_WIDE_RUN(Steps, Tail, Taps17)                                                                \
    return oneWingWideMono<C, Path, Steps, Tail, Taps17>(state, output, outFramesWanted, entryCount, readPos, lrow, \
                                                         rrow, rowStep, rowCycle)
#define KELSRC_OW_WIDE_BY_TAIL(Steps)                                                                          \
    switch (oneWingWideTail(taps)) {                                                                           \
        case kWideTailNone: KELSRC_OW_WIDE_RUN(Steps, kWideTailNone, false);                                   \
        case kWideTailHalf: KELSRC_OW_WIDE_RUN(Steps, kWideTailHalf, false);                                   \
        case kWideTailMasked: KELSRC_OW_WIDE_RUN(Steps, kWideTailMasked, false);                               \
        case kWideTailBlock: KELSRC_OW_WIDE_RUN(Steps, kWideTailBlock, false);                                 \
        case kWideTailNine: KELSRC_OW_WIDE_RUN(Steps, kWideTailNine, false);                                   \
        default: KELSRC_OW_WIDE_RUN(Steps, kWideTailSixteen, false);                                           \
    }
    if (taps == 17) KELSRC_OW_WIDE_RUN(1, kWideTailHalf, true);
    if (taps < 32) KELSRC_OW_WIDE_BY_TAIL(1)
    if (taps < 48) KELSRC_OW_WIDE_BY_TAIL(2)
    KELSRC_OW_WIDE_BY_TAIL(0)
#undef KELSRC_OW_WIDE_BY_TAIL
#undef KELSRC_OW_WIDE_RUN
}

template <typename C, int Ch, ChannelPath Path>
uint32_t chooseSource(ConverterState *state, typename C::OutSample *output, uint32_t outFramesWanted,
                      uint32_t entryCount, uint32_t &readPos) {
    const CoefBankCursor bank = coefBankFor(state);
    const bool isShort = isShortShape(dotShape(state->tapCount));
    if (bank.rows != nullptr)
        return isShort ? frames<C, Ch, Path, true, true>(state, output, outFramesWanted, entryCount, readPos, bank)
                       : frames<C, Ch, Path, true, false>(state, output, outFramesWanted, entryCount, readPos, bank);
    const OneWingCursor wing = oneWingBankFor(state);
    if (wing.rows != nullptr) {
        if constexpr (Ch == 1 && !std::is_same<C, Pcm16>::value) {
            return oneWingWideMonoFrames<C, Path>(state, output, outFramesWanted, entryCount, readPos, wing);
        } else {
            switch (oneWingForm(oneWingShape(state->tapCount))) {
                case kOneWingTwoAndHalf:
                    return oneWingFrames<C, Ch, Path, kOneWingTwoAndHalf>(state, output, outFramesWanted, entryCount,
                                                                          readPos, wing);
                case kOneWingThreeBlocks:
                    return oneWingFrames<C, Ch, Path, kOneWingThreeBlocks>(state, output, outFramesWanted,
                                                                           entryCount, readPos, wing);
                case kOneWingLoop: break;
            }
            return oneWingFrames<C, Ch, Path, kOneWingLoop>(state, output, outFramesWanted, entryCount, readPos, wing);
        }
    }
    return isShort ? frames<C, Ch, Path, false, true>(state, output, outFramesWanted, entryCount, readPos, bank)
                   : frames<C, Ch, Path, false, false>(state, output, outFramesWanted, entryCount, readPos, bank);
}

}  // namespace neon_rational

struct NeonPolyphaseSteps : ScalarPolyphaseSteps {
    template <typename C, typename Steps, int Ch>
    static uint32_t runRationalFrames(ConverterState *state, typename C::OutSample *output, uint32_t outFramesWanted,
                                      uint32_t entryCount, ChannelPath path, uint32_t &readPos) {
        // Fewer than 8 taps would pad reads past the frames the sum covers;
        // rows longer than the gathered row fit only states made by hand.
        const int32_t taps = state->tapCount;
        if (taps < neon_rational::kBlock || taps > neon_rational::kMaxGatheredTaps)
            return rationalFrames<C, ScalarPolyphaseSteps, Ch>(state, output, outFramesWanted, entryCount, path, readPos);
        if (Ch == 2)
            return neon_rational::chooseSource<C, Ch, ChannelPath::Stereo>(state, output, outFramesWanted, entryCount,
                                                                          readPos);
        if (path == ChannelPath::MonoToStereo)
            return neon_rational::chooseSource<C, 1, ChannelPath::MonoToStereo>(state, output, outFramesWanted,
                                                                               entryCount, readPos);
        return neon_rational::chooseSource<C, 1, ChannelPath::Mono>(state, output, outFramesWanted, entryCount, readPos);
    }
};

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
