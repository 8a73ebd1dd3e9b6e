#include "engine/mode_select.h"

#include "core/rate_ratio.h"
#include "kelsrc.h"
#include "kelsrc_engine.h"

namespace kelsrc {
namespace {

// Smallest Q15 ratio rho whose arbitrary-ratio half-length
// ((rho x 70) >> 16) + 2 reaches 512 frames, half the history.
constexpr uint64_t kFirstUnservableRatio = 477477;

// The rational down-conversion kernel moves at most this many whole input
// frames per output frame before the phase carry.
constexpr uint32_t kRationalAdvanceLimit = 10;

}  // namespace

RateMode selectRateMode(uint32_t inRate, uint32_t outRate) {
    if (inRate == outRate) return RateMode::PassThrough;
    uint32_t m = 0, d = 0, pointsPerStep = 0;
    const int16_t *table = nullptr;
    if (Get_M_D_Factor(inRate, outRate, &m, &d, &table, &pointsPerStep) != 1) return RateMode::Arbitrary;
    // Down-conversion: M = inRate / g, D = outRate / g.
    if (inRate > outRate && (d == 0 || m / d >= kRationalAdvanceLimit)) return RateMode::Arbitrary;
    return RateMode::Rational;
}

bool isServablePair(uint32_t inRate, uint32_t outRate) {
    if (inRate == 0 || outRate == 0) return false;
    // The arbitrary-ratio filter's half-length grows with its Q15 ratio.
    return q15Ratio(inRate, outRate) < kFirstUnservableRatio;
}

}  // namespace kelsrc
