// Read-only one-wing coefficient rows (generated beside the prototypes by
// tools/gen_tables.cpp) for the rational filters of common rate pairs whose
// rows do not fit the idle table space of a converter's block, so that no
// bank is built for them there (kernels/coef_bank.h describes both).
//
// A set serves a state whose coefTable is SRCTable<table> + tableOffset and
// whose phaseCount and tapCount are P and T. Its rows are those of every
// phase 0 ... P, T entries apart, starting at kOneWingRows[rowsStart] (a
// 16-byte boundary):
//
//   kOneWingRows[rowsStart + p*T + k] = coefTable[p + k*P],  p <= P, k < T
//
// and after row P come kOneWingRowsTrailTaps zeros.
//
// Plain data shared by every instruction set's code: one definition, no
// functions, so it stays outside the per-instruction-set namespace.
#pragma once

#include <cstdint>

namespace kelsrc {

struct OneWingRowSet {
    uint32_t table;        // 1, 2, 3: SRCTable1 ... SRCTable3
    uint32_t tableOffset;  // entries from the table's start to coefTable
    int32_t phaseCount;
    int32_t tapCount;
    uint32_t rowsStart;  // index into kOneWingRows of row 0, a multiple of 8
};

constexpr uint32_t kOneWingRowSetCount = 6;
constexpr uint32_t kOneWingRowsTrailTaps = 16;

extern const OneWingRowSet kOneWingRowSets[kOneWingRowSetCount];
alignas(16) extern const int16_t kOneWingRows[];

}  // namespace kelsrc
