// An engine opened the way the public open does it (caller-facing fields,
// Q25 step, mode set-up), but with free engine channel counts, and a uniform
// way to run any of the three block drivers on it with byte buffers.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/converter_state.h"
#include "engine/mode_select.h"
#include "core/rate_ratio.h"
#include "engine_block.h"
#include "kelsrc.h"
#include "page_guard.h"

namespace kelsrc_test {

// Input and driver-output sample widths of each format (no post-processing).
inline uint32_t driverInSampleBytes(uint32_t format) { return format <= 1 ? 2 : (format == 5 ? 3 : 4); }
inline uint32_t driverOutSampleBytes(uint32_t format) { return format == 0 ? 2 : (format == 5 ? 3 : 4); }

struct DriverCall {
    uint32_t result = 0;
    uint32_t inBytes = 0;   // unconsumed on return
    uint32_t outBytes = 0;  // written on return
};

class DriverEngine {
public:
    DriverEngine(uint32_t inRate, uint32_t outRate, uint32_t inChannels, uint32_t outChannels, uint32_t format)
        : block_(format, inChannels == 2 && outChannels == 2), format_(format) {
        ConverterState *s = block_.prepare(inRate, outRate, inChannels, format);
        s->inChannels = inChannels;
        s->outChannels = outChannels;
        s->apiInChannels = inChannels;
        s->apiOutChannels = outChannels;
        s->upmixWithZero = 0;
        s->stepAccum = 0;
        s->glideActive = 0;
        s->glideFrames = 0;
        s->zeroPending = 0;
        s->step = kelsrc::q25Ratio(inRate, outRate);
        switch (kelsrc::selectRateMode(inRate, outRate)) {
            case kelsrc::RateMode::Rational:
                s->passThrough = 0;
                fastKelInit_32BIT(s, inRate, outRate, inChannels, outChannels);
                break;
            case kelsrc::RateMode::Arbitrary:
                s->passThrough = 0;
                arbKelInit_32BIT(s, inRate, outRate, inChannels, outChannels);
                break;
            case kelsrc::RateMode::PassThrough:
                s->targetStep = s->step;
                s->passThrough = 1;
                fastKelInit_32BIT(s, inRate, inRate, inChannels, outChannels);
                break;
        }
        kelsrc::engineTrailer(s)->silenceOwed = 0;
    }

    // Moves what the drivers and kernels read out of the block into memory
    // that ends at an inaccessible page, so that reading one sample past any
    // of it faults: the history's 1024 frames, and the coefficient tables in
    // force (the whole prototype table, whose centre is the last entry the
    // rational kernel reaches, or the two arbitrary-ratio tables). A re-init
    // points the state back at unguarded tables; call this again after it.
    // The rational reset clears 1026 frames, so it must not run on an engine
    // whose history is guarded.
    void guardReadRegions() {
        ConverterState *s = state();
        const size_t historyBytes =
            size_t{kelsrc::kHistoryFrames} * kelsrc::historyFrameBytes(format_, kelsrc::isStereoHistory(s));
        if (!guardedHistory_) {
            guardedHistory_ = copyBeforeGuardPage(byValue(s->history), historyBytes);
            s->history = guardedHistory_->data();
        }
        const int16_t *coef = byValue(s->coefTable);
        if (coef == nullptr) return;
        if (s->arbMode == 1) {
            const size_t tableBytes = kelsrc::kArbEntries * sizeof(int16_t);
            guardedCoef_ = copyBeforeGuardPage(coef, tableBytes);
            guardedDiff_ = copyBeforeGuardPage(byValue(s->arbTable), tableBytes);
            s->coefTable = reinterpret_cast<const int16_t *>(guardedCoef_->data());
            s->arbTable = reinterpret_cast<int16_t *>(guardedDiff_->data());
            return;
        }
        const struct {
            const int16_t *entries;
            size_t size;
        } prototypes[] = {{SRCTable1, 433}, {SRCTable2, 7939}, {SRCTable3, 23041}};
        for (const auto &p : prototypes) {
            if (coef < p.entries || coef >= p.entries + p.size) continue;
            guardedCoef_ = copyBeforeGuardPage(p.entries, p.size * sizeof(int16_t));
            s->coefTable = reinterpret_cast<const int16_t *>(guardedCoef_->data()) + (coef - p.entries);
        }
    }

    ConverterState *state() { return block_.state(); }
    uint32_t format() const { return format_; }
    uint32_t inFrameBytes() { return driverInSampleBytes(format_) * (state()->inChannels == 2 ? 2 : 1); }
    uint32_t outFrameBytes() { return driverOutSampleBytes(format_) * (state()->outChannels == 2 ? 2 : 1); }
    uint32_t silenceOwed() { return kelsrc::engineTrailer(state())->silenceOwed; }
    bool blockIntact() const { return block_.guardsIntact(); }

    // History sample of channel c of frame f, as an int32.
    int32_t history(uint32_t frame, int c = 0) {
        const size_t ch = kelsrc::isStereoHistory(state()) ? 2 : 1;
        if (format_ == 0) return static_cast<const int16_t *>(byValue(state()->history))[frame * ch + c];
        return static_cast<const int32_t *>(byValue(state()->history))[frame * ch + c];
    }
    void setHistory(uint32_t frame, int c, int32_t v) {
        const size_t ch = kelsrc::isStereoHistory(state()) ? 2 : 1;
        if (format_ == 0)
            static_cast<int16_t *>(byValue(state()->history))[frame * ch + c] = static_cast<int16_t>(v);
        else
            static_cast<int32_t *>(byValue(state()->history))[frame * ch + c] = v;
    }

