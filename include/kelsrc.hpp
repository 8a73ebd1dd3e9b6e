// kelsrc for C++17: a header-only streaming layer over the C API of
// kelsrc.h. It adds no symbol to libkelsrc.so.
//
//   kelsrc::converter<kelsrc::format::s16> c({44100, 48000, 2});
//   while (reading) {
//       auto r = c.process(in, inFrames, out, outRoom);  // frames, not bytes
//       write(out, r.produced);
//   }
//   for (auto r = c.drain(out, outRoom); r.produced; r = c.drain(out, outRoom))
//       write(out, r.produced);
//
// What it adds to the C calls:
//  - counts in frames, samples typed by the format's containers;
//  - input the engine did not take is kept (up to a few thousand frames) and
//    converted first in the next call, so a call normally consumes all it is
//    offered;
//  - one interface for 1 to 4 channels with up- or downmix, for equal
//    channel counts of any size (a multi-channel group serves up to 8, more
//    run as several groups side by side);
//  - the leading delay removed (config::align), latency() from the
//    engine's fields, and drain() for the end of a stream: a stream
//    converted whole and drained holds round(input frames × out / in)
//    frames, frame n at input time n × in / out;
//  - cascades: a pair that a single converter would serve only with the
//    arbitrary-ratio kernel (its ratio rounded to 1/32768) or not at all
//    runs, where possible, as two or three stages that the prototype tables
//    serve, whose product is the exact ratio;
//  - resample(): the same for a whole buffer at once.
//
// Real-time use: open the converter in caller memory (memory_size(), then
// open(config, memory, bytes)); process(), drain(), latency(), ratio(),
// reset() and set_input_rate() then never allocate, never throw and never
// block. Nothing in this header throws; failures come back as a status,
// which converts to std::error_code.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <type_traits>
#include <vector>

#include "kelsrc.h"
#include "kelsrc_engine.h"

namespace kelsrc {

// ---------------------------------------------------------------------------
// Status

enum class status : int {
    ok = 0,
    invalid_argument,   // bad config value, missing buffer, or the converter is not open
    rate_out_of_range,  // rates more than a factor 50 apart, or a rate of 0
    unservable,         // a channel layout or rate pair the library cannot convert
    no_memory,          // the owning open could not allocate, or caller memory is too small
    stream_ended,       // input after drain(); reset() starts a new stream
    internal_error,     // the library broke its own byte accounting (a fault)
};

inline const char *to_string(status s) noexcept {
    switch (s) {
        case status::ok: return "ok";
        case status::invalid_argument: return "invalid argument";
        case status::rate_out_of_range: return "rate out of range";
        case status::unservable: return "not served by the library";
        case status::no_memory: return "not enough memory";
        case status::stream_ended: return "stream ended";
        case status::internal_error: return "internal error";
    }
    return "unknown status";
}

namespace detail {
class status_category_impl final : public std::error_category {
public:
    const char *name() const noexcept override { return "kelsrc"; }
    std::string message(int value) const override { return to_string(static_cast<status>(value)); }
};
}  // namespace detail

inline const std::error_category &status_category() noexcept {
    static const detail::status_category_impl category;
    return category;
}

inline std::error_code make_error_code(status s) noexcept { return {static_cast<int>(s), status_category()}; }

}  // namespace kelsrc

namespace std {
template <>
struct is_error_code_enum<kelsrc::status> : true_type {};
}  // namespace std

namespace kelsrc {

// ---------------------------------------------------------------------------
// Formats and sample containers

// The SampleFormat codes of kelsrc.h: input container -> output container.
enum class format : uint32_t {
    s16 = KELSRC_FORMAT_S16,                    // int16 -> int16
    s16_to_s32 = KELSRC_FORMAT_S16_TO_S32,      // int16 -> int32 (x 65536)
    s24low_to_s32 = KELSRC_FORMAT_S24LOW_TO_S32,// 24-bit in the low bits of int32 -> int32 (x 256)
    s32 = KELSRC_FORMAT_S32,                    // int32 -> int32
    s24in32 = KELSRC_FORMAT_S24IN32,            // sign-extended 24-bit in int32 -> int32 clamped to 24 bits
    s24p = KELSRC_FORMAT_S24P,                  // packed 3-byte little-endian -> packed
    s32_to_s24p = KELSRC_FORMAT_S32_TO_S24P,    // int32 -> packed 3-byte (bits 8..31)
};

// One packed 24-bit sample, little-endian.
struct pcm24 {
    uint8_t bytes[3];
};
static_assert(sizeof(pcm24) == 3 && alignof(pcm24) == 1, "pcm24 must be three bare bytes");

inline pcm24 to_pcm24(int32_t value) noexcept {
    const uint32_t v = static_cast<uint32_t>(value);
    return pcm24{{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)}};
}
inline int32_t from_pcm24(pcm24 s) noexcept {
    const uint32_t v = uint32_t{s.bytes[0]} | uint32_t{s.bytes[1]} << 8 | uint32_t{s.bytes[2]} << 16;
    return static_cast<int32_t>(v << 8) >> 8;  // sign-extend bit 23
}

template <format F>
struct format_traits;
template <> struct format_traits<format::s16> { using input = int16_t; using output = int16_t; };
template <> struct format_traits<format::s16_to_s32> { using input = int16_t; using output = int32_t; };
template <> struct format_traits<format::s24low_to_s32> { using input = int32_t; using output = int32_t; };
template <> struct format_traits<format::s32> { using input = int32_t; using output = int32_t; };
template <> struct format_traits<format::s24in32> { using input = int32_t; using output = int32_t; };
template <> struct format_traits<format::s24p> { using input = pcm24; using output = pcm24; };
template <> struct format_traits<format::s32_to_s24p> { using input = int32_t; using output = pcm24; };

template <format F> using input_sample_t = typename format_traits<F>::input;
template <format F> using output_sample_t = typename format_traits<F>::output;

// ---------------------------------------------------------------------------
// Configuration

enum class upmix {
    repeat,  // extra output channels repeat the input channels
    zero,    // extra output channels are silent
};

enum class cascade {
    automatic,  // stages through prototype-served pairs where one converter would not be exact
    never,      // always one converter per channel group, whatever mode it runs in
};

