// Sizing, opening, rate change, reset and the two flags of a single
// converter. The block a caller provides holds, in order, 20 marker bytes,
// the downmix scratch area and the engine area, whose first bytes are the
// ConverterState record the handle points at.
#include <cstdint>
#include <cstring>

#include "core/converter_state.h"
#include "engine/mode_select.h"
#include "core/rate_ratio.h"
#include "kelsrc.h"
#include "kelsrc_engine.h"
#include "kernels/rate_glide.h"

namespace kelsrc {
namespace {

constexpr uint32_t kMaxChannels = 4;
constexpr uint32_t kMaxFormat = 6;
constexpr uint8_t kMarkerByte = 0x0A;

inline uint32_t engineChannels(uint32_t inChannels, uint32_t outChannels) {
    return inChannels < outChannels ? inChannels : outChannels;
}

bool openParamsAccepted(const ConverterParams &p) {
    if (p.inChannels == 0 || p.outChannels == 0) return false;
    if (p.outChannels > kMaxChannels || p.inChannels > kMaxChannels) return false;
    // Products in 64 bits: in 32 bits a huge rate would wrap and pass.
    if (uint64_t{p.outRate} * kMaxRateFactor < p.inRate) return false;
    if (uint64_t{p.inRate} * kMaxRateFactor < p.outRate) return false;
    if (p.format > kMaxFormat) return false;
    // The history and the drivers serve one or two engine channels.
    if (engineChannels(p.inChannels, p.outChannels) > 2) return false;
    return isServablePair(p.inRate, p.outRate);
}

}  // namespace
}  // namespace kelsrc

extern "C" KELSRC_API uint32_t Kelsrc_GetBufferSize(uint32_t *size, uint32_t *extra, const ConverterParams *params) {
    if (!size || !extra || !params) return KELSRC_ERR_INVALID;
    const bool stereoHistory = kelsrc::engineChannels(params->inChannels, params->outChannels) == 2;
    *size = kelsrc::kEngineAreaOffset + kelsrc::engineAreaBytes(params->format, stereoHistory);
    *extra = 0;
    return KELSRC_OK;
}

extern "C" KELSRC_API uint32_t Kelsrc_Open(ConverterState **handle, void *block, const ConverterParams *params) {
    if (!handle || !block || !params) return KELSRC_ERR_INVALID;
    const ConverterParams p = *params;
    if (!kelsrc::openParamsAccepted(p)) return KELSRC_ERR_INVALID;

    uint8_t *bytes = static_cast<uint8_t *>(block);
    std::memset(bytes, kelsrc::kMarkerByte, kelsrc::kBlockMarkerBytes);

    // Only the caller-facing fields and the read position are written here;
    // the mode set-up below fills the rest of what its kernels read.
    ConverterState *s = reinterpret_cast<ConverterState *>(bytes + kelsrc::kEngineAreaOffset);
    const uint32_t c = kelsrc::engineChannels(p.inChannels, p.outChannels);
    s->apiInChannels = p.inChannels;
    s->apiOutChannels = p.outChannels;
    s->mixScratch = bytes + kelsrc::kBlockMarkerBytes;
    s->inRate = p.inRate;
    s->outRate = p.outRate;
    s->format = p.format;
    s->inChannels = c;
    s->outChannels = c;
    s->upmixWithZero = 0;
    s->stepAccum = 0;
    s->glideActive = 0;
    s->glideFrames = 0;
    s->zeroPending = 0;
    s->step = kelsrc::q25Ratio(p.inRate, p.outRate);

    switch (kelsrc::selectRateMode(p.inRate, p.outRate)) {
        case kelsrc::RateMode::Rational:
            s->passThrough = 0;
            fastKelInit_32BIT(s, p.inRate, p.outRate, c, c);
            break;
        case kelsrc::RateMode::Arbitrary:
            s->passThrough = 0;
            arbKelInit_32BIT(s, p.inRate, p.outRate, c, c);
            break;
        case kelsrc::RateMode::PassThrough:
            s->targetStep = s->step;
            s->passThrough = 1;
            // The rational set-up for equal rates: halfTaps 1, no filter.
            fastKelInit_32BIT(s, p.inRate, p.inRate, c, c);
            break;
    }
    // No leading silence has started (the set-up placed the trailer).
    kelsrc::engineTrailer(s)->silenceOwed = 0;

    *handle = s;
    return KELSRC_OK;
}

extern "C" KELSRC_API uint32_t Kelsrc_SetSamplingRate(ConverterState *handle, uint32_t inRate) {
    if (!handle) return KELSRC_ERR_INVALID;
    const uint32_t outRate = handle->outRate;
    // Quotients here, where the open uses products: the two differ at the edge.
    if (outRate < inRate / kelsrc::kMaxRateFactor || inRate < outRate / kelsrc::kMaxRateFactor) return KELSRC_ERR_RANGE;
    if (inRate == 0) return KELSRC_ERR_RANGE;
    if (inRate == handle->inRate) return KELSRC_OK;
    if (!kelsrc::isServablePair(inRate, outRate)) return KELSRC_ERR_RANGE;

    // The history stays: the glide continues from the current step and
    // read instant, and the drivers absorb a change of halfTaps.
    kelsrc::keepReadInstantForGlide(handle);
    kelsrc::beginRateGlide(handle, inRate);
    switch (kelsrc::selectRateMode(inRate, outRate)) {
        case kelsrc::RateMode::PassThrough:
            handle->passThrough = 1;
            fastKelReInit_32BIT(handle, inRate, inRate);
            break;
        case kelsrc::RateMode::Rational:
            handle->passThrough = 0;
            fastKelReInit_32BIT(handle, inRate, outRate);
            break;
        case kelsrc::RateMode::Arbitrary:
            handle->passThrough = 0;
            arbKelReInit_32BIT(handle, inRate);
            break;
    }
    return KELSRC_OK;
}

extern "C" KELSRC_API uint32_t Kelsrc_Reset(ConverterState *handle) {
    if (!handle) return KELSRC_ERR_INVALID;
    // Equal rates take the arbitrary-ratio reset too: it clears the history
    // and the fractional position, which is all pass-through keeps.
    if (kelsrc::selectRateMode(handle->inRate, handle->outRate) == kelsrc::RateMode::Rational)
        fastKelReset_32BIT(handle);
    else
        arbKelReset_32BIT(handle);
    return KELSRC_OK;
}

extern "C" KELSRC_API void Kelsrc_SetZeroPending(ConverterState *handle) {
    if (!handle) return;
    handle->zeroPending = 1;
    // A whole silence again, even if part of an earlier one is still owed.
    kelsrc::engineTrailer(handle)->silenceOwed = 0;
}

extern "C" KELSRC_API void Kelsrc_SetUpMixWithZero(ConverterState *handle) {
    if (!handle) return;
    handle->upmixWithZero = 1;
}
