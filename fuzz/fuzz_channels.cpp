// The channel workers and their checked entries: downmix (keep the leading
// channels) and upmix (repeat or zero-fill), over hostile channel counts,
// format codes and byte counts, with separate, identical (in-place) and
// partly overlapping buffers inside one allocation of exactly the size the
// call may touch.
//
// Checked: statuses from the documented set; a refused call touches nothing;
// no byte outside the frames a call writes changes; the output of separate
// buffers is the frame mapping the call promises; output == input gives the
// same bytes as separate buffers; with any placement, overlapping ones too,
// the whole allocation ends as the sample-by-sample walk leaves it (forward
// for the downmix, backward for the upmix), which the vector paths must
// reproduce or leave to the walk; the checked entries report counts within
// the room they were given.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "kelsrc.h"

namespace {

using namespace kelsrc_fuzz;

// Container widths of the two workers: the downmix works on input
// containers, the upmix on output containers; unknown codes are 3 bytes.
uint32_t downmixWidth(uint32_t format) {
    if (format <= 1) return 2;
    if (format <= 4 || format == 6) return 4;
    return 3;
}
uint32_t upmixWidth(uint32_t format) {
    if (format == 0) return 2;
    if (format <= 4) return 4;
    return 3;
}

enum class Kind { Downmix, Upmix, UpmixZero };

// What a worker call converts: whole input frames, and the bytes it reads and writes.
struct Geometry {
    uint64_t frames = 0, readBytes = 0, writeBytes = 0;
};

// A downmix pair whose output frame is not narrower writes nothing; an upmix
// worker given a narrowing pair still writes outCh samples per frame, taken
// from inside each input frame.
Geometry geometry(Kind kind, int32_t inCh, int32_t outCh, int32_t byteCount, uint32_t format) {
    Geometry g;
    const uint32_t w = kind == Kind::Downmix ? downmixWidth(format) : upmixWidth(format);
    if (inCh < 1 || outCh < 1 || byteCount < 0) return g;
    if (kind == Kind::Downmix && outCh >= inCh) return g;
    g.frames = static_cast<uint64_t>(byteCount) / w / static_cast<uint64_t>(inCh);
    g.readBytes = g.frames * static_cast<uint64_t>(inCh) * w;
    g.writeBytes = g.frames * static_cast<uint64_t>(outCh) * w;
    return g;
}

// The frames a worker must produce, computed sample by sample from a copy of
// the input.
std::vector<uint8_t> expectedFrames(Kind kind, const std::vector<uint8_t> &in, int32_t inCh, int32_t outCh,
                                    uint32_t format, uint64_t frames) {
    const uint32_t w = kind == Kind::Downmix ? downmixWidth(format) : upmixWidth(format);
    std::vector<uint8_t> out(frames * static_cast<uint64_t>(outCh) * w);
    for (uint64_t f = 0; f < frames; ++f)
        for (int32_t j = 0; j < outCh; ++j) {
            uint8_t *o = &out[(f * outCh + j) * w];
            if (kind == Kind::UpmixZero && j >= inCh)
                std::memset(o, 0, w);
            else
                std::memcpy(o, &in[(f * inCh + (kind == Kind::Upmix ? j % inCh : j)) * w], w);
        }
    return out;
}

// The workers' walk, sample by sample through a temporary, on a copy of the
// whole allocation: what any placement of the two regions must end as.
std::vector<uint8_t> walked(Kind kind, std::vector<uint8_t> arena, size_t inAt, size_t outAt, int32_t inCh,
                            int32_t outCh, uint32_t format, uint64_t frames) {
    const uint32_t w = kind == Kind::Downmix ? downmixWidth(format) : upmixWidth(format);
    const uint64_t ic = static_cast<uint64_t>(inCh), oc = static_cast<uint64_t>(outCh);
    uint8_t sample[4];
    auto move = [&](uint64_t f, uint64_t j, uint64_t from) {
        std::memcpy(sample, &arena[inAt + (f * ic + from) * w], w);
        std::memcpy(&arena[outAt + (f * oc + j) * w], sample, w);
    };
    if (kind == Kind::Downmix) {
        for (uint64_t f = 0; f < frames; ++f)
            for (uint64_t j = 0; j < oc; ++j) move(f, j, j);
    } else {
        const uint64_t kept = std::min(ic, oc);
        for (uint64_t f = frames; f-- > 0;) {
            if (kind == Kind::UpmixZero) {
                std::memset(&arena[outAt + (f * oc + kept) * w], 0, (oc - kept) * w);
                for (uint64_t j = kept; j-- > 0;) move(f, j, j);
            } else {
                for (uint64_t j = oc; j-- > 0;) move(f, j, j % ic);
            }
        }
    }
    return arena;
}

int32_t channelCount(FuzzedDataProvider &fdp) {
    switch (fdp.ConsumeIntegralInRange<int>(0, 9)) {
        case 0: return fdp.ConsumeIntegral<int32_t>();
        case 1: return fdp.ConsumeIntegralInRange<int32_t>(-3, 9);
        default: return fdp.ConsumeIntegralInRange<int32_t>(1, 4);
    }
}

uint32_t formatCode(FuzzedDataProvider &fdp) {
    return fdp.ConsumeIntegralInRange<int>(0, 9) == 0 ? fdp.ConsumeIntegral<uint32_t>()
                                                      : fdp.ConsumeIntegralInRange<uint32_t>(0, 9);
}

// An allocation holding the input at inAt and the output at outAt, exactly
// as large as the two regions together need.
struct Arena {
    ExactBytes bytes;
    size_t inAt, outAt;
    Arena(size_t inBytes, size_t outBytes, size_t inAt_, size_t outAt_)
        : bytes(std::max(inAt_ + inBytes, outAt_ + outBytes)), inAt(inAt_), outAt(outAt_) {}
    uint8_t *in() { return bytes.data() + inAt; }
    uint8_t *out() { return bytes.data() + outAt; }
};

// Places two regions of inBytes and outBytes: apart, at one address, or
// overlapping by a fuzzer-chosen offset (the output before or after the input).
Arena placeRegions(FuzzedDataProvider &fdp, size_t inBytes, size_t outBytes, int &layout) {
    layout = fdp.ConsumeIntegralInRange<int>(0, 3);
    if (layout == 0) return Arena(inBytes, outBytes, 0, inBytes);  // separate, back to back
    if (layout == 1) return Arena(inBytes, outBytes, 0, 0);        // in place
    const size_t span = std::max<size_t>(std::max(inBytes, outBytes), 1);
    const size_t shift = fdp.ConsumeIntegralInRange<size_t>(1, span);
    return layout == 2 ? Arena(inBytes, outBytes, 0, shift) : Arena(inBytes, outBytes, shift, 0);
}

// Bytes outside [from, from + n) of the arena must be as they were.
void checkOnlyRangeWritten(const Arena &arena, const std::vector<uint8_t> &before, size_t from, uint64_t n,
                           const char *what) {
    const uint8_t *now = arena.bytes.data();
    for (size_t i = 0; i < before.size(); ++i) {
        if (i >= from && i < from + n) continue;
        FUZZ_CHECK(now[i] == before[i], "%s wrote byte %zu outside its %llu output bytes at %zu", what, i,
                   static_cast<unsigned long long>(n), from);
    }
}

// The bare workers: no checks, no accounting; the caller provides room for
// every frame they write.
void worker(FuzzedDataProvider &fdp, Kind kind) {
    const int32_t inCh = channelCount(fdp);
    int32_t outCh = channelCount(fdp);
    // The workers expect a proper pair; callers that break it get no crash.
    if (fdp.ConsumeIntegralInRange<int>(0, 7) != 0 && inCh > -1000 && inCh < 1000) {
        if (kind == Kind::Downmix && outCh >= inCh) outCh = inCh - 1;
        if (kind != Kind::Downmix && outCh <= inCh) outCh = inCh + 1;
    }
    const uint32_t format = formatCode(fdp);
    const int32_t byteCount = fdp.ConsumeIntegralInRange<int>(0, 9) == 0 ? fdp.ConsumeIntegral<int32_t>()
                                                                          : fdp.ConsumeIntegralInRange<int32_t>(0, 4096);
    const Geometry g = geometry(kind, inCh, outCh, byteCount, format);
    const size_t inBytes = static_cast<size_t>(g.readBytes);
    const size_t outBytes = static_cast<size_t>(g.writeBytes);
    if (inBytes > (1u << 20) || outBytes > (1u << 20)) return;  // more than the fuzzer should allocate

    int layout = 0;
    Arena arena = placeRegions(fdp, inBytes, outBytes, layout);
    fillFrom(fdp, arena.bytes.data(), arena.bytes.size());
    const std::vector<uint8_t> before = arena.bytes.copy();
    const std::vector<uint8_t> input(before.begin() + static_cast<long>(arena.inAt),
                                     before.begin() + static_cast<long>(arena.inAt + inBytes));

    if (kind == Kind::Downmix) {
        void *end = channel_DownMix(arena.out(), outCh, arena.in(), inCh, byteCount, format);
        FUZZ_CHECK(end == arena.out() + outBytes, "downmix returned %td past its output, %zu written",
                   static_cast<uint8_t *>(end) - arena.out(), outBytes);
    } else if (kind == Kind::Upmix) {
        channel_UpMix(arena.out(), outCh, arena.in(), inCh, byteCount, format);
    } else {
        channel_UpMix_WithZero(arena.out(), outCh, arena.in(), inCh, byteCount, format);
    }
    checkOnlyRangeWritten(arena, before, arena.outAt, outBytes, "worker");
    if (g.frames > 0)
        FUZZ_CHECK(arena.bytes.equals(walked(kind, before, arena.inAt, arena.outAt, inCh, outCh, format, g.frames)),
                   "worker %d -> %d channels, format %u, layout %d (input at %zu, output at %zu): not the walk's bytes",
                   inCh, outCh, format, layout, arena.inAt, arena.outAt);
    // Only apart and in place, and only for the pairs the worker serves, is
    // the frame mapping promised.
    const bool served = kind == Kind::Downmix ? outCh < inCh : outCh > inCh;
    if (layout <= 1 && served && g.frames > 0) {
        const std::vector<uint8_t> want = expectedFrames(kind, input, inCh, outCh, format, g.frames);
        FUZZ_CHECK(std::memcmp(want.data(), arena.out(), want.size()) == 0,
                   "%s %d -> %d channels, format %u, %s: wrong frames",
                   kind == Kind::Downmix ? "downmix" : "upmix", inCh, outCh, format,
                   layout == 0 ? "separate buffers" : "in place");
    }
}

void checkedDownmix(FuzzedDataProvider &fdp) {
    const int32_t inCh = channelCount(fdp), outCh = channelCount(fdp);
    const uint32_t format = formatCode(fdp);
    const uint32_t offer = byteCount(fdp, downmixWidth(format) * 4, 20000);
    const uint32_t room = byteCount(fdp, downmixWidth(format) * 2, 20000);
    int layout = 0;
    Arena arena = placeRegions(fdp, offer, room, layout);
    fillFrom(fdp, arena.bytes.data(), arena.bytes.size());
    const std::vector<uint8_t> before = arena.bytes.copy();
    const std::vector<uint8_t> input(before.begin() + static_cast<long>(arena.inAt),
                                     before.begin() + static_cast<long>(arena.inAt + offer));

    uint32_t inCount = offer, outCount = room;
    const uint32_t status = Kelsrc_ChannelConvert_Downmix(inCh, outCh, format, arena.in(), &inCount, arena.out(),
                                                          &outCount);
    FUZZ_CHECK(status == 0 || status == kInvalid || status == kRange, "downmix status %#x", status);
    if (status != 0 || inCh <= outCh) {
        FUZZ_CHECK(inCount == offer && outCount == room, "downmix (status %#x) changed the counts", status);
        FUZZ_CHECK(arena.bytes.equals(before), "downmix (status %#x) wrote", status);
        return;
    }
    FUZZ_CHECK(inCount <= offer, "downmix took %u of %u bytes", inCount, offer);
    FUZZ_CHECK(outCount <= room, "downmix reported %u bytes in a room of %u", outCount, room);
    const Geometry g = geometry(Kind::Downmix, inCh, outCh, static_cast<int32_t>(std::min<uint32_t>(inCount, 0x7FFFFFFF)),
                                format);
    FUZZ_CHECK(g.writeBytes <= room, "downmix wrote %llu bytes into a room of %u",
               static_cast<unsigned long long>(g.writeBytes), room);
    checkOnlyRangeWritten(arena, before, arena.outAt, g.writeBytes, "downmix");
    if (g.frames > 0)
        FUZZ_CHECK(arena.bytes.equals(walked(Kind::Downmix, before, arena.inAt, arena.outAt, inCh, outCh, format,
                                             g.frames)),
                   "downmix %d -> %d, format %u, layout %d: not the walk's bytes", inCh, outCh, format, layout);
    if (layout <= 1 && g.frames > 0) {
        const std::vector<uint8_t> want = expectedFrames(Kind::Downmix, input, inCh, outCh, format, g.frames);
        FUZZ_CHECK(std::memcmp(want.data(), arena.out(), want.size()) == 0, "downmix %d -> %d, format %u: wrong frames",
                   inCh, outCh, format);
    }
}

void checkedUpmix(FuzzedDataProvider &fdp) {
    const int32_t inCh = channelCount(fdp), outCh = channelCount(fdp);
    const uint32_t format = formatCode(fdp);
    const int32_t withZero = fdp.ConsumeIntegralInRange<int>(0, 3) == 0 ? fdp.ConsumeIntegral<int32_t>()
                                                                        : fdp.ConsumeIntegralInRange<int32_t>(0, 1);
    const Kind kind = withZero != 0 ? Kind::UpmixZero : Kind::Upmix;
    const uint32_t offer = fdp.ConsumeIntegralInRange<int>(0, 9) == 0
                               ? fdp.ConsumeIntegral<uint32_t>()
                               : byteCount(fdp, upmixWidth(format) * 2, 8000);
    const uint32_t room = byteCount(fdp, upmixWidth(format) * 4, 32000);
    // A huge offer describes an input the fuzzer does not allocate; such
    // calls must be refused before anything is read.
    const bool hugeOffer = offer > (1u << 20);
    int layout = 0;
    Arena arena = placeRegions(fdp, hugeOffer ? 0 : offer, room, layout);
    fillFrom(fdp, arena.bytes.data(), arena.bytes.size());
    const std::vector<uint8_t> before = arena.bytes.copy();
    const std::vector<uint8_t> input(before.begin() + static_cast<long>(arena.inAt),
                                     before.begin() + static_cast<long>(arena.inAt + (hugeOffer ? 0 : offer)));

    uint32_t inCount = offer, outCount = room;
    const uint32_t status = Kelsrc_ChannelConvert_Upmix(inCh, outCh, format, arena.in(), &inCount, arena.out(),
                                                        &outCount, withZero);
    FUZZ_CHECK(status == 0 || status == kInvalid || status == kRange, "upmix status %#x", status);
    FUZZ_CHECK(inCount == offer, "upmix changed its input count");
    if (status != 0 || inCh == outCh) {
        FUZZ_CHECK(outCount == room, "upmix (status %#x) changed the room", status);
        FUZZ_CHECK(arena.bytes.equals(before), "upmix (status %#x) wrote", status);
        return;
    }
    const Geometry g = geometry(kind, inCh, outCh, static_cast<int32_t>(offer), format);
    FUZZ_CHECK(!hugeOffer || g.writeBytes == 0, "upmix accepted an offer of %u bytes into a room of %u", offer, room);
    // The report is proportional in bytes: for whole input frames it is the
    // bytes written; a ragged tail adds its share of one output frame.
    const uint64_t inFrame = inCh >= 1 ? static_cast<uint64_t>(inCh) * upmixWidth(format) : 1;
    const uint64_t slack = offer % inFrame == 0 ? 0 : static_cast<uint64_t>(outCh) * upmixWidth(format);
    FUZZ_CHECK(outCount <= room + slack, "upmix reported %u bytes for a room of %u (offer %u, %d -> %d channels)",
               outCount, room, offer, inCh, outCh);
    FUZZ_CHECK(g.writeBytes <= room, "upmix wrote %llu bytes into a room of %u",
               static_cast<unsigned long long>(g.writeBytes), room);
    checkOnlyRangeWritten(arena, before, arena.outAt, g.writeBytes, "upmix");
    if (g.frames > 0)
        FUZZ_CHECK(arena.bytes.equals(walked(kind, before, arena.inAt, arena.outAt, inCh, outCh, format, g.frames)),
                   "upmix %d -> %d, format %u, layout %d: not the walk's bytes", inCh, outCh, format, layout);
    if (layout <= 1 && g.frames > 0) {
        const std::vector<uint8_t> want = expectedFrames(kind, input, inCh, outCh, format, g.frames);
        FUZZ_CHECK(std::memcmp(want.data(), arena.out(), want.size()) == 0, "upmix %d -> %d, format %u: wrong frames",
                   inCh, outCh, format);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    switch (fdp.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: worker(fdp, Kind::Downmix); break;
        case 1: worker(fdp, Kind::Upmix); break;
        case 2: worker(fdp, Kind::UpmixZero); break;
        case 3: checkedDownmix(fdp); break;
        default: checkedUpmix(fdp); break;
    }
    return 0;
}
