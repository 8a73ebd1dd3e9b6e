// Every vector path of the channel moves against the scalar walks, byte for
// byte: the downmix and upmix workers over every width and channel pair
// they accept, with separate, identical and overlapping buffers (every small
// offset either way, and whole frames), and the group's gather and scatter
// for every group size and converter run, apart and sharing bytes. Buffers
// sit against guard pages, above and below, so that a step reading or
// writing one byte outside them faults; the bytes around them are compared
// too. A path that this build or processor lacks is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "case_name.h"
#include "channels/channel_move_set.h"
#include "core/isa.h"
#include "multichannel/group_move_set.h"
#include "page_guard.h"

namespace {

using kelsrc::ChannelMoveSet;
using kelsrc::GroupMoveSet;
using kelsrc::Isa;
using kelsrc_test::PageGuardedBytes;

struct VectorPath {
    Isa isa;
    const char *name;
};
const VectorPath kVectorPaths[] = {{Isa::Sse41, "sse41"}, {Isa::Avx2, "avx2"}, {Isa::Neon, "neon"}};

const uint32_t kWidths[] = {2, 3, 4};

struct Rng {
    uint64_t x;
    explicit Rng(uint64_t seed) : x(seed * 0x9E3779B97F4A7C15ull + 7) {}
    uint32_t next() {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(x >> 32);
    }
    void fill(uint8_t *p, size_t n) {
        for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(next() >> 24);
    }
};

// ---- the workers ----

enum class Move { Downmix, Upmix, UpmixZero };

struct PairCase {
    Move move;
    uint32_t in, out;
    bool served;  // the vector sets take it (the others check the fallback)
};

const PairCase kPairs[] = {
    {Move::Downmix, 2, 1, true},   {Move::Downmix, 3, 1, true},   {Move::Downmix, 3, 2, true},
    {Move::Downmix, 4, 1, true},   {Move::Downmix, 4, 2, true},   {Move::Downmix, 4, 3, true},
    {Move::Downmix, 6, 2, false},  {Move::Upmix, 1, 2, true},     {Move::Upmix, 1, 3, true},
    {Move::Upmix, 1, 4, true},     {Move::Upmix, 2, 3, true},     {Move::Upmix, 2, 4, true},
    {Move::Upmix, 3, 4, true},     {Move::Upmix, 2, 6, false},    {Move::Upmix, 3, 2, false},
    {Move::UpmixZero, 1, 2, true}, {Move::UpmixZero, 1, 3, true}, {Move::UpmixZero, 1, 4, true},
    {Move::UpmixZero, 2, 3, true}, {Move::UpmixZero, 2, 4, true}, {Move::UpmixZero, 3, 4, true},
    {Move::UpmixZero, 2, 6, false}, {Move::UpmixZero, 3, 2, false},
};

const char *moveName(Move m) {
    return m == Move::Downmix ? "downmix" : (m == Move::Upmix ? "upmix" : "upmix with zeros");
}

void runWorker(const ChannelMoveSet &set, const PairCase &p, uint32_t width, uint8_t *out, const uint8_t *in,
               size_t frames) {
    if (p.move == Move::Downmix)
        kelsrc::keepLeadingChannels(set, width, out, p.out, in, p.in, frames);
    else
        kelsrc::widenFrames(set, width, p.move == Move::UpmixZero, out, p.out, in, p.in, frames);
}

// Where the output starts relative to the input, in bytes, and how the two
// sit in their arena. `apart` places them side by side with `gap` bytes of
// untouched arena between (and misaligns both by the gap).
struct Placement {
    bool apart;
    bool outputFirst;
    int64_t delta;  // out - in, when not apart
    size_t gap;
};

std::vector<Placement> placements(size_t inFrame, size_t outFrame, size_t frames) {
    std::vector<Placement> p;
    for (size_t gap : {0, 1, 3, 7, 13}) {
        p.push_back({true, false, 0, gap});
        p.push_back({true, true, 0, gap});
    }
    std::vector<int64_t> deltas{0};
    const bool small = frames <= 80;
    for (int64_t d = 1; d <= (small ? 40 : 8); ++d) {
        deltas.push_back(d);
        deltas.push_back(-d);
    }
    for (int64_t k = 1; k <= 3; ++k)
        for (size_t frame : {inFrame, outFrame}) {
            deltas.push_back(k * int64_t(frame));
            deltas.push_back(-k * int64_t(frame));
        }
    const int64_t half = int64_t(frames * std::max(inFrame, outFrame) / 2);
    deltas.push_back(half);
    deltas.push_back(-half);
    for (int64_t d : deltas) p.push_back({false, false, d, 0});
    return p;
}

// Two guarded areas, reused for every call: one whose last byte touches the
// upper guard page and one whose first byte touches the lower one.
struct GuardedAreas {
    size_t capacity;
    PageGuardedBytes upper, lower;
    explicit GuardedAreas(size_t bytes) : capacity(bytes), upper(bytes, true), lower(bytes, false) {}
    uint8_t *area(size_t bytes, bool atUpper) { return atUpper ? upper.data() + capacity - bytes : lower.data(); }
};

// Runs one worker call on the reference walk and on the candidate in
// identical arenas; returns a description of the first difference.
std::string compareWorker(const ChannelMoveSet &candidate, const PairCase &p, uint32_t width, size_t frames,
                          const Placement &pl, bool atUpper, GuardedAreas &areas, Rng &rng) {
    const size_t inBytes = frames * p.in * width, outBytes = frames * p.out * width;
    size_t inAt = 0, outAt = 0, arenaBytes = 0;
    if (pl.apart) {
        inAt = pl.outputFirst ? outBytes + pl.gap : pl.gap;
        outAt = pl.outputFirst ? pl.gap : inBytes + 2 * pl.gap;
        arenaBytes = inBytes + outBytes + 3 * pl.gap;
    } else {
        const int64_t lowest = std::min<int64_t>(0, pl.delta);
        inAt = size_t(-lowest);
        outAt = size_t(pl.delta - lowest);
        arenaBytes = std::max(inAt + inBytes, outAt + outBytes);
    }
    if (arenaBytes > areas.capacity) return "";
    std::vector<uint8_t> reference(arenaBytes);
    rng.fill(reference.data(), arenaBytes);
    uint8_t *arena = areas.area(arenaBytes, atUpper);
    if (arenaBytes != 0) std::memcpy(arena, reference.data(), arenaBytes);

    runWorker(kelsrc::kScalarChannelMoves, p, width, reference.data() + outAt, reference.data() + inAt, frames);
    runWorker(candidate, p, width, arena + outAt, arena + inAt, frames);

    for (size_t i = 0; i < arenaBytes; ++i)
        if (arena[i] != reference[i])
            return std::string(moveName(p.move)) + " " + std::to_string(p.in) + " -> " + std::to_string(p.out) +
                   ", " + std::to_string(width) + "-byte samples, " + std::to_string(frames) + " frames, " +
                   (pl.apart ? "apart (gap " + std::to_string(pl.gap) + (pl.outputFirst ? ", output first)" : ")")
                             : "output at input " + std::to_string(pl.delta)) +
                   ": byte " + std::to_string(i) + " of the arena differs (output at " + std::to_string(outAt) +
                   ", " + std::to_string(outBytes) + " bytes)";
    return "";
}

std::vector<size_t> frameCounts() {
    std::vector<size_t> n;
    for (size_t f = 0; f <= 70; ++f) n.push_back(f);
    for (size_t f : {127, 128, 129, 1000, 4097}) n.push_back(f);
    return n;
}

// ---- the group ----

struct GroupRun {
    uint32_t channels, first, count;
};

std::vector<GroupRun> groupRuns() {
    std::vector<GroupRun> runs;
    for (uint32_t n = 1; n <= 8; ++n) {
        for (uint32_t k = 0; k < n / 2; ++k) runs.push_back({n, 2 * k, 2});
        if (n % 2 != 0) runs.push_back({n, n - 1, 1});
    }
    return runs;
}

enum class GroupMove { Gather, Scatter };

// The interleaved frames and the dense runs in their own guarded areas, each
// with `margin` bytes of untouched arena on its open side.
std::string compareGroup(const GroupMoveSet &candidate, GroupMove move, uint32_t width, const GroupRun &r,
                         uint32_t frames, size_t margin, bool framesAtUpper, GuardedAreas &framesArea,
                         GuardedAreas &runsArea, Rng &rng) {
    const size_t frameBytes = size_t{r.channels} * width * frames, runBytes = size_t{r.count} * width * frames;
    const size_t fa = frameBytes + margin, ra = runBytes + margin;
    std::vector<uint8_t> refFrames(fa), refRuns(ra);
    rng.fill(refFrames.data(), fa);
    rng.fill(refRuns.data(), ra);
    uint8_t *f = framesArea.area(fa, framesAtUpper);
    uint8_t *u = runsArea.area(ra, !framesAtUpper);
    if (fa != 0) std::memcpy(f, refFrames.data(), fa);
    if (ra != 0) std::memcpy(u, refRuns.data(), ra);
    // The margin lies on the side away from the guard page.
    const size_t fo = framesAtUpper ? margin : 0, ro = framesAtUpper ? 0 : margin;

    if (move == GroupMove::Gather) {
        kelsrc::gatherChannels(kelsrc::kScalarGroupMoves, width, refRuns.data() + ro, refFrames.data() + fo,
                               r.channels, r.first, r.count, frames);
        kelsrc::gatherChannels(candidate, width, u + ro, f + fo, r.channels, r.first, r.count, frames);
    } else {
        kelsrc::scatterChannels(kelsrc::kScalarGroupMoves, width, refFrames.data() + fo, refRuns.data() + ro,
                                r.channels, r.first, r.count, frames);
        kelsrc::scatterChannels(candidate, width, f + fo, u + ro, r.channels, r.first, r.count, frames);
    }
    const std::string where = std::string(move == GroupMove::Gather ? "gather" : "scatter") + " of channels " +
                              std::to_string(r.first) + ".." + std::to_string(r.first + r.count - 1) + " of " +
                              std::to_string(r.channels) + ", " + std::to_string(width) + "-byte samples, " +
                              std::to_string(frames) + " frames, margin " + std::to_string(margin);
    if (fa != 0 && std::memcmp(f, refFrames.data(), fa) != 0) return where + ": the interleaved frames differ";
    if (ra != 0 && std::memcmp(u, refRuns.data(), ra) != 0) return where + ": the dense runs differ";
    return "";
}

// The frames and the runs in one guarded arena, the runs starting `delta`
// bytes after the frames (before them when negative). Where the two share
// bytes no vector step may run: the walk's run-by-run order is the result.
std::string compareGroupShared(const GroupMoveSet &candidate, GroupMove move, uint32_t width, const GroupRun &r,
                               uint32_t frames, int64_t delta, bool atUpper, GuardedAreas &areas, Rng &rng) {
    const size_t frameBytes = size_t{r.channels} * width * frames, runBytes = size_t{r.count} * width * frames;
    const int64_t lowest = std::min<int64_t>(0, delta);
    const size_t framesAt = size_t(-lowest), runsAt = size_t(delta - lowest);
    const size_t arenaBytes = std::max(framesAt + frameBytes, runsAt + runBytes);
    if (arenaBytes == 0 || arenaBytes > areas.capacity) return "";
    std::vector<uint8_t> reference(arenaBytes);
    rng.fill(reference.data(), arenaBytes);
    uint8_t *arena = areas.area(arenaBytes, atUpper);
    std::memcpy(arena, reference.data(), arenaBytes);
    if (move == GroupMove::Gather) {
        kelsrc::gatherChannels(kelsrc::kScalarGroupMoves, width, reference.data() + runsAt,
                               reference.data() + framesAt, r.channels, r.first, r.count, frames);
        kelsrc::gatherChannels(candidate, width, arena + runsAt, arena + framesAt, r.channels, r.first, r.count,
                               frames);
    } else {
        kelsrc::scatterChannels(kelsrc::kScalarGroupMoves, width, reference.data() + framesAt,
                                reference.data() + runsAt, r.channels, r.first, r.count, frames);
        kelsrc::scatterChannels(candidate, width, arena + framesAt, arena + runsAt, r.channels, r.first, r.count,
                                frames);
    }
    if (std::memcmp(arena, reference.data(), arenaBytes) == 0) return "";
    return std::string(move == GroupMove::Gather ? "gather" : "scatter") + " of channels " + std::to_string(r.first) +
           ".." + std::to_string(r.first + r.count - 1) + " of " + std::to_string(r.channels) + ", " +
           std::to_string(width) + "-byte samples, " + std::to_string(frames) + " frames, runs at frames " +
           std::to_string(delta) + ": the arena differs";
}

// ---- the gate ----

class ChannelGate : public ::testing::TestWithParam<VectorPath> {
protected:
    void SetUp() override {
        channels_ = kelsrc::channelMovesFor(GetParam().isa);
        group_ = kelsrc::groupMovesFor(GetParam().isa);
        if (!channels_ && !group_) GTEST_SKIP() << GetParam().name << " is not built or not supported here";
    }
    const ChannelMoveSet *channels_ = nullptr;
    const GroupMoveSet *group_ = nullptr;
};

TEST_P(ChannelGate, WorkersMatchTheWalks) {
    if (!channels_) GTEST_SKIP();
    GuardedAreas areas(4097 * 2 * 6 * 4 + 64);
    Rng rng(11);
    std::vector<std::string> found;
    for (const PairCase &p : kPairs)
        for (uint32_t width : kWidths)
            for (size_t frames : frameCounts()) {
                const std::vector<Placement> all = placements(p.in * width, p.out * width, frames);
                for (size_t k = 0; k < all.size() && found.size() < 4; ++k) {
                    const std::string d = compareWorker(*channels_, p, width, frames, all[k], k % 2 == 0, areas, rng);
                    if (!d.empty()) found.push_back(d);
                }
            }
    for (const std::string &d : found) ADD_FAILURE() << GetParam().name << ": " << d;
}

TEST_P(ChannelGate, GroupMovesMatchTheWalks) {
    if (!group_) GTEST_SKIP();
    GuardedAreas framesArea(1024 * 8 * 4 + 64), runsArea(1024 * 2 * 4 + 64);
    Rng rng(23);
    std::vector<std::string> found;
    std::vector<uint32_t> counts;
    for (uint32_t f = 0; f <= 70; ++f) counts.push_back(f);
    for (uint32_t f : {300u, 1023u, 1024u}) counts.push_back(f);
    for (GroupMove move : {GroupMove::Gather, GroupMove::Scatter})
        for (uint32_t width : kWidths)
            for (const GroupRun &r : groupRuns())
                for (uint32_t frames : counts)
                    for (size_t margin : {0, 5, 16}) {
                        if (found.size() >= 4) break;
                        const std::string d = compareGroup(*group_, move, width, r, frames, margin,
                                                           (frames + margin) % 2 == 0, framesArea, runsArea, rng);
                        if (!d.empty()) found.push_back(d);
                    }
    for (const std::string &d : found) ADD_FAILURE() << GetParam().name << ": " << d;
}

TEST_P(ChannelGate, GroupMovesOnSharedBytesMatchTheWalks) {
    if (!group_) GTEST_SKIP();
    GuardedAreas areas(64 * 8 * 4 * 2 + 64);
    Rng rng(29);
    std::vector<std::string> found;
    for (GroupMove move : {GroupMove::Gather, GroupMove::Scatter})
        for (uint32_t width : kWidths)
            for (const GroupRun &r : groupRuns())
                for (uint32_t frames : {8u, 17u, 64u}) {
                    // Every offset at which the two share a byte, and the first apart on either side.
                    const int64_t frameBytes = int64_t{r.channels} * width * frames;
                    const int64_t runBytes = int64_t{r.count} * width * frames;
                    const int64_t stride = frames == 64 ? 5 : 1;
                    for (int64_t d = -runBytes; d <= frameBytes && found.size() < 4; d += stride) {
                        const std::string e =
                            compareGroupShared(*group_, move, width, r, frames, d, d % 2 == 0, areas, rng);
                        if (!e.empty()) found.push_back(e);
                    }
                }
    for (const std::string &d : found) ADD_FAILURE() << GetParam().name << ": " << d;
}

// A set that quietly declined its shapes would pass the comparisons above
// on the walk alone: each served shape must be taken, in whole steps.
TEST_P(ChannelGate, EveryServedShapeTakesTheVectorPath) {
    std::vector<uint8_t> in(64 * 8 * 4), out(64 * 8 * 4);
    if (channels_)
        for (const PairCase &p : kPairs)
            for (uint32_t width : kWidths) {
                if (!p.served) continue;
                const size_t moved = p.move == Move::Downmix
                                         ? channels_->keepLeading(out.data(), p.out, in.data(), p.in, width, 64)
                                         : channels_->widen(out.data(), p.out, in.data(), p.in, width,
                                                            p.move == Move::UpmixZero, 64);
                EXPECT_GT(moved, 0u) << moveName(p.move) << " " << p.in << " -> " << p.out << ", width " << width;
                EXPECT_LE(moved, 64u);
            }
    if (group_)
        for (const GroupRun &r : groupRuns())
            for (uint32_t width : kWidths) {
                EXPECT_GT(group_->gather(out.data(), in.data(), width, r.channels, r.first, r.count, 64), 0u)
                    << "gather " << r.first << "+" << r.count << " of " << r.channels << ", width " << width;
                EXPECT_GT(group_->scatter(out.data(), in.data(), width, r.channels, r.first, r.count, 64), 0u)
                    << "scatter " << r.first << "+" << r.count << " of " << r.channels << ", width " << width;
            }
}

INSTANTIATE_TEST_SUITE_P(Paths, ChannelGate, ::testing::ValuesIn(kVectorPaths), kelsrc_test::CaseName());

}  // namespace
