// The contiguous coefficient bank of the rational kernels. The prototype is
// read at a stride of phaseCount entries, which defeats vector loads; a
// rational-mode converter leaves the arbitrary-ratio table space of its block
// idle, so the set-ups and the drivers copy there, for every phase the kernel
// can visit from the current one, the 2 x tapCount coefficients of that phase
// side by side. Vector kernels read a row per output frame with plain loads;
// the scalar kernels never look at the bank.
//
// Which phases are visited: the phase moves by phaseIncrement modulo
// phaseCount, so it stays in one residue class modulo
// g = gcd(|phaseIncrement|, phaseCount): the rows are phases residue,
// residue + g, ... (phaseCount / g rows), plus a row for phase == phaseCount
// (which a rate glide may hand over) when the residue is 0.
//
// Row layout, for a row of phase p (P = phaseCount, T = tapCount, Tp = T
// rounded up to a multiple of 8; coefficients past T are 0):
//
//   block b = 0 .. Tp/8 - 1:  left[8b .. 8b+7]  right[8b .. 8b+7]
//   left[k]  = coefTable[p + k*P]          (tap of history frame r - T + k)
//   right[k] = coefTable[(P - p) + k*P]    (tap of history frame r + T - 1 - k)
//
// When those rows do not fit (many phases visited, or long filters), a
// second kind, one-wing rows, may: the right wing of phase p is the left
// wing of phase P - p, so one row per phase of the left-wing coefficients
// alone serves both wings, in tap order and unpadded:
//
//   row j, rowTaps = T entries apart, of phase residue + j x phaseGroup:
//       coefTable[phase + k*P], k < T
//   a frame of phase p: left[k] = row of p [k], right[k] = row of P - p [k]
//
// Preferably the rows cover every phase 0 ... P (phaseGroup 1, residue 0):
// they then serve any phase and increment, glides included. Else, when they
// fit, only the class of the current phase modulo g = gcd(|increment|, P),
// which must be its own mirror (P - p in the same class: 2 x residue is 0
// modulo g); the row of phase P is there when the residue is 0.
//
// A reader loads whole vectors from a row start, so past the last tap it
// meets the next row (or, after the last row, a zeroed trailer of
// kOneWingTrailTaps entries) and must zero the lanes of taps >= T itself.
// The rows depend on the table, P, T and the class; the increment is the
// kernel's business (the reader checks it keeps the phase in the class and
// in 0 ... P). The two-wing kind is preferred whenever it fits.
//
// Some common pairs need more one-wing rows than the space holds (long
// filters over many phases, as 48000 -> 11025 or 11025 -> 48000): their rows
// of every phase are read-only tables (tables/one_wing_rows.h), which serve
// any state with the same coefTable, P and T, wherever its history lies,
// whenever the space holds no one-wing bank for the state. A two-wing bank
// in the space still comes first.
//
// Where it lives: from 32 bytes after the start of the arbitrary-ratio table
// space (the rational set-up clears two history frames into that space, at
// most 16 bytes) up to the engine trailer, which it never touches. A header
// there carries the key the rows were built for; a reader that finds another
// key, or a state whose history and work area are not where the set-ups put
// them (a state made by hand), gets no bank and takes the strided path.
#pragma once

#include <cstdint>

#include "core/converter_state.h"
#include "core/isa_namespace.h"
#include "kelsrc.h"
#include "tables/one_wing_rows.h"