struct config {
    uint32_t in_rate = 0;       // Hz
    uint32_t out_rate = 0;      // Hz
    uint32_t in_channels = 1;
    uint32_t out_channels = 0;  // 0: as in_channels. Different counts: 1 to 4 each, one side at most 2
    upmix fill = upmix::repeat;
    cascade stages = cascade::automatic;
    // Drop the converter's leading delay, so that output frame n lies at
    // input time n x in / out. Off: the output starts with the delay.
    bool align = true;
};

// A ratio as a fraction.
struct fraction {
    uint64_t num = 0;
    uint64_t den = 1;
    double value() const noexcept { return den ? double(num) / double(den) : 0.0; }
    friend bool operator==(fraction a, fraction b) noexcept { return a.num == b.num && a.den == b.den; }
    friend bool operator!=(fraction a, fraction b) noexcept { return !(a == b); }
};

constexpr uint32_t max_stages = 3;
constexpr uint32_t max_channels = 1024;

// Rates of a conversion's stages: rates[0] = input, rates[stages] = output.
struct rate_plan {
    uint32_t rates[max_stages + 1] = {};
    uint32_t stages = 0;  // 0: no plan (a rate of 0)
};

namespace detail {

inline uint64_t gcd(uint64_t a, uint64_t b) noexcept {
    while (b != 0) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

inline fraction reduced(uint64_t num, uint64_t den) noexcept {
    const uint64_t g = gcd(num, den);
    return g ? fraction{num / g, den / g} : fraction{num, den};
}

inline bool within_factor_50(uint32_t a, uint32_t b) noexcept {
    return a != 0 && b != 0 && uint64_t{a} * 50 >= b && uint64_t{b} * 50 >= a;
}

// Sum of two kinds of reduced factor M: the prototype tables serve
// M in {2, 3, 4, 6, 8, 147, 441, 160, 320, 640, 1280}.
constexpr uint32_t table_factors[] = {2, 3, 4, 6, 8, 147, 441, 160, 320, 640, 1280};
constexpr uint32_t small_table_factors[] = {2, 3, 4, 6, 8};

// round(frames x out / in), half up, without overflow.
inline uint64_t scaled_round(uint64_t frames, uint32_t in, uint32_t out) noexcept {
    const uint64_t whole = frames / in * out;
    const uint64_t part = frames % in * out;  // < 2^64: both factors below 2^32
    const uint64_t q = part / in, rem = part % in;
    return whole + q + (2 * rem >= in ? 1 : 0);
}

inline int64_t round_half_up(double v) noexcept { return static_cast<int64_t>(std::floor(v + 0.5)); }

}  // namespace detail

// True when the rational polyphase kernel serves in -> out: a prototype
// table serves the reduced ratio and, converting down, it is below 10.
inline bool served_by_table(uint32_t in_rate, uint32_t out_rate) noexcept {
    if (in_rate == out_rate || !detail::within_factor_50(in_rate, out_rate)) return false;
    if (CheckTableRelation(in_rate, out_rate) != 1) return false;
    const uint64_t g = detail::gcd(in_rate, out_rate);
    return in_rate < out_rate || in_rate / g < 10 * (out_rate / g);
}

namespace detail {

// Calls f(rate) for every rate r that `from` reaches in one table-served
// step, `factors` giving the reduced factors M to try.
template <typename Factors, typename F>
void for_each_table_step(uint32_t from, const Factors &factors, F &&f) {
    for (uint32_t m : factors) {
        for (uint32_t d = 1; d < m; ++d) {
            if (gcd(m, d) != 1) continue;
            if (from % d == 0) f(uint64_t{from} / d * m);                     // up by m / d
            if (from % m == 0 && m < 10 * d) f(uint64_t{from} / m * d);       // down by m / d
        }
    }
}

}  // namespace detail

// The stages a converter for in -> out runs: one stage for equal rates, for
// pairs the prototype tables serve and under cascade::never; otherwise the
// cheapest chain of two (else three) table-served stages whose
// intermediate rates lie between the smaller rate and four times the
// larger (so no stage narrows the band); one stage when no chain exists.
inline rate_plan plan_rates(uint32_t in_rate, uint32_t out_rate, cascade policy = cascade::automatic) noexcept {
    rate_plan plan;
    if (in_rate == 0 || out_rate == 0) return plan;
    plan.rates[0] = in_rate;
    plan.rates[1] = out_rate;
    plan.stages = 1;
    if (policy == cascade::never || in_rate == out_rate || served_by_table(in_rate, out_rate)) return plan;

    const uint64_t lo = in_rate < out_rate ? in_rate : out_rate;
    const uint64_t hi = 4 * uint64_t{in_rate > out_rate ? in_rate : out_rate};
    auto usable = [&](uint64_t r, uint32_t from) {
        return r >= lo && r <= hi && r <= UINT32_MAX && r != from && served_by_table(from, uint32_t(r));
    };
    auto larger = [](uint64_t a, uint64_t b) { return a > b ? a : b; };
    // Cost: the work of a stage grows with the larger of its two rates.
    uint64_t best = UINT64_MAX;
    rate_plan chosen;
    auto consider = [&](uint64_t cost, const uint32_t *mid, uint32_t count) {
        if (cost >= best) return;
        best = cost;
        chosen.rates[0] = in_rate;
        for (uint32_t k = 0; k < count; ++k) chosen.rates[k + 1] = mid[k];
        chosen.rates[count + 1] = out_rate;
        chosen.stages = count + 1;
    };
    detail::for_each_table_step(in_rate, detail::table_factors, [&](uint64_t r1) {
        if (!usable(r1, in_rate) || r1 == out_rate || !served_by_table(uint32_t(r1), out_rate)) return;
        const uint32_t mid[1] = {uint32_t(r1)};
        consider(larger(in_rate, r1) + larger(r1, out_rate), mid, 1);
    });
    if (chosen.stages != 0) return chosen;
    detail::for_each_table_step(in_rate, detail::table_factors, [&](uint64_t r1) {
        if (!usable(r1, in_rate) || r1 == out_rate) return;
        detail::for_each_table_step(uint32_t(r1), detail::small_table_factors, [&](uint64_t r2) {
            if (!usable(r2, uint32_t(r1)) || r2 == in_rate || r2 == out_rate ||
                !served_by_table(uint32_t(r2), out_rate))
                return;
            const uint32_t mid[2] = {uint32_t(r1), uint32_t(r2)};
            consider(larger(in_rate, r1) + larger(r1, r2) + larger(r2, out_rate), mid, 2);
        });
    });
    return chosen.stages != 0 ? chosen : plan;
}

// Output frames of a whole stream of in_frames frames: round(in_frames x
// out / in), half up.
inline std::size_t resampled_frames(uint32_t in_rate, uint32_t out_rate, std::size_t in_frames) noexcept {
    return in_rate == 0 ? 0 : static_cast<std::size_t>(detail::scaled_round(in_frames, in_rate, out_rate));
}

// Frames of delay and the step of one engine, read from its state record.
namespace detail {

constexpr double q25 = 33554432.0;  // 2^25
constexpr double q15 = 32768.0;

enum class kernel { copy, glide, arbitrary, rational };

// The kernel the block driver runs next for this state.
inline kernel next_kernel(const ConverterState &s) noexcept {
    // Too little context for the mode's filter (just after a rate change
    // that lengthened it): the kernels that look one frame back serve.
    if (s.historyLead < s.halfTaps || s.glideActive == 1) return s.passThrough != 0 ? kernel::copy : kernel::glide;
    if (s.passThrough == 1) return kernel::copy;
    return s.arbMode == 1 ? kernel::arbitrary : kernel::rational;
}

// Output frames the glide kernel produces while its read position moves
// `distance` input frames: step follows stepDelta per frame for the
// frames of glide left (never passing the target), then stays on it.
inline double glide_frames(const ConverterState &s, double distance) noexcept {
    const double s0 = s.step / q25, target = s.targetStep / q25, delta = s.stepDelta / q25;
    const double left = s.glideFrames;
    double ramp = 0.0;  // frames whose step is s0 + (j + 1) x delta
    if (left > 0) {
        if (delta == 0.0) {
            ramp = left;
        } else {
            ramp = std::floor((target - s0) / delta);
            ramp = ramp < 0 ? 0 : (ramp > left ? left : ramp);
        }
    }
    const double rampDistance = ramp * s0 + delta * ramp * (ramp + 1) / 2;
    if (distance <= rampDistance) {
        // k x s0 + delta x k (k + 1) / 2 = distance, the root in a stable form.
        const double b = s0 + delta / 2;
        const double disc = b * b + 2 * delta * distance;
        return 2 * distance / (b + std::sqrt(disc > 0 ? disc : 0));
    }
    return ramp + (distance - rampDistance) / target;
}

// Output frames until an input frame lying `extra` frames beyond the
// newest frame of the history comes out: the distance from the next
// output instant to that frame, divided by the step. A leading silence
// not yet started adds its halfTaps frames.
inline double frames_until(const ConverterState &s, double extra) noexcept {
    const double lead = s.historyLead;
    const double newest = s.historyFill + extra;  // where that frame will stand
    double frames = 0.0;
    switch (next_kernel(s)) {
        case kernel::copy:
            frames = newest - lead;
            break;
        case kernel::glide:
            frames = glide_frames(s, newest - (lead - 1 + s.stepAccum / q25));
            break;
        case kernel::arbitrary:
            frames = (newest - (lead - 1 + (s.stepAccum >> 10) / q15)) * q15 / s.phaseIncrement;
            break;
        case kernel::rational: {
            const double instant = lead - double(s.phase) / s.phaseCount;
            const double step = s.inputAdvance - double(s.phaseIncrement) / s.phaseCount;
            frames = (newest - instant) / step;
            break;
        }
    }
    if (s.zeroPending != 0) frames += s.halfTaps;
    return frames;
}

// The step (input frames per output frame) of the kernel that runs next.
inline fraction engine_step(const ConverterState &s) noexcept {
    switch (next_kernel(s)) {
        case kernel::copy: return {1, 1};
        case kernel::glide: return reduced(s.step, uint64_t{1} << 25);
        case kernel::arbitrary: return reduced(static_cast<uint32_t>(s.phaseIncrement), 32768);
        case kernel::rational: return reduced(s.inRate, s.outRate);
    }
    return {1, 1};
}

constexpr uint32_t format_in_bytes(uint32_t f) noexcept { return f == 0 || f == 1 ? 2 : (f == 5 ? 3 : 4); }
constexpr uint32_t format_out_bytes(uint32_t f) noexcept { return f == 0 ? 2 : (f == 5 || f == 6 ? 3 : 4); }

// Formats of the stages of a cascade: the first reads the caller's
// container, the last writes it, and the samples in between stay as wide
// as the format allows.
inline uint32_t stage_format(uint32_t f, uint32_t stage, uint32_t stages) noexcept {
    if (stages == 1) return f;
    const bool first = stage == 0, last = stage + 1 == stages;
    switch (f) {
        case 1: case 2: return first ? f : 3;  // widen once, then 32 bits on
        case 6: return last ? 6 : 3;           // stay 32 bits, pack at the end
        default: return f;                     // 0, 3, 4, 5 keep their container
    }
}

// Input kept per stage, and frames a channel group stages per pass.
constexpr std::size_t fifo_frames = 2048;
constexpr std::size_t group_pass_frames = 1024;
// Output rooms below this many frames are served through a spill area.
constexpr std::size_t spill_frames = 64;
constexpr std::size_t memory_align = 16;
constexpr uint32_t group_channels = 8;
// The C calls count bytes in 32 bits; one engine call takes at most this.
constexpr std::size_t call_frames = 1 << 16;

enum class unit { single, group, groups };

struct stage {
    uint32_t in_rate = 0, out_rate = 0;
    uint32_t in_channels = 0, out_channels = 0, format = 0;
    uint32_t in_frame = 0, out_frame = 0;  // bytes per frame
    unit kind = unit::single;
    ConverterState *single = nullptr;
    MultiChannelState **groups = nullptr;  // unit::group: one, unit::groups: group_count
    uint32_t group_count = 0;
    uint8_t *fifo = nullptr;  // this stage's input not yet taken by the engine
    std::size_t fifo_head = 0, fifo_len = 0;

