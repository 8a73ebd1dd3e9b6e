// Set-up of the arbitrary-ratio mode: the coefficient tables derived from the
// finest prototype, the Q15 ratio and filter scale, the gain and the filter
// half-length, all kept inside the converter's own block.
#include <cstring>

#include "core/converter_state.h"
#include "core/fixed_point.h"
#include "core/rate_ratio.h"
#include "kelsrc.h"

namespace {

using kelsrc::kArbEntries;

// SRCTable3 holds 1280 points per input frame with its centre at the last
// entry; every fifth entry read from the centre outward gives 256 points per
// input frame over 17 frames, plus a closing entry.
constexpr uint32_t kPrototypeCentre = 23040;
constexpr uint32_t kPrototypeStride = 5;

void buildTables(ConverterState *s) {
    int16_t *interp = kelsrc::arbTablesBase(s);
    int16_t *diff = interp + kArbEntries;
    for (uint32_t i = 0; i < kArbEntries; ++i) interp[i] = SRCTable3[kPrototypeCentre - kPrototypeStride * i];
    // Differences to the next entry, wrapped to 16 bits; the last slot holds
    // the closing entry itself, since no entry follows it.
    for (uint32_t i = 0; i + 1 < kArbEntries; ++i) diff[i] = kelsrc::wrap16(int32_t(interp[i + 1]) - int32_t(interp[i]));
    diff[kArbEntries - 1] = interp[kArbEntries - 1];
    s->coefTable = interp;
    s->arbTable = diff;
}

void setFields(ConverterState *s, uint32_t inRate, uint32_t outRate) {
    // Q14 gain: unity compensation when converting up; scaled by outRate/inRate
    // (rounded half up) when converting down. The product is formed in 64 bits:
    // 2 * outRate * 16008 passes 32 bits from 134147 Hz on.
    if (outRate >= inRate) {
        s->gain = static_cast<int32_t>(AdjustGain);
    } else {
        const uint64_t num = uint64_t(inRate) + 2 * uint64_t(outRate) * AdjustGain;
        s->gain = static_cast<int32_t>(static_cast<uint32_t>(num / (2 * uint64_t(inRate))));
    }

    // Q15 ratio rho = inRate / outRate, rounded half up, kept to 32 bits.
    const int32_t rho = static_cast<int32_t>(static_cast<uint32_t>(kelsrc::q15Ratio(inRate, outRate)));
    s->phaseIncrement = rho;
    // The same ratio in Q25, which a rate glide steers towards.
    s->targetStep = static_cast<uint32_t>(rho) << 10;

    // Q15 filter scale sigma = min(inRate, outRate) / inRate: 32768 when
    // converting up; below it the prototype is stretched to the output band.
    const uint64_t lower = inRate < outRate ? inRate : outRate;
    const uint64_t sigmaNum = uint64_t(inRate) + lower * 65536u;
    s->phaseCount = static_cast<int32_t>(static_cast<uint32_t>(sigmaNum / (2 * uint64_t(inRate))));

    // Half-length in input frames: about 35 frames per unit of ratio, at least 37.
    s->halfTaps = rho < 32768 ? 37u : static_cast<uint32_t>((int64_t(rho) * 70) >> 16) + 2u;

    s->arbMode = 1;
    buildTables(s);
}

void clearArbitraryHistory(ConverterState *s) {
    const uint32_t frameBytes = kelsrc::historyFrameBytes(s->format, kelsrc::isStereoHistory(s));
    std::memset(s->history, 0, kelsrc::kHistoryFrames * frameBytes);
}

}  // namespace

extern "C" KELSRC_API void arbKelInit_32BIT(ConverterState *state, uint32_t inRate, uint32_t /*outRate*/,
                                            uint32_t channelsIn, uint32_t channelsOut) {
    // The history follows the record; with a stereo history the tables' base
    // moves up by one mono history's worth so that they clear 1024 stereo frames.
    uint8_t *history = reinterpret_cast<uint8_t *>(state) + sizeof(ConverterState);
    const bool stereo = channelsIn == 2 && channelsOut == 2;
    state->history = history;
    state->workArea = history + kelsrc::workAreaOffset(state->format, stereo);

    setFields(state, inRate, state->outRate);
    clearArbitraryHistory(state);
    state->historyFill = state->historyLead = state->halfTaps;
    state->stepAccum = 0;
}

extern "C" KELSRC_API void arbKelReInit_32BIT(ConverterState *state, uint32_t inRate) {
    setFields(state, inRate, state->outRate);
}

extern "C" KELSRC_API void arbKelReset_32BIT(ConverterState *state) {
    clearArbitraryHistory(state);
    state->historyFill = state->historyLead = state->halfTaps;
    state->stepAccum = 0;
}
