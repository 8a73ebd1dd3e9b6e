// Reduction of a rate pair and the choice of prototype table.
#include "tables/ratio_analysis.h"

#include "kelsrc.h"
#include "kelsrc_engine.h"

extern "C" KELSRC_API const uint32_t AdjustGain = 16008;

namespace kelsrc {

uint32_t steinGcd(uint32_t a, uint32_t b) {
    if (a == 0 || b == 0) return a | b;
    unsigned shift = 0;
    while (((a | b) & 1u) == 0) {
        a >>= 1;
        b >>= 1;
        ++shift;
    }
    while ((a & 1u) == 0) a >>= 1;
    while ((b & 1u) == 0) b >>= 1;
    // Both odd: subtract the smaller from the larger until they meet,
    // dropping the factors of two each difference brings.
    while (a != b) {
        if (a > b) {
            a -= b;
            while ((a & 1u) == 0) a >>= 1;
        } else {
            b -= a;
            while ((b & 1u) == 0) b >>= 1;
        }
    }
    return a << shift;
}

}  // namespace kelsrc

namespace {

// Pairs whose reduced ratio a prototype table would serve but whose rational
// filter cannot be followed; the arbitrary-ratio kernel takes them.
bool isExcludedPair(uint32_t inRate, uint32_t outRate) {
    if (inRate == 88200) return outRate == 8000;
    if (inRate == 176400) return outRate == 8000 || outRate == 12000 || outRate == 16000;
    return false;
}

}  // namespace

extern "C" KELSRC_API uint32_t Get_M_D_Factor(uint32_t inRate, uint32_t outRate, uint32_t *M, uint32_t *D,
                                              const int16_t **table, uint32_t *pointsPerStep) {
    if (isExcludedPair(inRate, outRate)) return 0;
    uint32_t lo = inRate < outRate ? inRate : outRate;
    uint32_t hi = inRate < outRate ? outRate : inRate;
    uint32_t g = kelsrc::steinGcd(lo, hi);
    uint32_t m = g ? hi / g : 0;
    uint32_t d = g ? lo / g : 0;
    *M = m;
    *D = d;
    const int16_t *chosen = nullptr;
    uint32_t points = 0;
    switch (m) {
        case 2: case 3: case 4: case 6: case 8:
            chosen = SRCTable1;
            points = 24;
            break;
        case 147: case 441:
            chosen = SRCTable2;
            points = 441;
            break;
        case 160: case 320: case 640: case 1280:
            chosen = SRCTable3;
            points = 1280;
            break;
        default:
            return 0;
    }
    *table = chosen;
    *pointsPerStep = points / m;
    return 1;
}

extern "C" KELSRC_API uint32_t CheckTableRelation(uint32_t inRate, uint32_t outRate) {
    uint32_t m, d, points;
    const int16_t *table;
    return Get_M_D_Factor(inRate, outRate, &m, &d, &table, &points);
}
