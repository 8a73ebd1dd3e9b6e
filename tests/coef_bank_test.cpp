// The coefficient bank of the rational kernels: which pairs get one, that
// every row holds the coefficients the strided kernel would read for its
// phase, that a row cursor follows the phase as the kernels move it, that a
// state the bank was not built for never sees it, and that building it
// stays inside the idle table space (history clear and engine trailer intact).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "case_name.h"
#include "converter_harness.h"
#include "core/converter_state.h"
#include "engine_block.h"
#include "kelsrc.h"
#include "kernels/coef_bank.h"
#include "tables/one_wing_rows.h"

namespace {

using kelsrc::CoefBankCursor;
using kelsrc::coefBankFor;
using kelsrc::coefBankRow;
using kelsrc::coefBankRowOf;
using kelsrc::CoefBankHeader;
using kelsrc::coefBankHeaderOf;
using kelsrc::OneWingCursor;
using kelsrc::oneWingBankFor;
using kelsrc_test::EngineBlock;
using kelsrc_test::TestConverter;

ConverterParams params(uint32_t inRate, uint32_t outRate, uint32_t channels, uint32_t format) {
    return ConverterParams{inRate, channels, outRate, channels, format};
}

// The coefficients of one row as the strided kernel reads them, in the
// bank's block order, zero past tapCount.
std::vector<int16_t> stridedRow(const ConverterState *s, int32_t phase, uint32_t rowTaps) {
    const int32_t P = s->phaseCount, T = s->tapCount;
    std::vector<int16_t> row(2 * rowTaps, 0);
    for (int32_t k = 0; k < T; ++k) {
        const size_t block = size_t(k) / 8, lane = size_t(k) % 8;
        row[block * 16 + lane] = s->coefTable[phase + k * P];
        row[block * 16 + 8 + lane] = s->coefTable[(P - phase) + k * P];
    }
    return row;
}

struct BankCase {
    const char *name;
    uint32_t inRate, outRate, channels, format;
    bool banked;
    int32_t rowCount;  // phases of one cycle, when banked
};

// The pairs of the speed goals, in every engine layout; 16000 -> 44100 visits
// all of its 441 phases, more two-wing rows than the space holds (it gets
// one-wing rows, below).
const BankCase kBankCases[] = {
    {"up 44100 48000 stereo 16", 44100, 48000, 2, 0, true, 160},
    {"up 44100 48000 mono 32", 44100, 48000, 1, 3, true, 160},
    {"down 48000 44100 stereo 24", 48000, 44100, 2, 5, true, 147},
    {"down 48000 44100 mono 16", 48000, 44100, 1, 0, true, 147},
    {"up 16000 48000 stereo 32", 16000, 48000, 2, 3, true, 3},
    {"down 48000 16000 mono 24", 48000, 16000, 1, 5, true, 1},
    {"down 96000 48000 stereo 16", 96000, 48000, 2, 0, true, 1},
    {"down 48000 8000 stereo 32", 48000, 8000, 2, 1, true, 1},
    {"up 16000 44100 stereo 16", 16000, 44100, 2, 0, false, 0},
    {"equal 48000 stereo 16", 48000, 48000, 2, 0, false, 0},
    {"arbitrary 11025 64000 mono 16", 11025, 64000, 1, 0, false, 0},
};

class CoefBank : public ::testing::TestWithParam<BankCase> {};

TEST_P(CoefBank, RowsHoldTheStridedCoefficientsOfEveryVisitedPhase) {
    const BankCase &c = GetParam();
    TestConverter conv(params(c.inRate, c.outRate, c.channels, c.format));
    ASSERT_EQ(conv.openStatus(), 0u);
    ConverterState *s = conv.handle();
    // The one-wing kind is never built where the two-wing one fits (the
    // kernels look for the two-wing kind first, so read-only rows of the
    // same key, as 44100 -> 48000 has, stay unread).
    if (c.banked) {
        EXPECT_EQ(kelsrc::engineOneWingBankFor(s).rows, nullptr);
    }
    const CoefBankCursor cursor = coefBankFor(s);
    if (!c.banked) {
        EXPECT_EQ(cursor.rows, nullptr);
        return;
    }
    ASSERT_NE(cursor.rows, nullptr);
    EXPECT_EQ(cursor.row, 0);
    EXPECT_EQ(cursor.rowCount, c.rowCount);
    EXPECT_EQ(cursor.rowTaps % 8, 0u);
    EXPECT_GE(cursor.rowTaps, uint32_t(s->tapCount));
    EXPECT_LT(cursor.rowTaps, uint32_t(s->tapCount) + 8);

    // Walk the phase as the kernel does, and the row as the cursor says,
    // over two cycles; each row must be the strided read of its phase.
    int32_t phase = s->phase, row = cursor.row;
    for (int32_t frame = 0; frame < 2 * c.rowCount + 3; ++frame) {
        const std::vector<int16_t> expected = stridedRow(s, phase, cursor.rowTaps);
        ASSERT_EQ(0, std::memcmp(coefBankRow(cursor, row), expected.data(), expected.size() * 2))
            << "phase " << phase << " row " << row;
        phase += s->phaseIncrement;
        row += cursor.rowStep;
        if (phase < 0) phase += s->phaseCount;
        if (row < 0) row += cursor.rowCount;
    }

    // A rate glide may hand over phase == phaseCount: its own row.
    s->phase = s->phaseCount;
    const int16_t *last = coefBankRowOf(s);
    ASSERT_NE(last, nullptr);
    const std::vector<int16_t> expected = stridedRow(s, s->phaseCount, cursor.rowTaps);
    EXPECT_EQ(0, std::memcmp(last, expected.data(), expected.size() * 2));
}

INSTANTIATE_TEST_SUITE_P(Pairs, CoefBank, ::testing::ValuesIn(kBankCases), kelsrc_test::CaseName());

// ---- a state that does not match the key gets no bank ----

struct Mismatch {
    const char *name;
    void (*spoil)(ConverterState *);
};

const Mismatch kMismatches[] = {
    {"phase off the residue class", [](ConverterState *s) { s->phase += 1; }},
    {"phase past phaseCount", [](ConverterState *s) { s->phase = s->phaseCount + 8; }},
    {"negative phase", [](ConverterState *s) { s->phase = -8; }},
    {"other phaseIncrement", [](ConverterState *s) { s->phaseIncrement -= 8; }},
    {"other phaseCount", [](ConverterState *s) { s->phaseCount += 8; }},
    {"other tapCount", [](ConverterState *s) { s->tapCount += 1; }},
    {"coefTable moved", [](ConverterState *s) { s->coefTable += 1; }},
    {"history elsewhere", [](ConverterState *s) { s->history = static_cast<int16_t *>(s->history) + 2; }},
    {"work area elsewhere", [](ConverterState *s) { s->workArea = static_cast<uint8_t *>(s->workArea) + 4; }},
    {"format of another layout", [](ConverterState *s) { s->format = 3; }},
    {"arbitrary-ratio tables built over it", [](ConverterState *s) { arbKelReInit_32BIT(s, 44100); }},
};

class CoefBankKey : public ::testing::TestWithParam<Mismatch> {};

TEST_P(CoefBankKey, StateTheBankWasNotBuiltForGetsNone) {
    TestConverter conv(params(44100, 48000, 2, 0));
    ConverterState *s = conv.handle();
    ASSERT_NE(coefBankRowOf(s), nullptr);
    GetParam().spoil(s);
    EXPECT_EQ(coefBankRowOf(s), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Fields, CoefBankKey, ::testing::ValuesIn(kMismatches), kelsrc_test::CaseName());

// A record copied elsewhere (a state set up by hand) keeps pointers into the
// old block; no bank is looked for behind the copy.
TEST(CoefBankKey, RecordCopiedOutOfItsBlockGetsNone) {
    TestConverter conv(params(48000, 44100, 1, 0));
    std::vector<uint8_t> elsewhere(sizeof(ConverterState) + 64, 0);
    ConverterState *copy = reinterpret_cast<ConverterState *>(elsewhere.data());
    std::memcpy(copy, conv.handle(), sizeof(ConverterState));
    EXPECT_NE(coefBankRowOf(conv.handle()), nullptr);
    EXPECT_EQ(coefBankRowOf(copy), nullptr);
}

// ---- one-wing rows ----

struct OneWingCase {
    const char *name;
    uint32_t inRate, outRate, channels, format;
    int32_t phaseCount, tapCount;
    int32_t phaseGroup;  // 1: rows for every phase
};

// The pairs whose two-wing bank does not fit: every phase visited, or long
// filters. All phases fit for the first five; the last two hold the class
// of phase 0 modulo gcd(|increment|, P) = 4.
const OneWingCase kOneWingCases[] = {
    {"up 8000 11025 mono 16", 8000, 11025, 1, 0, 441, 17, 1},
    {"up 32000 44100 stereo 32", 32000, 44100, 2, 3, 441, 17, 1},
    {"down 44100 32000 stereo 24", 44100, 32000, 2, 5, 320, 24, 1},
    {"down 44100 16000 mono 16", 44100, 16000, 1, 0, 160, 47, 1},
    {"down 44100 8000 stereo 16", 44100, 8000, 2, 0, 80, 94, 1},
    {"up 44100 96000 stereo 16", 44100, 96000, 2, 0, 1280, 17, 4},
    {"down 48000 22050 mono 32", 48000, 22050, 1, 3, 588, 38, 4},
};

class OneWingBank : public ::testing::TestWithParam<OneWingCase> {};

TEST_P(OneWingBank, RowsHoldTheLeftWingOfEveryPhaseAndBothWingsFollow) {
    const OneWingCase &c = GetParam();
    TestConverter conv(params(c.inRate, c.outRate, c.channels, c.format));
    ASSERT_EQ(conv.openStatus(), 0u);
    ConverterState *s = conv.handle();
    ASSERT_EQ(s->phaseCount, c.phaseCount);
    ASSERT_EQ(s->tapCount, c.tapCount);
    EXPECT_EQ(coefBankFor(s).rows, nullptr) << "the two-wing kind does not fit these";
    const OneWingCursor bank = oneWingBankFor(s);
    ASSERT_NE(bank.rows, nullptr);
    const int32_t P = s->phaseCount, T = s->tapCount;
    ASSERT_GE(bank.rowTaps, uint32_t(T));

    ASSERT_EQ(bank.phaseGroup, c.phaseGroup);
    ASSERT_EQ(bank.residue, 0);

    // Every frame's two wings, as the strided kernel reads them, from the
    // rows of p and P - p; phase == P (a glide's hand-over) included.
    for (int32_t phase = 0; phase <= P; phase += c.phaseGroup) {
        const std::vector<int16_t> expected = stridedRow(s, phase, (uint32_t(T) + 7) / 8 * 8);
        const int16_t *left = kelsrc::oneWingRow(bank, phase);
        const int16_t *right = kelsrc::oneWingRow(bank, P - phase);
        for (int32_t k = 0; k < T; ++k) {
            ASSERT_EQ(left[k], expected[size_t(k) / 8 * 16 + size_t(k) % 8]) << "phase " << phase << " tap " << k;
            ASSERT_EQ(right[k], expected[size_t(k) / 8 * 16 + 8 + size_t(k) % 8]) << "phase " << phase << " tap " << k;
        }
    }
    // The trailer after row P is zero and lies inside the space, as does the
    // widest load from any row start.
    const int16_t *trailer = kelsrc::oneWingRow(bank, P) + uint32_t(T);
    for (uint32_t k = 0; k < kelsrc::kOneWingTrailTaps; ++k) EXPECT_EQ(trailer[k], 0) << "trailer entry " << k;
    const uint8_t *space = reinterpret_cast<const uint8_t *>(coefBankHeaderOf(s));
    EXPECT_LE(reinterpret_cast<const uint8_t *>(trailer + kelsrc::kOneWingTrailTaps), space + kelsrc::kCoefBankBytes);

    // The rows hang on the table, P, T and the class only: any phase and
    // any increment of -P ... 0 in the class is served without a rebuild,
    // none outside it.
    s->phase = P;
    s->phaseIncrement = -P;
    EXPECT_EQ(oneWingBankFor(s).rows, bank.rows);
    s->phase = 0;
    s->phaseIncrement = 0;
    EXPECT_EQ(oneWingBankFor(s).rows, bank.rows);
    if (c.phaseGroup > 1) {
        // Off the class the space's rows are out; what serves then is the
        // read-only rows of the key, where there are some.
        s->phase = c.phaseGroup / 2;  // the other self-mirrored class
        EXPECT_EQ(kelsrc::engineOneWingBankFor(s).rows, nullptr);
        EXPECT_EQ(oneWingBankFor(s).rows, kelsrc::readOnlyOneWingRowsFor(s).rows);
        s->phase = 0;
        s->phaseIncrement = -c.phaseGroup / 2;
        EXPECT_EQ(kelsrc::engineOneWingBankFor(s).rows, nullptr);
        EXPECT_EQ(oneWingBankFor(s).rows, kelsrc::readOnlyOneWingRowsFor(s).rows);
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, OneWingBank, ::testing::ValuesIn(kOneWingCases), kelsrc_test::CaseName());

const Mismatch kOneWingMismatches[] = {
    {"phase past phaseCount", [](ConverterState *s) { s->phase = s->phaseCount + 1; }},
    {"negative phase", [](ConverterState *s) { s->phase = -1; }},
    {"increment that climbs", [](ConverterState *s) { s->phaseIncrement = 1; }},
    {"increment past phaseCount", [](ConverterState *s) { s->phaseIncrement = -s->phaseCount - 1; }},
    {"other phaseCount", [](ConverterState *s) { s->phaseCount -= 1; }},
    {"other tapCount", [](ConverterState *s) { s->tapCount -= 1; }},
    {"coefTable moved", [](ConverterState *s) { s->coefTable += 1; }},
    {"history elsewhere", [](ConverterState *s) { s->history = static_cast<int16_t *>(s->history) + 2; }},
    {"work area elsewhere", [](ConverterState *s) { s->workArea = static_cast<uint8_t *>(s->workArea) + 4; }},
    {"format of another layout", [](ConverterState *s) { s->format = 3; }},
    {"arbitrary-ratio tables built over it", [](ConverterState *s) { arbKelReInit_32BIT(s, 44100); }},
    // Headers rewritten with a valid check: another kind, rows that would
    // run past the space.
    {"header of the two-wing kind",
     [](ConverterState *s) {
         CoefBankHeader *h = coefBankHeaderOf(s);
         h->kind = kelsrc::kCoefBankTwoWing;
         h->check = kelsrc::coefBankCheck(*h);
     }},
    {"header with rows past the space",
     [](ConverterState *s) {
         CoefBankHeader *h = coefBankHeaderOf(s);
         h->rowsOffset = kelsrc::kCoefBankBytes - uint32_t(s->phaseCount) * h->rowTaps * 2;
         h->check = kelsrc::coefBankCheck(*h);
     }},
    {"header with fewer rows",
     [](ConverterState *s) {
         CoefBankHeader *h = coefBankHeaderOf(s);
         h->rowsStored -= 1;
         h->check = kelsrc::coefBankCheck(*h);
     }},
};

class OneWingBankKey : public ::testing::TestWithParam<Mismatch> {};

TEST_P(OneWingBankKey, StateTheBankWasNotBuiltForGetsNone) {
    TestConverter conv(params(44100, 32000, 2, 0));
    ConverterState *s = conv.handle();
    ASSERT_NE(oneWingBankFor(s).rows, nullptr);
    GetParam().spoil(s);
    EXPECT_EQ(oneWingBankFor(s).rows, nullptr);
    EXPECT_EQ(coefBankFor(s).rows, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Fields, OneWingBankKey, ::testing::ValuesIn(kOneWingMismatches), kelsrc_test::CaseName());

// A bank of one phase class: the phase or the increment off the class, or a
// header (valid check) whose class is not its own mirror or does not divide
// P, gets none.
const Mismatch kOneWingClassMismatches[] = {
    {"phase off the class", [](ConverterState *s) { s->phase += 1; }},
    {"increment off the class", [](ConverterState *s) { s->phaseIncrement += 2; }},
    {"header of a class that is not its own mirror",
     [](ConverterState *s) {
         CoefBankHeader *h = coefBankHeaderOf(s);
         h->residue = 1;
         h->rowCount = h->rowsStored = (uint32_t(s->phaseCount) - 1) / h->phaseGroup + 1;
         h->check = kelsrc::coefBankCheck(*h);
         s->phase = 1;
     }},
    {"header of a group that does not divide P",
     [](ConverterState *s) {
         CoefBankHeader *h = coefBankHeaderOf(s);
         h->phaseGroup = 5;  // 588 phases
         h->rowCount = h->rowsStored = uint32_t(s->phaseCount) / 5 + 1;
         h->check = kelsrc::coefBankCheck(*h);
         s->phaseIncrement = -5 * 21;
     }},
};

class OneWingClassKey : public ::testing::TestWithParam<Mismatch> {};

// The kernels then read 48000 -> 22050's read-only rows of every phase.
TEST_P(OneWingClassKey, StateOffTheClassGetsNone) {
    TestConverter conv(params(48000, 22050, 1, 0));
    ConverterState *s = conv.handle();
    ASSERT_NE(oneWingBankFor(s).rows, nullptr);
    ASSERT_EQ(oneWingBankFor(s).phaseGroup, 4);
    GetParam().spoil(s);
    EXPECT_EQ(kelsrc::engineOneWingBankFor(s).rows, nullptr);
    const OneWingCursor fallback = oneWingBankFor(s);
    EXPECT_EQ(fallback.rows, kelsrc::readOnlyOneWingRowsFor(s).rows);
    ASSERT_NE(fallback.rows, nullptr);
    EXPECT_EQ(fallback.phaseGroup, 1);
}

INSTANTIATE_TEST_SUITE_P(Fields, OneWingClassKey, ::testing::ValuesIn(kOneWingClassMismatches),
                         kelsrc_test::CaseName());

// ---- the set-ups and drivers keep the bank current ----

// After a glide the phase lies in any residue class; the first rational
// kernel call of the driver serves it from a rebuilt bank.
TEST(CoefBankLifecycle, FollowsRateChangesGlidesAndResets) {
    TestConverter conv(params(44100, 48000, 2, 0));
    ConverterState *s = conv.handle();
    std::vector<uint8_t> input(4 * 1024);
    for (size_t i = 0; i < input.size(); ++i) input[i] = uint8_t(i * 37 + 11);

    // 11025 -> 48000 is rational but has 640 phases of 34 taps: no bank.
    const struct {
        uint32_t rate;
        bool banked;
    } steps[] = {{32000, true}, {44100, true}, {11025, false}, {48000, false}, {16000, true}};
    for (const auto &step : steps) {
        SCOPED_TRACE(::testing::Message() << "to " << step.rate);
        ASSERT_EQ(Kelsrc_SetSamplingRate(s, step.rate), 0u);
        // Through the glide (pass-through never ends it) and one call beyond.
        for (int call = 0; call < 40 && s->glideActive == 1 && s->passThrough == 0; ++call) conv.process(input, 4 * 512);
        conv.process(input, 4 * 512);
        EXPECT_EQ(coefBankRowOf(s) != nullptr, step.banked) << "phase " << s->phase;
    }
    // Reset: phase 0 again, served at once.
    s->phase = 5;
    Kelsrc_Reset(s);
    EXPECT_EQ(s->phase, 0);
    EXPECT_NE(coefBankRowOf(s), nullptr);
}

// Glides between pairs of either kind: after each, the driver's first call
// leaves the bank of the kind that fits, and only that one.
TEST(CoefBankLifecycle, GlidesMoveBetweenTheKinds) {
    TestConverter conv(params(48000, 32000, 1, 0));
    ConverterState *s = conv.handle();
    std::vector<uint8_t> input(2 * 1024);
    for (size_t i = 0; i < input.size(); ++i) input[i] = uint8_t(i * 29 + 5);
    const struct {
        uint32_t rate;
        bool twoWing, oneWing;
    } steps[] = {{44100, false, true}, {48000, true, false}, {44100, false, true}, {88200, false, true}};
    for (const auto &step : steps) {
        SCOPED_TRACE(::testing::Message() << "to " << step.rate);
        ASSERT_EQ(Kelsrc_SetSamplingRate(s, step.rate), 0u);
        for (int call = 0; call < 40 && s->glideActive == 1 && s->passThrough == 0; ++call) conv.process(input, 2 * 512);
        conv.process(input, 2 * 512);
        EXPECT_EQ(coefBankRowOf(s) != nullptr, step.twoWing) << "phase " << s->phase;
        EXPECT_EQ(oneWingBankFor(s).rows != nullptr, step.oneWing) << "phase " << s->phase;
    }
}

// ---- placement ----

struct LayoutCase {
    const char *name;
    uint32_t format, channels;
};

const LayoutCase kLayouts[] = {
    {"16-bit mono", 0, 1}, {"16-bit stereo", 0, 2}, {"32-bit mono", 3, 1}, {"32-bit stereo", 3, 2}};

class CoefBankPlacement : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(CoefBankPlacement, StaysBetweenTheHistoryClearAndTheTrailer) {
    const LayoutCase &c = GetParam();
    const bool stereo = c.channels == 2;
    EngineBlock block(c.format, stereo);
    ConverterState *s = block.prepare(44100, 48000, c.channels, c.format);
    uint8_t *area = reinterpret_cast<uint8_t *>(s);
    const size_t areaBytes = kelsrc::engineAreaBytes(c.format, stereo);
    std::memset(area + sizeof(ConverterState), 0x77, areaBytes - sizeof(ConverterState));

    fastKelInit_32BIT(s, 44100, 48000, c.channels, c.channels);
    ASSERT_NE(coefBankRowOf(s), nullptr);
    fastKelReInit_32BIT(s, 48000, 44100);  // the largest bank of the goals
    s->phase = 8;
    fastKelReset_32BIT(s);
    ASSERT_NE(coefBankRowOf(s), nullptr);
    fastKelReInit_32BIT(s, 44100, 8000);  // the largest one-wing bank
    ASSERT_NE(oneWingBankFor(s).rows, nullptr);

    const uint8_t *history = area + sizeof(ConverterState);
    const size_t space = kelsrc::arbTablesOffset(c.format, stereo);
    const size_t cleared = kelsrc::kHistoryClearFrames * kelsrc::historyFrameBytes(c.format, stereo);
    for (size_t i = cleared; i < space + kelsrc::kCoefBankOffset; ++i)
        ASSERT_EQ(history[i], 0x77) << "byte " << i << " after the history clear";
    // The trailer and everything after the table space.
    for (size_t i = space + kelsrc::kArbTablesBytes; i < areaBytes - sizeof(ConverterState); ++i)
        ASSERT_EQ(history[i], 0x77) << "byte " << i << " past the table space";
    EXPECT_TRUE(block.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Layouts, CoefBankPlacement, ::testing::ValuesIn(kLayouts), kelsrc_test::CaseName());

// ---- read-only one-wing rows ----

const int16_t *prototypeOf(uint32_t table, size_t &entries) {
    switch (table) {
        case 1: entries = sizeof SRCTable1 / sizeof SRCTable1[0]; return SRCTable1;
        case 2: entries = sizeof SRCTable2 / sizeof SRCTable2[0]; return SRCTable2;
        case 3: entries = sizeof SRCTable3 / sizeof SRCTable3[0]; return SRCTable3;
    }
    entries = 0;
    return nullptr;
}

// Each set holds the left wing of every phase 0 ... P of its table, P and T,
// as the strided kernel reads it, then its zeroed trailer, on a 16-byte
// boundary and clear of the next set.
TEST(ReadOnlyOneWingRows, HoldTheLeftWingOfEveryPhaseOfTheirKey) {
    for (uint32_t i = 0; i < kelsrc::kOneWingRowSetCount; ++i) {
        const kelsrc::OneWingRowSet &set = kelsrc::kOneWingRowSets[i];
        SCOPED_TRACE(::testing::Message() << "set " << i << ": P " << set.phaseCount << ", T " << set.tapCount);
        size_t entries = 0;
        const int16_t *table = prototypeOf(set.table, entries);
        ASSERT_NE(table, nullptr);
        const int32_t P = set.phaseCount, T = set.tapCount;
        ASSERT_GT(P, 0);
        ASSERT_GE(T, 8);
        // The strided read of the last tap of phase P stays inside the table.
        ASSERT_LT(size_t(set.tableOffset) + size_t(T) * size_t(P), entries);
        const int16_t *coef = table + set.tableOffset;
        const int16_t *rows = kelsrc::kOneWingRows + set.rowsStart;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(rows) % 16, 0u);
        for (int32_t p = 0; p <= P; ++p)
            for (int32_t k = 0; k < T; ++k)
                ASSERT_EQ(rows[size_t(p) * T + k], coef[p + size_t(k) * P]) << "phase " << p << " tap " << k;
        const size_t end = size_t(set.rowsStart) + size_t(P + 1) * T;
        for (uint32_t k = 0; k < kelsrc::kOneWingRowsTrailTaps; ++k)
            EXPECT_EQ(kelsrc::kOneWingRows[end + k], 0) << "trailer entry " << k;
        if (i + 1 < kelsrc::kOneWingRowSetCount) {
            EXPECT_LE(end + kelsrc::kOneWingRowsTrailTaps, kelsrc::kOneWingRowSets[i + 1].rowsStart);
        }
        for (uint32_t j = 0; j < i; ++j) {
            const kelsrc::OneWingRowSet &other = kelsrc::kOneWingRowSets[j];
            EXPECT_FALSE(other.table == set.table && other.tableOffset == set.tableOffset &&
                         other.phaseCount == P && other.tapCount == T)
                << "the key of set " << j << " again";
        }
    }
}

// The common rates, and the layouts of the block (the space is the same in
// each, the alignment of its rows is not).
const uint32_t kCommonRates[] = {8000,  11025, 12000, 16000, 22050, 24000,  32000,
                                 44100, 48000, 64000, 88200, 96000, 176400, 192000};

// Phases 0 ... 15 cover every class modulo the groups these pairs have, P
// the hand-over of a glide.
std::vector<int32_t> phasesToTry(const ConverterState *s) {
    std::vector<int32_t> phases;
    for (int32_t p = 0; p < 16 && p <= s->phaseCount; ++p) phases.push_back(p);
    phases.push_back(s->phaseCount);
    return phases;
}

// Every rational pair among the common rates, in every layout and at every
// phase class, has rows a vector kernel reads: from the space, or read-only;
// and every read-only set stands in somewhere for rows the space lacks.
TEST(ReadOnlyOneWingRows, EveryCommonRationalPairHasRowsAndEverySetIsNeeded) {
    std::vector<bool> needed(kelsrc::kOneWingRowSetCount, false);
    for (const LayoutCase &layout : kLayouts)
        for (uint32_t in : kCommonRates)
            for (uint32_t out : kCommonRates) {
                if (in == out) continue;
                TestConverter conv(params(in, out, layout.channels, layout.format));
                if (conv.openStatus() != 0u) continue;
                ConverterState *s = conv.handle();
                if (s->arbMode != 0 || s->passThrough != 0) continue;
                for (int32_t phase : phasesToTry(s)) {
                    s->phase = phase;
                    kelsrc::refreshCoefBank(s);
                    const bool space = coefBankRowOf(s) != nullptr || kelsrc::engineOneWingBankFor(s).rows != nullptr;
                    const OneWingCursor readOnly = kelsrc::readOnlyOneWingRowsFor(s);
                    EXPECT_TRUE(space || readOnly.rows != nullptr)
                        << layout.name << ", " << in << " -> " << out << ", phase " << phase << ": no rows";
                    if (space || readOnly.rows == nullptr) continue;
                    for (uint32_t i = 0; i < kelsrc::kOneWingRowSetCount; ++i)
                        if (readOnly.rows == kelsrc::kOneWingRows + kelsrc::kOneWingRowSets[i].rowsStart) needed[i] = true;
                }
            }
    for (uint32_t i = 0; i < kelsrc::kOneWingRowSetCount; ++i)
        EXPECT_TRUE(needed[i]) << "set " << i << " (P " << kelsrc::kOneWingRowSets[i].phaseCount << ", T "
                               << kelsrc::kOneWingRowSets[i].tapCount << ") serves no common pair";
}

// The read-only rows serve their key only, and only where the space has no
// one-wing bank of its own; a two-wing bank in the space still comes first.
TEST(ReadOnlyOneWingRows, ServeTheirKeyOnlyAndYieldToTheSpace) {
    TestConverter conv(params(48000, 11025, 2, 0));
    ConverterState *s = conv.handle();
    ASSERT_EQ(coefBankFor(s).rows, nullptr);
    ASSERT_EQ(kelsrc::engineOneWingBankFor(s).rows, nullptr);
    const OneWingCursor rows = oneWingBankFor(s);
    ASSERT_NE(rows.rows, nullptr);
    EXPECT_EQ(rows.phaseGroup, 1);
    EXPECT_EQ(rows.residue, 0);
    EXPECT_EQ(rows.rowTaps, uint32_t(s->tapCount));
    // A record copied out of its block has no space, but the same key.
    std::vector<uint8_t> elsewhere(sizeof(ConverterState), 0);
    ConverterState *copy = reinterpret_cast<ConverterState *>(elsewhere.data());
    std::memcpy(copy, s, sizeof(ConverterState));
    EXPECT_EQ(oneWingBankFor(copy).rows, rows.rows);

    const Mismatch spoilt[] = {
        {"phase past phaseCount", [](ConverterState *t) { t->phase = t->phaseCount + 1; }},
        {"negative phase", [](ConverterState *t) { t->phase = -1; }},
        {"increment that climbs", [](ConverterState *t) { t->phaseIncrement = 1; }},
        {"increment past phaseCount", [](ConverterState *t) { t->phaseIncrement = -t->phaseCount - 1; }},
        {"other phaseCount", [](ConverterState *t) { t->phaseCount -= 1; }},
        {"other tapCount", [](ConverterState *t) { t->tapCount += 1; }},
        {"coefTable moved", [](ConverterState *t) { t->coefTable += 1; }},
        {"another prototype", [](ConverterState *t) { t->coefTable = SRCTable2 + (t->coefTable - SRCTable3); }},
    };
    for (const Mismatch &m : spoilt) {
        std::memcpy(copy, s, sizeof(ConverterState));
        m.spoil(copy);
        EXPECT_EQ(oneWingBankFor(copy).rows, nullptr) << m.name;
    }
    // The edges the walk allows still take them.
    std::memcpy(copy, s, sizeof(ConverterState));
    copy->phase = copy->phaseCount;
    copy->phaseIncrement = -copy->phaseCount;
    EXPECT_EQ(oneWingBankFor(copy).rows, rows.rows);
    copy->phase = 0;
    copy->phaseIncrement = 0;
    EXPECT_EQ(oneWingBankFor(copy).rows, rows.rows);

    // 48000 -> 22050 at phase 0: the space's bank of the class, not the rows.
    TestConverter classed(params(48000, 22050, 1, 3));
    const OneWingCursor space = oneWingBankFor(classed.handle());
    EXPECT_EQ(space.rows, kelsrc::engineOneWingBankFor(classed.handle()).rows);
    EXPECT_EQ(space.phaseGroup, 4);
    // 11025 -> 48000's read-only rows have the key of every up-conversion
    // by 1280 / D; 11025 -> 24000 has the space's bank of the class of
    // phase 0 modulo 4, 11025 -> 12000 a two-wing bank, which the kernels
    // take first.
    TestConverter oneWing(params(11025, 24000, 2, 0));
    ASSERT_NE(kelsrc::readOnlyOneWingRowsFor(oneWing.handle()).rows, nullptr);
    EXPECT_EQ(oneWingBankFor(oneWing.handle()).rows, kelsrc::engineOneWingBankFor(oneWing.handle()).rows);
    EXPECT_EQ(oneWingBankFor(oneWing.handle()).phaseGroup, 4);
    TestConverter twoWing(params(11025, 12000, 2, 0));
    EXPECT_NE(kelsrc::readOnlyOneWingRowsFor(twoWing.handle()).rows, nullptr);
    EXPECT_NE(coefBankRowOf(twoWing.handle()), nullptr);
}

}  // namespace
