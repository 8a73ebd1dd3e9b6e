// Building the coefficient bank of the rational kernels (layout and reader
// in coef_bank.h). Plain scalar code, the same on every path.
#include "kernels/coef_bank.h"

#include <cstring>

#include "kelsrc.h"

namespace kelsrc {
namespace {

uint32_t greatestCommonDivisor(uint32_t a, uint32_t b) {
    while (b != 0) {
        const uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// The rows are copied only from the read-only prototype tables, so that
// rows once built can never go stale; the last index a row reads,
// tapCount x phaseCount, must lie inside the table.
bool readsInsideATable(const int16_t *coef, uint64_t lastIndex) {
    struct Table {
        const int16_t *base;
        uint64_t entries;
    };
    const Table tables[] = {{SRCTable1, sizeof SRCTable1 / sizeof SRCTable1[0]},
                            {SRCTable2, sizeof SRCTable2 / sizeof SRCTable2[0]},
                            {SRCTable3, sizeof SRCTable3 / sizeof SRCTable3[0]}};
    const uintptr_t at = reinterpret_cast<uintptr_t>(coef);
    for (const Table &t : tables) {
        const uintptr_t begin = reinterpret_cast<uintptr_t>(t.base);
        const uintptr_t end = begin + t.entries * sizeof(int16_t);
        if (at < begin || at >= end || (at - begin) % sizeof(int16_t) != 0) continue;
        return (at - begin) / sizeof(int16_t) + lastIndex < t.entries;
    }
    return false;
}

// Whether the state's fields are ones a bank can serve at all: rational
// mode (otherwise the space holds the arbitrary-ratio tables), a phase in
// 0 ... P and an increment in -P ... 0.
bool fieldsAllowABank(const ConverterState *s) {
    const int32_t phaseCount = s->phaseCount, increment = s->phaseIncrement, phase = s->phase;
    return s->arbMode == 0 && phaseCount > 0 && s->tapCount > 0 && increment <= 0 && increment >= -phaseCount &&
           phase >= 0 && phase <= phaseCount;
}

// The header a bank for the state's current fields would carry, or false
// when the state cannot have one.
bool wantedHeader(const ConverterState *s, const CoefBankHeader *at, CoefBankHeader &h) {
    if (!fieldsAllowABank(s)) return false;
    const int32_t phaseCount = s->phaseCount, taps = s->tapCount, increment = s->phaseIncrement, phase = s->phase;
    if (!readsInsideATable(s->coefTable, uint64_t(taps) * uint64_t(phaseCount))) return false;

    const uint32_t group = greatestCommonDivisor(static_cast<uint32_t>(-increment), static_cast<uint32_t>(phaseCount));
    h.magic = kCoefBankMagic;
    h.kind = kCoefBankTwoWing;
    const uintptr_t table = reinterpret_cast<uintptr_t>(s->coefTable);
    h.tableLow = static_cast<uint32_t>(table);
    h.tableHigh = static_cast<uint32_t>(static_cast<uint64_t>(table) >> 32);
    h.phaseCount = phaseCount;
    h.tapCount = taps;
    h.phaseIncrement = increment;
    h.phaseGroup = group;
    h.residue = static_cast<int32_t>(static_cast<uint32_t>(phase) % group);
    h.rowCount = static_cast<uint32_t>(phaseCount) / group;
    h.rowTaps = (static_cast<uint32_t>(taps) + kCoefBankBlockTaps - 1) / kCoefBankBlockTaps * kCoefBankBlockTaps;
    const uintptr_t firstFree = reinterpret_cast<uintptr_t>(at) + sizeof(CoefBankHeader);
    h.rowsOffset = static_cast<uint32_t>(sizeof(CoefBankHeader) + ((16 - firstFree % 16) % 16));

    const uint64_t rowBytes = uint64_t{h.rowTaps} * 2u * sizeof(int16_t);
    const uint64_t room = (kCoefBankBytes - h.rowsOffset) / rowBytes;
    // The row of phase == phaseCount comes after one cycle, when it fits.
    h.rowsStored = h.rowCount + (h.residue == 0 ? 1u : 0u);
    if (h.rowsStored > room) h.rowsStored = h.rowCount;
    if (h.rowsStored <= room) {
        h.check = coefBankCheck(h);
        return true;
    }

    // One-wing rows: every phase 0 ... P when they fit, whatever the
    // increment and residue; else the phase's class modulo the group when
    // it is its own mirror.
    h.kind = kCoefBankOneWing;
    h.phaseIncrement = 0;  // not a field the rows depend on
    h.rowTaps = static_cast<uint32_t>(taps);
    h.rowsOffset = sizeof(CoefBankHeader);
    const uint32_t residue = static_cast<uint32_t>(h.residue);
    const uint32_t classes[][2] = {{1, 0}, {group, residue}};  // group, residue
    for (const auto &cls : classes) {
        if ((2 * cls[1]) % cls[0] != 0) continue;
        h.phaseGroup = cls[0];
        h.residue = static_cast<int32_t>(cls[1]);
        h.rowCount = h.rowsStored = (static_cast<uint32_t>(phaseCount) - cls[1]) / cls[0] + 1;
        const uint64_t entries = uint64_t{h.rowsStored} * h.rowTaps + kOneWingTrailTaps;
        if (h.rowsOffset + entries * sizeof(int16_t) > kCoefBankBytes) continue;
        h.check = coefBankCheck(h);
        return true;
    }
    return false;
}

void buildRows(const ConverterState *s, const CoefBankHeader &h, int16_t *rows) {
    const int16_t *coef = s->coefTable;
    const uint32_t phaseCount = static_cast<uint32_t>(h.phaseCount);
    const uint32_t taps = static_cast<uint32_t>(h.tapCount);
    for (uint32_t row = 0; row < h.rowsStored; ++row) {
        const uint32_t phase = row < h.rowCount ? static_cast<uint32_t>(h.residue) + row * h.phaseGroup : phaseCount;
        int16_t *out = rows + static_cast<size_t>(row) * 2u * h.rowTaps;
        for (uint32_t k = 0; k < h.rowTaps; ++k) {
            const uint32_t block = k / kCoefBankBlockTaps, lane = k % kCoefBankBlockTaps;
            int16_t *left = out + block * 2u * kCoefBankBlockTaps + lane;
            int16_t *right = left + kCoefBankBlockTaps;
            *left = k < taps ? coef[phase + k * phaseCount] : int16_t{0};
            *right = k < taps ? coef[(phaseCount - phase) + k * phaseCount] : int16_t{0};
        }
    }
}

void buildOneWingRows(const ConverterState *s, const CoefBankHeader &h, int16_t *rows) {
    const int16_t *coef = s->coefTable;
    const uint32_t phaseCount = static_cast<uint32_t>(h.phaseCount);
    int16_t *out = rows;
    for (uint32_t row = 0; row < h.rowsStored; ++row) {
        const uint32_t phase = static_cast<uint32_t>(h.residue) + row * h.phaseGroup;
        for (uint32_t k = 0; k < h.rowTaps; ++k) *out++ = coef[phase + k * phaseCount];
    }
    for (uint32_t k = 0; k < kOneWingTrailTaps; ++k) *out++ = 0;
}

// True when the header in place is a two-wing bank whose key is the
// state's: then wantedHeader would return that very header, since every
// other field follows from the key, the phase's class and the place. This
// spares each kernel call the set-up arithmetic (a greatest common divisor,
// divisions, the table search); any other case takes the full comparison.
bool servesTwoWing(const ConverterState *s, const CoefBankHeader &h) {
    if (h.magic != kCoefBankMagic || h.kind != kCoefBankTwoWing || !fieldsAllowABank(s)) return false;
    if (!builtForTable(h, s->coefTable)) return false;
    if (h.phaseCount != s->phaseCount || h.tapCount != s->tapCount || h.phaseIncrement != s->phaseIncrement) return false;
    if (h.phaseGroup == 0 || static_cast<uint32_t>(s->phase) % h.phaseGroup != static_cast<uint32_t>(h.residue))
        return false;
    return h.check == coefBankCheck(h);
}

}  // namespace

void refreshCoefBank(ConverterState *state) {
    CoefBankHeader *at = coefBankHeaderOf(state);
    if (at == nullptr) return;
    if (servesTwoWing(state, *at)) return;
    CoefBankHeader wanted{};
    if (!wantedHeader(state, at, wanted)) return;
    if (std::memcmp(at, &wanted, sizeof wanted) == 0) return;  // built for these fields already

    // The header goes last, and is spoilt first, so that no reader ever pairs
    // a valid header with rows of another key.
    at->magic = 0;
    int16_t *rows = reinterpret_cast<int16_t *>(reinterpret_cast<uint8_t *>(at) + wanted.rowsOffset);
    if (wanted.kind == kCoefBankOneWing)
        buildOneWingRows(state, wanted, rows);
    else
        buildRows(state, wanted, rows);
    std::memcpy(at, &wanted, sizeof wanted);
}

}  // namespace kelsrc
