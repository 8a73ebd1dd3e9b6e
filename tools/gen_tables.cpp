// Generates src/tables/prototype_tables.cpp: the three one-wing prototype
// low-pass tables (Kaiser-windowed sinc, cutoff 0.97705 of the band edge,
// beta 8.94, 18 input samples per wing) sampled at 24, 441 and 1280 points
// per input sample.
//
// The formula is rounded to Q15 and then a few entries are pinned to the
// values the engine's geometry relies on: the outermost input-sample span is
// 0, the entry 17 samples out is 1, the entry one sample out is 761, the
// centre is 32767, and the most negative entry is -6923 (24 points) or -6924
// (denser tables). Every entry stays within 4 units of the formula.
//
// Beside them, library-internal copies of what the arbitrary-ratio set-up
// derives from the 1280-point table (every fifth entry from the centre out,
// and the differences of neighbours), the same entries regrouped by their
// place within an input-frame spacing, so that the taps of one output frame
// lie side by side when the filter is not stretched (also split into entries
// and doubled differences), and each entry beside its difference, so that a
// stretched tap reads both in one load.
//
// With --rows it writes src/tables/one_wing_rows.cpp instead: one-wing
// coefficient rows (layout in src/tables/one_wing_rows.h) of the rational
// filters of the common rate pairs listed below, whose rows the idle table
// space of a converter's block cannot hold.
//
// Usage: gen_tables > src/tables/prototype_tables.cpp
//        gen_tables --rows > src/tables/one_wing_rows.cpp
//        gen_tables [--rows] --check FILE   (exit 1 if FILE differs)
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200; ++k) {
        double h = x / (2.0 * k);
        term *= h * h;
        sum += term;
        if (term < 1e-17 * sum) break;
    }
    return sum;
}

double prototype(double x) {
    const double kPi = 3.14159265358979323846;
    double a = 0.97705 * x;
    double sinc = x == 0.0 ? 1.0 : std::sin(kPi * a) / (kPi * a);
    double r = x / 18.0;
    double w = besselI0(8.94 * std::sqrt(r >= 1.0 ? 0.0 : 1.0 - r * r)) / besselI0(8.94);
    return 32767.0 * sinc * w;
}

std::vector<int> makeTable(int pointsPerSample, int mostNegative) {
    int n = 18 * pointsPerSample + 1;
    std::vector<int> t(n);
    for (int i = 0; i < n; ++i) t[i] = static_cast<int>(std::lround(prototype(double(n - 1 - i) / pointsPerSample)));
    for (int i = 0; i < pointsPerSample; ++i) t[i] = 0;
    t[pointsPerSample] = 1;
    t[n - 1 - pointsPerSample] = 761;
    t[n - 1] = 32767;
    int minIndex = 0;
    for (int i = 1; i < n; ++i)
        if (t[i] < t[minIndex]) minIndex = i;
    t[minIndex] = mostNegative;
    return t;
}

void emit(std::string &out, const char *name, const std::vector<int> &t) {
    out += "extern \"C\" KELSRC_API const int16_t " + std::string(name) + "[" + std::to_string(t.size()) + "] = {";
    for (size_t i = 0; i < t.size(); ++i) {
        out += i % 16 == 0 ? "\n    " : " ";
        out += std::to_string(t[i]);
        if (i + 1 < t.size()) out += ",";
    }
    out += "\n};\n\n";
}

void emitInternal(std::string &out, const char *name, const std::vector<int> &t, const char *prefix = "") {
    out += std::string(prefix) + "extern const int16_t " + std::string(name) + "[" + std::to_string(t.size()) + "] = {";
    for (size_t i = 0; i < t.size(); ++i) {
        out += i % 16 == 0 ? "\n    " : " ";
        out += std::to_string(t[i]);
        if (i + 1 < t.size()) out += ",";
    }
    out += "\n};\n\n";
}

// The arbitrary-ratio tables as the set-up builds them: entry i of the
// interpolation table is entry 23040 - 5 i of the 1280-point table; the
// difference table holds interp[i + 1] - interp[i] wrapped to 16 bits, and
// the closing entry itself in its last slot.
constexpr int kArbEntries = 4353, kArbSpacing = 256, kArbRowTaps = 18;