    uint8_t *fifo_front() const noexcept { return fifo + fifo_head * in_frame; }
    std::size_t fifo_free() const noexcept { return fifo_frames - fifo_head - fifo_len; }
    void fifo_pop(std::size_t frames) noexcept {
        fifo_head += frames;
        fifo_len -= frames;
        if (fifo_len == 0) fifo_head = 0;
    }
    // Room at the back; frames move to the front once half the room is gone.
    uint8_t *fifo_back() noexcept {
        if (fifo_head != 0 && fifo_free() < fifo_frames / 2) {
            std::memmove(fifo, fifo_front(), fifo_len * in_frame);
            fifo_head = 0;
        }
        return fifo + (fifo_head + fifo_len) * in_frame;
    }
    const ConverterState &first_engine() const noexcept {
        return kind == unit::single ? *single : *groups[0]->converters[0];
    }
};

// Places the pieces of a converter's memory one after the other; with no
// base it only adds up the sizes, so sizing and placing never disagree.
struct carver {
    uint8_t *base = nullptr;
    std::size_t used = 0;
    uint8_t *take(std::size_t bytes, std::size_t align = memory_align) noexcept {
        used = (used + align - 1) / align * align;
        uint8_t *at = base ? base + used : nullptr;
        used += bytes;
        return at;
    }
};

// The converter without its sample types: every count in frames, samples
// as bytes.
class chain {
public:
    static std::size_t memory_size(const config &cfg, uint32_t fmt) noexcept {
        chain probe;
        carver c;
        if (probe.lay_out(cfg, fmt, c) != status::ok) return 0;
        return c.used + memory_align - 1;
    }

