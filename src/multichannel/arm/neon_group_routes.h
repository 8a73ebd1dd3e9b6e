// The group's own Advanced SIMD routes for the shapes where the shared byte
// routes spend most: packed 24-bit runs, 32-bit channel pairs, and groups of
// five or seven channels. Included by neon_group_moves.cpp only. Window
// routes (below, after the tuple routes) take the shapes where they need
// fewer instructions a step.
//
// Tuple routes (every shape with no structure-load form whose step fits
// the registers: packed 24-bit, five- and seven-channel frames). A step's
// input is loaded as tuples of up to four vectors (ld1 {4 registers} moves
// 64 bytes in one instruction), every lookup takes a whole tuple as its
// table, and the output leaves as tuples too. A gathered vector is a tbl
// over the first tuple it draws from and a tbx over each further one; a
// placed frame vector is the destination's vector with a tbx over the run's
// tuple (index 0xFF keeps the byte), so a scatter rewrites whole frames with
// the other channels' bytes unchanged. The tuples stay whole through inline
// asm (a tuple operand names its n-th register as %S..%V): written with
// intrinsics, every element taken out of or put into a tuple costs a
// register move.
//
// 32-bit pairs of a four-, six- or eight-channel frame are one 8-byte unit
// each. A gather is ld2/ld3/ld4 over two frames per instruction, stored two
// vectors at a time. A scatter of a 4- or 8-byte run (those pairs, and the
// runs of five- and seven-channel frames) loads four runs into four
// registers with one instruction and stores each with its own str at its
// frame's offset, so the other channels are not touched at all.
#pragma once

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/arm/neon_byte_route.h"
#include "core/byte_route.h"

