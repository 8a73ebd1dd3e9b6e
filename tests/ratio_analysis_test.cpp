// Rate-pair reduction and prototype table choice.
#include <gtest/gtest.h>

#include <cstdint>

#include "kelsrc.h"
#include "kelsrc_engine.h"
#include "tables/ratio_analysis.h"

namespace {

// Start value for the outputs, so a write can be told from no write. Zero would not do, because D
// is legitimately 0 when one rate is 0.
constexpr uint32_t kUntouched = 0xDEADBEEF;
const int16_t *const kNoTable = nullptr;

// One rate pair and what the analysis must report for it. M is the larger rate over the gcd and D
// the smaller, whichever direction the conversion runs: 44100 and 48000 share 300, giving 160 and
// 147 both ways.
struct RatioCase {
    uint32_t inRate, outRate;
    uint32_t result;
    // False for pairs rejected before any factor is stored; M and D in such a row are placeholders
    // that are not compared.
    bool writesFactors;
    uint32_t M, D;
    const int16_t *table;
    // In the served rows this times M is constant per table: 24 for SRCTable1, 441 for SRCTable2
    // and 1280 for SRCTable3. For example, M = 160 gives 1280 / 160 = 8.
    uint32_t pointsPerStep;
};

class RatioAnalysis : public ::testing::TestWithParam<RatioCase> {};

TEST_P(RatioAnalysis, ReducesAndChoosesTable) {
    const RatioCase &c = GetParam();
    uint32_t m = kUntouched, d = kUntouched, points = kUntouched;
    // An address that is neither null nor a coefficient table, so a table pointer left alone
    // differs from one set to null. It is only compared, never read through.
    const int16_t *sentinel = reinterpret_cast<const int16_t *>(&m);
    const int16_t *table = sentinel;
    EXPECT_EQ(Get_M_D_Factor(c.inRate, c.outRate, &m, &d, &table, &points), c.result);
    // Both entry points must give the same verdict on each pair.
    EXPECT_EQ(CheckTableRelation(c.inRate, c.outRate), c.result);
    // Factors are checked apart from the result, since an unserved pair can still report them:
    // 96000 and 8000 store 12 and 1 but return 0.
    if (c.writesFactors) {
        EXPECT_EQ(m, c.M);
        EXPECT_EQ(d, c.D);
    } else {
        EXPECT_EQ(m, kUntouched);
        EXPECT_EQ(d, kUntouched);
    }
    if (c.result == 1) {
        EXPECT_EQ(table, c.table);
        EXPECT_EQ(points, c.pointsPerStep);
    } else {
        // A result of 0 must leave the table pointer and step unwritten, even where M and D were
        // stored.
        EXPECT_EQ(table, sentinel);
        EXPECT_EQ(points, kUntouched);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, RatioAnalysis,
    ::testing::Values(
        // worked examples
        RatioCase{44100, 48000, 1, true, 160, 147, SRCTable3, 8},
        RatioCase{48000, 44100, 1, true, 160, 147, SRCTable3, 8},
        RatioCase{16000, 48000, 1, true, 3, 1, SRCTable1, 8},
        RatioCase{96000, 32000, 1, true, 3, 1, SRCTable1, 8},
        RatioCase{8000, 44100, 1, true, 441, 80, SRCTable2, 1},
        RatioCase{22050, 48000, 1, true, 320, 147, SRCTable3, 4},
        RatioCase{48000, 8000, 1, true, 6, 1, SRCTable1, 4},
        RatioCase{96000, 8000, 0, true, 12, 1, kNoTable, 0},
        RatioCase{48000, 48000, 0, true, 1, 1, kNoTable, 0},
        // every served M
        RatioCase{24000, 48000, 1, true, 2, 1, SRCTable1, 12},
        RatioCase{12000, 48000, 1, true, 4, 1, SRCTable1, 6},
        RatioCase{6000, 48000, 1, true, 8, 1, SRCTable1, 3},
        RatioCase{32000, 44100, 1, true, 441, 320, SRCTable2, 1},
        RatioCase{48000, 22050, 1, true, 320, 147, SRCTable3, 4},
        RatioCase{44100, 96000, 1, true, 320, 147, SRCTable3, 4},
        RatioCase{44100, 192000, 1, true, 640, 147, SRCTable3, 2},
        RatioCase{44100, 384000, 1, true, 1280, 147, SRCTable3, 1},
        RatioCase{16000, 44100, 1, true, 441, 160, SRCTable2, 1},
        RatioCase{48000, 7350, 1, true, 320, 49, SRCTable3, 4},
        RatioCase{14700, 16000, 1, true, 160, 147, SRCTable3, 8},
        RatioCase{3000, 44100, 1, true, 147, 10, SRCTable2, 3},
        // unserved divisors of 24, 441 and 1280
        RatioCase{4000, 48000, 0, true, 12, 1, kNoTable, 0},
        RatioCase{2000, 48000, 0, true, 24, 1, kNoTable, 0},
        RatioCase{6300, 44100, 0, true, 7, 1, kNoTable, 0},
        RatioCase{4900, 44100, 0, true, 9, 1, kNoTable, 0},
        RatioCase{2100, 44100, 0, true, 21, 1, kNoTable, 0},
        RatioCase{900, 44100, 0, true, 49, 1, kNoTable, 0},
        RatioCase{700, 44100, 0, true, 63, 1, kNoTable, 0},
        RatioCase{1000, 5000, 0, true, 5, 1, kNoTable, 0},
        RatioCase{300, 48000, 1, true, 160, 1, SRCTable3, 8},
        RatioCase{480, 48000, 0, true, 100, 1, kNoTable, 0},
        RatioCase{44100, 11025 * 5, 0, true, 5, 4, kNoTable, 0},
        RatioCase{11025, 64000, 0, true, 2560, 441, kNoTable, 0},
        // the excluded pairs, and their reverse pairs analysed normally
        RatioCase{88200, 8000, 0, false, 0, 0, kNoTable, 0},
        RatioCase{176400, 8000, 0, false, 0, 0, kNoTable, 0},
        RatioCase{176400, 12000, 0, false, 0, 0, kNoTable, 0},
        RatioCase{176400, 16000, 0, false, 0, 0, kNoTable, 0},
        RatioCase{8000, 88200, 1, true, 441, 40, SRCTable2, 1},
        RatioCase{8000, 176400, 1, true, 441, 20, SRCTable2, 1},
        RatioCase{12000, 176400, 1, true, 147, 10, SRCTable2, 3},
        RatioCase{16000, 176400, 1, true, 441, 40, SRCTable2, 1},
        RatioCase{176400, 44100, 1, true, 4, 1, SRCTable1, 6},
        RatioCase{88200, 16000, 1, true, 441, 80, SRCTable2, 1},
        // rates of 0: g = lo | hi, so M = 1 and D = 0 (nothing served)
        RatioCase{0, 48000, 0, true, 1, 0, kNoTable, 0},
        RatioCase{48000, 0, 0, true, 1, 0, kNoTable, 0},
        RatioCase{0, 0, 0, true, 0, 0, kNoTable, 0},
        // large rates
        RatioCase{384000, 352800, 1, true, 160, 147, SRCTable3, 8},
        RatioCase{352800, 384000, 1, true, 160, 147, SRCTable3, 8},
        RatioCase{384000, 96000, 1, true, 4, 1, SRCTable1, 6},
        RatioCase{192000, 176400, 1, true, 160, 147, SRCTable3, 8},
        RatioCase{4000000000u, 2000000000u, 1, true, 2, 1, SRCTable1, 12}));

TEST(SteinGcd, AgreesWithEuclid) {
    // Reference by remainders. If a is smaller than b, the first pass just swaps them: (12, 18)
    // becomes (18, 12), then (12, 6), then (6, 0), returning 6.
    auto euclid = [](uint32_t a, uint32_t b) {
        while (b) {
            uint32_t t = a % b;
            a = b;
            b = t;
        }
        return a;
    };
    // Fixed seed, so each run tests the same pairs and a failure can be repeated.
    uint32_t x = 12345;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1664525u + 1013904223u;
        // The shift drops the low bits, which repeat quickly in a generator that wraps at 2^32.
        // Adding 1 keeps operands in 1 to 400000; zero is tested separately below.
        uint32_t a = (x >> 8) % 400000 + 1;
        x = x * 1664525u + 1013904223u;
        uint32_t b = (x >> 8) % 400000 + 1;
        // ASSERT stops at the first mismatch and prints its pair.
        ASSERT_EQ(kelsrc::steinGcd(a, b), euclid(a, b)) << a << " " << b;
    }
    // With one operand zero, the other is the result, on either side.
    EXPECT_EQ(kelsrc::steinGcd(0, 7), 7u);
    EXPECT_EQ(kelsrc::steinGcd(8, 0), 8u);
    // Neighbouring integers are coprime, here at the top of the 32-bit range.
    EXPECT_EQ(kelsrc::steinGcd(0xFFFFFFFFu, 0xFFFFFFFEu), 1u);
    // Pure powers of two, 2^31 and 2^30: the whole result is the shared factor of two, and the top
    // bit must count as magnitude, not sign.
    EXPECT_EQ(kelsrc::steinGcd(0x80000000u, 0x40000000u), 0x40000000u);
}

}  // namespace
