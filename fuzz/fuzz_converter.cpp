// The single converter through its public calls, in two modes chosen by the
// first input byte.
//
// Hostile calls: parameters (out-of-range ones included) open a converter in
// a block of exactly the reported size, then a sequence of process calls with
// ragged, tiny, zero and huge counts and null pointers, rate changes, resets,
// silences, upmix settings and reopens. Every call must return a status from
// its documented set; a process call reports no more output than its room,
// consumes no more than it was offered and accounts for every offered byte;
// a refused call changes nothing; the state stays within its ranges.
//
// Cuts: one stream converted in a single call and again in calls whose input
// and room sizes come from the fuzzer must give the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "kelsrc.h"

namespace {

using namespace kelsrc_fuzz;

uint32_t blockSizeFor(const ConverterParams &p) {
    uint32_t size = 0, extra = 0;
    FUZZ_CHECK(Kelsrc_GetBufferSize(&size, &extra, &p) == 0, "GetBufferSize failed");
    FUZZ_CHECK(extra == 0, "extra %u", extra);
    return size;
}

bool acceptable(const ConverterParams &p) {
    const uint32_t lower = std::min(p.inChannels, p.outChannels);
    return p.inChannels >= 1 && p.inChannels <= 4 && p.outChannels >= 1 && p.outChannels <= 4 && lower <= 2 &&
           p.format <= 6 && p.inRate != 0 && p.outRate != 0 && uint64_t{p.inRate} * 50 >= p.outRate &&
           uint64_t{p.outRate} * 50 >= p.inRate;
}

// A converter in a block of exactly its reported size.
struct Converter {
    ConverterParams params;
    ExactBytes block;
    ConverterState *handle = nullptr;
    uint32_t status = kInvalid;
    FixedFields fixed{};

    explicit Converter(const ConverterParams &p) : params(p), block(blockSizeFor(p)) {}

    // Opens over whatever the block holds; a refusal writes nothing.
    uint32_t open(FuzzedDataProvider &fdp) {
        fillFrom(fdp, block.data(), block.size());
        const std::vector<uint8_t> before = block.copy();
        ConverterState *const sentinel = reinterpret_cast<ConverterState *>(uintptr_t{0x5A5A});
        handle = sentinel;
        status = Kelsrc_Open(&handle, block.data(), &params);
        FUZZ_CHECK(status == 0 || status == kInvalid, "open status %#x", status);
        if (status != 0) {
            FUZZ_CHECK(handle == sentinel, "a refused open stored a handle");
            FUZZ_CHECK(block.equals(before), "a refused open wrote into the block");
            handle = nullptr;
            return status;
        }
        FUZZ_CHECK(reinterpret_cast<uint8_t *>(handle) == block.data() + kelsrc::kEngineAreaOffset,
                   "handle not at the engine area");
        fixed = FixedFields::of(handle);
        checkState();
        FUZZ_CHECK(handle->historyFill == handle->halfTaps && handle->historyLead == handle->halfTaps,
                   "open left fill %u lead %u with halfTaps %u", handle->historyFill, handle->historyLead,
                   handle->halfTaps);
        return status;
    }