namespace kelsrc {
KELSRC_ISA_NAMESPACE_BEGIN

// A loop body written as a lambda: inlined like the routes' helpers.
#define KELSRC_LAMBDA_INLINE __attribute__((always_inline))
// A route's loop in a function of its own: inlined into the dispatch, its
// many registers would have the dispatch save them for every other shape.
#define KELSRC_OWN_FRAME __attribute__((noinline))

namespace neon_tuple {

template <uint32_t N>
struct VecTuple;
template <>
struct VecTuple<1> {
    using T = uint8x16_t;
};
template <>
struct VecTuple<2> {
    using T = uint8x16x2_t;
};
template <>
struct VecTuple<3> {
    using T = uint8x16x3_t;
};
template <>
struct VecTuple<4> {
    using T = uint8x16x4_t;
};
template <uint32_t N>
using Vt = typename VecTuple<N>::T;

template <uint32_t Bytes>
using Block = uint8_t[Bytes];

#if defined(__clang__)
// Clang takes no register tuple as an asm operand (nor names a tuple's
// registers): there the tuples move through intrinsics instead, the same
// loads, lookups and stores.
template <uint32_t N>
KELSRC_ALWAYS_INLINE Vt<N> loadTuple(const uint8_t *p) {
    if constexpr (N == 1)
        return vld1q_u8(p);
    else if constexpr (N == 2)
        return vld1q_u8_x2(p);
    else if constexpr (N == 3)
        return vld1q_u8_x3(p);
    else
        return vld1q_u8_x4(p);
}
template <uint32_t N>
KELSRC_ALWAYS_INLINE void storeTuple(uint8_t *p, const Vt<N> &t) {
    if constexpr (N == 1)
        vst1q_u8(p, t);
    else if constexpr (N == 2)
        vst1q_u8_x2(p, t);
    else if constexpr (N == 3)
        vst1q_u8_x3(p, t);
    else
        vst1q_u8_x4(p, t);
}
// Vector E of a tuple (a lone vector is its own vector 0).
template <uint32_t E, class O>
KELSRC_ALWAYS_INLINE uint8x16_t &element(O &o) {
    if constexpr (std::is_same<O, uint8x16_t>::value)
        return o;
    else
        return o.val[E];
}
KELSRC_ALWAYS_INLINE uint8x16_t tableLookup(const uint8x16_t &t, uint8x16_t idx) { return vqtbl1q_u8(t, idx); }
KELSRC_ALWAYS_INLINE uint8x16_t tableLookup(const uint8x16x2_t &t, uint8x16_t idx) { return vqtbl2q_u8(t, idx); }
KELSRC_ALWAYS_INLINE uint8x16_t tableLookup(const uint8x16x3_t &t, uint8x16_t idx) { return vqtbl3q_u8(t, idx); }
KELSRC_ALWAYS_INLINE uint8x16_t tableLookup(const uint8x16x4_t &t, uint8x16_t idx) { return vqtbl4q_u8(t, idx); }
KELSRC_ALWAYS_INLINE uint8x16_t tableLookupInto(uint8x16_t o, const uint8x16_t &t, uint8x16_t idx) {
    return vqtbx1q_u8(o, t, idx);
}
KELSRC_ALWAYS_INLINE uint8x16_t tableLookupInto(uint8x16_t o, const uint8x16x2_t &t, uint8x16_t idx) {
    return vqtbx2q_u8(o, t, idx);
}
KELSRC_ALWAYS_INLINE uint8x16_t tableLookupInto(uint8x16_t o, const uint8x16x3_t &t, uint8x16_t idx) {
    return vqtbx3q_u8(o, t, idx);
}
KELSRC_ALWAYS_INLINE uint8x16_t tableLookupInto(uint8x16_t o, const uint8x16x4_t &t, uint8x16_t idx) {
    return vqtbx4q_u8(o, t, idx);
}
#endif

// ld1 of N consecutive vectors at p, p advancing past them.
template <uint32_t N>
KELSRC_ALWAYS_INLINE void load(Vt<N> &t, const uint8_t *&p) {
#if defined(__clang__)
    t = loadTuple<N>(p);
    p += 16 * N;
#else
    const auto &m = *reinterpret_cast<const Block<16 * N> *>(p);
    if constexpr (N == 1)
        asm("ld1 {%S0.16b}, [%1], #16" : "=w"(t), "+r"(p) : "m"(m));
    else if constexpr (N == 2)
        asm("ld1 {%S0.16b - %T0.16b}, [%1], #32" : "=w"(t), "+r"(p) : "m"(m));
    else if constexpr (N == 3)
        asm("ld1 {%S0.16b - %U0.16b}, [%1], #48" : "=w"(t), "+r"(p) : "m"(m));
    else
        asm("ld1 {%S0.16b - %V0.16b}, [%1], #64" : "=w"(t), "+r"(p) : "m"(m));
#endif
}

// st1 of N consecutive vectors at p, p advancing past them.
template <uint32_t N>
KELSRC_ALWAYS_INLINE void store(const Vt<N> &t, uint8_t *&p) {
#if defined(__clang__)
    storeTuple<N>(p, t);
    p += 16 * N;
#else
    auto &m = *reinterpret_cast<Block<16 * N> *>(p);
    if constexpr (N == 1)
        asm("st1 {%S2.16b}, [%0], #16" : "+r"(p), "=m"(m) : "w"(t));
    else if constexpr (N == 2)
        asm("st1 {%S2.16b - %T2.16b}, [%0], #32" : "+r"(p), "=m"(m) : "w"(t));
    else if constexpr (N == 3)
        asm("st1 {%S2.16b - %U2.16b}, [%0], #48" : "+r"(p), "=m"(m) : "w"(t));
    else
        asm("st1 {%S2.16b - %V2.16b}, [%0], #64" : "+r"(p), "=m"(m) : "w"(t));
#endif
}

// Element E of tuple o becomes a lookup (tbl, or tbx into its bytes when
// Into) of idx in table t; the other elements are left alone.
#if defined(__clang__)
template <bool Into, uint32_t E, class O, class T>
KELSRC_ALWAYS_INLINE void lookup(O &o, const T &t, uint8x16_t idx) {
    uint8x16_t &v = element<E>(o);
    if constexpr (Into)
        v = tableLookupInto(v, t, idx);
    else
        v = tableLookup(t, idx);
}
#else
#define KELSRC_TUPLE_LOOKUP(TABLE)                                                                   \
    if constexpr (Into) {                                                                            \
        if constexpr (E == 0)                                                                        \
            asm("tbx %S0.16b, " TABLE ", %2.16b" : "+w"(o) : "w"(t), "w"(idx));                      \
        else if constexpr (E == 1)                                                                   \
            asm("tbx %T0.16b, " TABLE ", %2.16b" : "+w"(o) : "w"(t), "w"(idx));                      \
        else if constexpr (E == 2)                                                                   \
            asm("tbx %U0.16b, " TABLE ", %2.16b" : "+w"(o) : "w"(t), "w"(idx));                      \
        else                                                                                         \
            asm("tbx %V0.16b, " TABLE ", %2.16b" : "+w"(o) : "w"(t), "w"(idx));                      \
    } else {                                                                                         \
        if constexpr (E == 0)                                                                        \
            asm("tbl %S0.16b, " TABLE ", %2.16b" : "+w"(o) : "w"(t), "w"(idx));                      \
        else if constexpr (E == 1)                                                                   \
            asm("tbl %T0.16b, " TABLE ", %2.16b" : "+w"(o) : "w"(t), "w"(idx));                      \
        else if constexpr (E == 2)                                                                   \
            asm("tbl %U0.16b, " TABLE ", %2.16b" : "+w"(o) : "w"(t), "w"(idx));                      \
        else                                                                                         \
            asm("tbl %V0.16b, " TABLE ", %2.16b" : "+w"(o) : "w"(t), "w"(idx));                      \
    }

template <bool Into, uint32_t E, class O>
KELSRC_ALWAYS_INLINE void lookup(O &o, const uint8x16_t &t, uint8x16_t idx) {
    KELSRC_TUPLE_LOOKUP("{%S1.16b}")
}
template <bool Into, uint32_t E, class O>
KELSRC_ALWAYS_INLINE void lookup(O &o, const uint8x16x2_t &t, uint8x16_t idx) {
    KELSRC_TUPLE_LOOKUP("{%S1.16b - %T1.16b}")
}
template <bool Into, uint32_t E, class O>
KELSRC_ALWAYS_INLINE void lookup(O &o, const uint8x16x3_t &t, uint8x16_t idx) {
    KELSRC_TUPLE_LOOKUP("{%S1.16b - %U1.16b}")
}
template <bool Into, uint32_t E, class O>
KELSRC_ALWAYS_INLINE void lookup(O &o, const uint8x16x4_t &t, uint8x16_t idx) {
    KELSRC_TUPLE_LOOKUP("{%S1.16b - %V1.16b}")
}
#undef KELSRC_TUPLE_LOOKUP
#endif

template <class T>
KELSRC_ALWAYS_INLINE void arbitrary(T &t) {
#if defined(__clang__)
    if constexpr (std::is_same<T, uint8x16_t>::value)
        asm("" : "=w"(t));
    else
        for (uint8x16_t &v : t.val) asm("" : "=w"(v));
#else
    asm("" : "=w"(t));
#endif
}

// Vectors [0, n) in tuples of four, the last one shorter.
constexpr uint32_t tupleCount(uint32_t n) { return (n + 3) / 4; }
constexpr uint32_t tupleSize(uint32_t n, uint32_t t) { return n - 4 * t < 4 ? n - 4 * t : 4; }

// Runs step() `steps` times, Turn a loop turn, so that the loop's own
// compare and branch count little beside the steps.
template <uint32_t... J, class F>
KELSRC_ALWAYS_INLINE void turn(F &step, std::integer_sequence<uint32_t, J...>) {
    (((void)J, step()), ...);
}
template <uint32_t Turn, class F>
KELSRC_ALWAYS_INLINE void inTurns(size_t steps, F step) {
    for (size_t k = steps / Turn; k > 0; --k) turn(step, std::make_integer_sequence<uint32_t, Turn>());
    for (size_t k = steps % Turn; k > 0; --k) step();
}

// N vectors held as tuples of four (at most six tuples) in separate
// variables, each its own register tuple (the compiler keeps an aggregate
// of tuples in memory); Tuples<N> names them and at<t>() is tuple t.
constexpr uint32_t heldSize(uint32_t n, uint32_t t) { return 4 * t < n ? tupleSize(n, t) : 1; }
#define KELSRC_HELD_TUPLES(N, name)                                                                   \
    Vt<heldSize(N, 0)> name##0;                                                                       \
    Vt<heldSize(N, 1)> name##1;                                                                       \
    Vt<heldSize(N, 2)> name##2;                                                                       \
    Vt<heldSize(N, 3)> name##3;                                                                       \
    Vt<heldSize(N, 4)> name##4;                                                                       \
    Vt<heldSize(N, 5)> name##5;                                                                       \
    const Tuples<N> name = {name##0, name##1, name##2, name##3, name##4, name##5}
template <uint32_t N>
struct Tuples {
    static_assert(tupleCount(N) <= 6, "more tuples than a step can hold");
    Vt<heldSize(N, 0)> &t0;
    Vt<heldSize(N, 1)> &t1;
    Vt<heldSize(N, 2)> &t2;
    Vt<heldSize(N, 3)> &t3;
    Vt<heldSize(N, 4)> &t4;
    Vt<heldSize(N, 5)> &t5;
    template <uint32_t T>
    KELSRC_ALWAYS_INLINE Vt<heldSize(N, T)> &at() const {
        if constexpr (T == 0) return t0;
        else if constexpr (T == 1) return t1;
        else if constexpr (T == 2) return t2;
        else if constexpr (T == 3) return t3;
        else if constexpr (T == 4) return t4;
        else return t5;
    }
};

// The lookups of a step: one per (output vector, input tuple it draws from),
// output vectors in order. The first lookup of a gathered vector is a tbl;
// every other one, and every one of a placement, is a tbx.
template <class S>
struct TuplePlan {
    static constexpr bool kPlace = S::kKind == RouteKind::Place;
    static constexpr uint32_t kInTuples = tupleCount(S::kInVectors);

    static constexpr bool draws(uint32_t v, uint32_t t) {
        return RouteVector<S>::uses(v, 4 * t, tupleSize(S::kInVectors, t));
    }
    static constexpr uint32_t lookups() {
        uint32_t n = 0;
        for (uint32_t v = 0; v < S::kOutVectors; ++v)
            for (uint32_t t = 0; t < kInTuples; ++t) n += draws(v, t) ? 1 : 0;
        return n;
    }
    static constexpr uint32_t kLookups = lookups();

    struct Lookup {
        uint32_t vector, tuple;
        bool into;
    };
    static constexpr Lookup lookup(uint32_t l) {
        for (uint32_t v = 0; v < S::kOutVectors; ++v) {
            bool first = !kPlace;
            for (uint32_t t = 0; t < kInTuples; ++t)
                if (draws(v, t)) {
                    if (l == 0) return {v, t, !first};
                    --l;
                    first = false;
                }
        }
        return {0, 0, false};
    }

    // Registers a step holds: its inputs, its outputs and every index.
    static constexpr uint32_t kRegisters = S::kInVectors + S::kOutVectors + kLookups;
    // Instructions a step executes: its tuple loads (and a placement's
    // destination loads), lookups and tuple stores.
    static constexpr uint32_t kCost = kInTuples + tupleCount(S::kOutVectors) * (kPlace ? 2 : 1) + kLookups;
    // Every output vector of a gather is written by some lookup (no zero
    // lanes to leave to a tbl over nothing).
    static constexpr bool everyVectorDrawn() {
        for (uint32_t v = 0; v < S::kOutVectors; ++v)
            if (!RouteVector<S>::anyFromInput(v)) return false;
        return true;
    }
};

template <class S>
struct TupleRoute {
    using P = TuplePlan<S>;
    static constexpr uint32_t kStepFrames = S::kStepFrames;
    // Shapes without a structure-load form, within the registers (with a
    // few to spare for the compiler), where a gather writes every output
    // vector.
    static constexpr bool kServes =
        !NeonInterleave<S>::kServes && P::kRegisters <= 29 && (P::kPlace || P::everyVectorDrawn());

    template <uint32_t L>
    KELSRC_ALWAYS_INLINE static uint8x16_t index() {
        constexpr typename P::Lookup k = P::lookup(L);
        const uint8_t *lanes =
            WindowLaneConstant<S, k.vector, 4 * k.tuple, tupleSize(S::kInVectors, k.tuple), 0xFF>::value.lane;
        return vld1q_u8(lanes);
    }

    template <uint32_t L>
    KELSRC_ALWAYS_INLINE static void apply(const Tuples<S::kOutVectors> &out, const Tuples<S::kInVectors> &in,
                                           const uint8x16_t *idx) {
        constexpr typename P::Lookup k = P::lookup(L);
        lookup<k.into, k.vector % 4>(out.template at<k.vector / 4>(), in.template at<k.tuple>(), idx[L]);
    }

    template <uint32_t... T, uint32_t... O, uint32_t... L>
    KELSRC_ALWAYS_INLINE static void step(uint8_t *&dst, const uint8_t *&src, const uint8_t *&kept,
                                          const Tuples<S::kOutVectors> &out, const uint8x16_t *idx,
                                          std::integer_sequence<uint32_t, T...>, std::integer_sequence<uint32_t, O...>,
                                          std::integer_sequence<uint32_t, L...>) {
        KELSRC_HELD_TUPLES(S::kInVectors, in);
        (load<tupleSize(S::kInVectors, T)>(in.template at<T>(), src), ...);
        // A placement starts from the destination's frames.
        if constexpr (P::kPlace) (load<tupleSize(S::kOutVectors, O)>(out.template at<O>(), kept), ...);
        (apply<L>(out, in, idx), ...);
        (store<tupleSize(S::kOutVectors, O)>(out.template at<O>(), dst), ...);
    }

    template <uint32_t... L, uint32_t... O>
    KELSRC_ALWAYS_INLINE static void runWith(uint8_t *dst, const uint8_t *src, size_t steps,
                                             std::integer_sequence<uint32_t, L...> lookups,
                                             std::integer_sequence<uint32_t, O...>) {
        const uint8x16_t idx[] = {index<L>()...};
        const uint8_t *kept = dst;
        KELSRC_HELD_TUPLES(S::kOutVectors, out);
        // A gather's first lookup of each vector (a tbl) writes all of its
        // lanes, so the tuples' starting contents never reach the output:
        // any will do, and an empty asm gives them some without an instruction.
        if constexpr (!P::kPlace) (arbitrary(out.template at<O>()), ...);
        using Ti = std::make_integer_sequence<uint32_t, tupleCount(S::kInVectors)>;
        using To = std::make_integer_sequence<uint32_t, tupleCount(S::kOutVectors)>;
        inTurns<2>(steps, [&]() KELSRC_LAMBDA_INLINE { step(dst, src, kept, out, idx, Ti(), To(), lookups); });
    }

    KELSRC_OWN_FRAME static void run(uint8_t *dst, const uint8_t *src, size_t steps) {
        runWith(dst, src, steps, std::make_integer_sequence<uint32_t, P::kLookups>(),
                std::make_integer_sequence<uint32_t, tupleCount(S::kOutVectors)>());
    }
};

// Gathers of 32-bit channel pairs (8-byte units) from frames of U such
// units, U = 2..4.
template <class S>
struct PairUnitRoute {
    static constexpr bool kGather = S::kKind == RouteKind::Select;
    static constexpr uint32_t kFrameChannels = kGather ? S::kInChannels : S::kOutChannels;
    static constexpr uint32_t kRunChannels = kGather ? S::kOutChannels : S::kInChannels;
    static constexpr uint32_t kUnits = kFrameChannels / 2;
    static constexpr uint32_t kUnit = S::kFirst / 2;
    static constexpr uint32_t kFrameBytes = 4 * kFrameChannels;
    static constexpr bool kServes = kGather && S::kWidth == 4 && kRunChannels == 2 && S::kFirst % 2 == 0 &&
                                    kFrameChannels % 2 == 0 && kFrameChannels >= 4 && kFrameChannels <= 8;
    // Four frames a step: two structure loads and one paired store.
    static constexpr uint32_t kStepFrames = 4;

    // The pair's units of two frames (ld2/ld3/ld4 of 8-byte units), src
    // advancing past the frames.
    KELSRC_ALWAYS_INLINE static uint64x2_t twoFrames(const uint8_t *&src) {
#if defined(__clang__)
        const uint64_t *at = reinterpret_cast<const uint64_t *>(src);
        src += 2 * kFrameBytes;
        if constexpr (kUnits == 2)
            return vld2q_u64(at).val[kUnit];
        else if constexpr (kUnits == 3)
            return vld3q_u64(at).val[kUnit];
        else
            return vld4q_u64(at).val[kUnit];
#else
        const auto &m = *reinterpret_cast<const Block<2 * kFrameBytes> *>(src);
        if constexpr (kUnits == 2) {
            uint64x2x2_t x;
            asm("ld2 {%S0.2d - %T0.2d}, [%1], #32" : "=w"(x), "+r"(src) : "m"(m));
            return x.val[kUnit];
        } else if constexpr (kUnits == 3) {
            uint64x2x3_t x;
            asm("ld3 {%S0.2d - %U0.2d}, [%1], #48" : "=w"(x), "+r"(src) : "m"(m));
            return x.val[kUnit];
        } else {
            uint64x2x4_t x;
            asm("ld4 {%S0.2d - %V0.2d}, [%1], #64" : "=w"(x), "+r"(src) : "m"(m));
            return x.val[kUnit];
        }
#endif
    }

    KELSRC_ALWAYS_INLINE static void gatherStep(uint8_t *&dst, const uint8_t *&src) {
        const uint64x2_t a = twoFrames(src), b = twoFrames(src);
        // Plain stores: the compiler pairs them (stp) and moves dst once a turn.
        vst1q_u64(reinterpret_cast<uint64_t *>(dst), a);
        vst1q_u64(reinterpret_cast<uint64_t *>(dst) + 2, b);
        dst += 32;
    }

    KELSRC_OWN_FRAME static void run(uint8_t *dst, const uint8_t *src, size_t steps) {
        inTurns<4>(steps, [&]() KELSRC_LAMBDA_INLINE { gatherStep(dst, src); });
    }
};

// A placement of 2-, 4- or 8-byte runs (a 16-bit sample or pair, a 32-bit
// sample or pair) into frames with no structure-load form (five or seven
// channels), or of a 32-bit pair into four to eight channels: four runs a
// step, loaded into lane 0 of four registers by one ld4 (ld1 of four single
// units for 8 bytes) and each stored by its own str at its frame's offset,
// the other channels untouched.
template <class S>
struct PieceScatterRoute {
    static constexpr uint32_t kPiece = S::kInFrameBytes;
    static constexpr uint32_t kFrameBytes = S::kOutFrameBytes;
    static constexpr uint32_t kOffset = S::kFirst * S::kWidth;
    static constexpr bool kServes =
        S::kKind == RouteKind::Place && (kPiece == 2 || kPiece == 4 || kPiece == 8) && kFrameBytes > kPiece &&
        (!NeonInterleave<S>::kServes || (S::kWidth == 4 && kPiece == 8 && kFrameBytes >= 16));
    static constexpr uint32_t kStepFrames = 4;
    // Eight times the instructions a frame: a step's load and four stores,
    // and the loop's compare and branch once every four steps.
    static constexpr uint32_t kCostEighths = 11;

    KELSRC_ALWAYS_INLINE static void step(uint8_t *&frames, const uint8_t *&src) {
        const auto &m = *reinterpret_cast<const Block<4 * kPiece> *>(src);
        uint8_t *p = frames + kOffset;
#if defined(__clang__)
        // Lane 0 of each register (the dup loads fill the others with it).
        (void)m;
        const uint8_t *at = src;
        src += 4 * kPiece;
        if constexpr (kPiece == 8) {
            const uint64x1x4_t x = vld1_u64_x4(reinterpret_cast<const uint64_t *>(at));
            for (uint32_t j = 0; j < 4; ++j) vst1_u64(reinterpret_cast<uint64_t *>(p + j * kFrameBytes), x.val[j]);
        } else if constexpr (kPiece == 2) {
            const uint16x8x4_t x = vld4q_dup_u16(reinterpret_cast<const uint16_t *>(at));
            for (uint32_t j = 0; j < 4; ++j)
                vst1q_lane_u16(reinterpret_cast<uint16_t *>(p + j * kFrameBytes), x.val[j], 0);
        } else {
            const uint32x4x4_t x = vld4q_dup_u32(reinterpret_cast<const uint32_t *>(at));
            for (uint32_t j = 0; j < 4; ++j)
                vst1q_lane_u32(reinterpret_cast<uint32_t *>(p + j * kFrameBytes), x.val[j], 0);
        }
#else
        if constexpr (kPiece == 8) {
            uint64x1x4_t x;
            asm("ld1 {%S0.1d - %V0.1d}, [%1], #32" : "=w"(x), "+r"(src) : "m"(m));
            for (uint32_t j = 0; j < 4; ++j) vst1_u64(reinterpret_cast<uint64_t *>(p + j * kFrameBytes), x.val[j]);
        } else if constexpr (kPiece == 2) {
            // Only lane 0 of each register is used; the others hold whatever they held.
            uint16x8x4_t x;
            asm("ld4 {%S0.h - %V0.h}[0], [%1], #8" : "=w"(x), "+r"(src) : "m"(m));
            for (uint32_t j = 0; j < 4; ++j)
                vst1q_lane_u16(reinterpret_cast<uint16_t *>(p + j * kFrameBytes), x.val[j], 0);
        } else {
            // Only lane 0 of each register is used; the others hold whatever they held.
            uint32x4x4_t x;
            asm("ld4 {%S0.s - %V0.s}[0], [%1], #16" : "=w"(x), "+r"(src) : "m"(m));
            for (uint32_t j = 0; j < 4; ++j)
                vst1q_lane_u32(reinterpret_cast<uint32_t *>(p + j * kFrameBytes), x.val[j], 0);
        }
#endif
        frames += 4 * kFrameBytes;
    }

    KELSRC_OWN_FRAME static void run(uint8_t *dst, const uint8_t *src, size_t steps) {
        inTurns<4>(steps, [&]() KELSRC_LAMBDA_INLINE { step(dst, src); });
    }
};

// Window routes (gathers and placements of frames with no structure-load
// form: five- and seven-channel frames, packed 24-bit samples). A window is
// up to four vectors loaded by one ld1 from any byte of the step's input;
// each output vector is looked up from one window, or from a few in turn
// when its bytes lie farther apart than a window holds. A gathered vector's
// bytes lie within a few frames, so a window placed at its first byte
// usually holds them all: one load and one tbl a vector, where fixed
// vector-aligned tuples would split most of them across two. A placed frame
// vector takes a run's bytes that lie together in the dense input, so one
// window serves several frame vectors; the frames are loaded four vectors
// at a time, the runs put in with tbx, and written back (frame vectors no
// run reaches are skipped). Windows start where the plan says, so the
// source pointer moves between them by register post-index.
constexpr uint32_t kPlanWindows = 48, kPlanLookups = 64, kPlanGroups = 24;

struct WindowLookup {
    uint32_t vector, window;
    bool into, loads;  // tbx (else tbl); the window's first use, which loads it
    LaneIndices lanes;
};
// Output vectors [first, first + count) leave together (one st1), after
// lookups [lookupsFrom, lookupsTo).
struct WindowGroup {
    uint32_t first, count, lookupsFrom, lookupsTo;
};
struct WindowPlanData {
    uint32_t windows, lookups, groups;
    uint32_t start[kPlanWindows];
    WindowLookup lookup[kPlanLookups];
    WindowGroup group[kPlanGroups];
    bool fits;
};

constexpr bool inWindow(uint32_t start, uint32_t bytes, int16_t s) {
    return s >= 0 && static_cast<uint32_t>(s) >= start && static_cast<uint32_t>(s) < start + bytes;
}

template <class S>
constexpr WindowPlanData planWindows(uint32_t winBytes) {
    constexpr bool place = S::kKind == RouteKind::Place;
    WindowPlanData p{};
    p.fits = true;
    for (uint32_t v = 0; v < S::kOutVectors; ++v) {
        // Sources rise with the lane, so a vector's bytes are taken in lane
        // order, each lookup taking the lanes that follow in its window. The
        // current window serves if it holds the rest of the vector's bytes
        // (or a new one could not either); otherwise a new one starts at the
        // first byte still wanted, moved back if it would pass the step's end.
        uint32_t l = 0;
        bool first = !place;
        for (;;) {
            while (l < 16 && S::source(16 * v + l) < 0) ++l;
            if (l == 16) break;
            const int16_t s = S::source(16 * v + l);
            int16_t hi = s;
            for (uint32_t m = l; m < 16; ++m)
                if (S::source(16 * v + m) >= 0) hi = S::source(16 * v + m);
            const uint32_t cur = p.windows - 1;
            const bool holdsFirst = p.windows > 0 && inWindow(p.start[cur], winBytes, s);
            const bool holdsAll = holdsFirst && inWindow(p.start[cur], winBytes, hi);
            const bool newHoldsAll = static_cast<uint32_t>(hi - s) < winBytes;
            bool loads = false;
            if (!holdsAll && !(holdsFirst && !newHoldsAll)) {
                if (p.windows == kPlanWindows) return p.fits = false, p;
                const uint32_t at = static_cast<uint32_t>(s);
                p.start[p.windows++] = at + winBytes > S::kInBytes ? S::kInBytes - winBytes : at;
                loads = true;
            }
            if (p.lookups == kPlanLookups) return p.fits = false, p;
            WindowLookup &k = p.lookup[p.lookups++];
            k.vector = v, k.window = p.windows - 1, k.into = !first, k.loads = loads;
            for (uint32_t m = 0; m < 16; ++m) k.lanes.lane[m] = 0xFF;
            for (; l < 16; ++l) {
                const int16_t t = S::source(16 * v + l);
                if (t < 0) continue;
                if (!inWindow(p.start[k.window], winBytes, t)) break;
                k.lanes.lane[l] = static_cast<uint8_t>(static_cast<uint32_t>(t) - p.start[k.window]);
            }
            first = false;
        }
    }
    // A gather stores every vector, four at a time; a placement loads and
    // stores from each vector a run reaches, up to four, leaving untouched
    // vectors out at a group's end.
    for (uint32_t v = 0; v < S::kOutVectors;) {
        if (place && !RouteVector<S>::anyFromInput(v)) {
            ++v;
            continue;
        }
        uint32_t n = S::kOutVectors - v < 4 ? S::kOutVectors - v : 4;
        if (place)
            while (!RouteVector<S>::anyFromInput(v + n - 1)) --n;
        if (p.groups == kPlanGroups) return p.fits = false, p;
        WindowGroup &g = p.group[p.groups++];
        g.first = v, g.count = n;
        g.lookupsFrom = 0;
        while (g.lookupsFrom < p.lookups && p.lookup[g.lookupsFrom].vector < v) ++g.lookupsFrom;
        g.lookupsTo = g.lookupsFrom;
        while (g.lookupsTo < p.lookups && p.lookup[g.lookupsTo].vector < v + n) ++g.lookupsTo;
        v += n;
    }
    return p;
}

template <class S>
struct WindowPlan {
    static constexpr bool kPlace = S::kKind == RouteKind::Place;
    static constexpr uint32_t kWinVectors = S::kInVectors < 4 ? S::kInVectors : 4;
    static constexpr uint32_t kWinBytes = 16 * kWinVectors;
    using Lookup = WindowLookup;
    using Group = WindowGroup;
    static constexpr WindowPlanData kPlan = planWindows<S>(kWinBytes);

    // How far the source pointer moves after window w (to the next window,
    // or from the last to the first of the next step).
    static constexpr int64_t windowStride(uint32_t w) {
        return w + 1 < kPlan.windows ? int64_t{kPlan.start[w + 1]} - kPlan.start[w]
                                     : int64_t{S::kInBytes} + kPlan.start[0] - kPlan.start[w];
    }
    // How far the frame pointer moves after group g.
    static constexpr int64_t groupStride(uint32_t g) {
        return g + 1 < kPlan.groups ? 16 * (int64_t{kPlan.group[g + 1].first} - kPlan.group[g].first)
                                    : int64_t{S::kOutBytes} + 16 * (int64_t{kPlan.group[0].first} - kPlan.group[g].first);
    }
    // Registers a step holds: every index, one window, one group.
    static constexpr uint32_t kRegisters = kPlan.lookups + kWinVectors + 4;
    // Instructions a step executes: window loads, lookups, a placement's
    // group loads and every group's store.
    static constexpr uint32_t kCost = kPlan.windows + kPlan.lookups + kPlan.groups * (kPlace ? 2 : 1);
};

// Like arbitrary(), but never merged with another such asm or taken out of
// the loop: each step's tuple then starts wherever its registers fall, where
// one shared start would be copied into them.
template <class T>
KELSRC_ALWAYS_INLINE void fresh(T &t) {
#if defined(__clang__)
    if constexpr (std::is_same<T, uint8x16_t>::value)
        asm volatile("" : "=w"(t));
    else
        for (uint8x16_t &v : t.val) asm volatile("" : "=w"(v));
#else
    asm volatile("" : "=w"(t));
#endif
}

// ld1 of N vectors at p, p then moving by Stride (post-index by register
// unless the stride is the load's own size).
template <uint32_t N, int64_t Stride>
KELSRC_ALWAYS_INLINE void loadMoving(Vt<N> &t, const uint8_t *&p) {
    const auto &m = *reinterpret_cast<const Block<16 * N> *>(p);
    if constexpr (Stride == 16 * N) {
        load<N>(t, p);
    } else {
#if defined(__clang__)
        (void)m;
        t = loadTuple<N>(p);
        p += Stride;
#else
        const int64_t d = Stride;
        if constexpr (N == 1)
            asm("ld1 {%S0.16b}, [%1], %3" : "=w"(t), "+r"(p) : "m"(m), "r"(d));
        else if constexpr (N == 2)
            asm("ld1 {%S0.16b - %T0.16b}, [%1], %3" : "=w"(t), "+r"(p) : "m"(m), "r"(d));
        else if constexpr (N == 3)
            asm("ld1 {%S0.16b - %U0.16b}, [%1], %3" : "=w"(t), "+r"(p) : "m"(m), "r"(d));
        else
            asm("ld1 {%S0.16b - %V0.16b}, [%1], %3" : "=w"(t), "+r"(p) : "m"(m), "r"(d));
#endif
    }
}

// ld1 of N vectors at p, p unchanged.
template <uint32_t N>
KELSRC_ALWAYS_INLINE void loadHere(Vt<N> &t, const uint8_t *p) {
#if defined(__clang__)
    t = loadTuple<N>(p);
#else
    const auto &m = *reinterpret_cast<const Block<16 * N> *>(p);
    if constexpr (N == 1)
        asm("ld1 {%S0.16b}, [%1]" : "=w"(t) : "r"(p), "m"(m));
    else if constexpr (N == 2)
        asm("ld1 {%S0.16b - %T0.16b}, [%1]" : "=w"(t) : "r"(p), "m"(m));
    else if constexpr (N == 3)
        asm("ld1 {%S0.16b - %U0.16b}, [%1]" : "=w"(t) : "r"(p), "m"(m));
    else
        asm("ld1 {%S0.16b - %V0.16b}, [%1]" : "=w"(t) : "r"(p), "m"(m));
#endif
}

// st1 of N vectors at p, p then moving by Stride.
template <uint32_t N, int64_t Stride>
KELSRC_ALWAYS_INLINE void storeMoving(const Vt<N> &t, uint8_t *&p) {
    auto &m = *reinterpret_cast<Block<16 * N> *>(p);
    if constexpr (Stride == 16 * N) {
        store<N>(t, p);
    } else {
#if defined(__clang__)
        (void)m;
        storeTuple<N>(p, t);
        p += Stride;
#else
        const int64_t d = Stride;
        if constexpr (N == 1)
            asm("st1 {%S2.16b}, [%0], %3" : "+r"(p), "=m"(m) : "w"(t), "r"(d));
        else if constexpr (N == 2)
            asm("st1 {%S2.16b - %T2.16b}, [%0], %3" : "+r"(p), "=m"(m) : "w"(t), "r"(d));
        else if constexpr (N == 3)
            asm("st1 {%S2.16b - %U2.16b}, [%0], %3" : "+r"(p), "=m"(m) : "w"(t), "r"(d));
        else
            asm("st1 {%S2.16b - %V2.16b}, [%0], %3" : "+r"(p), "=m"(m) : "w"(t), "r"(d));
#endif
    }
}

template <class S>
struct WindowRoute {
    using P = WindowPlan<S>;
    static constexpr auto &kPlan = P::kPlan;
    static constexpr uint32_t kStepFrames = S::kStepFrames;
    static constexpr bool kServes = (S::kKind == RouteKind::Select || P::kPlace) && !NeonInterleave<S>::kServes &&
                                    kPlan.fits && P::kRegisters <= 30;

    template <uint32_t G, uint32_t L>
    KELSRC_ALWAYS_INLINE static void lookupOne(Vt<kPlan.group[G].count> &o, Vt<P::kWinVectors> &win,
                                               const uint8_t *&src, const uint8x16_t *idx) {
        constexpr typename P::Lookup k = kPlan.lookup[L];
        if constexpr (k.loads) loadMoving<P::kWinVectors, P::windowStride(k.window)>(win, src);
        lookup<k.into, k.vector - kPlan.group[G].first>(o, win, idx[L]);
    }

    template <uint32_t G, uint32_t... J>
    KELSRC_ALWAYS_INLINE static void group(uint8_t *&dst, const uint8_t *&src, Vt<P::kWinVectors> &win,
                                           const uint8x16_t *idx, std::integer_sequence<uint32_t, J...>) {
        constexpr typename P::Group g = kPlan.group[G];
        Vt<g.count> o;
        // A placement starts from the frames' bytes; a gather's first
        // lookup of each vector (a tbl) writes all of its lanes.
        if constexpr (P::kPlace)
            loadHere<g.count>(o, dst);
        else
            fresh(o);
        (lookupOne<G, g.lookupsFrom + J>(o, win, src, idx), ...);
        storeMoving<g.count, P::groupStride(G)>(o, dst);
    }

    template <uint32_t... G>
    KELSRC_ALWAYS_INLINE static void step(uint8_t *&dst, const uint8_t *&src, const uint8x16_t *idx,
                                          std::integer_sequence<uint32_t, G...>) {
        Vt<P::kWinVectors> win;
        fresh(win);
        (group<G>(dst, src, win, idx,
                  std::make_integer_sequence<uint32_t, kPlan.group[G].lookupsTo - kPlan.group[G].lookupsFrom>()),
         ...);
    }

    // A function, not an expression in the pack expansion below: Clang's
    // vld1q_u8 is a macro whose expansion cannot be expanded as a pack.
    template <uint32_t L>
    KELSRC_ALWAYS_INLINE static uint8x16_t index() {
        return vld1q_u8(kPlan.lookup[L].lanes.lane);
    }

    template <uint32_t... L>
    KELSRC_ALWAYS_INLINE static void runWith(uint8_t *dst, const uint8_t *src, size_t steps,
                                             std::integer_sequence<uint32_t, L...>) {
        const uint8x16_t idx[] = {index<L>()...};
        dst += 16 * kPlan.group[0].first;
        src += kPlan.start[0];
        using Groups = std::make_integer_sequence<uint32_t, kPlan.groups>;
        // Short steps run four a turn, so that the loop's compare and branch
        // stay small beside them.
        inTurns<P::kCost <= 8 ? 4 : 2>(steps, [&]() KELSRC_LAMBDA_INLINE { step(dst, src, idx, Groups()); });
    }

    KELSRC_OWN_FRAME static void run(uint8_t *dst, const uint8_t *src, size_t steps) {
        runWith(dst, src, steps, std::make_integer_sequence<uint32_t, kPlan.lookups>());
    }
};

}  // namespace neon_tuple

// The group's route for a shape: its own forms where they serve, the shared
// byte routes elsewhere.
template <class S>
struct NeonGroupRoute {
    using Tuple = neon_tuple::TupleRoute<S>;
    using Pair = neon_tuple::PairUnitRoute<S>;
    using Piece = neon_tuple::PieceScatterRoute<S>;
    using Window = neon_tuple::WindowRoute<S>;
    // Windows where they take fewer instructions a step than tuples.
    static constexpr bool kWindows =
        Window::kServes && (!Tuple::kServes || neon_tuple::WindowPlan<S>::kCost < neon_tuple::TuplePlan<S>::kCost);
    // Single 16-bit samples are placed as pieces only where that takes
    // fewer instructions a frame (counted in eighths) than rewriting the
    // frames by the tuple or window step; wider pieces wherever they serve.
    static constexpr uint32_t kRewriteEighths =
        kWindows ? (8 * neon_tuple::WindowPlan<S>::kCost + (neon_tuple::WindowPlan<S>::kCost <= 8 ? 4 : 8)) /
                       Window::kStepFrames
                 : (Tuple::kServes ? (8 * neon_tuple::TuplePlan<S>::kCost + 8) / Tuple::kStepFrames : ~0u);
    static constexpr bool kPieces =
        Piece::kServes && (Piece::kPiece != 2 || Piece::kCostEighths < kRewriteEighths);
    static constexpr int kForm =
        Pair::kServes ? 2 : (kPieces ? 3 : (kWindows ? 4 : (Tuple::kServes ? 1 : 0)));
    static constexpr uint32_t kStepFrames =
        kForm == 2 ? Pair::kStepFrames
                   : (kForm == 3 ? Piece::kStepFrames
                                 : (kForm == 4 ? Window::kStepFrames
                                               : (kForm == 1 ? Tuple::kStepFrames : NeonRoute<S>::kStepFrames)));

    static void run(uint8_t *dst, const uint8_t *src, size_t steps, bool backward) {
        if constexpr (kForm == 2)
            Pair::run(dst, src, steps);
        else if constexpr (kForm == 3)
            Piece::run(dst, src, steps);
        else if constexpr (kForm == 4)
            Window::run(dst, src, steps);
        else if constexpr (kForm == 1)
            Tuple::run(dst, src, steps);
        else
            NeonRoute<S>::run(dst, src, steps, backward);
    }
};

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
