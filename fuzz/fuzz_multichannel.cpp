// The multi-channel group with its work buffer. Hostile parameters open up
// to three groups in blocks of exactly the reported size:
//
//   A   with a work buffer of its own,
//   B   the same parameters as A, with a work buffer it shares with C,
//   C   other parameters, processed in turns with B over the shared buffer,
//
// and A and B then receive the same sequence of process calls (ragged,
// tiny, zero and large counts, null pointers), rate changes, resets and
// silences, while C and the fuzzer scribble over the shared buffer between
// B's calls. A and B must agree byte for byte (the work buffer carries
// nothing from one call to the next); every call returns a status from the
// documented set, reports no more output than its room and accounts for the
// whole frames it was offered; the group record never changes after the
// open, and the converters of a group stay in lock-step.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "kelsrc.h"
#include "multichannel/multichannel_state.h"

namespace {

using namespace kelsrc_fuzz;

uint32_t groupInWidth(uint32_t format) { return inSampleBytes(format); }
uint32_t groupOutWidth(uint32_t format) { return outSampleBytes(format); }

struct Group {
    ConverterParams params;
    uint32_t blockBytes = 0, workBytes = 0;
    std::unique_ptr<ExactBytes> block;
    MultiChannelState *handle = nullptr;
    std::vector<uint8_t> record;  // the group record as the open left it

    explicit Group(const ConverterParams &p) : params(p) {
        FUZZ_CHECK(Kelsrc_MultiChannel_GetBufferSize(&blockBytes, &workBytes, &p) == 0, "group sizes refused");
        FUZZ_CHECK(workBytes == (p.format == 0 ? 8208u : 16416u), "work buffer size %u for format %u", workBytes,
                   p.format);
        block = std::make_unique<ExactBytes>(blockBytes);
    }

    uint32_t channels() const { return params.inChannels; }
    uint32_t converterCount() const { return channels() / 2 + channels() % 2; }

    uint32_t open(FuzzedDataProvider &fdp) {
        fillFrom(fdp, block->data(), block->size());
        const std::vector<uint8_t> before = block->copy();
        MultiChannelState *const sentinel = reinterpret_cast<MultiChannelState *>(uintptr_t{0x5A5A});
        handle = sentinel;
        const uint32_t status = Kelsrc_MultiChannel_Open(&handle, block->data(), &params);
        FUZZ_CHECK(status == 0 || status == kInvalid, "group open status %#x", status);
        if (status != 0) {
            FUZZ_CHECK(handle == sentinel, "a refused group open stored a handle");
            // The record may be written before a converter refuses; the
            // handle is what tells the caller the open failed.
            handle = nullptr;
            return status;
        }
        const ConverterParams &p = params;
        FUZZ_CHECK(p.inChannels >= 1 && p.inChannels <= 8 && p.outChannels != 0 && p.format <= 6 &&
                       uint64_t{p.inRate} * 50 >= p.outRate && uint64_t{p.outRate} * 50 >= p.inRate,
                   "group opened for %u channels, format %u, %u -> %u Hz", p.inChannels, p.format, p.inRate,
                   p.outRate);
        FUZZ_CHECK(static_cast<void *>(handle) == block->data(), "group handle is not the block");
        record.assign(block->data(), block->data() + kelsrc::kGroupRecordBytes);
        check();
        return 0;
    }

