// Set-up of the rational polyphase mode: history placement, filter geometry
// for the reduced rate pair, and the history clear of open and reset.
#include <cstring>

#include "core/converter_state.h"
#include "kelsrc.h"
#include "kernels/coef_bank.h"

namespace kelsrc {
namespace {

// Clears the 1024-frame capacity and two frames beyond it.
void clearRationalHistory(ConverterState *state, bool stereoHistory) {
    std::memset(state->history, 0, kHistoryClearFrames * historyFrameBytes(state->format, stereoHistory));
}

void rewindHistory(ConverterState *state) {
    state->historyFill = state->halfTaps;
    state->historyLead = state->halfTaps;
    state->phase = 0;
}

// The fields of the rational mode for the pair (or of pass-through for equal
// rates); the coefficient bank is the caller's business.
uint32_t setRationalFields(ConverterState *state, uint32_t inRate, uint32_t outRate) {
    state->arbMode = 0;

    if (inRate == outRate) {
        // Pass-through needs one frame of context and no filter.
        state->coefTable = nullptr;
        state->phaseCount = 0;
        state->tapCount = 0;
        state->phaseIncrement = 0;
        state->inputAdvance = 0;
        state->halfTaps = 1;
        state->gain = 0;
        return 0;
    }

    uint32_t m = 0, d = 0, pointsPerStep = 0;
    const int16_t *table = nullptr;
    const uint32_t served = Get_M_D_Factor(inRate, outRate, &m, &d, &table, &pointsPerStep);
    const int32_t M = static_cast<int32_t>(m);
    const int32_t D = static_cast<int32_t>(d);
    const int32_t Lp = static_cast<int32_t>(pointsPerStep);

    if (inRate < outRate) {
        // Up-conversion: the stride M x L' equals the table's points per input
        // frame, so the cut-off stays at the input band edge.
        state->phaseCount = M * Lp;
        state->tapCount = 17;
        state->phaseIncrement = -(Lp * D);
        state->inputAdvance = 0;
        state->coefTable = table + state->phaseCount;
        state->halfTaps = 18;
        state->gain = static_cast<int32_t>(AdjustGain);  // Q14
    } else {
        // Down-conversion: the shorter stride D x L' stretches the prototype by
        // M / D, moving the cut-off to the output band edge; the filter grows
        // to T taps per wing.
        const int32_t taps = (17 * M + D - 1) / D;  // ceil(17 M / D)
        state->tapCount = taps;
        state->halfTaps = static_cast<uint32_t>(taps) + 1;
        state->phaseCount = D * Lp;
        // Places the prototype's centre at coefTable[taps x phaseCount].
        state->coefTable = table + (18 * M - taps * D) * Lp;
        int32_t whole = M / D;
        if (whole < 1) whole = 1;
        state->inputAdvance = whole < 9 ? whole : 9;
        const int32_t extraSteps = whole - 1 < 9 ? whole - 1 : 9;
        state->phaseIncrement = (D - M + extraSteps * D) * Lp;
        // Q14: outRate x AdjustGain / inRate rounded half up. The product is
        // formed in 64 bits; in 32 bits it wraps for output rates >= 134147 Hz.
        const uint64_t a = inRate, b = outRate;
        state->gain = static_cast<int32_t>((a + 2 * b * AdjustGain) / (2 * a));
    }
    return served;
}

}  // namespace
}  // namespace kelsrc

extern "C" KELSRC_API uint32_t fastKelReInit_32BIT(ConverterState *state, uint32_t inRate, uint32_t outRate) {
    const uint32_t served = kelsrc::setRationalFields(state, inRate, outRate);
    kelsrc::refreshCoefBank(state);
    return served;
}

extern "C" KELSRC_API uint32_t fastKelInit_32BIT(ConverterState *state, uint32_t inRate, uint32_t outRate,
                                                 uint32_t channelsIn, uint32_t channelsOut) {
    const bool stereoHistory = channelsIn == 2 && channelsOut == 2;
    uint8_t *history = reinterpret_cast<uint8_t *>(state) + sizeof(ConverterState);
    state->history = history;
    state->workArea = history + kelsrc::workAreaOffset(state->format, stereoHistory);
    // The fields of fastKelReInit_32BIT; the coefficient bank waits for the phase.
    kelsrc::setRationalFields(state, inRate, outRate);
    kelsrc::clearRationalHistory(state, stereoHistory);
    kelsrc::rewindHistory(state);
    kelsrc::refreshCoefBank(state);
    return 0;
}

extern "C" KELSRC_API void fastKelReset_32BIT(ConverterState *state) {
    kelsrc::clearRationalHistory(state, kelsrc::isStereoHistory(state));
    kelsrc::rewindHistory(state);
    kelsrc::refreshCoefBank(state);
}