namespace kelsrc {

// Builds or rebuilds the bank when the state is a rational-mode state in its
// own engine area whose current phase the bank does not serve, and the rows
// fit; otherwise leaves everything as it is. Generic code: the set-ups and
// the drivers call it, never the kernels.
void refreshCoefBank(ConverterState *state);

KELSRC_ISA_NAMESPACE_BEGIN

constexpr uint32_t kCoefBankOffset = 32;  // from the start of the arbitrary-ratio table space
constexpr uint32_t kCoefBankBytes = kArbTablesBytes - kCoefBankOffset;
constexpr uint32_t kCoefBankBlockTaps = 8;
constexpr uint32_t kCoefBankMagic = 0x4b42414eu;
constexpr uint32_t kCoefBankTwoWing = 1;  // kinds
constexpr uint32_t kCoefBankOneWing = 2;
// Entries a one-wing reader may load from a row start, rounded up from T:
// its widest coefficient load holds this many taps.
constexpr uint32_t kOneWingTrailTaps = 16;
static_assert(kOneWingRowsTrailTaps >= kOneWingTrailTaps, "the read-only rows end in a shorter trailer");

// Everything the rows depend on, and where they start. All fields are 32-bit
// so that the header needs no more than the 4-byte alignment of the block.
struct CoefBankHeader {
    uint32_t magic;
    uint32_t kind;                 // kCoefBankTwoWing or kCoefBankOneWing
    uint32_t tableLow, tableHigh;  // coefTable the rows were copied from
    int32_t phaseCount;
    int32_t tapCount;
    int32_t phaseIncrement;
    int32_t residue;       // every stored phase is residue + row x phaseGroup
    uint32_t phaseGroup;   // g = gcd(|phaseIncrement|, phaseCount)
    uint32_t rowCount;     // phaseCount / g: the rows of one cycle
    uint32_t rowsStored;   // rowCount, or rowCount + 1 with the row of phase == phaseCount
    uint32_t rowTaps;      // Tp, taps per wing in a row
    uint32_t rowsOffset;   // bytes from the header to row 0 (16-byte aligned when the block allows)
    uint32_t check;        // mixes all of the above, so that stray bytes never pass for a header
};

constexpr uint32_t coefBankCheck(const CoefBankHeader &h) {
    uint32_t x = 0x9e3779b9u;
    const uint32_t words[] = {h.magic,
                              h.kind,
                              h.tableLow,
                              h.tableHigh,
                              static_cast<uint32_t>(h.phaseCount),
                              static_cast<uint32_t>(h.tapCount),
                              static_cast<uint32_t>(h.phaseIncrement),
                              static_cast<uint32_t>(h.residue),
                              h.phaseGroup,
                              h.rowCount,
                              h.rowsStored,
                              h.rowTaps,
                              h.rowsOffset};
    for (uint32_t w : words) {
        x ^= w;
        x *= 0x01000193u;
        x ^= x >> 15;
    }
    return x;
}

// Whether a header was built over this coefficient table.
inline bool builtForTable(const CoefBankHeader &h, const int16_t *coef) {
    const uintptr_t table = reinterpret_cast<uintptr_t>(coef);
    return h.tableLow == static_cast<uint32_t>(table) &&
           h.tableHigh == static_cast<uint32_t>(static_cast<uint64_t>(table) >> 32);
}

// Where the header would be, when the state sits in an engine area laid out
// by the set-ups (history right after the record, the work area where the
// set-ups place it); nullptr otherwise, without reading past the record.
inline CoefBankHeader *coefBankHeaderOf(const ConverterState *s) {
    const uint8_t *record = reinterpret_cast<const uint8_t *>(s);
    const uint8_t *history = record + sizeof(ConverterState);
    if (static_cast<const uint8_t *>(s->history) != history) return nullptr;
    const bool stereo = isStereoHistory(s);
    if (static_cast<const uint8_t *>(s->workArea) != history + workAreaOffset(s->format, stereo)) return nullptr;
    uint8_t *space = const_cast<uint8_t *>(history) + arbTablesOffset(s->format, stereo);
    return reinterpret_cast<CoefBankHeader *>(space + kCoefBankOffset);
}

// The bank of one kernel call: row 0, the row of the state's phase, and how a
// row index moves with the phase. Per output frame the row moves by rowStep
// (never positive); when it goes below 0 it wraps by rowCount, exactly when
// the phase wraps by phaseCount.
struct CoefBankCursor {
    const int16_t *rows = nullptr;  // nullptr: no bank for this state
    int32_t row = 0;
    int32_t rowStep = 0;
    int32_t rowCount = 0;
    uint32_t rowTaps = 0;  // Tp; a row holds 2 x Tp coefficients
};

inline const int16_t *coefBankRow(const CoefBankCursor &c, int32_t row) {
    return c.rows + static_cast<uint32_t>(row) * 2u * c.rowTaps;
}

// The bank for the state's coefficients and current phase, or a cursor
// with rows == nullptr.
inline CoefBankCursor coefBankFor(const ConverterState *s) {
    CoefBankCursor c;
    const CoefBankHeader *h = coefBankHeaderOf(s);
    if (h == nullptr) return c;
    CoefBankHeader key = *h;
    if (key.magic != kCoefBankMagic || key.check != coefBankCheck(key) || key.kind != kCoefBankTwoWing ||
        key.phaseGroup == 0)
        return c;
    if (!builtForTable(key, s->coefTable)) return c;
    if (key.phaseCount != s->phaseCount || key.tapCount != s->tapCount || key.phaseIncrement != s->phaseIncrement)
        return c;
    const int32_t phase = s->phase;
    if (phase < 0 || phase > s->phaseCount) return c;
    const uint32_t offset = static_cast<uint32_t>(phase - key.residue);
    if (phase < key.residue || offset % key.phaseGroup != 0) return c;
    const uint32_t row = offset / key.phaseGroup;
    if (row >= key.rowsStored) return c;
    // Never trust the header to stay inside the space, whatever wrote it.
    const uint64_t end = key.rowsOffset + uint64_t{key.rowsStored} * 4u * key.rowTaps;
    if (end > kCoefBankBytes) return c;
    c.rows = reinterpret_cast<const int16_t *>(reinterpret_cast<const uint8_t *>(h) + key.rowsOffset);
    c.row = static_cast<int32_t>(row);
    c.rowStep = key.phaseIncrement / static_cast<int32_t>(key.phaseGroup);
    c.rowCount = static_cast<int32_t>(key.rowCount);
    c.rowTaps = key.rowTaps;
    return c;
}

// The row of the state's current phase, or nullptr when there is no bank.
inline const int16_t *coefBankRowOf(const ConverterState *s) {
    const CoefBankCursor c = coefBankFor(s);
    return c.rows == nullptr ? nullptr : coefBankRow(c, c.row);
}

// A one-wing bank as one kernel call may use it: the left-wing row of phase
// p is oneWingRow(c, p), the right-wing row oneWingRow(c, P - p); a phase
// step of d (a multiple of phaseGroup) moves a row by d / phaseGroup rows.
struct OneWingCursor {
    const int16_t *rows = nullptr;  // nullptr: no one-wing bank for this state
    uint32_t rowTaps = 0;           // entries from one row to the next
    int32_t phaseGroup = 1;
    int32_t residue = 0;
};

inline const int16_t *oneWingRow(const OneWingCursor &c, int32_t phase) {
    return c.rows + static_cast<ptrdiff_t>((phase - c.residue) / c.phaseGroup) * static_cast<ptrdiff_t>(c.rowTaps);
}

// The one-wing bank in the space for the state's coefficients, or a cursor
// with rows == nullptr. Besides the key it checks what the kernels' phase
// walk needs to stay on the stored rows: a phase in 0 ... P and in the
// class, an increment in -P ... 0 that is a multiple of the group, a class
// that is its own mirror; and that a load of kOneWingTrailTaps entries from
// any row start stays inside the space.
inline OneWingCursor engineOneWingBankFor(const ConverterState *s) {
    OneWingCursor c;
    const CoefBankHeader *h = coefBankHeaderOf(s);
    if (h == nullptr) return c;
    CoefBankHeader key = *h;
    if (key.magic != kCoefBankMagic || key.check != coefBankCheck(key) || key.kind != kCoefBankOneWing) return c;
    if (!builtForTable(key, s->coefTable)) return c;
    const int32_t phaseCount = s->phaseCount, taps = s->tapCount;
    if (key.phaseCount != phaseCount || key.tapCount != taps || phaseCount <= 0 || taps <= 0) return c;
    const int32_t phase = s->phase, increment = s->phaseIncrement;
    if (phase < 0 || phase > phaseCount || increment > 0 || increment < -phaseCount) return c;
    const uint32_t group = key.phaseGroup, residue = static_cast<uint32_t>(key.residue);
    if (group == 0 || static_cast<uint32_t>(phaseCount) % group != 0 || residue >= group || (2 * residue) % group != 0)
        return c;
    if (static_cast<uint32_t>(phase) % group != residue || static_cast<uint32_t>(-increment) % group != 0) return c;
    // Rows for phases residue, residue + g, ... up to P.
    const uint32_t rows = (static_cast<uint32_t>(phaseCount) - residue) / group + 1;
    if (key.rowTaps < static_cast<uint32_t>(taps) || key.rowsStored != rows || key.rowCount != rows) return c;
    const uint64_t span = (uint64_t(taps) + kOneWingTrailTaps - 1) / kOneWingTrailTaps * kOneWingTrailTaps;
    const uint64_t end = key.rowsOffset + (uint64_t(rows - 1) * key.rowTaps + span) * sizeof(int16_t);
    if (end > kCoefBankBytes) return c;
    c.rows = reinterpret_cast<const int16_t *>(reinterpret_cast<const uint8_t *>(h) + key.rowsOffset);
    c.rowTaps = key.rowTaps;
    c.phaseGroup = static_cast<int32_t>(group);
    c.residue = static_cast<int32_t>(residue);
    return c;
}

// The read-only rows of every phase whose key is the state's coefTable, P
// and T, or a cursor with rows == nullptr; with the walk's checks of the
// space's rows: a phase in 0 ... P, an increment in -P ... 0.
inline OneWingCursor readOnlyOneWingRowsFor(const ConverterState *s) {
    OneWingCursor c;
    const int32_t phaseCount = s->phaseCount, taps = s->tapCount, phase = s->phase, increment = s->phaseIncrement;
    if (phaseCount <= 0 || taps <= 0 || phase < 0 || phase > phaseCount || increment > 0 || increment < -phaseCount)
        return c;
    const uintptr_t table = reinterpret_cast<uintptr_t>(s->coefTable);
    for (const OneWingRowSet &set : kOneWingRowSets) {
        if (set.phaseCount != phaseCount || set.tapCount != taps) continue;
        const int16_t *prototype = set.table == 1 ? SRCTable1 : (set.table == 2 ? SRCTable2 : SRCTable3);
        if (reinterpret_cast<uintptr_t>(prototype + set.tableOffset) != table) continue;
        c.rows = kOneWingRows + set.rowsStart;
        c.rowTaps = static_cast<uint32_t>(taps);
        c.phaseGroup = 1;
        c.residue = 0;
        return c;
    }
    return c;
}

// The one-wing rows a kernel call reads: the space's bank for the state when
// there is one, else the read-only rows of its key.
inline OneWingCursor oneWingBankFor(const ConverterState *s) {
    const OneWingCursor engine = engineOneWingBankFor(s);
    return engine.rows != nullptr ? engine : readOnlyOneWingRowsFor(s);
}

KELSRC_ISA_NAMESPACE_END
}  // namespace kelsrc
