#include "pipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "converter.h"
#include "errors.h"
#include "progress.h"
#include "sample_format.h"

namespace kelsrc_tool {

volatile std::sig_atomic_t stopRequested = 0;

namespace {

constexpr size_t kReadFrames = 4096;
constexpr size_t kDrainFrames = 1024;

// Takes the converter's output, drops its leading lag (or pads for a
// negative one), and writes to the sink. The newest frames are held back
// until the final length is known, so the end can be trimmed exactly.
class OutputTrimmer {
public:
    OutputTrimmer(SndFileSink &sink, uint32_t format, uint32_t channels, int64_t lead, size_t holdFrames)
        : sink_(sink), format_(format), channels_(channels), frameBytes_(channels * outputSampleBytes(format)),
          skip_(std::max<int64_t>(lead, 0)), holdFrames_(holdFrames) {
        if (lead < 0) pending_.resize(size_t(-lead) * frameBytes_, 0);
    }

    // Output frames taken so far, after the leading trim.
    int64_t frames() const { return written_ + int64_t(pendingFrames()); }

    void push(const std::vector<uint8_t> &bytes) {
        size_t offset = 0;
        if (skip_ > 0) {
            size_t dropped = std::min<size_t>(size_t(skip_), bytes.size() / frameBytes_);
            skip_ -= int64_t(dropped);
            offset = dropped * frameBytes_;
        }
        pending_.insert(pending_.end(), bytes.begin() + long(offset), bytes.end());
        if (pendingFrames() > 2 * holdFrames_) write(pendingFrames() - holdFrames_);
    }

    // Writes exactly `total` frames overall (the converter was drained
    // until at least that many had come).
    void finish(int64_t total) {
        int64_t wanted = total - written_;
        if (wanted < 0) throw ToolError(kExitFailure, "internal error: output longer than its computed length");
        write(size_t(std::min<int64_t>(wanted, int64_t(pendingFrames()))));
        if (written_ != total) throw ToolError(kExitFailure, "internal error: the converter was not fully drained");
    }

private:
    size_t pendingFrames() const { return (pending_.size() - pendingStart_) / frameBytes_; }

    // Writes the oldest `frames` pending frames.
    void write(size_t frames) {
        if (frames == 0) return;
        const uint8_t *bytes = pending_.data() + pendingStart_;
        size_t samples = frames * channels_;
        if (outputIsInt16(format_)) {
            decoded16_.resize(samples);
            decodeOutput(format_, bytes, samples, decoded16_.data());
            sink_.writeInt16(decoded16_.data(), frames);
        } else {
            decoded32_.resize(samples);
            decodeOutput(format_, bytes, samples, decoded32_.data());
            sink_.writeInt32(decoded32_.data(), frames);
        }
        written_ += int64_t(frames);
        pendingStart_ += frames * frameBytes_;
        if (pendingStart_ > pending_.size() / 2) {  // compact now and then, not on every write
            pending_.erase(pending_.begin(), pending_.begin() + long(pendingStart_));
            pendingStart_ = 0;
        }
    }

