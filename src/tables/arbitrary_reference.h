// Read-only copies of the arbitrary-ratio tables that the set-up derives
// from SRCTable3 (generated beside the prototypes by tools/gen_tables.cpp).
// The set-up builds the same entries into each converter's block; a vector
// kernel that finds a state's tables equal to these may read the regrouped
// forms below instead.
#pragma once

#include <cstdint>

namespace kelsrc {

constexpr uint32_t kArbReferenceEntries = 4353;
// Taps of one wing when the filter is not stretched (sigma = 32768): entry
// positions q, q + 256, q + 512, ... for q = 0 ... 255, at most 18 of them.
constexpr uint32_t kArbRowSpacing = 256;
constexpr uint32_t kArbRowTaps = 18;

extern const int16_t kArbInterpReference[kArbReferenceEntries];
extern const int16_t kArbDiffReference[kArbReferenceEntries];

// kArbUnstretchedRows[(q * 18 + k) * 2 + 0, 1] = interp, diff of entry
// q + 256 k; zeros where that entry does not exist.
extern const int16_t kArbUnstretchedRows[kArbRowSpacing * kArbRowTaps * 2];

// Taps 1 ... 16 of row q in two halves of a 64-byte line:
// kArbUnstretchedSplit[q * 32 + k - 1] = interp of entry q + 256 k and
// kArbUnstretchedSplit[q * 32 + 16 + k - 1] = 2 x diff of it (the doubled
// difference keeps a 16-bit high-half product exact; every |diff| < 2^14).
alignas(64) extern const int16_t kArbUnstretchedSplit[kArbRowSpacing * 32];

// kArbEntryPairs[2 i + 0, 1] = interp, diff of entry i (16-byte aligned), so
// that a tap anywhere in the table reads both in one 32-bit load.
alignas(16) extern const int16_t kArbEntryPairs[kArbReferenceEntries * 2];

// kArbLiftedPairs: the pairs above with interp + diff (wrapped to 16 bits) in
// place of interp for every odd entry. A position's low byte as a Q15 value
// x = (p & 255) << 8 (wrapped to int16) is f << 8 for an even entry and
// (f << 8) - 32768 for an odd one, and the doubling high half of diff x x is
// (f x diff) >> 7 or that minus diff: either way the first half plus it is
// interp + ((f x diff) >> 7), modulo 2^16, with no saturation (|diff| < 2^14).
alignas(16) extern const int16_t kArbLiftedPairs[kArbReferenceEntries * 2];

}  // namespace kelsrc
