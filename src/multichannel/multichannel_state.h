// The record of a multi-channel group and the geometry of the group block.
//
// Group block, from its first byte (which is also the group handle):
//
//   [ MultiChannelState, 48 bytes ]
//   [ converter 0 block ][ converter 1 block ] ... without gaps
//
// Converter k < N / 2 is a stereo converter for channels 2k and 2k + 1; when
// N is odd the last converter is a mono one for channel N - 1. Each converter
// block is an ordinary single-converter block, so a converter's handle is its
// block's address plus the single converter's engine offset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kelsrc.h"
#include "kelsrc_engine.h"

// The record itself (field order and widths are part of the library's
// contract) is in kelsrc_engine.h.

namespace kelsrc {

constexpr uint32_t kGroupRecordBytes = 48;
constexpr uint32_t kGroupMaxConverters = 4;
// Four converter slots of at most two channels each.
constexpr uint32_t kGroupMaxChannels = 2 * kGroupMaxConverters;

// Work buffer the caller hands to every processing call: the staging half for
// one converter's input, then the half for its output.
constexpr uint32_t kGroupWorkBytes16 = 8208;  // format 0
constexpr uint32_t kGroupWorkBytes = 16416;   // every other format
// Frames of one converter's input staged per pass (one full engine history).
constexpr uint32_t kGroupStageFrames = 1024;

static_assert(sizeof(MultiChannelState) == kGroupRecordBytes, "MultiChannelState layout changed");
static_assert(offsetof(MultiChannelState, converters) == 16, "MultiChannelState layout changed");
static_assert(sizeof(static_cast<MultiChannelState *>(nullptr)->converters) / sizeof(ConverterState *) ==
                  kGroupMaxConverters,
              "converter slots and channel limit disagree");

}  // namespace kelsrc