    status open(const config &cfg, uint32_t fmt, void *memory, std::size_t bytes) noexcept {
        *this = chain();
        if (!memory) return status::invalid_argument;
        const std::size_t need = memory_size(cfg, fmt);
        if (need == 0) return check(cfg, fmt);
        if (bytes < need) return status::no_memory;
        const uintptr_t at = reinterpret_cast<uintptr_t>(memory);
        carver c{reinterpret_cast<uint8_t *>((at + memory_align - 1) / memory_align * memory_align), 0};
        chain opened;
        status st = opened.lay_out(cfg, fmt, c);
        if (st == status::ok) st = opened.open_stages(cfg);
        if (st != status::ok) return st;
        *this = opened;
        start_stream();
        return status::ok;
    }

    // Why a config cannot be opened (ok when it can).
    static status check(const config &cfg, uint32_t fmt) noexcept {
        chain probe;
        carver c;
        return probe.lay_out(cfg, fmt, c);
    }

    bool is_open() const noexcept { return count_ != 0; }
    uint32_t stage_count() const noexcept { return count_; }
    uint32_t in_frame_bytes() const noexcept { return count_ ? stages_[0].in_frame : 0; }
    uint32_t out_frame_bytes() const noexcept { return count_ ? stages_[count_ - 1].out_frame : 0; }
    const rate_plan &plan() const noexcept { return plan_; }

    status process(const uint8_t *in, std::size_t in_frames, uint8_t *out, std::size_t out_frames,
                   std::size_t &consumed, std::size_t &produced) noexcept {
        consumed = produced = 0;
        if (!is_open()) return status::invalid_argument;
        if (draining_) return status::stream_ended;
        if ((in_frames && !in) || (out_frames && !out)) return status::invalid_argument;
        status st = pump(in, in_frames, out, out_frames, consumed, produced);
        if (st == status::ok && consumed < in_frames) {
            // Keep what the engine did not take, as far as it fits.
            stage &s0 = stages_[0];
            uint8_t *back = s0.fifo_back();
            std::size_t kept = in_frames - consumed;
            if (kept > s0.fifo_free()) kept = s0.fifo_free();
            std::memcpy(back, in + consumed * s0.in_frame, kept * s0.in_frame);
            s0.fifo_len += kept;
            consumed += kept;
        }
        input_frames_ += consumed;
        output_frames_ += produced;
        return st;
    }

    status drain(uint8_t *out, std::size_t out_frames, std::size_t &produced) noexcept {
        produced = 0;
        if (!is_open()) return status::invalid_argument;
        if (out_frames && !out) return status::invalid_argument;
        if (!draining_) {
            tail_left_ = tail_frames();
            draining_ = true;
        }
        while (tail_left_ > 0 && produced < out_frames) {
            std::size_t room = out_frames - produced;
            if (room > tail_left_) room = static_cast<std::size_t>(tail_left_);
            std::size_t used = 0, made = 0;
            const status st = pump(nullptr, 0, out + produced * out_frame_bytes(), room, used, made);
            if (st != status::ok) return st;
            produced += made;
            tail_left_ -= made;
            if (made == 0 && tail_left_ > 0) {
                // Silence behind the stream pushes its last frames out.
                stage &s0 = stages_[0];
                uint8_t *back = s0.fifo_back();
                const std::size_t zeros = s0.fifo_free();
                if (zeros == 0) return status::internal_error;  // the engine took nothing at all
                std::memset(back, 0, zeros * s0.in_frame);
                s0.fifo_len += zeros;
            }
        }
        output_frames_ += produced;
        return status::ok;
    }

    bool drained() const noexcept { return draining_ && tail_left_ == 0; }

    // Frames drain() still delivers.
    uint64_t tail_frames() const noexcept {
        if (!is_open()) return 0;
        if (draining_) return tail_left_;
        int64_t left;
        if (!rate_changed_) {
            // The whole stream at one ratio: round(input x out / in) frames
            // after the trimmed delay, whatever the kernel's own rounding.
            const uint64_t total = detail::scaled_round(input_frames_, stages_[0].in_rate,
                                                        stages_[count_ - 1].out_rate) +
                                   (align_ ? 0 : lead_frames_);
            left = static_cast<int64_t>(total) - static_cast<int64_t>(output_frames_);
        } else {
            // The ratio moved: follow the engine, up to the frame whose
            // instant lies half a frame before the end of the input.
            left = round_half_up(latency());
        }
        return left > 0 ? static_cast<uint64_t>(left) : 0;
    }

    // Output frames still owed for the input taken so far: an input frame
    // offered next comes out after this many further output frames.
    double latency() const noexcept {
        if (!is_open()) return 0.0;
        double frames = 0.0;
        for (uint32_t k = 0; k < count_; ++k)
            frames = frames_until(stages_[k].first_engine(), double(stages_[k].fifo_len) + frames);
        // Frames made but not handed over come first.
        return frames + double(spill_len_) - double(trim_left_);
    }