    void check() const {
        FUZZ_CHECK(std::memcmp(record.data(), block->data(), record.size()) == 0, "the group record changed");
        const ConverterState *first = handle->converters[0];
        for (uint32_t k = 0; k < converterCount(); ++k) {
            const ConverterState *s = handle->converters[k];
            checkStateRanges(s);
            // Same rates, format and frame offers: every converter of the
            // group is at the same point of the stream. (Only the rational
            // kernel reads the phase; other modes and glides leave it stale.)
            FUZZ_CHECK(s->historyFill == first->historyFill && s->historyLead == first->historyLead &&
                           s->stepAccum == first->stepAccum && s->step == first->step &&
                           (!kelsrc_test::rationalKernelNext(s) || s->phase == first->phase) &&
                           s->inRate == first->inRate && s->zeroPending == first->zeroPending,
                       "converter %u out of step with converter 0: fill %u/%u lead %u/%u accum %u/%u phase %d/%d "
                       "step %u/%u rate %u/%u silence %u/%u",
                       k, s->historyFill, first->historyFill, s->historyLead, first->historyLead, s->stepAccum,
                       first->stepAccum, s->phase, first->phase, s->step, first->step, s->inRate, first->inRate,
                       s->zeroPending, first->zeroPending);
        }
    }
};

struct Call {
    uint32_t result, inLeft, outCount;
    std::vector<uint8_t> out;
};

Call processChecked(Group &g, uint8_t *work, const std::vector<uint8_t> &input, uint32_t room) {
    const uint32_t inFrame = groupInWidth(g.params.format) * g.channels();
    const uint32_t outFrame = groupOutWidth(g.params.format) * g.channels();
    const uint32_t offer = static_cast<uint32_t>(input.size());
    ExactBytes in(offer), out(room);
    if (offer) std::memcpy(in.data(), input.data(), offer);
    std::memset(out.data(), 0xE7, room);
    Call c{0, offer, room, {}};
    c.result = Kelsrc_MultiChannel_Process(g.handle, work, in.data(), &c.inLeft, out.data(), &c.outCount);
    FUZZ_CHECK(c.result != kInvalid, "group refused a valid call: offer %u room %u", offer, room);
    FUZZ_CHECK(c.outCount <= room, "group reported %u bytes in a room of %u", c.outCount, room);
    FUZZ_CHECK(c.outCount % outFrame == 0, "group output %u not whole %u-byte frames", c.outCount, outFrame);
    FUZZ_CHECK(c.result % inFrame == 0, "group consumed %u, not whole %u-byte frames", c.result, inFrame);
    FUZZ_CHECK(uint64_t{c.result} + c.inLeft == offer - offer % inFrame,
               "group consumed %u + left %u != %u whole-frame bytes offered", c.result, c.inLeft,
               offer - offer % inFrame);
    if (offer < inFrame || room < outFrame) FUZZ_CHECK(c.result == 0 && c.outCount == 0, "nothing to do, yet moved");
    FUZZ_CHECK(std::memcmp(in.data(), input.data(), offer) == 0, "group wrote into its input");
    c.out.assign(out.data(), out.data() + c.outCount);
    g.check();
    return c;
}

ConverterParams groupParams(FuzzedDataProvider &fdp) {
    ConverterParams p;
    p.inRate = hostileRate(fdp);
    p.outRate = fdp.ConsumeBool() ? p.inRate : hostileRate(fdp);
    p.inChannels = fdp.ConsumeIntegralInRange<int>(0, 7) == 0 ? fdp.ConsumeIntegralInRange<uint32_t>(0, 12)
                                                               : fdp.ConsumeIntegralInRange<uint32_t>(1, 8);
    p.outChannels = fdp.ConsumeIntegralInRange<int>(0, 7) == 0 ? fdp.ConsumeIntegral<uint32_t>() : p.inChannels;
    p.format = fdp.ConsumeIntegralInRange<int>(0, 9) == 0 ? fdp.ConsumeIntegralInRange<uint32_t>(0, 12)
                                                          : fdp.ConsumeIntegralInRange<uint32_t>(0, 6);
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    const ConverterParams pa = groupParams(fdp);
    // Groups with more channels than the record has slots for report a
    // block size all the same; the open must refuse them.
    auto a = std::make_unique<Group>(pa);
    if (a->open(fdp) != 0) return 0;
    auto b = std::make_unique<Group>(pa);
    FUZZ_CHECK(b->open(fdp) == 0, "the same group parameters opened once");
    std::unique_ptr<Group> c;
    if (fdp.ConsumeBool()) {
        ConverterParams pc = groupParams(fdp);
        c = std::make_unique<Group>(pc);
        if (c->open(fdp) != 0) c.reset();
    }

    ExactBytes ownWork(a->workBytes);
    ExactBytes sharedWork(std::max(b->workBytes, c ? c->workBytes : 0u));
    fillFrom(fdp, ownWork.data(), ownWork.size());

    const uint32_t inFrame = groupInWidth(pa.format) * pa.inChannels;
    const uint32_t outFrame = groupOutWidth(pa.format) * pa.inChannels;
    for (int op = 0; op < 48 && fdp.remaining_bytes() > 0; ++op) {
        switch (fdp.ConsumeIntegralInRange<int>(0, 11)) {
            case 0: {
                const uint32_t rate = hostileRate(fdp);
                const std::vector<uint8_t> before = a->block->copy();
                const uint32_t sa = Kelsrc_MultiChannel_SetSamplingRate(a->handle, rate);
                const uint32_t sb = Kelsrc_MultiChannel_SetSamplingRate(b->handle, rate);
                FUZZ_CHECK(sa == 0 || sa == kRange, "group rate change to %u: %#x", rate, sa);
                FUZZ_CHECK(sa == sb, "twin groups disagree on rate %u", rate);
                // Every converter has the same rates, so the first one's
                // refusal leaves all of them as they were.
                if (sa != 0) FUZZ_CHECK(a->block->equals(before), "refused group rate change changed the group");
                a->check();
                b->check();
                break;
            }
            case 1:
                FUZZ_CHECK(Kelsrc_MultiChannel_Reset(a->handle) == 0 && Kelsrc_MultiChannel_Reset(b->handle) == 0,
                           "group reset refused");
                a->check();
                b->check();
                break;
            case 2:
                Kelsrc_MultiChannel_SetZeroPending(a->handle);
                Kelsrc_MultiChannel_SetZeroPending(b->handle);
                a->check();
                break;
            case 3: {
                uint32_t inCount = 64, outCount = 64;
                uint8_t in[64] = {}, out[64] = {};
                const bool noGroup = fdp.ConsumeBool();
                const uint32_t status = Kelsrc_MultiChannel_Process(noGroup ? nullptr : a->handle,
                                                                    noGroup ? ownWork.data() : nullptr, in,
                                                                    &inCount, out, &outCount);
                FUZZ_CHECK(status == kInvalid && inCount == 64 && outCount == 64, "null group or work accepted");
                FUZZ_CHECK(Kelsrc_MultiChannel_Reset(nullptr) == kInvalid, "reset of a null group");
                FUZZ_CHECK(Kelsrc_MultiChannel_SetSamplingRate(nullptr, 48000) == kInvalid, "rate of a null group");
                Kelsrc_MultiChannel_SetZeroPending(nullptr);
                break;
            }
            case 4:
                if (c) {
                    // C's turn on the shared buffer.
                    const uint32_t cf = groupInWidth(c->params.format) * c->channels();
                    std::vector<uint8_t> in(byteCount(fdp, cf, 20000));
                    fillFrom(fdp, in.data(), in.size());
                    const uint32_t room = byteCount(fdp, groupOutWidth(c->params.format) * c->channels(), 20000);
                    if (!in.empty()) processChecked(*c, sharedWork.data(), in, room);
                } else {
                    fillFrom(fdp, sharedWork.data(), sharedWork.size());
                }
                break;
            default: {
                std::vector<uint8_t> in(byteCount(fdp, inFrame, 30000));
                fillFrom(fdp, in.data(), in.size());
                const uint32_t room = byteCount(fdp, outFrame, 30000);
                if (in.empty() || room == 0) {
                    // The group treats a zero count as nothing to do.
                    uint32_t inCount = static_cast<uint32_t>(in.size()), outCount = room;
                    uint8_t dummy[1] = {0};
                    const uint32_t r = Kelsrc_MultiChannel_Process(a->handle, ownWork.data(), dummy, &inCount,
                                                                   dummy, &outCount);
                    FUZZ_CHECK(r == 0 && outCount == 0, "zero count: result %#x, output %u", r, outCount);
                    break;
                }
                const Call ca = processChecked(*a, ownWork.data(), in, room);
                const Call cb = processChecked(*b, sharedWork.data(), in, room);
                FUZZ_CHECK(ca.result == cb.result && ca.inLeft == cb.inLeft && ca.out == cb.out,
                           "a shared, scribbled work buffer changed the result: %u/%u consumed, %zu/%zu bytes out",
                           ca.result, cb.result, ca.out.size(), cb.out.size());
                break;
            }
        }
    }
    return 0;
}