    void checkState() const {
        FUZZ_CHECK(markersIntact(block.data()), "the block's leading bytes changed");
        FUZZ_CHECK(FixedFields::of(handle) == fixed, "a field that only the open writes changed");
        checkStateRanges(handle);
    }
};

struct CallResult {
    uint32_t result, inLeft, outCount;
};

// One process call with input and output buffers of exactly the offered
// and room sizes; checks every invariant a caller relies on.
CallResult processChecked(Converter &c, const uint8_t *input, uint32_t offer, uint32_t room, uint8_t *output) {
    const uint32_t a = c.params.inChannels, b = c.params.outChannels;
    const uint32_t inFrame = inSampleBytes(c.params.format) * a;
    const uint32_t outFrame = outSampleBytes(c.params.format) * b;
    CallResult r{0, offer, room};
    r.result = Kelsrc_Process(c.handle, 0, input, &r.inLeft, output, &r.outCount);
    FUZZ_CHECK(r.result != kInvalid, "valid call refused: offer %u room %u", offer, room);
    FUZZ_CHECK(r.outCount <= room, "reported %u bytes of output in a room of %u", r.outCount, room);
    FUZZ_CHECK(r.outCount % outFrame == 0, "output %u not whole %u-byte frames", r.outCount, outFrame);
    FUZZ_CHECK(r.result <= offer && r.inLeft <= offer, "consumed %u, left %u of %u", r.result, r.inLeft, offer);
    FUZZ_CHECK(r.result % inFrame == 0, "consumed %u not whole %u-byte frames", r.result, inFrame);
    if (a <= b || offer % inFrame == 0)
        FUZZ_CHECK(uint64_t{r.result} + r.inLeft == offer, "consumed %u + left %u != offered %u", r.result,
                   r.inLeft, offer);
    else  // a ragged tail of a downmixed call comes back counted in engine bytes
        FUZZ_CHECK(uint64_t{r.result} + r.inLeft <= offer, "consumed %u + left %u > offered %u", r.result,
                   r.inLeft, offer);
    c.checkState();
    return r;
}

void hostileProcess(Converter &c, FuzzedDataProvider &fdp) {
    const uint32_t inFrame = inSampleBytes(c.params.format) * c.params.inChannels;
    const uint32_t outFrame = outSampleBytes(c.params.format) * c.params.outChannels;
    const uint32_t offer = byteCount(fdp, inFrame, 12000);
    const uint32_t room = byteCount(fdp, outFrame, 12000);
    ExactBytes in(offer), out(room);
    fillFrom(fdp, in.data(), in.size());
    fillFrom(fdp, out.data(), out.size());
    const std::vector<uint8_t> inBefore = in.copy(), outBefore = out.copy();

    const int nulls = fdp.ConsumeIntegralInRange<int>(0, 15);
    if (nulls < 5) {
        // One of the five pointers missing: refused, nothing touched.
        uint32_t inCount = offer, outCount = room;
        const uint32_t status =
            Kelsrc_Process(nulls == 0 ? nullptr : c.handle, 0, nulls == 1 ? nullptr : in.data(),
                           nulls == 2 ? nullptr : &inCount, nulls == 3 ? nullptr : out.data(),
                           nulls == 4 ? nullptr : &outCount);
        FUZZ_CHECK(status == kInvalid, "null pointer %d accepted: %#x", nulls, status);
        FUZZ_CHECK(inCount == offer && outCount == room, "refused call changed the counts");
        FUZZ_CHECK(out.equals(outBefore), "refused call wrote output");
        c.checkState();
        return;
    }
    if (offer == 0 || room == 0) {
        uint32_t inCount = offer, outCount = room;
        const std::vector<uint8_t> blockBefore = c.block.copy();
        const uint32_t status = Kelsrc_Process(c.handle, 0, in.data(), &inCount, out.data(), &outCount);
        FUZZ_CHECK(status == kInvalid, "zero count accepted: offer %u room %u -> %#x", offer, room, status);
        FUZZ_CHECK(inCount == offer && outCount == room, "refused call changed the counts");
        FUZZ_CHECK(out.equals(outBefore), "refused call wrote output");
        FUZZ_CHECK(c.block.equals(blockBefore), "refused call changed the converter");
        return;
    }
    processChecked(c, in.data(), offer, room, out.data());
    FUZZ_CHECK(in.equals(inBefore), "the process call wrote into its input");
}

void hostileSetRate(Converter &c, FuzzedDataProvider &fdp) {
    const uint32_t rate = hostileRate(fdp);
    const std::vector<uint8_t> before = c.block.copy();
    const uint32_t oldRate = c.handle->inRate;
    const uint32_t status = Kelsrc_SetSamplingRate(c.handle, rate);
    FUZZ_CHECK(status == 0 || status == kRange, "rate change to %u: %#x", rate, status);
    if (status != 0 || rate == oldRate) {
        FUZZ_CHECK(c.block.equals(before), "rate change to %u (status %#x) changed the converter", rate, status);
    } else {
        FUZZ_CHECK(c.handle->inRate == rate, "accepted rate %u not in force", rate);
        FUZZ_CHECK(c.handle->glideActive == 1, "no glide after a rate change");
        // The rate change compares quotients where the open compares
        // products; the two differ at the very edge of the factor 50.
        FUZZ_CHECK(c.params.outRate >= rate / 50 && rate >= c.params.outRate / 50, "rate %u accepted for output %u",
                   rate, c.params.outRate);
    }
    c.checkState();
}

void hostileCalls(FuzzedDataProvider &fdp) {
    ConverterParams p;
    p.inRate = hostileRate(fdp);
    p.outRate = fdp.ConsumeBool() ? p.inRate : hostileRate(fdp);
    p.inChannels = fdp.ConsumeIntegralInRange<uint32_t>(0, 6);
    p.outChannels = fdp.ConsumeIntegralInRange<uint32_t>(0, 6);
    p.format = fdp.ConsumeProbability<float>() < 0.1f ? fdp.ConsumeIntegral<uint32_t>()
                                                       : fdp.ConsumeIntegralInRange<uint32_t>(0, 7);

    auto conv = std::make_unique<Converter>(p);
    if (conv->open(fdp) != 0) return;
    FUZZ_CHECK(acceptable(p), "opened %u -> %u Hz, %u -> %u channels, format %u", p.inRate, p.outRate,
               p.inChannels, p.outChannels, p.format);

    for (int op = 0; op < 64 && fdp.remaining_bytes() > 0; ++op) {
        switch (fdp.ConsumeIntegralInRange<int>(0, 15)) {
            case 0:
            case 1: hostileSetRate(*conv, fdp); break;
            case 2: {
                const uint32_t half = conv->handle->halfTaps;
                FUZZ_CHECK(Kelsrc_Reset(conv->handle) == 0, "reset refused");
                FUZZ_CHECK(conv->handle->historyFill == half && conv->handle->historyLead == half,
                           "reset left fill %u lead %u", conv->handle->historyFill, conv->handle->historyLead);
                conv->checkState();
                break;
            }
            case 3: Kelsrc_SetZeroPending(conv->handle); conv->checkState(); break;
            case 4: Kelsrc_SetUpMixWithZero(conv->handle); conv->checkState(); break;
            case 5: {
                // Calls without a converter: refused or ignored, never a crash.
                FUZZ_CHECK(Kelsrc_SetSamplingRate(nullptr, 48000) == kInvalid, "rate change on null");
                FUZZ_CHECK(Kelsrc_Reset(nullptr) == kInvalid, "reset of null");
                Kelsrc_SetZeroPending(nullptr);
                Kelsrc_SetUpMixWithZero(nullptr);
                FUZZ_CHECK(std::strcmp(Kelsrc_GetVersion(), "Version: v2.4.2, Build Time: 2022-JAN-27 15:20") == 0,
                           "version text");
                break;
            }
            case 6: {
                // Reopen in the same block: a fresh start over the old state.
                if (conv->open(fdp) != 0) return;
                break;
            }
            default: hostileProcess(*conv, fdp); break;
        }
    }
}

// ---- cuts ----

struct Stream {
    std::vector<uint8_t> out;
    size_t outAfterInput = 0;  // output bytes when the last frame of the signal had been consumed
};

// Converts input (whole caller frames) and then `flush` frames of silence.
// cut == nullptr: one call for the signal and one for the silence, with room
// for all of it. Otherwise cut supplies each call's offer and room.
Stream convertStream(Converter &c, const std::vector<uint8_t> &input, uint32_t flushFrames, FuzzedDataProvider *cut) {
    const uint32_t inFrame = inSampleBytes(c.params.format) * c.params.inChannels;
    const uint32_t outFrame = outSampleBytes(c.params.format) * c.params.outChannels;
    std::vector<uint8_t> all(input);
    all.resize(input.size() + size_t{flushFrames} * inFrame, 0);
    // Output frames per input frame, with the history's frames on top.
    const uint64_t ratioUp = c.params.outRate / c.params.inRate + 2;
    Stream s;
    size_t at = 0;
    int calls = 0;
    while (at < all.size()) {
        FUZZ_CHECK(++calls < 100000, "the stream stalled at byte %zu of %zu", at, all.size());
        uint32_t offer, room;
        if (cut == nullptr) {
            offer = static_cast<uint32_t>((at < input.size() ? input.size() : all.size()) - at);
            room = static_cast<uint32_t>((offer / inFrame + 2 * kelsrc::kHistoryFrames) * ratioUp * outFrame);
        } else if (cut->remaining_bytes() > 0) {
            offer = cut->ConsumeIntegralInRange<uint32_t>(1, 700) * inFrame;
            if (cut->ConsumeBool()) offer = cut->ConsumeIntegralInRange<uint32_t>(1, 4 * inFrame);
            room = cut->ConsumeIntegralInRange<uint32_t>(1, 4000);
        } else {
            offer = 509 * inFrame;
            room = 4099;
        }
        offer = static_cast<uint32_t>(std::min<size_t>(offer, all.size() - at));
        ExactBytes in(offer), out(room);
        std::memcpy(in.data(), all.data() + at, offer);
        const CallResult r = processChecked(c, in.data(), offer, room, out.data());
        const bool beforeEnd = at < input.size();
        at += r.result;
        s.out.insert(s.out.end(), out.data(), out.data() + r.outCount);
        if (beforeEnd && at >= input.size()) s.outAfterInput = s.out.size();
    }
    return s;
}

void cuts(FuzzedDataProvider &fdp) {
    struct Channels {
        uint32_t a, b;
    };
    static const Channels kChannels[] = {{1, 1}, {2, 2}, {1, 2}, {2, 1}, {1, 4}, {2, 3}, {4, 2}, {3, 1}};
    ConverterParams p;
    p.inRate = servedRate(fdp);
    p.outRate = fdp.ConsumeBool() ? p.inRate : servedRate(fdp);
    // 16-bit stereo and mono most of the time; every other format and
    // channel pair now and then.
    const Channels ch = fdp.ConsumeIntegralInRange<int>(0, 3) != 0
                            ? kChannels[fdp.ConsumeIntegralInRange<size_t>(0, 1)]
                            : kChannels[fdp.ConsumeIntegralInRange<size_t>(0, 7)];
    p.inChannels = ch.a;
    p.outChannels = ch.b;
    p.format = fdp.ConsumeIntegralInRange<int>(0, 2) != 0 ? 0 : fdp.ConsumeIntegralInRange<uint32_t>(0, 6);

    // Set before the first call, these act at the same point of both
    // streams. (A rate change is left out: the interpolating kernel runs on
    // at the new ratio until the end of the driver chunk in which the glide
    // ends, so where the mode kernel takes over depends on the cut.)
    const bool silence = fdp.ConsumeBool();
    const bool zeroUpmix = fdp.ConsumeBool();

    auto whole = std::make_unique<Converter>(p);
    auto cut = std::make_unique<Converter>(p);
    if (whole->open(fdp) != 0) return;
    FUZZ_CHECK(cut->open(fdp) == 0, "the same parameters opened once");
    for (Converter *c : {whole.get(), cut.get()}) {
        if (silence) Kelsrc_SetZeroPending(c->handle);
        if (zeroUpmix) Kelsrc_SetUpMixWithZero(c->handle);
    }

    const uint32_t inFrame = inSampleBytes(p.format) * p.inChannels;
    const uint32_t frames = fdp.ConsumeIntegralInRange<uint32_t>(1, 2000);
    std::vector<uint8_t> input(size_t{frames} * inFrame);
    fillFrom(fdp, input.data(), input.size());
    // Enough silence to move every frame of the signal past the read
    // position, whatever the history still holds.
    const uint32_t flush = 2 * kelsrc::kHistoryFrames + 64;

    const Stream one = convertStream(*whole, input, flush, nullptr);
    const Stream many = convertStream(*cut, input, flush, &fdp);
    const size_t common = std::min(one.out.size(), many.out.size());
    FUZZ_CHECK(common >= one.outAfterInput, "cut stream gave %zu bytes, one call %zu for the signal alone",
               many.out.size(), one.outAfterInput);
    const auto diff = std::mismatch(one.out.begin(), one.out.begin() + static_cast<long>(common), many.out.begin());
    FUZZ_CHECK(diff.first == one.out.begin() + static_cast<long>(common),
               "%u -> %u Hz, %u -> %u channels, format %u, silence %d, zero upmix %d, %u frames: cut "
               "output differs at byte %ld of %zu",
               p.inRate, p.outRate, p.inChannels, p.outChannels, p.format, silence, zeroUpmix, frames,
               static_cast<long>(diff.first - one.out.begin()), common);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    if (fdp.ConsumeIntegralInRange<int>(0, 3) == 0)
        cuts(fdp);
    else
        hostileCalls(fdp);
    return 0;
}