    fraction step() const noexcept {
        if (!is_open()) return {0, 1};
        fraction total{1, 1};
        for (uint32_t k = 0; k < count_; ++k) {
            const fraction s = engine_step(stages_[k].first_engine());
            const fraction a = reduced(total.num, s.den), b = reduced(s.num, total.den);
            total = reduced(a.num * b.num, a.den * b.den);
        }
        return total;
    }

    status set_input_rate(uint32_t rate) noexcept {
        if (!is_open()) return status::invalid_argument;
        stage &s0 = stages_[0];
        if (!within_factor_50(rate, s0.out_rate)) return status::rate_out_of_range;
        if (rate == s0.in_rate) return status::ok;
        uint32_t result = KELSRC_OK;
        if (s0.kind == unit::single) {
            result = Kelsrc_SetSamplingRate(s0.single, rate);
        } else {
            // The first group refuses before any group changes, and then all accept.
            for (uint32_t g = 0; g < s0.group_count && result == KELSRC_OK; ++g)
                result = Kelsrc_MultiChannel_SetSamplingRate(s0.groups[g], rate);
        }
        if (result != KELSRC_OK) return status::unservable;
        s0.in_rate = rate;
        rate_changed_ = true;
        return status::ok;
    }

    status reset() noexcept {
        if (!is_open()) return status::invalid_argument;
        for (uint32_t k = 0; k < count_; ++k) {
            stage &s = stages_[k];
            if (s.kind == unit::single)
                Kelsrc_Reset(s.single);
            else
                for (uint32_t g = 0; g < s.group_count; ++g) Kelsrc_MultiChannel_Reset(s.groups[g]);
            s.fifo_head = s.fifo_len = 0;
        }
        start_stream();
        // A glide still under way carries over the reset.
        rate_changed_ = rate_changed_ && stages_[0].first_engine().glideActive == 1;
        return status::ok;
    }

private:
    // Checks the config, plans the stages and places their memory.
    status lay_out(const config &cfg, uint32_t fmt, carver &mem) noexcept {
        const uint32_t inCh = cfg.in_channels, outCh = cfg.out_channels ? cfg.out_channels : cfg.in_channels;
        if (fmt > 6 || inCh == 0 || inCh > max_channels || outCh > max_channels) return status::invalid_argument;
        if (!within_factor_50(cfg.in_rate, cfg.out_rate)) return status::rate_out_of_range;
        if (inCh != outCh && (inCh > 4 || outCh > 4 || (inCh > 2 && outCh > 2))) return status::unservable;
        plan_ = plan_rates(cfg.in_rate, cfg.out_rate, cfg.stages);
        count_ = plan_.stages;
        const uint32_t engineCh = inCh < outCh ? inCh : outCh;
        std::size_t workBytes = 0;
        bool staging = false;
        for (uint32_t k = 0; k < count_; ++k) {
            stage &s = stages_[k];
            s = stage();
            s.in_rate = plan_.rates[k];
            s.out_rate = plan_.rates[k + 1];
            s.format = stage_format(fmt, k, count_);
            // The downmix runs in the first stage, the upmix in the last.
            s.in_channels = k == 0 ? inCh : engineCh;
            s.out_channels = k + 1 == count_ ? outCh : engineCh;
            s.in_frame = s.in_channels * format_in_bytes(s.format);
            s.out_frame = s.out_channels * format_out_bytes(s.format);
            ConverterParams p{s.in_rate, s.in_channels, s.out_rate, s.out_channels, s.format};
            uint32_t blockBytes = 0, otherBytes = 0;
            if (s.in_channels != s.out_channels || s.in_channels <= 2) {
                s.kind = unit::single;
                Kelsrc_GetBufferSize(&blockBytes, &otherBytes, &p);
                s.single = reinterpret_cast<ConverterState *>(mem.take(blockBytes + otherBytes));
            } else {
                s.kind = s.in_channels <= group_channels ? unit::group : unit::groups;
                s.group_count = (s.in_channels + group_channels - 1) / group_channels;
                s.groups = reinterpret_cast<MultiChannelState **>(
                    mem.take(s.group_count * sizeof(MultiChannelState *), alignof(MultiChannelState *)));
                for (uint32_t g = 0; g < s.group_count; ++g) {
                    p.inChannels = p.outChannels = group_width(s, g);
                    Kelsrc_MultiChannel_GetBufferSize(&blockBytes, &otherBytes, &p);
                    uint8_t *block = mem.take(blockBytes);
                    // Until the open, the slot holds the block it opens in.
                    if (s.groups) s.groups[g] = reinterpret_cast<MultiChannelState *>(block);
                    if (otherBytes > workBytes) workBytes = otherBytes;
                }
                staging = staging || s.kind == unit::groups;
            }
            s.fifo = mem.take(fifo_frames * s.in_frame);
        }
        work_ = workBytes ? mem.take(workBytes) : nullptr;
        spill_ = count_ ? mem.take(spill_frames * stages_[count_ - 1].out_frame) : nullptr;
        if (staging) {
            stage_in_ = mem.take(group_pass_frames * group_channels * 4);
            stage_out_ = mem.take(group_pass_frames * group_channels * 4);
        }
        align_ = cfg.align;
        return status::ok;
    }

    static uint32_t group_width(const stage &s, uint32_t g) noexcept {
        const uint32_t rest = s.in_channels - g * group_channels;
        return rest < group_channels ? rest : group_channels;
    }

    status open_stages(const config &cfg) noexcept {
        for (uint32_t k = 0; k < count_; ++k) {
            stage &s = stages_[k];
            ConverterParams p{s.in_rate, s.in_channels, s.out_rate, s.out_channels, s.format};
            uint32_t result;
            if (s.kind == unit::single) {
                void *block = s.single;
                result = Kelsrc_Open(&s.single, block, &p);
                if (result == KELSRC_OK && cfg.fill == upmix::zero) Kelsrc_SetUpMixWithZero(s.single);
            } else {
                result = KELSRC_OK;
                for (uint32_t g = 0; g < s.group_count && result == KELSRC_OK; ++g) {
                    p.inChannels = p.outChannels = group_width(s, g);
                    void *block = s.groups[g];
                    result = Kelsrc_MultiChannel_Open(&s.groups[g], block, &p);
                }
            }
            // Rates and channels were checked, so a refusal is a pair
            // whose filter the engine cannot run.
            if (result != KELSRC_OK) return status::unservable;
        }
        return status::ok;
    }

