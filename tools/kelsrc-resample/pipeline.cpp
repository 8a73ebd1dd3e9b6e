/*
 * Runs a whole conversion from an audio source to an output in a single pass. convertStream()
 * first settles the channel route, the sample formats and the converter, then loops: read a block,
 * mix its channels if the route asks for it, encode it for the library and convert it. Converted
 * bytes go through OutputTrimmer, which cuts the start and holds back the end, to OutputStage,
 * which decodes, counts clips, widens, reduces and writes to the sink. After the input ends,
 * silence is fed until the length from expectedOutputFrames() is reached. The sink is committed
 * last, so an exception before that point skips the commit.
 */
#include "pipeline.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "channel_route.h"
#include "converter.h"
#include "errors.h"
#include "output_format.h"
#include "progress.h"
#include "requantizer.h"
#include "sample_format.h"

namespace kelsrc_tool {

namespace {

constexpr size_t kReadFrames = 4096;
// The drain loop may overshoot the wanted length by up to the output of one such block; finish()
// leaves that surplus unwritten.
constexpr size_t kDrainFrames = 1024;

// Converted frames on their way to the file: clipped samples counted, the
// channels widened and the samples reduced where the tool does it.
class OutputStage {
public:
    // Holds the sink by reference, so the sink must outlive the stage. A requantizer exists only
    // when the plan reduces in the tool; planFormat() pairs that with 32-bit library output, so
    // the int16 path of write() has no use for one.
    OutputStage(SndFileSink &sink, const FormatPlan &plan, const ChannelRoute &route, bool dither, bool countClips)
        : sink_(sink), plan_(plan), route_(route), countClips_(countClips) {
        if (plan.reducedByTool) requantizer_ = std::make_unique<Requantizer>(plan.outBits, dither);
    }

    int64_t clipped() const { return clipped_; }

    // `frames` frames as the library wrote them.
    void write(const uint8_t *bytes, size_t frames) {
        const size_t samples = frames * route_.converterOut;
        if (outputIsInt16(plan_.libraryFormat)) {
            decoded16_.resize(samples);
            decodeOutput(plan_.libraryFormat, bytes, samples, decoded16_.data());
            // Counted before widening and reduction, so a converter sample copied to several file
            // channels counts once and dither cannot change the count. A sample exactly at full
            // scale is taken as clipped.
            if (countClips_)
                for (int16_t v : decoded16_) clipped_ += v == INT16_MAX || v == INT16_MIN;
            sink_.writeInt16(widened(decoded16_, widened16_, frames), frames);
            return;
        }
        decoded32_.resize(samples);
        decodeOutput(plan_.libraryFormat, bytes, samples, decoded32_.data());
        if (countClips_) {
            // Packed output keeps the top 24 bits of the saturated value.
            const int32_t top = outputSampleBytes(plan_.libraryFormat) == 3 ? 0x7FFFFF00 : INT32_MAX;
            // Unpacked 24-bit values have a zero low byte, so a test against INT32_MAX would miss
            // their highest value. INT32_MIN has a zero low byte anyway and serves both sizes.
            for (int32_t v : decoded32_) clipped_ += v >= top || v == INT32_MIN;
        }
        // Widening comes before the reduction, so with dither each file sample gets its own draw,
        // even where channels carry the same signal.
        int32_t *out = widened(decoded32_, widened32_, frames);
        const size_t fileSamples = frames * route_.fileOut;
        if (requantizer_ && plan_.outBits == 16) {
            reduced16_.resize(fileSamples);
            requantizer_->toInt16(out, fileSamples, reduced16_.data());
            sink_.writeInt16(reduced16_.data(), frames);
            return;
        }
        // Works in place on whichever buffer `out` points to; that buffer is filled afresh by the
        // next write().
        if (requantizer_) requantizer_->toLeftJustified(out, fileSamples);
        sink_.writeInt32(out, frames);
    }

private:
    // Returns the data of `converted` when the route does not widen, otherwise that of `room`. The
    // pointer holds only until the next write(), which resizes these buffers.
    template <typename Sample>
    Sample *widened(std::vector<Sample> &converted, std::vector<Sample> &room, size_t frames) {
        if (!route_.widenAfter) return converted.data();
        room.resize(frames * route_.fileOut);
        widenFrames(route_, converted.data(), frames, room.data());
        return room.data();
    }