void emitArbitrary(std::string &out, const std::vector<int> &finest) {
    std::vector<int> interp(kArbEntries), diff(kArbEntries);
    for (int i = 0; i < kArbEntries; ++i) interp[i] = finest[23040 - 5 * i];
    for (int i = 0; i + 1 < kArbEntries; ++i) diff[i] = static_cast<int16_t>(interp[i + 1] - interp[i]);
    diff[kArbEntries - 1] = interp[kArbEntries - 1];
    // Row q holds (interp, diff) of entries q, q + 256, q + 512, ... and
    // zeros past the last entry.
    std::vector<int> rows(size_t(kArbSpacing) * kArbRowTaps * 2, 0);
    for (int q = 0; q < kArbSpacing; ++q)
        for (int k = 0; k < kArbRowTaps; ++k) {
            const int i = q + kArbSpacing * k;
            if (i >= kArbEntries) continue;
            rows[(size_t(q) * kArbRowTaps + k) * 2] = interp[i];
            rows[(size_t(q) * kArbRowTaps + k) * 2 + 1] = diff[i];
        }
    // Row q again for taps 1 ... 16 (the entries q + 256 k, all present), as
    // sixteen entries and then their sixteen differences doubled: one
    // 64-byte line per row.
    std::vector<int> split(size_t(kArbSpacing) * 32);
    for (int q = 0; q < kArbSpacing; ++q)
        for (int k = 1; k <= 16; ++k) {
            const int i = q + kArbSpacing * k;
            split[size_t(q) * 32 + size_t(k - 1)] = interp[i];
            split[size_t(q) * 32 + 16 + size_t(k - 1)] = 2 * diff[i];
        }
    // Entry i and its difference side by side: one aligned 32-bit word per entry.
    std::vector<int> pairs(size_t(kArbEntries) * 2);
    for (int i = 0; i < kArbEntries; ++i) {
        pairs[size_t(i) * 2] = interp[i];
        pairs[size_t(i) * 2 + 1] = diff[i];
    }
    // The same pairs with the difference folded into the entry of every odd
    // index: a fraction taken together with the entry's lowest bit (the
    // position's low byte) then interpolates in one high-half product.
    std::vector<int> lifted(pairs);
    for (int i = 1; i < kArbEntries; i += 2) lifted[size_t(i) * 2] = static_cast<int16_t>(interp[i] + diff[i]);
    out += "namespace kelsrc {\n\n";
    emitInternal(out, "kArbInterpReference", interp);
    emitInternal(out, "kArbDiffReference", diff);
    emitInternal(out, "kArbUnstretchedRows", rows);
    emitInternal(out, "kArbUnstretchedSplit", split, "alignas(64) ");
    emitInternal(out, "kArbEntryPairs", pairs, "alignas(16) ");
    emitInternal(out, "kArbLiftedPairs", lifted, "alignas(16) ");
    out += "}  // namespace kelsrc\n";
}

std::string prototypeTables() {
    std::string out =
        "// Generated by tools/gen_tables.cpp; do not edit. Regenerate with:\n"
        "//   gen_tables > src/tables/prototype_tables.cpp\n"
        "#include <cstdint>\n\n#include \"kelsrc.h\"\n#include \"tables/arbitrary_reference.h\"\n\n";
    emit(out, "SRCTable1", makeTable(24, -6923));
    emit(out, "SRCTable2", makeTable(441, -6924));
    const std::vector<int> finest = makeTable(1280, -6924);
    emit(out, "SRCTable3", finest);
    emitArbitrary(out, finest);
    return out;
}

// ---- one-wing rows ----