    void start_stream() noexcept {
        input_frames_ = output_frames_ = 0;
        spill_head_ = spill_len_ = 0;
        draining_ = false;
        tail_left_ = 0;
        trim_left_ = 0;
        const double delay = latency();
        lead_frames_ = delay > 0 ? static_cast<uint64_t>(round_half_up(delay)) : 0;
        trim_left_ = align_ ? lead_frames_ : 0;
    }

    // One engine call of a stage over at most call_frames frames each way.
    status run(stage &s, const uint8_t *in, std::size_t in_frames, uint8_t *out, std::size_t out_frames,
               std::size_t &used, std::size_t &made) noexcept {
        if (in_frames > call_frames) in_frames = call_frames;
        if (out_frames > call_frames) out_frames = call_frames;
        used = made = 0;
        if (s.kind == unit::groups) return run_groups(s, in, in_frames, out, out_frames, used, made);
        uint32_t inBytes = static_cast<uint32_t>(in_frames * s.in_frame);
        uint32_t outBytes = static_cast<uint32_t>(out_frames * s.out_frame);
        const uint32_t offered = inBytes, room = outBytes;
        const uint32_t taken = s.kind == unit::single
                                   ? Kelsrc_Process(s.single, 0, in, &inBytes, out, &outBytes)
                                   : Kelsrc_MultiChannel_Process(s.groups[0], work_, in, &inBytes, out, &outBytes);
        if (taken > offered || taken % s.in_frame != 0 || taken + inBytes != offered || outBytes > room ||
            outBytes % s.out_frame != 0)
            return status::internal_error;
        used = taken / s.in_frame;
        made = outBytes / s.out_frame;
        return status::ok;
    }

    // Several groups side by side: each takes its channels of the same
    // frames, and all of them, being alike, take and give the same counts.
    status run_groups(stage &s, const uint8_t *in, std::size_t in_frames, uint8_t *out, std::size_t out_frames,
                      std::size_t &used, std::size_t &made) noexcept {
        if (in_frames > group_pass_frames) in_frames = group_pass_frames;
        if (out_frames > group_pass_frames) out_frames = group_pass_frames;
        const uint32_t wi = format_in_bytes(s.format), wo = format_out_bytes(s.format);
        for (uint32_t g = 0; g < s.group_count; ++g) {
            const uint32_t width = group_width(s, g);
            const std::size_t first = std::size_t{g} * group_channels;
            for (std::size_t f = 0; f < in_frames; ++f)
                std::memcpy(stage_in_ + f * width * wi, in + f * s.in_frame + first * wi, width * wi);
            uint32_t inBytes = static_cast<uint32_t>(in_frames * width * wi);
            uint32_t outBytes = static_cast<uint32_t>(out_frames * width * wo);
            const uint32_t offered = inBytes, room = outBytes;
            const uint32_t taken =
                Kelsrc_MultiChannel_Process(s.groups[g], work_, stage_in_, &inBytes, stage_out_, &outBytes);
            if (taken > offered || taken % (width * wi) != 0 || outBytes > room || outBytes % (width * wo) != 0)
                return status::internal_error;
            const std::size_t groupUsed = taken / (width * wi), groupMade = outBytes / (width * wo);
            if (g == 0) {
                used = groupUsed;
                made = groupMade;
            } else if (groupUsed != used || groupMade != made) {
                return status::internal_error;  // the groups left lock-step
            }
            for (std::size_t f = 0; f < made; ++f)
                std::memcpy(out + f * s.out_frame + first * wo, stage_out_ + f * width * wo, width * wo);
        }
        return status::ok;
    }

    // Moves frames through the stages until none moves: the caller's input
    // (after the kept input of stage 0) into the first stage, each stage's
    // output into the next stage's input, the last stage's output into the
    // caller's room, less the leading delay still to drop.
    status pump(const uint8_t *in, std::size_t in_frames, uint8_t *out, std::size_t out_frames,
                std::size_t &consumed, std::size_t &produced) noexcept {
        for (bool moved = true; moved;) {
            moved = false;
            for (uint32_t k = 0; k < count_; ++k) {
                stage &s = stages_[k];
                const uint8_t *src;
                std::size_t avail;
                const bool fromCaller = s.fifo_len == 0;
                if (!fromCaller) {
                    src = s.fifo_front();
                    avail = s.fifo_len;
                } else if (k == 0 && consumed < in_frames) {
                    src = in + consumed * s.in_frame;
                    avail = in_frames - consumed;
                } else {
                    continue;
                }
                const bool last = k + 1 == count_;
                uint8_t *dst;
                std::size_t room;
                bool spilling = false;
                if (last) {
                    if (spill_len_ != 0) {
                        moved = deliver_spill(out, out_frames, produced) || moved;
                        if (spill_len_ != 0) continue;
                    }
                    dst = out + produced * s.out_frame;
                    room = out_frames - produced;
                    // A room of a few frames may be less than one of the
                    // engine's own (32-bit before packing, or before the
                    // widening); and packed output from 32-bit input is
                    // written as 32-bit words first, which need a 4-byte
                    // aligned address. Such output goes through the spill area.
                    const bool unaligned = s.format == 6 && reinterpret_cast<uintptr_t>(dst) % 4 != 0;
                    if (room != 0 && (room < spill_frames || unaligned)) {
                        dst = spill_;
                        room = spill_frames;
                        spilling = true;
                    }
                } else {
                    dst = stages_[k + 1].fifo_back();
                    room = stages_[k + 1].fifo_free();
                }
                if (room == 0) continue;
                std::size_t used = 0, made = 0;
                const status st = run(s, src, avail, dst, room, used, made);
                if (st != status::ok) return st;
                if (fromCaller)
                    consumed += used;
                else
                    s.fifo_pop(used);
                if (last) {
                    std::size_t dropped = made < trim_left_ ? made : static_cast<std::size_t>(trim_left_);
                    if (dropped) {
                        std::memmove(dst, dst + dropped * s.out_frame, (made - dropped) * s.out_frame);
                        trim_left_ -= dropped;
                    }
                    if (spilling) {
                        spill_len_ = made - dropped;
                        deliver_spill(out, out_frames, produced);
                    } else {
                        produced += made - dropped;
                    }
                } else {
                    stages_[k + 1].fifo_len += made;
                }
                moved = moved || used != 0 || made != 0;
            }
        }
        return status::ok;
    }

