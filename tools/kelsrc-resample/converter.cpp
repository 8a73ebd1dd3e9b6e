#include "converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "errors.h"
#include "sample_format.h"

namespace kelsrc_tool {

// Caller-owned memory of a converter: aligned as malloc would align it.
struct StreamConverter::Block {
    explicit Block(size_t bytes) : storage((bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)) {}
    void *data() { return storage.data(); }
    std::vector<std::max_align_t> storage;
};

namespace {

// Input frames offered per call; the engine works in chunks of its own.
constexpr size_t kFramesPerCall = 4096;
// Frames the engine may still hold from earlier calls (its history) and
// then release as output on top of the new input.
constexpr size_t kHeldFrames = 1024 + 64;

std::string rateText(uint32_t hz) { return std::to_string(hz) + " Hz"; }

}  // namespace

bool ratesWithinRange(uint32_t a, uint32_t b) {
    return uint64_t(a) * 50 >= b && uint64_t(b) * 50 >= a;
}

void checkServable(const ConverterSetup &s) {
    uint32_t a = s.inChannels, b = s.outChannels;
    if (a < 1 || a > 8 || b < 1 || b > 8)
        throw UnservableError("cannot convert " + std::to_string(a) + " to " + std::to_string(b) +
                              " channels (1 to 8 channels are served)");
    bool single = (a <= 4 && b <= 4 && std::min(a, b) <= 2);
    bool group = (a == b);
    if (!single && !group)
        throw UnservableError("cannot convert " + std::to_string(a) + " to " + std::to_string(b) +
                              " channels (different counts need 1 to 4 channels with at most 2 on one side)");
    if (!ratesWithinRange(s.inRate, s.outRate))
        throw UnservableError("unsupported rate ratio " + rateText(s.inRate) + " to " + rateText(s.outRate) +
                              " (rates at most a factor of 50 apart)");
}

StreamConverter::StreamConverter(const ConverterSetup &setup)
    : setup_(setup),
      inFrameBytes_(setup.inChannels * inputSampleBytes(setup.libraryFormat)),
      outFrameBytes_(setup.outChannels * outputSampleBytes(setup.libraryFormat)),
      slowestInRate_(setup.inRate) {
    checkServable(setup);
    ConverterParams params{setup.inRate, setup.inChannels, setup.outRate, setup.outChannels, setup.libraryFormat};
    uint32_t status;
    if (setup.inChannels == setup.outChannels && setup.inChannels > 2) {
        uint32_t blockBytes = 0, workBytes = 0;
        Kelsrc_MultiChannel_GetBufferSize(&blockBytes, &workBytes, &params);
        block_ = std::make_unique<Block>(blockBytes);
        work_ = std::make_unique<Block>(workBytes);
        status = Kelsrc_MultiChannel_Open(&group_, block_->data(), &params);
    } else {
        uint32_t blockBytes = 0, extra = 0;
        Kelsrc_GetBufferSize(&blockBytes, &extra, &params);
        block_ = std::make_unique<Block>(blockBytes + extra);
        status = Kelsrc_Open(&single_, block_->data(), &params);
        if (status == KELSRC_OK && setup.upmixWithZero) Kelsrc_SetUpMixWithZero(single_);
    }
    if (status != KELSRC_OK) {
        single_ = nullptr;
        group_ = nullptr;
        // The rates and channels passed the checks above, so this is a pair
        // the library itself declines (one whose filter it cannot run).
        throw UnservableError("the library does not serve " + rateText(setup.inRate) + " to " +
                              rateText(setup.outRate) + " (" + std::to_string(setup.inChannels) + " to " +
                              std::to_string(setup.outChannels) + " channels, library format " +
                              std::to_string(setup.libraryFormat) + ")");
    }
}

StreamConverter::~StreamConverter() = default;

void StreamConverter::setInputRate(uint32_t rateHz) {
    uint32_t status = group_ ? Kelsrc_MultiChannel_SetSamplingRate(group_, rateHz)
                             : Kelsrc_SetSamplingRate(single_, rateHz);
    if (status != KELSRC_OK)
        throw UnservableError("the library does not serve a change of the input rate to " + rateText(rateHz) +
                              " for an output rate of " + rateText(setup_.outRate));
    slowestInRate_ = std::min(slowestInRate_, rateHz);
}

uint32_t StreamConverter::process(const uint8_t *input, uint32_t *inBytes, uint8_t *output, uint32_t *outBytes) {
    if (group_) return Kelsrc_MultiChannel_Process(group_, work_->data(), input, inBytes, output, outBytes);
    return Kelsrc_Process(single_, 0, input, inBytes, output, outBytes);
}

void StreamConverter::convert(const uint8_t *input, size_t frames, std::vector<uint8_t> &output) {
    size_t done = 0;
    int idleCalls = 0;
    while (done < frames) {
        size_t offered = std::min(frames - done, kFramesPerCall);
        // Room for everything the offered frames and the held history can
        // yield at the slowest input rate in force (a glide may still be
        // moving away from it), so that neither the engine nor the widening
        // of the output is ever short of room.
        uint64_t roomFrames =
            (uint64_t(offered + kHeldFrames) * setup_.outRate + slowestInRate_ - 1) / slowestInRate_ + 64;
        room_.resize(size_t(roomFrames) * outFrameBytes_);
        uint32_t inCount = uint32_t(offered * inFrameBytes_);
        uint32_t outCount = uint32_t(room_.size());
        uint32_t consumed = process(input + done * inFrameBytes_, &inCount, room_.data(), &outCount);
        if (consumed == KELSRC_ERR_INVALID || consumed > offered * inFrameBytes_ || consumed % inFrameBytes_ != 0 ||
            outCount > room_.size() || outCount % outFrameBytes_ != 0)
            throw ToolError(kExitFailure, "the library returned inconsistent byte counts");
        output.insert(output.end(), room_.begin(), room_.begin() + outCount);
        done += consumed / inFrameBytes_;
        // The engine takes every frame that fits its history; a call that
        // takes nothing and gives nothing means it has stalled.
        idleCalls = (consumed == 0 && outCount == 0) ? idleCalls + 1 : 0;
        if (idleCalls > 2)
            throw ToolError(kExitFailure, "the library stopped taking input at " + rateText(setup_.inRate) + " to " +
                                              rateText(setup_.outRate));
    }
}

double measureDelayFrames(const ConverterSetup &setup) {
    StreamConverter probe(setup);
    const uint32_t format = setup.libraryFormat;
    // Two impulses on channel 0, each farther from the start and from the
    // other than the longest filter reaches (512 input frames a side), then
    // enough silence to flush the filter.
    const size_t impulses[2] = {600, 1800};
    const size_t inFrames = impulses[1] + 3000 + size_t(900) * std::max<uint32_t>(1, setup.inRate / setup.outRate);
    const bool readInt16 = format == KELSRC_FORMAT_S16 || format == KELSRC_FORMAT_S16_TO_S32;
    std::vector<int16_t> samples16;
    std::vector<int32_t> samples32;
    const size_t inSamples = inFrames * setup.inChannels;
    if (readInt16) {
        samples16.assign(inSamples, 0);
        for (size_t at : impulses) samples16[at * setup.inChannels] = 16384;
    } else {
        samples32.assign(inSamples, 0);
        for (size_t at : impulses) samples32[at * setup.inChannels] = 1 << 30;
    }
    std::vector<uint8_t> encoded(inFrames * probe.inFrameBytes());
    encodeInput(format, readInt16 ? static_cast<const void *>(samples16.data()) : samples32.data(), inSamples,
                encoded.data());
    std::vector<uint8_t> converted;
    try {
        probe.convert(encoded.data(), inFrames, converted);
    } catch (const ToolError &) {
        throw UnservableError("the library cannot convert " + rateText(setup.inRate) + " to " +
                              rateText(setup.outRate) + " (its filter does not fit the history)");
    }

    const size_t outFrames = converted.size() / probe.outFrameBytes();
    std::vector<int32_t> decoded(outFrames * setup.outChannels);
    if (outputIsInt16(format)) {
        std::vector<int16_t> decoded16(decoded.size());
        decodeOutput(format, converted.data(), decoded.size(), decoded16.data());
        std::copy(decoded16.begin(), decoded16.end(), decoded.begin());
    } else {
        decodeOutput(format, converted.data(), decoded.size(), decoded.data());
    }
    // The filters are symmetric, so the first moment of a response is its
    // centre, wherever the output samples fall around the peak. Each
    // response is taken from the half-way point between the impulses.
    const double ratio = double(setup.outRate) / setup.inRate;
    const size_t split = size_t(double(impulses[0] + impulses[1]) / 2.0 * ratio);
    auto centre = [&](size_t from, size_t to) {
        double sum = 0.0, moment = 0.0, peak = 0.0;
        for (size_t n = from; n < to && n < outFrames; ++n) {
            double v = decoded[n * setup.outChannels];
            sum += v;
            moment += v * double(n);
            peak = std::max(peak, std::fabs(v));
        }
        if (peak == 0.0 || sum <= 0.0)
            throw UnservableError("the library produces no output for " + rateText(setup.inRate) + " to " +
                                  rateText(setup.outRate));
        return moment / sum;
    };
    const double first = centre(0, split), second = centre(split, outFrames);
    // The line through both centres gives the lag at input time 0, apart
    // from any drift of the library's fixed-point ratio.
    const double framesPerInput = (second - first) / double(impulses[1] - impulses[0]);
    return first - double(impulses[0]) * framesPerInput;
}

}  // namespace kelsrc_tool