    SndFileSink &sink_;
    FormatPlan plan_;
    ChannelRoute route_;
    bool countClips_;
    std::unique_ptr<Requantizer> requantizer_;
    std::vector<int16_t> decoded16_, widened16_, reduced16_;
    std::vector<int32_t> decoded32_, widened32_;
    int64_t clipped_ = 0;
};

// Takes the converter's output, drops its leading lag (or pads for a
// negative one), and passes it on. The newest frames are held back until
// the final length is known, so the end can be trimmed exactly.
class OutputTrimmer {
public:
    // `lead` is the lag in output frames: 31 drops the first 31 frames, -3 puts three frames of
    // zero bytes in front. `holdFrames` is how many of the newest frames stay back when push()
    // writes.
    OutputTrimmer(OutputStage &stage, size_t frameBytes, int64_t lead, size_t holdFrames)
        : stage_(stage), frameBytes_(frameBytes), skip_(std::max<int64_t>(lead, 0)), holdFrames_(holdFrames) {
        if (lead < 0) pending_.resize(size_t(-lead) * frameBytes_, 0);
    }

    // Output frames taken so far, after the leading trim.
    int64_t frames() const { return written_ + int64_t(pendingFrames()); }

    void push(const std::vector<uint8_t> &bytes) {
        size_t offset = 0;
        // The lag may span several calls: with 100 frames to skip and blocks of 60, the first
        // block is dropped whole and the second loses 40.
        if (skip_ > 0) {
            size_t dropped = std::min<size_t>(size_t(skip_), bytes.size() / frameBytes_);
            skip_ -= int64_t(dropped);
            offset = dropped * frameBytes_;
        }
        pending_.insert(pending_.end(), bytes.begin() + long(offset), bytes.end());
        // Waiting for twice the hold makes the writes few and large: with a hold of 48000, 96001
        // pending frames pass on 48001 and keep 48000.
        if (pendingFrames() > 2 * holdFrames_) write(pendingFrames() - holdFrames_);
    }

    // Writes exactly `total` frames overall (the converter was drained
    // until at least that many had come).
    void finish(int64_t total) {
        // Written frames cannot be taken back, so the end can be cut only within the pending ones;
        // a negative value means more than `total` has already gone out.
        int64_t wanted = total - written_;
        if (wanted < 0) throw ToolError(kExitFailure, "internal error: output longer than its computed length");
        write(size_t(std::min<int64_t>(wanted, int64_t(pendingFrames()))));
        if (written_ != total) throw ToolError(kExitFailure, "internal error: the converter was not fully drained");
    }

private:
    size_t pendingFrames() const { return (pending_.size() - pendingStart_) / frameBytes_; }

    // Passes on the oldest `frames` pending frames.
    void write(size_t frames) {
        if (frames == 0) return;
        stage_.write(pending_.data() + pendingStart_, frames);
        written_ += int64_t(frames);
        pendingStart_ += frames * frameBytes_;
        // Erasing only once the passed-on part exceeds half the buffer moves fewer bytes than it
        // removes, so the cost stays in proportion to the data.
        if (pendingStart_ > pending_.size() / 2) {  // compact now and then, not on every write
            pending_.erase(pending_.begin(), pending_.begin() + long(pendingStart_));
            pendingStart_ = 0;
        }
    }