    // Hands over frames of the spill area, oldest first.
    bool deliver_spill(uint8_t *out, std::size_t out_frames, std::size_t &produced) noexcept {
        const std::size_t frameBytes = stages_[count_ - 1].out_frame;
        std::size_t n = out_frames - produced;
        if (n > spill_len_) n = spill_len_;
        if (n == 0) return false;
        std::memcpy(out + produced * frameBytes, spill_ + spill_head_ * frameBytes, n * frameBytes);
        produced += n;
        spill_head_ += n;
        spill_len_ -= n;
        if (spill_len_ == 0) spill_head_ = 0;
        return true;
    }

    stage stages_[max_stages];
    uint32_t count_ = 0;
    rate_plan plan_;
    uint8_t *work_ = nullptr;
    uint8_t *stage_in_ = nullptr;
    uint8_t *stage_out_ = nullptr;
    uint8_t *spill_ = nullptr;  // output made for a room too small to take it
    std::size_t spill_head_ = 0, spill_len_ = 0;
    bool align_ = true;
    bool rate_changed_ = false;
    bool draining_ = false;
    uint64_t input_frames_ = 0;   // taken from the caller since the stream began
    uint64_t output_frames_ = 0;  // handed to the caller since the stream began
    uint64_t lead_frames_ = 0;    // the delay at the start, rounded
    uint64_t trim_left_ = 0;      // of it, frames still to drop
    uint64_t tail_left_ = 0;      // frames drain() still owes
};

}  // namespace detail

// ---------------------------------------------------------------------------
// The converter

// The result of process() and drain(): frames taken and frames written.
struct result {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    kelsrc::status status = status::ok;
    explicit operator bool() const noexcept { return status == status::ok; }
};

// A converter whose format is chosen at run time; samples are passed as
// untyped pointers to the format's containers (converter<F> below is the
// typed form). Counts are frames.
class dynamic_converter {
public:
    // Bytes of caller memory that open(cfg, fmt, memory, bytes) needs, at
    // any alignment; 0 for a config that open() refuses on its face
    // (channels, rates). open() may still refuse a pair whose filter the
    // engine cannot run (a down-conversion by more than about 14.6 without
    // a cascade).
    static std::size_t memory_size(const config &cfg, format fmt) noexcept {
        return detail::chain::memory_size(cfg, static_cast<uint32_t>(fmt));
    }

    dynamic_converter() noexcept = default;
    // Opens with memory of its own; open_status() tells how it went.
    dynamic_converter(const config &cfg, format fmt) noexcept { open(cfg, fmt); }
    dynamic_converter(const config &cfg, format fmt, void *memory, std::size_t bytes) noexcept {
        open(cfg, fmt, memory, bytes);
    }
    dynamic_converter(dynamic_converter &&other) noexcept { *this = std::move(other); }
    dynamic_converter &operator=(dynamic_converter &&other) noexcept {
        if (this != &other) {
            owned_ = std::move(other.owned_);
            chain_ = other.chain_;
            config_ = other.config_;
            format_ = other.format_;
            open_status_ = other.open_status_;
            other.chain_ = detail::chain();
        }
        return *this;
    }
    dynamic_converter(const dynamic_converter &) = delete;
    dynamic_converter &operator=(const dynamic_converter &) = delete;

    // Opens with memory of its own (the one call here that allocates).
    status open(const config &cfg, format fmt) noexcept {
        close();
        const std::size_t bytes = memory_size(cfg, fmt);
        if (bytes == 0) return open_status_ = detail::chain::check(cfg, static_cast<uint32_t>(fmt));
        std::unique_ptr<unsigned char[]> memory(new (std::nothrow) unsigned char[bytes]);
        if (!memory) return open_status_ = status::no_memory;
        const status st = open(cfg, fmt, memory.get(), bytes);
        if (st == status::ok) owned_ = std::move(memory);
        return st;
    }

    // Opens in caller memory of memory_size(cfg, fmt) bytes, which must stay
    // in place and untouched until the converter is closed or reopened.
    status open(const config &cfg, format fmt, void *memory, std::size_t bytes) noexcept {
        close();
        config_ = cfg;
        format_ = fmt;
        return open_status_ = chain_.open(cfg, static_cast<uint32_t>(fmt), memory, bytes);
    }

    void close() noexcept {
        chain_ = detail::chain();
        owned_.reset();
    }

    bool is_open() const noexcept { return chain_.is_open(); }
    explicit operator bool() const noexcept { return is_open(); }
    status open_status() const noexcept { return open_status_; }
    const kelsrc::config &configuration() const noexcept { return config_; }
    format sample_format() const noexcept { return format_; }
    uint32_t in_channels() const noexcept { return config_.in_channels; }
    uint32_t out_channels() const noexcept { return config_.out_channels ? config_.out_channels : config_.in_channels; }
    std::size_t input_frame_bytes() const noexcept { return chain_.in_frame_bytes(); }
    std::size_t output_frame_bytes() const noexcept { return chain_.out_frame_bytes(); }
    // The stages and their rates.
    const rate_plan &plan() const noexcept { return chain_.plan(); }

    // Converts up to in_frames frames of interleaved input into at most
    // out_frames frames of output. Input the engine does not take yet is
    // kept and goes first in the next call; consumed falls short of
    // in_frames only when that store is full too (offer the rest again).
    result process(const void *in, std::size_t in_frames, void *out, std::size_t out_frames) noexcept {
        result r;
        r.status = chain_.process(static_cast<const uint8_t *>(in), in_frames, static_cast<uint8_t *>(out), out_frames,
                                  r.consumed, r.produced);
        return r;
    }