    // One driver call. The offered bytes are copied to end right at an
    // inaccessible page, so that reading past the offer faults.
    DriverCall run(const void *offered, uint32_t inBytes, void *output, uint32_t outBytes) {
        const std::unique_ptr<PageGuardedBytes> guardedInput = copyBeforeGuardPage(offered, inBytes);
        const void *input = guardedInput->data();
        DriverCall call;
        call.inBytes = inBytes;
        call.outBytes = outBytes;
        ConverterState *s = state();
        switch (format_) {
            case 0:
                call.result = fastKelConvert(s, static_cast<const int16_t *>(input), &call.inBytes,
                                             static_cast<int16_t *>(output), &call.outBytes);
                break;
            case 5:
                call.result = fastKelConvert_24bit(s, static_cast<const uint8_t *>(input), &call.inBytes,
                                                   static_cast<uint8_t *>(output), &call.outBytes);
                break;
            default:
                call.result = fastKelConvert_32bit(s, input, &call.inBytes, static_cast<int32_t *>(output),
                                                   &call.outBytes);
                break;
        }
        return call;
    }

private:
    EngineBlock block_;
    uint32_t format_;
    std::unique_ptr<PageGuardedBytes> guardedHistory_, guardedCoef_, guardedDiff_;
};

// A DriverEngine whose history and coefficient tables sit in guarded memory
// from the start (guardReadRegions), for tests that look at the engine
// through its fields rather than through the bytes of its block.
class GuardedDriverEngine : public DriverEngine {
public:
    GuardedDriverEngine(uint32_t inRate, uint32_t outRate, uint32_t inChannels, uint32_t outChannels, uint32_t format)
        : DriverEngine(inRate, outRate, inChannels, outChannels, format) {
        guardReadRegions();
    }
};

// Encodes int32 "sample values" into a format's input container: int16 for
// formats 0 and 1, 3 packed bytes (bits 8..31) for format 5, the word itself
// otherwise.
inline void putInputSample(std::vector<uint8_t> &bytes, uint32_t format, int32_t v) {
    const size_t w = driverInSampleBytes(format);
    const size_t at = bytes.size();
    bytes.resize(at + w);
    if (w == 2) {
        const int16_t s = static_cast<int16_t>(v);
        std::memcpy(&bytes[at], &s, 2);
    } else if (w == 3) {
        const uint32_t u = static_cast<uint32_t>(v);
        bytes[at] = uint8_t(u >> 8);
        bytes[at + 1] = uint8_t(u >> 16);
        bytes[at + 2] = uint8_t(u >> 24);
    } else {
        std::memcpy(&bytes[at], &v, 4);
    }
}

inline std::vector<uint8_t> encodeInput(uint32_t format, const std::vector<int32_t> &samples) {
    std::vector<uint8_t> bytes;
    for (int32_t v : samples) putInputSample(bytes, format, v);
    return bytes;
}

// Decodes driver output: int16 values, packed 24-bit as the left-justified
// word, int32 values.
inline std::vector<int32_t> decodeOutput(uint32_t format, const uint8_t *bytes, size_t n) {
    const size_t w = driverOutSampleBytes(format);
    std::vector<int32_t> v(n / w);
    for (size_t i = 0; i < v.size(); ++i) {
        const uint8_t *p = bytes + i * w;
        if (w == 2) {
            int16_t s;
            std::memcpy(&s, p, 2);
            v[i] = s;
        } else if (w == 3) {
            v[i] = static_cast<int32_t>((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24));
        } else {
            std::memcpy(&v[i], p, 4);
        }
    }
    return v;
}

// Full-scale of a format's input container as an int32 sample value.
inline double inputFullScale(uint32_t format) {
    switch (format) {
        case 0:
        case 1: return 32767.0;
        case 2:
        case 4: return 8388607.0;  // sign-extended 24-bit in a word
        case 5: return 2147483392.0;
        default: return 2147483647.0;
    }
}

// A test signal: one sine per channel (frequencies in Hz) at `level` of full
// scale, plus a little deterministic noise so that every sample differs.
inline std::vector<int32_t> sineSamples(uint32_t format, uint32_t channels, uint32_t frames, double rate,
                                        const double (&freq)[2], double level, uint32_t seed = 1) {
    std::vector<int32_t> v(size_t(frames) * channels);
    const double fs = inputFullScale(format);
    uint32_t x = seed * 2654435761u + 1;
    const double pi = 3.14159265358979323846;
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < channels; ++c) {
            x = x * 1664525u + 1013904223u;
            const double noise = (double(x >> 8) / 16777216.0 - 0.5) * 1e-3;
            double s = level * std::sin(2 * pi * freq[c] * f / rate) + noise;
            int64_t q = static_cast<int64_t>(std::llround(s * fs));
            if (format == 5) q &= ~int64_t(0xFF);  // packed samples carry no low byte
            v[size_t(f) * channels + c] = static_cast<int32_t>(q);
        }
    }
    return v;
}

}  // namespace kelsrc_test