    OutputStage &stage_;
    size_t frameBytes_;
    int64_t skip_;
    size_t holdFrames_;
    std::vector<uint8_t> pending_;  // frames from pendingStart_ on are not passed on yet
    size_t pendingStart_ = 0;
    int64_t written_ = 0;
};

void checkStop() { throwIfStopped(); }

}  // namespace

int64_t expectedOutputFrames(int64_t inFrames, uint32_t inRate, uint32_t outRate,
                             const std::vector<std::pair<int64_t, uint32_t>> &changesAtFrame) {
    // A change at or after the end of the input has no effect here, just as the loop in
    // convertStream() never reaches it.
    bool changes = std::any_of(changesAtFrame.begin(), changesAtFrame.end(),
                               [&](const auto &c) { return c.first < inFrames; });
    // Doubling both sides keeps the half in integers: 3 frames from 96000 to 48000 Hz give (288000
    // + 96000) / 192000 = 2, for an exact 1.5.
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
        // Changes are taken in list order, so the list must be sorted by frame: an earlier frame
        // listed behind a later one would wait for it.
        while (next < changesAtFrame.size() && position >= double(changesAtFrame[next].first)) {
            uint32_t rate = changesAtFrame[next++].second;
            if (rate == currentRate) continue;  // the converter ignores a change to the rate in force
            currentRate = rate;
            copying = rate == outRate;
            target = double(rate) / outRate;
            glideLeft = glideFrames;
            // The glide starts from the step reached so far, even when a change falls within an
            // earlier glide. At 48000 Hz output it lasts 960 frames, so going from a step of 1.0
            // to 2.0 adds about 0.00104 per frame.
            delta = glideFrames ? (target - step) / double(glideFrames) : 0.0;
        }
        // While copying, `step` stands still, so a later change glides from the step held before
        // the copying, not from 1.0.
        if (!copying) {
            if (glideLeft > 0) {
                --glideLeft;
                step += delta;
                // Summed deltas carry rounding error; this keeps the step from passing the target,
                // and the first frame after the glide sets it exactly.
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
    const ChannelRoute route = planChannels(info.channels, report.outChannels, options.downmix, options.upmix);
    const OutputFormat format =
        chooseOutputFormat(options.outputPath, options.outputType, report.outChannels, info.bits, options.outBits);
    const FormatPlan plan = planFormat(info.bits, format.bits);
    report.outBits = plan.outBits;
    report.libraryFormat = plan.libraryFormat;
    if (plan.reducedByTool)
        report.reduction = (options.dither ? "dithered to " : "rounded to ") + std::to_string(plan.outBits) + " bits";

    ConverterSetup setup;
    setup.inRate = info.rate;
    setup.outRate = options.outRate;
    setup.inChannels = route.converterIn;
    setup.outChannels = route.converterOut;
    setup.libraryFormat = plan.libraryFormat;
    setup.upmixWithZero = options.upmix == UpmixMode::Zero;
    // A rate change moves the input rate of one converter; a chain would
    // move only its first stage.
    setup.allowCascade = !options.singleStage && options.rateChanges.empty();
    checkServable(setup);

    std::vector<std::pair<int64_t, uint32_t>> changes;
    for (const RateChange &change : options.rateChanges) {
        if (!ratesWithinRange(change.rateHz, options.outRate))
            throw UnservableError("unsupported rate change to " + std::to_string(change.rateHz) + " Hz for " +
                                  std::to_string(options.outRate) + " Hz output (rates at most a factor of 50 apart)");
        // Times become frames at the source's own rate, even after an earlier change: 1.5 s at
        // 44100 Hz is frame 66150. `fed` counts in the same unit.
        changes.emplace_back(std::llround(change.atSeconds * info.rate), change.rateHz);
    }

    // Everything the library could refuse is tried before the output exists.
    StreamConverter converter(setup);
    if (!changes.empty()) {
        // A second converter tries the new rates, so a refusal shows up now while the real
        // converter keeps its starting state.
        StreamConverter trial(setup);
        for (const auto &change : changes) trial.setInputRate(change.second);
    }
    report.multiChannelGroup = converter.usesGroup();
    report.delayFrames = converter.delayFrames();
    // Only whole frames can be trimmed: a delay of 31.4 drops 31 frames and leaves 0.4 of a frame
    // in the output.
    const int64_t lead = std::llround(report.delayFrames);

    const Timing timing = describeTiming(converter, info.rate, options.outRate);
    // The list has one rate more than there are stages: three rates for two stages.
    report.stages = uint32_t(converter.stageRates().size() - 1);
    report.exactTiming = timing.exact;

    report.container = format.name;
    checkEncoderAccepts(format, options.outRate, report.outChannels);
    report.details.push_back(timing.text + (changes.empty() ? "" : " before the first rate change"));
    report.details.push_back("channels: " + route.description);
    report.details.push_back("samples: " + std::to_string(info.bits) + "-bit in, library format " +
                             std::to_string(plan.libraryFormat) + ", " + std::to_string(plan.outBits) + "-bit " +
                             format.name + " out" + (plan.reducedByTool ? ", " + report.reduction : ""));
    char delay[96];
    std::snprintf(delay, sizeof delay, "delay: %.3f output frames, trimmed from the start", report.delayFrames);
    report.details.push_back(delay);
    // Said before the work starts, so that a long conversion shows its plan.
    if (options.verbose)
        for (const std::string &line : report.details) std::fprintf(stderr, "kelsrc-resample: %s\n", line.c_str());

    SndFileSink sink(options.outputPath, format, options.outRate, report.outChannels);
    report.toStandardOutput = sink.toStandardOutput();
    // Equal rates copy the input, so a full-scale sample there is no clip.
    OutputStage stage(sink, plan, route, options.dither, info.rate != options.outRate || !changes.empty());
    // At least one second of output, and no fewer than 8192 frames, is held back, which leaves
    // room for the computed length to fall short of what the converter has already given.
    OutputTrimmer trimmer(stage, converter.outFrameBytes(), lead, std::max<size_t>(options.outRate, 8192));
    ProgressBar progress(ProgressBar::progressWanted(options.quiet), info.frames, info.rate);

    const size_t inSamplesPerRead = kReadFrames * info.channels;
    // Just one of the two read buffers gets a size; the other stays empty, as do both mix buffers
    // when the route has no mix.
    std::vector<int16_t> read16(plan.readAs == ReadAs::Int16 ? inSamplesPerRead : 0);
    std::vector<int32_t> read32(plan.readAs == ReadAs::Int32 ? inSamplesPerRead : 0);
    std::vector<int16_t> mixed16(route.mix.empty() || plan.readAs != ReadAs::Int16 ? 0 : kReadFrames * route.converterIn);
    std::vector<int32_t> mixed32(route.mix.empty() || plan.readAs != ReadAs::Int32 ? 0 : kReadFrames * route.converterIn);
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
        const void *toEncode = readBuffer;
        if (!route.mix.empty()) {
            if (plan.readAs == ReadAs::Int16) {
                mixFrames(route, read16.data(), got, mixed16.data());
                toEncode = mixed16.data();
            } else {
                mixFrames(route, read32.data(), got, mixed32.data());
                toEncode = mixed32.data();
            }
        }
        encodeInput(plan.libraryFormat, toEncode, got * route.converterIn, encoded.data());
        size_t offset = 0;
        while (offset < got) {
            // Changes due by now are applied first, so the next one lies beyond `fed` and `part`
            // below is at least 1. With a change at frame 5000, a full block from 4096 is split
            // into 904 frames at the old rate and 3192 at the new.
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
    // Computed from the frames actually read, not from info.frames, so a source that ends early
    // still gets a matching length.
    report.outFrames = expectedOutputFrames(fed, info.rate, options.outRate, changes);
    std::vector<uint8_t> silence(kDrainFrames * converter.inFrameBytes(), 0);
    // Limits the silence, so a converter that stops giving output ends in an error instead of an
    // endless loop: 65536 + 4 × 48000 = 257536 frames when the higher rate is 48000 Hz.
    const int64_t maxDrainFrames = 64 * 1024 + 4 * int64_t(std::max(info.rate, currentRate));
    int64_t drained = 0;
    // finish() needs at least this many frames to have arrived. An input without frames has length
    // 0 and skips the loop.
    while (trimmer.frames() < report.outFrames) {
        checkStop();
        if (drained > maxDrainFrames)
            throw ToolError(kExitFailure, "the converter did not release its last frames");
        converted.clear();
        converter.convert(silence.data(), kDrainFrames, converted);
        trimmer.push(converted);
        drained += int64_t(kDrainFrames);
    }
    // Writes the held-back tail, so it must come before the commit; the bar is completed only
    // after the commit has returned.
    trimmer.finish(report.outFrames);
    sink.commit();
    progress.finish();

    std::string truncation = source.truncation();
    if (!truncation.empty())
        report.warnings.push_back(truncation + "; the " + std::to_string(fed) + " frames present were converted");
    report.clippedSamples = stage.clipped();
    if (report.clippedSamples > 0)
        report.warnings.push_back(std::to_string(report.clippedSamples) +
                                  " samples clipped at full scale; lower the input level to avoid it");
    // The time covers planning and commit as well as the loop.
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return report;
}

}  // namespace kelsrc_tool