    // Ends the stream: writes what the converter still holds, up to
    // out_frames frames per call; call until drained(). Afterwards
    // process() reports stream_ended until reset().
    result drain(void *out, std::size_t out_frames) noexcept {
        result r;
        r.status = chain_.drain(static_cast<uint8_t *>(out), out_frames, r.produced);
        return r;
    }
    bool drained() const noexcept { return chain_.drained(); }
    // Frames that drain() will still write (before the first drain() call:
    // if the stream ended now).
    std::size_t tail_frames() const noexcept { return static_cast<std::size_t>(chain_.tail_frames()); }

    // The delay in output frames: how many more output frames come before
    // an input frame offered next appears at the output, computed from the
    // engines' state. With align, the leading delay is dropped, so it starts
    // within half a frame of 0; without, it starts at the converter's delay.
    double latency() const noexcept { return chain_.latency(); }

    // Input frames per output frame, as the converter actually steps: the
    // exact in / out of the rational kernels, the ratio rounded to 1/32768 of
    // the arbitrary-ratio kernel, the current step of a rate glide; the
    // product of its stages for a cascade.
    fraction ratio() const noexcept { return chain_.step(); }

    // Treats the input from now on as sampled at `rate`; the ratio glides
    // there over 20 ms of output. rate_out_of_range (or unservable for a
    // pair whose filter does not fit) leaves the converter as it was.
    status set_input_rate(uint32_t rate) noexcept { return chain_.set_input_rate(rate); }

    // Clears the history and starts a new stream (kept input dropped).
    status reset() noexcept { return chain_.reset(); }

private:
    std::unique_ptr<unsigned char[]> owned_;
    detail::chain chain_;
    kelsrc::config config_;
    format format_ = format::s16;
    status open_status_ = status::invalid_argument;
};

// The converter for format F, with samples typed by its containers: int16_t,
// int32_t or pcm24 as format_traits<F> says. Everything else is as
// dynamic_converter.
template <format F>
class converter {
public:
    using input_sample = input_sample_t<F>;
    using output_sample = output_sample_t<F>;
    static constexpr kelsrc::format sample_format = F;

    static std::size_t memory_size(const config &cfg) noexcept { return dynamic_converter::memory_size(cfg, F); }

    converter() noexcept = default;
    explicit converter(const config &cfg) noexcept : impl_(cfg, F) {}
    converter(const config &cfg, void *memory, std::size_t bytes) noexcept : impl_(cfg, F, memory, bytes) {}

    status open(const config &cfg) noexcept { return impl_.open(cfg, F); }
    status open(const config &cfg, void *memory, std::size_t bytes) noexcept {
        return impl_.open(cfg, F, memory, bytes);
    }
    void close() noexcept { impl_.close(); }

    bool is_open() const noexcept { return impl_.is_open(); }
    explicit operator bool() const noexcept { return impl_.is_open(); }
    status open_status() const noexcept { return impl_.open_status(); }
    const kelsrc::config &configuration() const noexcept { return impl_.configuration(); }
    uint32_t in_channels() const noexcept { return impl_.in_channels(); }
    uint32_t out_channels() const noexcept { return impl_.out_channels(); }
    const rate_plan &plan() const noexcept { return impl_.plan(); }

    // in holds in_frames x in_channels() samples, out has room for
    // out_frames x out_channels().
    result process(const input_sample *in, std::size_t in_frames, output_sample *out,
                   std::size_t out_frames) noexcept {
        return impl_.process(in, in_frames, out, out_frames);
    }
    result drain(output_sample *out, std::size_t out_frames) noexcept { return impl_.drain(out, out_frames); }
    bool drained() const noexcept { return impl_.drained(); }
    std::size_t tail_frames() const noexcept { return impl_.tail_frames(); }
    double latency() const noexcept { return impl_.latency(); }
    fraction ratio() const noexcept { return impl_.ratio(); }
    status set_input_rate(uint32_t rate) noexcept { return impl_.set_input_rate(rate); }
    status reset() noexcept { return impl_.reset(); }

    dynamic_converter &untyped() noexcept { return impl_; }

private:
    dynamic_converter impl_;
};

// ---------------------------------------------------------------------------
// One-shot conversion

// Converts in_frames frames and writes exactly resampled_frames(in_rate,
// out_rate, in_frames) frames to `out` (which must have room for them),
// aligned with the input. cfg.align is taken as true. Allocates the
// converter's memory for the call.
template <format F>
status resample(config cfg, const input_sample_t<F> *in, std::size_t in_frames, output_sample_t<F> *out,
                std::size_t out_frames) noexcept {
    cfg.align = true;
    const std::size_t total = resampled_frames(cfg.in_rate, cfg.out_rate, in_frames);
    if (out_frames < total || (total && !out) || (in_frames && !in)) return status::invalid_argument;
    converter<F> c(cfg);
    if (!c) return c.open_status();
    const uint32_t inChannels = c.in_channels(), outChannels = c.out_channels();
    std::size_t taken = 0, written = 0;
    // A converter stepping a little faster than in / out (the rounded ratio
    // of the arbitrary-ratio kernel) fills the length before the input ends.
    while (taken < in_frames && written < total) {
        const result r = c.process(in + taken * inChannels, in_frames - taken, out + written * outChannels,
                                   total - written);
        if (!r) return r.status;
        taken += r.consumed;
        written += r.produced;
        if (r.consumed == 0 && r.produced == 0) return status::internal_error;
    }
    while (written < total && !c.drained()) {
        const result r = c.drain(out + written * outChannels, total - written);
        if (!r) return r.status;
        if (r.produced == 0 && !c.drained()) return status::internal_error;
        written += r.produced;
    }
    return written == total ? status::ok : status::internal_error;
}

// The same into a vector, resized to the output.
template <format F>
status resample(const config &cfg, const input_sample_t<F> *in, std::size_t in_frames,
                std::vector<output_sample_t<F>> &out) {
    const uint32_t outChannels = cfg.out_channels ? cfg.out_channels : cfg.in_channels;
    out.resize(resampled_frames(cfg.in_rate, cfg.out_rate, in_frames) * outChannels);
    const status st = resample<F>(cfg, in, in_frames, out.data(), out.size() / (outChannels ? outChannels : 1));
    if (st != status::ok) out.clear();
    return st;
}

}  // namespace kelsrc
