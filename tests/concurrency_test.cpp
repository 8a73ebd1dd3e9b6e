// Converters and groups in many threads at once, each in its own block:
// every stream gives the same bytes as when the streams are converted one
// by one. Two groups that share one work buffer, processed in turns from two
// threads, give the bytes they give with buffers of their own. Run under
// ThreadSanitizer (scripts/tsan.sh) this also shows that the library keeps
// nothing shared but its read-only tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "kelsrc.h"
#include "pcm_codec.h"

namespace {

using kelsrc_test::callerInSampleBytes;
using kelsrc_test::callerOutSampleBytes;

struct Job {
    ConverterParams params;
    bool group;  // a multi-channel group rather than a single converter
    uint32_t newRate;
    uint32_t seed;
};

std::vector<uint8_t> jobInput(const Job &j) {
    const uint32_t frames = 6000;
    std::vector<double> freqs;
    for (uint32_t c = 0; c < j.params.inChannels; ++c) freqs.push_back(0.01 + 0.007 * c);
    return kelsrc_test::sineInput(j.params.format, j.params.inChannels, frames, freqs, 0.5);
}

// The calls of one stream: random offers and rooms, a rate change, a reset
// and a silence part way through. `work` is the group's work buffer (null:
// a buffer of its own); `turn` runs around every call, for callers that
// must take turns.
template <typename Turn>
std::vector<uint8_t> runJob(const Job &j, uint8_t *work, Turn turn) {
    const ConverterParams &p = j.params;
    const uint32_t outChannels = j.group ? p.inChannels : p.outChannels;
    const uint32_t inFrame = callerInSampleBytes(p.format) * p.inChannels;
    const uint32_t outFrame = callerOutSampleBytes(p.format) * outChannels;
    const std::vector<uint8_t> in = jobInput(j);
    uint32_t blockBytes = 0, workBytes = 0;
    if (j.group)
        Kelsrc_MultiChannel_GetBufferSize(&blockBytes, &workBytes, &p);
    else
        Kelsrc_GetBufferSize(&blockBytes, &workBytes, &p);
    std::vector<uint8_t> block(blockBytes), ownWork(j.group ? workBytes : 0);
    if (j.group && work == nullptr) work = ownWork.data();
    ConverterState *single = nullptr;
    MultiChannelState *group = nullptr;
    const uint32_t opened =
        j.group ? Kelsrc_MultiChannel_Open(&group, block.data(), &p) : Kelsrc_Open(&single, block.data(), &p);
    if (opened != 0) return {};

    std::mt19937 rng(j.seed);
    std::vector<uint8_t> out, room(size_t{4096} * 8 * outFrame);
    size_t at = 0;
    for (int call = 0; at < in.size() && call < 5000; ++call) {
        if (call == 3) j.group ? Kelsrc_MultiChannel_SetZeroPending(group) : Kelsrc_SetZeroPending(single);
        if (call == 10)
            j.group ? Kelsrc_MultiChannel_SetSamplingRate(group, j.newRate) : Kelsrc_SetSamplingRate(single, j.newRate);
        if (call == 25) j.group ? Kelsrc_MultiChannel_Reset(group) : Kelsrc_Reset(single);
        uint32_t inCount = std::min<uint32_t>((1 + rng() % 700) * inFrame, static_cast<uint32_t>(in.size() - at));
        uint32_t outCount = std::min<uint32_t>((1 + rng() % 3000) * outFrame, static_cast<uint32_t>(room.size()));
        uint32_t used;
        turn([&] {
            used = j.group ? Kelsrc_MultiChannel_Process(group, work, in.data() + at, &inCount, room.data(), &outCount)
                           : Kelsrc_Process(single, 0, in.data() + at, &inCount, room.data(), &outCount);
        });
        if (used == 0xFFFFFFFFu) break;
        at += used;
        out.insert(out.end(), room.begin(), room.begin() + outCount);
    }
    return out;
}

std::vector<uint8_t> runJob(const Job &j) {
    return runJob(j, nullptr, [](auto &&call) { call(); });
}

std::vector<Job> jobs() {
    const ConverterParams kParams[] = {
        {44100, 2, 48000, 2, 0}, {48000, 1, 44100, 1, 3}, {11025, 1, 64000, 2, 5}, {48000, 4, 37000, 2, 6},
        {32000, 2, 32000, 4, 4}, {96000, 2, 32000, 1, 1}, {44100, 2, 4000, 2, 2},  {16000, 1, 48000, 1, 0},
    };
    const ConverterParams kGroups[] = {{44100, 6, 48000, 6, 0}, {48000, 3, 44100, 3, 5}, {22050, 8, 44100, 8, 3},
                                       {48000, 5, 48000, 5, 6}};
    std::vector<Job> v;
    uint32_t seed = 1;
    for (int copy = 0; copy < 2; ++copy) {
        for (const ConverterParams &p : kParams) v.push_back({p, false, p.inRate == 48000 ? 44100u : 48000u, seed++});
        for (const ConverterParams &p : kGroups) v.push_back({p, true, p.inRate - 1000, seed++});
    }
    return v;
}

TEST(Concurrency, ManyStreamsInThreadsGiveTheBytesOfOneByOne) {
    const std::vector<Job> all = jobs();
    std::vector<std::vector<uint8_t>> alone;
    for (const Job &j : all) {
        alone.push_back(runJob(j));
        ASSERT_FALSE(alone.back().empty());
    }

    std::vector<std::vector<uint8_t>> together(all.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < all.size(); ++i) threads.emplace_back([&, i] { together[i] = runJob(all[i]); });
    for (std::thread &t : threads) t.join();

    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(together[i], alone[i]) << "stream " << i;
}

// Two threads hand the turn to each other after every call, so the two
// groups are never processed at the same time but always one after the
// other over the same work buffer.
class Turns {
public:
    template <typename Call>
    void take(int who, Call call) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return next_ == who || finished_[1 - who]; });
        call();
        next_ = 1 - who;
        changed_.notify_all();
    }
    void finish(int who) {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_[who] = true;
        next_ = 1 - who;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int next_ = 0;
    bool finished_[2] = {false, false};
};

TEST(Concurrency, TwoGroupsShareAWorkBufferInTurns) {
    const Job a{{44100, 6, 48000, 6, 0}, true, 43000, 11};
    const Job b{{48000, 3, 32000, 3, 0}, true, 47000, 12};
    const std::vector<uint8_t> aloneA = runJob(a), aloneB = runJob(b);
    ASSERT_FALSE(aloneA.empty());
    ASSERT_FALSE(aloneB.empty());

    uint32_t blockBytes = 0, workBytes = 0;
    Kelsrc_MultiChannel_GetBufferSize(&blockBytes, &workBytes, &a.params);
    std::vector<uint8_t> shared(workBytes);
    Turns turns;
    std::vector<uint8_t> sharedA, sharedB;
    std::thread ta([&] {
        sharedA = runJob(a, shared.data(), [&](auto &&call) { turns.take(0, call); });
        turns.finish(0);
    });
    std::thread tb([&] {
        sharedB = runJob(b, shared.data(), [&](auto &&call) { turns.take(1, call); });
        turns.finish(1);
    });
    ta.join();
    tb.join();
    EXPECT_EQ(sharedA, aloneA);
    EXPECT_EQ(sharedB, aloneB);
}

}  // namespace