    SndFileSink &sink_;
    uint32_t format_;
    uint32_t channels_;
    size_t frameBytes_;
    int64_t skip_;
    size_t holdFrames_;
    std::vector<uint8_t> pending_;  // frames from pendingStart_ on are not written yet
    size_t pendingStart_ = 0;
    std::vector<int16_t> decoded16_;
    std::vector<int32_t> decoded32_;
    int64_t written_ = 0;
};

void checkStop() {
    if (stopRequested) throw ToolError(kExitInterrupted, "interrupted");
}

}  // namespace

int64_t expectedOutputFrames(int64_t inFrames, uint32_t inRate, uint32_t outRate,
                             const std::vector<std::pair<int64_t, uint32_t>> &changesAtFrame) {
    bool changes = std::any_of(changesAtFrame.begin(), changesAtFrame.end(),
                               [&](const auto &c) { return c.first < inFrames; });
    if (!changes) return (2 * inFrames * int64_t(outRate) + inRate) / (2 * int64_t(inRate));  // rounded half up
    // Follow the read position the way the converter moves it: `step` input
    // frames per output frame, gliding linearly over 20 ms of output after a
    // change; a change to the output rate copies frames at once.
    const int64_t glideFrames = int64_t(outRate) * 20 / 1000;
    double step = double(inRate) / outRate, target = step, delta = 0.0;
    int64_t glideLeft = 0;
    bool copying = inRate == outRate;
    double position = 0.0;
    int64_t produced = 0;
    size_t next = 0;
    uint32_t currentRate = inRate;
    while (position < double(inFrames)) {
        while (next < changesAtFrame.size() && position >= double(changesAtFrame[next].first)) {
            uint32_t rate = changesAtFrame[next++].second;
            if (rate == currentRate) continue;  // the converter ignores a change to the rate in force
            currentRate = rate;
            copying = rate == outRate;
            target = double(rate) / outRate;
            glideLeft = glideFrames;
            delta = glideFrames ? (target - step) / double(glideFrames) : 0.0;
        }
        if (!copying) {
            if (glideLeft > 0) {
                --glideLeft;
                step += delta;
                if ((delta > 0 && step > target) || (delta < 0 && step < target)) step = target;
            } else {
                step = target;
            }
        }
        position += copying ? 1.0 : step;
        ++produced;
    }
    return produced;
}

ConversionReport convertStream(AudioSource &source, const Options &options) {
    const auto started = std::chrono::steady_clock::now();
    const StreamInfo &info = source.info();
    ConversionReport report;
    report.inRate = info.rate;
    report.outRate = options.outRate;
    report.inChannels = info.channels;
    report.outChannels = options.outChannels ? options.outChannels : info.channels;
    report.inBits = info.bits;
    FormatPlan plan = planFormat(info.bits, options.outBits ? options.outBits : info.bits);
    report.outBits = plan.outBits;
    report.libraryFormat = plan.libraryFormat;

    ConverterSetup setup;
    setup.inRate = info.rate;
    setup.outRate = options.outRate;
    setup.inChannels = report.inChannels;
    setup.outChannels = report.outChannels;
    setup.libraryFormat = plan.libraryFormat;
    setup.upmixWithZero = options.upmix == UpmixMode::Zero;
    checkServable(setup);

    std::vector<std::pair<int64_t, uint32_t>> changes;
    for (const RateChange &change : options.rateChanges) {
        if (!ratesWithinRange(change.rateHz, options.outRate))
            throw UnservableError("unsupported rate change to " + std::to_string(change.rateHz) + " Hz for " +
                                  std::to_string(options.outRate) + " Hz output (rates at most a factor of 50 apart)");
        changes.emplace_back(std::llround(change.atSeconds * info.rate), change.rateHz);
    }

    // Everything the library could refuse is tried before the output exists.
    StreamConverter converter(setup);
    if (!changes.empty()) {
        StreamConverter trial(setup);
        for (const auto &change : changes) trial.setInputRate(change.second);
    }
    report.multiChannelGroup = converter.usesGroup();
    report.delayFrames = converter.delayFrames();
    const int64_t lead = std::llround(report.delayFrames);

    OutputContainer container = outputContainerFor(options.outputPath, report.outChannels);
    report.container = container.name;
    SndFileSink sink(options.outputPath, container, plan.outBits, options.outRate, report.outChannels);
    OutputTrimmer trimmer(sink, plan.libraryFormat, report.outChannels, lead,
                          std::max<size_t>(options.outRate, 8192));
    ProgressBar progress(ProgressBar::progressWanted(options.quiet), info.frames, info.rate);

    const size_t inSamplesPerRead = kReadFrames * info.channels;
    std::vector<int16_t> read16(plan.readAs == ReadAs::Int16 ? inSamplesPerRead : 0);
    std::vector<int32_t> read32(plan.readAs == ReadAs::Int32 ? inSamplesPerRead : 0);
    std::vector<uint8_t> encoded(kReadFrames * converter.inFrameBytes());
    std::vector<uint8_t> converted;
    int64_t fed = 0;
    size_t nextChange = 0;
    uint32_t currentRate = info.rate;

    for (;;) {
        checkStop();
        void *readBuffer = plan.readAs == ReadAs::Int16 ? static_cast<void *>(read16.data()) : read32.data();
        size_t got = source.read(plan.readAs, readBuffer, kReadFrames);
        if (got == 0) break;
        encodeInput(plan.libraryFormat, readBuffer, got * info.channels, encoded.data());
        size_t offset = 0;
        while (offset < got) {
            while (nextChange < changes.size() && changes[nextChange].first <= fed) {
                uint32_t rate = changes[nextChange++].second;
                if (rate != currentRate) converter.setInputRate(rate);
                currentRate = rate;
            }
            size_t part = got - offset;
            if (nextChange < changes.size())
                part = size_t(std::min<int64_t>(int64_t(part), changes[nextChange].first - fed));
            converted.clear();
            converter.convert(encoded.data() + offset * converter.inFrameBytes(), part, converted);
            trimmer.push(converted);
            offset += part;
            fed += int64_t(part);
        }
        progress.update(fed);
    }

    // Silence pushes the last input frames out of the converter's history.
    report.inFrames = fed;
    report.outFrames = expectedOutputFrames(fed, info.rate, options.outRate, changes);
    std::vector<uint8_t> silence(kDrainFrames * converter.inFrameBytes(), 0);
    const int64_t maxDrainFrames = 64 * 1024 + 4 * int64_t(std::max(info.rate, currentRate));
    int64_t drained = 0;
    while (trimmer.frames() < report.outFrames) {
        checkStop();
        if (drained > maxDrainFrames)
            throw ToolError(kExitFailure, "the converter did not release its last frames");
        converted.clear();
        converter.convert(silence.data(), kDrainFrames, converted);
        trimmer.push(converted);
        drained += int64_t(kDrainFrames);
    }
    trimmer.finish(report.outFrames);
    sink.commit();
    progress.finish();
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return report;
}

}  // namespace kelsrc_tool