// The rate pairs among 8000 ... 192000 Hz whose rational filters get no
// bank in the block: at least one phase class reachable by the set-ups and
// rate changes finds neither two-wing rows of its class nor one-wing rows
// (of every phase, or of its class) within the space. Other pairs sharing a
// filter (the same table, P and T: 22050 -> 96000 and 44100 -> 192000 share
// 11025 -> 48000's) share its rows.
const struct {
    int inRate, outRate;
} kRowPairs[] = {
    {11025, 48000},  // P 1280, T 17: the filter of every up-conversion through SRCTable3
    {48000, 11025},  // P 294, T 75
    {96000, 11025},  // P 147, T 149
    {32000, 11025},  // P 441, T 50
    {16000, 11025},  // P 882, T 25
    {48000, 22050},  // P 588, T 38: the classes modulo 4 that are not their own mirror
};

int greatestCommonDivisor(int a, int b) {
    while (b != 0) {
        const int r = a % b;
        a = b;
        b = r;
    }
    return a;
}

struct RowSet {
    int table, tableOffset, phaseCount, tapCount;
};

// The rational set-up's filter geometry for a pair: table, where coefTable
// starts in it, P and T.
RowSet rowSetOf(int inRate, int outRate) {
    const int lo = inRate < outRate ? inRate : outRate, hi = inRate < outRate ? outRate : inRate;
    const int g = greatestCommonDivisor(hi, lo), M = hi / g, D = lo / g;
    const int table = M <= 8 ? 1 : (M == 147 || M == 441 ? 2 : 3);
    const int points = table == 1 ? 24 : (table == 2 ? 441 : 1280);
    const int Lp = points / M;
    if (inRate < outRate) return RowSet{table, M * Lp, M * Lp, 17};
    const int taps = (17 * M + D - 1) / D;
    return RowSet{table, (18 * M - taps * D) * Lp, D * Lp, taps};
}

constexpr int kRowsTrailTaps = 16, kRowsAlignEntries = 8;

std::string oneWingRows() {
    const std::vector<int> tables[] = {makeTable(24, -6923), makeTable(441, -6924), makeTable(1280, -6924)};
    std::string sets;
    std::vector<int> entries;
    for (const auto &pair : kRowPairs) {
        const RowSet r = rowSetOf(pair.inRate, pair.outRate);
        const std::vector<int> &t = tables[r.table - 1];
        const int start = static_cast<int>(entries.size());
        for (int p = 0; p <= r.phaseCount; ++p)
            for (int k = 0; k < r.tapCount; ++k) entries.push_back(t[size_t(r.tableOffset + p + k * r.phaseCount)]);
        entries.resize(entries.size() + kRowsTrailTaps, 0);
        entries.resize((entries.size() + kRowsAlignEntries - 1) / kRowsAlignEntries * kRowsAlignEntries, 0);
        sets += "    {" + std::to_string(r.table) + ", " + std::to_string(r.tableOffset) + ", " +
                std::to_string(r.phaseCount) + ", " + std::to_string(r.tapCount) + ", " + std::to_string(start) +
                "},  // " + std::to_string(pair.inRate) + " -> " + std::to_string(pair.outRate) + "\n";
    }
    std::string out =
        "// Generated by tools/gen_tables.cpp; do not edit. Regenerate with:\n"
        "//   gen_tables --rows > src/tables/one_wing_rows.cpp\n"
        "#include \"tables/one_wing_rows.h\"\n\n"
        "namespace kelsrc {\n\n"
        "// table, tableOffset, phaseCount, tapCount, rowsStart\n"
        "extern const OneWingRowSet kOneWingRowSets[" + std::to_string(std::size(kRowPairs)) + "] = {\n" + sets +
        "};\n\n";
    emitInternal(out, "kOneWingRows", entries, "alignas(16) ");
    return out + "}  // namespace kelsrc\n";
}

}  // namespace

int main(int argc, char **argv) {
    const bool rowsWanted = argc >= 2 && std::strcmp(argv[1], "--rows") == 0;
    if (rowsWanted) {
        --argc;
        ++argv;
    }
    std::string out = rowsWanted ? oneWingRows() : prototypeTables();
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0) {
        std::ifstream in(argv[2], std::ios::binary);
        const std::string committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (committed == out) return 0;
        size_t at = 0;
        while (at < out.size() && at < committed.size() && out[at] == committed[at]) ++at;
        std::fprintf(stderr, "%s differs from the generated tables at byte %zu\n", argv[2], at);
        return 1;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
