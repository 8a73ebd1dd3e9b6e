// The prototype tables: layout, pinned entries, agreement with the windowed
// sinc they sample, and a checksum against accidental edits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kelsrc.h"

namespace {

double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200; ++k) {
        double h = x / (2.0 * k);
        term *= h * h;
        sum += term;
    }
    return sum;
}

double kaiserSinc(double x) {
    const double kPi = 3.14159265358979323846;
    double a = 0.97705 * x;
    double sinc = x == 0.0 ? 1.0 : std::sin(kPi * a) / (kPi * a);
    double r = x / 18.0;
    return 32767.0 * sinc * besselI0(8.94 * std::sqrt(std::fmax(0.0, 1.0 - r * r))) / besselI0(8.94);
}

struct TableCase {
    const char *name;
    const int16_t *table;
    int entries;
    int points;
    int mostNegative;
    uint32_t checksum;
};

uint32_t fnv1a(const int16_t *t, int n) {
    uint32_t h = 2166136261u;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(t);
    for (int i = 0; i < 2 * n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

class PrototypeTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(PrototypeTable, Layout) {
    const TableCase &c = GetParam();
    ASSERT_EQ(c.entries, 18 * c.points + 1);
    for (int i = 0; i < c.points; ++i) EXPECT_EQ(c.table[i], 0) << i;
    EXPECT_EQ(c.table[c.points], 1);
    EXPECT_EQ(c.table[c.entries - 1], 32767);
    EXPECT_EQ(c.table[c.entries - 1 - c.points], 761);
    int16_t lowest = c.table[0];
    for (int i = 0; i < c.entries; ++i) lowest = std::min(lowest, c.table[i]);
    EXPECT_EQ(lowest, c.mostNegative);
}

TEST_P(PrototypeTable, FollowsKaiserWindowedSinc) {
    const TableCase &c = GetParam();
    double worst = 0;
    for (int i = 0; i < c.entries; ++i) {
        double x = double(c.entries - 1 - i) / c.points;
        double err = std::fabs(c.table[i] - kaiserSinc(x));
        worst = std::fmax(worst, err);
        ASSERT_LE(err, 4.0) << c.name << " entry " << i;
    }
    RecordProperty("worst_error", std::to_string(worst));
}

TEST_P(PrototypeTable, ChecksumUnchanged) {
    const TableCase &c = GetParam();
    EXPECT_EQ(fnv1a(c.table, c.entries), c.checksum) << "regenerate with tools/gen_tables.cpp, never edit by hand";
}

INSTANTIATE_TEST_SUITE_P(Tables, PrototypeTable,
                         ::testing::Values(TableCase{"SRCTable1", SRCTable1, 433, 24, -6923, 4153795277u},
                                           TableCase{"SRCTable2", SRCTable2, 7939, 441, -6924, 1825017696u},
                                           TableCase{"SRCTable3", SRCTable3, 23041, 1280, -6924, 2473315286u}));

TEST(PrototypeTables, ShareOnePrototype) {
    // Entries at the same distance from the centre agree across densities
    // (every 24-point sample point also lies on the 1280-point grid when the
    // distance is a whole number of input samples).
    for (int k = 0; k <= 18; ++k) {
        int a = SRCTable1[432 - 24 * k];
        int b = SRCTable2[7938 - 441 * k];
        int c = SRCTable3[23040 - 1280 * k];
        EXPECT_LE(std::abs(a - b), 1) << k;
        EXPECT_LE(std::abs(a - c), 1) << k;
    }
}

TEST(PrototypeTables, GainConstant) {
    EXPECT_EQ(AdjustGain, 16008u);
}

TEST(PrototypeTables, ArbitraryRatioNeighbours) {
    // The arbitrary-ratio table reads every fifth entry from the peak outward.
    EXPECT_EQ(SRCTable3[23040 - 5], 32766);
    EXPECT_EQ(SRCTable3[23040 - 10], 32764);
}

}  // namespace
